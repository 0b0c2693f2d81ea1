#pragma once

#include <QString>

#include <functional>
#include <vector>

class QObject;
class QPalette;
class QTranslator;

namespace tav {

class AppController;

// Exit code of the event loop that asks for a fresh copy of the program.
constexpr int kRestartExitCode = 73;

// Unless TAV_BLAS_PINNED or TAV_SKIP_BLAS_PIN is 1: thread counts of the numeric libraries to 1
// where empty, TAV_BLAS_PINNED=1, then this process is replaced by a new run of its own file
// with the same arguments, so the libraries load with those values. Returns when no
// replacement happened (not needed, or it failed: start-up goes on).
void pinNumericLibraries(char** argv);

// The default OpenGL surface and shared contexts; before the application object exists.
void setDefaultSurfaceFormat();

// "en" when the ui/language setting is exactly "en", else "zh_CN".
QString readUiLanguage();

// Locale and translation file for the language; false when the file cannot be loaded or
// installed.
bool installTranslation(QTranslator* translator, const QString& language);

// The text in the given language, whatever translator is installed (the restart failure box
// speaks the newly chosen language). sourceUtf8 is the Chinese source text.
QString translateForLanguage(const QString& language, const char* sourceUtf8);

// The dark palette of the whole application.
QPalette darkPalette();

// Starts the program again, detached, with the same arguments and working directory.
bool startDetachedCopy();

// After the event loop returned the restart code: 0 when a new copy runs, else 1 after
// telling the user in the new language.
int restartAfterExit();

// One step of an unattended run: due delayMs after scheduling; name says what it does.
struct AutoRunStep {
    int delayMs = 0;
    QString name;
    std::function<void()> run;
};

// Reads TAV_AUTO_LEFT, _RIGHT, _COM, _SECONDS, _RECORD, _STORAGE and _USER. When a port is
// given: applies the recording folder, signs the run's user in and sets topology, ports and
// baud rate, then returns the session start, the recording start and the stop (which quits
// the application) in the order they were armed. Empty when no run is asked for or its user
// cannot be signed in (a warning is logged).
std::vector<AutoRunStep> prepareAutoRun(AppController* controller);

// Arms the steps of prepareAutoRun as single-shot timers in context, so they die with it.
void scheduleAutoRun(AppController* controller, QObject* context);

}  // namespace tav
