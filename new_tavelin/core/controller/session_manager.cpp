/*
 * Runs each glove worker in its own thread and takes it down again without blocking forever. A
 * start empties the slot, builds worker and thread, connects them and only then launches the
 * thread. A stop empties the slot first, asks the worker to end and waits a limited time. Deletion
 * happens in neither: a queued clean-up, posted when the thread finishes, frees both objects.
 * Slots and held ports sit in shared storage, so that clean-up can still run after the manager is
 * gone.
 */
#include "core/controller/session_manager.h"

#include "core/text_table.h"
#include "core/thread_handoff.h"
#include "glove/hand_worker.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QThread>

#include <algorithm>

namespace tav {
namespace {


// Runs queued on the GUI thread after a worker thread ended. The storage is shared, so this
// still finds valid slots when the manager is gone.
void cleanUpEndedThread(const std::shared_ptr<std::array<SessionManager::HandSlot, 2>>& slotPair,
                        const std::shared_ptr<std::vector<SessionManager::ZombiePort>>& zombies, int slot,
                        std::uint64_t serial, const QPointer<HandWorker>& worker, const QPointer<QThread>& thread,
                        const QThread* endedThread)
{
    SessionManager::HandSlot& entry = (*slotPair)[slot];
    // The slot may have been started again before this runs. Its serial is then higher, and the
    // new session's entry must stay as it is.
    if (entry.serial == serial) {
        if (worker && entry.worker == worker.data()) {
            entry.worker = nullptr;
        }
        if (thread && entry.thread == thread.data()) {
            entry.thread = nullptr;
            entry.active = false;
            entry.port.clear();
        }
    }
    QThread* ended = thread.data();
    // The worker's last calls ran on its thread, which has ended: they happen before its deletion.
    sanitizerAcquire(endedThread);
    // The held-port entry goes before the thread object is deleted, because it keeps a plain
    // pointer that would dangle.
    zombies->erase(std::remove_if(zombies->begin(), zombies->end(),
                                  [ended](const SessionManager::ZombiePort& z) { return z.thread == ended; }),
                   zombies->end());
    // Guarded pointers read as null once their object is gone, and deleting null does nothing.
    delete worker.data();
    delete thread.data();
}

}  // namespace

SessionManager::SessionManager(LogFn log, int stopWaitMs)
    : log_(std::move(log)),
      stopWaitMs_(stopWaitMs),
      factory_([](int slot) { return new HandWorker(static_cast<HandId>(slot)); }),
      slots_(std::make_shared<Slots>()),
      zombies_(std::make_shared<Zombies>())
{
}

SessionManager::~SessionManager() { stopAll(); }

void SessionManager::setWorkerFactory(WorkerFactory factory) { factory_ = std::move(factory); }

bool SessionManager::refuseHeld(const QString& port)
{
    if (!isPortHeld(port)) {
        return false;
    }
    log_(Tavelin::tr("[err] 端口 %1 仍被未退出的旧会话占用，拒绝启动").arg(port));
    return true;
}

// True means the thread was launched, not that the port opened; the worker opens it later on its
// own thread.
bool SessionManager::startHand(int slot, const QString& port, int baud, const WireFn& wire)
{
    if (slot < 0 || slot > 1) {
        return false;
    }
    pruneZombies();
    // Checked before the stop below, so a refused start leaves the session now in this slot
    // running.
    if (refuseHeld(port)) {
        return false;
    }
    stopHand(slot);
    pruneZombies();
    // Checked again because the stop may itself have timed out and put this very port on the held
    // list.
    if (refuseHeld(port)) {
        return false;
    }
    auto* thread = new QThread;
    HandWorker* worker = factory_(slot);
    worker->moveToThread(thread);
    HandSlot& entry = (*slots_)[slot];
    // Each start gets a new serial, which lets the clean-up of an earlier thread recognise that
    // the slot is no longer its own.
    entry.serial += 1;
    entry.thread = thread;
    entry.worker = worker;
    entry.port = port;
    entry.active = true;

    // Direct: quit is thread-safe, and the GUI thread may be blocked waiting for this thread.
    QObject::connect(worker, &HandWorker::finished, thread, &QThread::quit, Qt::DirectConnection);
    // The finished handler runs on the ending thread, the only one allowed to move the worker
    // away. It sends the worker back to the caller's thread, where it is later deleted.
    QThread* home = QThread::currentThread();
    QObject::connect(
        thread, &QThread::finished, worker, [worker, home] { worker->moveToThread(home); }, Qt::DirectConnection);
    // Before the clean-up is posted, so that the clean-up's deletion is ordered after the thread's
    // end for the sanitizer too, whether or not a stop waits for the thread.
    orderThreadEndBeforeWait(thread);
    // The application object is the receiver, so the clean-up runs on its thread and does not
    // depend on the manager's lifetime. It captures the shared storage, not this.
    QObject::connect(thread, &QThread::finished, QCoreApplication::instance(),
                     [slotPair = slots_, zombies = zombies_, slot, serial = entry.serial,
                      guardedWorker = QPointer<HandWorker>(worker), guardedThread = QPointer<QThread>(thread),
                      endedThread = thread] {
                         cleanUpEndedThread(slotPair, zombies, slot, serial, guardedWorker, guardedThread,
                                            endedThread);
                     },
                     Qt::QueuedConnection);
    // Wired before the thread starts, so the worker's first signals already have their receivers.
    if (wire) {
        wire(worker, slot);
    }
    // The worker is the context object and already lives in the new thread, so start runs there
    // and not on the caller's thread.
    QObject::connect(thread, &QThread::started, worker, [worker, port, baud] { worker->start(port, baud); });
    thread->start(QThread::InheritPriority);
    return true;
}

void SessionManager::stopHand(int slot)
{
    if (slot < 0 || slot > 1 || !(*slots_)[slot].active) {
        return;
    }
    HandSlot& entry = (*slots_)[slot];
    HandWorker* worker = entry.worker;
    QThread* thread = entry.thread;
    const QString port = entry.port;
    // The slot is emptied before the wait and the event pumping, so code reached from there sees
    // it as inactive and cannot stop it twice.
    entry.worker = nullptr;
    entry.thread = nullptr;
    entry.port.clear();
    entry.active = false;
    if (!worker) {
        return;
    }
    ++stopDepth_;
    // Called directly from this thread to reach a worker that is still busy; the queued stop below
    // runs only once the worker's thread gets back to its event loop.
    worker->requestAbort();
    if (thread && thread->isRunning()) {
        QMetaObject::invokeMethod(worker, "stop", Qt::QueuedConnection);
        if (!waitForThread(thread, QDeadlineTimer(stopWaitMs_))) {
            log_(Tavelin::tr("[warn] hand%1 stop 超时，端口 %2 标为占用直至线程退出").arg(slot).arg(port));
            // An empty port cannot be held, so nothing is recorded for it. On a timeout, thread
            // and worker stay alive until the thread ends and the clean-up frees them.
            if (!port.isEmpty()) {
                zombies_->push_back({port, thread});
            }
            --stopDepth_;
            return;
        }
    }
    // Lets the queued clean-up of the ended thread run before the caller goes on.
    for (int round = 0; round < kCatchUpRounds; ++round) {
        // Pumping events can re-enter the program. stopDepth_ stays above zero meanwhile, so
        // callers can ask stopping() and hold back.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    --stopDepth_;
}

void SessionManager::stopAll()
{
    stopHand(0);
    stopHand(1);
}

HandWorker* SessionManager::workerFor(int hand) const
{
    // Searches by the hand the worker reports, not by slot index: the worker in slot 0 need not be
    // hand 0.
    for (const HandSlot& entry : *slots_) {
        if (entry.active && entry.worker && static_cast<int>(entry.worker->hand()) == hand) {
            return entry.worker;
        }
    }
    return nullptr;
}

int SessionManager::activeCount() const
{
    return static_cast<int>(std::count_if(slots_->begin(), slots_->end(), [](const HandSlot& s) { return s.active; }));
}

// Forgets the slot without stopping anything. The worker and thread run on, and the clean-up frees
// them once the thread ends.
void SessionManager::clearSlot(int slot)
{
    if (slot < 0 || slot > 1 || !(*slots_)[slot].active) {
        return;
    }
    HandSlot& entry = (*slots_)[slot];
    entry.worker = nullptr;
    entry.thread = nullptr;
    entry.port.clear();
    entry.active = false;
}

QString SessionManager::portOf(int slot) const
{
    return slot >= 0 && slot <= 1 && (*slots_)[slot].active ? (*slots_)[slot].port : QString();
}

bool SessionManager::isPortHeld(const QString& port) const
{
    if (port.isEmpty()) {
        return false;
    }
    return std::any_of(zombies_->begin(), zombies_->end(), [&port](const ZombiePort& z) {
        // A thread that has ended no longer holds its port, even if its entry has not been pruned
        // yet.
        return z.port == port && z.thread && z.thread->isRunning();
    });
}

void SessionManager::pruneZombies()
{
    zombies_->erase(std::remove_if(zombies_->begin(), zombies_->end(),
                                   [](const ZombiePort& z) { return !z.thread || !z.thread->isRunning(); }),
                    zombies_->end());
}

}  // namespace tav
