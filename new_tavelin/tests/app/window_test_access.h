/*
 * Lets tests reach into a live controller or window through stateless static functions that
 * forward straight to its members.
 */
#pragma once

#include "core/controller/app_controller.h"
#include "mainwindow/main_window.h"

namespace tav {

// Only a pointer is passed through, so a declaration is enough.
class HandGlView;

struct AppControllerTestAccess {
    // Returns a reference, so a test's writes change the controller's own state.
    static AppState& state(AppController& c) { return c.state_; }
};

// The window's battery state and private handlers, for the panel tests.
struct MainWindowTestAccess {
    static void refresh(MainWindow& w) { w.refreshBatteryIndicators(); }
    static int level(const MainWindow& w, int hand) { return w.batteryLevel_[hand]; }
    static int alert(const MainWindow& w) { return w.lowBatteryAlert_; }
    static bool filterInstalled(const MainWindow& w) { return w.overlayFilterInstalled_; }
    static HandGlView* view(const MainWindow& w) { return w.view_; }
    static void enableTactile(MainWindow& w, bool on) { w.onTactileModuleEnabled(on); }
};

}  // namespace tav
