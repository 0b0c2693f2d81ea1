#pragma once

#include <QPointer>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QThread;

namespace tav {

class HandWorker;

// The two glove worker slots of a hand session (slot 0: first port, slot 1: second port), each
// worker in a thread of its own. Stops wait a bounded time; a port whose thread outlived the
// wait stays refused until that thread ends. GUI thread only.
class SessionManager {
public:
    static constexpr int kDefaultStopWaitMs = 35000;
    static constexpr int kCatchUpRounds = 3;

    struct HandSlot {
        bool active = false;
        std::uint64_t serial = 0;
        QString port;
        QThread* thread = nullptr;
        HandWorker* worker = nullptr;
    };
    struct ZombiePort {
        QString port;
        QThread* thread = nullptr;  // not owned
    };

    using LogFn = std::function<void(const QString&)>;
    // Makes the worker of a slot; the product makes a plain HandWorker.
    using WorkerFactory = std::function<HandWorker*(int slot)>;
    using WireFn = std::function<void(HandWorker* worker, int slot)>;

    explicit SessionManager(LogFn log, int stopWaitMs = kDefaultStopWaitMs);
    ~SessionManager();
    SessionManager(const SessionManager&) = delete;
    SessionManager& operator=(const SessionManager&) = delete;

    void setWorkerFactory(WorkerFactory factory);

    bool startHand(int slot, const QString& port, int baud, const WireFn& wire);
    void stopHand(int slot);
    void stopAll();
    HandWorker* workerFor(int hand) const;
    bool isActive(int hand) const { return workerFor(hand) != nullptr; }
    int activeCount() const;
    void clearSlot(int slot);
    bool isPortHeld(const QString& port) const;
    void pruneZombies();
    // The port of a slot while it is active, else empty.
    QString portOf(int slot) const;
    // True while a stop pumps events; session operations reached from there are refused.
    bool stopping() const { return stopDepth_ > 0; }

private:
    using Slots = std::array<HandSlot, 2>;
    using Zombies = std::vector<ZombiePort>;

    bool refuseHeld(const QString& port);

    LogFn log_;
    int stopWaitMs_;
    WorkerFactory factory_;
    std::shared_ptr<Slots> slots_;
    std::shared_ptr<Zombies> zombies_;
    int stopDepth_ = 0;
};

}  // namespace tav
