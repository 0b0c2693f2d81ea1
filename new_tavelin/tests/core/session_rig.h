/*
 * Lets tests drive an AppController without hardware and look at its inner state.
 * SessionTestAccess passes members out, Rig replaces the worker factory so that the controller
 * gets recording fakes, and simulatedGlove offers a simulated device for tests that keep the real
 * worker. A fake takes its script from onStart and hangOnStop when it is made, so both must be set
 * before the start that should use them.
 */
#pragma once

// A controller whose glove workers are scriptable fakes, for session and device tests.
#include "core/controller/app_controller.h"
#include "core_fakes.h"
#include "core_test_support.h"
#include "glove_simulator.h"
#include "synth_factory_params.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace tav {

struct SessionTestAccess {
    static AppState& state(AppController& c) { return c.state_; }
    static void signOut(AppController& c) { c.currentUser_.clear(); }
    static int frameTimerIntervalMs(AppController& c) { return c.frameTimer_->interval(); }
    // Calls the handler directly on the caller's thread, with the controller's current generation.
    static void liveFrame(AppController& c, const HandFrameSnapshot& snap) { c.onLiveFrame(c.generation_.load(), snap); }
    static PlaybackCoordinator& player(AppController& c) { return c.player_; }
};

namespace test {

// A controller whose workers are fakes the test scripts through onStart and reaches in workers.
struct Rig {
    explicit Rig(SessionTimings timings = {50, 2000}, WallClockMs clock = {})
        : controller(nullptr, timings, std::move(clock)),
          failures(&controller, &AppController::connectionFailed),
          logs(&controller, &AppController::logMessage)
    {
        controller.setWorkerFactory([this](int slot) {
            auto* worker = new RecordingWorker(slot, slot ? "R" : "L");
            worker->onStart = onStart[slot];
            worker->hangOnStop = hangOnStop[slot];
            // Only the newest worker of a slot is kept, and the pointer turns null when it is
            // deleted.
            workers[slot] = worker;
            ++made[slot];
            return worker;
        });
    }
    void ports(int topology, const QString& first, const QString& second)
    {
        SessionTestAccess::state(controller).handTopology = topology;
        SessionTestAccess::state(controller).leftPort = first;
        SessionTestAccess::state(controller).rightPort = second;
    }

    TempAppEnv env;
    AppController controller;
    QSignalSpy failures;
    QSignalSpy logs;
    std::array<std::function<void(RecordingWorker*)>, 2> onStart;
    std::array<bool, 2> hangOnStop{};
    std::array<QPointer<RecordingWorker>, 2> workers;
    std::array<int, 2> made{};
};

// A simulated glove of one hand, streaming a moving hand.
inline std::unique_ptr<sim::GloveSimulator> simulatedGlove(bool left)
{
    auto glove = std::make_unique<sim::GloveSimulator>(sim::movingHandGlove(left));
    std::string error;
    if (!glove->start(&error)) {
        // ASSERT cannot be used in a function that returns a value, so the failure is recorded and
        // the glove returned all the same.
        ADD_FAILURE() << error;
    }
    return glove;
}

}  // namespace test
}  // namespace tav
