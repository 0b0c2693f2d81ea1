// latency-app: the desktop application as its program starts it (controller and main window),
// streaming one glove and sending four UDP hand routes (MINF, MINF with IMU, SHNF to the wrist,
// SHNF to the forearm) to 127.0.0.1 while it records BVH; then it stops and exits. The
// datagrams carry the host stamp of the serial read, which latency-receiver measures.
#include "core/controller/app_controller.h"
#include "core/controller/startup.h"
#include "mainwindow/main_window.h"

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Route i takes entry i, and the length of the list decides how many routes are enabled.
constexpr int kRouteModes[] = {0, 4, 1, 3};
constexpr int kStartMs = 500;
constexpr int kRecordAfterStartMs = 1000;
constexpr int kQuitAfterStopMs = 1500;

void usage()
{
    std::fprintf(stderr,
                 "usage: latency-app --port PATH --storage DIR [--first-udp-port N] [--seconds S] [--no-window]\n"
                 "  --port PATH          the glove's serial port\n"
                 "  --storage DIR        where the BVH recording goes\n"
                 "  --first-udp-port N   route i sends to 127.0.0.1:N + i (default 15101)\n"
                 "  --seconds S          seconds from the session start to the stop (default 70)\n"
                 "  --no-window          the controller alone, without the main window and its view\n");
}

}  // namespace

int main(int argc, char** argv)
{
    // These come before QApplication, whose constructor may already create a shared OpenGL context
    // from the default format.
    tav::pinNumericLibraries(argv);
    tav::setDefaultSurfaceFormat();
    QApplication app(argc, argv);
    // Qt derives the default place of settings and application data from these two names, so they
    // are set before the language is read and the controller is built.
    QApplication::setApplicationName(QStringLiteral("new_tavelin"));
    QApplication::setOrganizationName(QStringLiteral("Kestrane"));

    QString port;
    QString storage;
    int firstUdpPort = 15101;
    int seconds = 70;
    bool window = true;
    const QStringList args = QApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        // An option given last without its value matches no branch that needs one, so it ends in
        // the usage text and exit code 2.
        const bool hasValue = i + 1 < args.size();
        if (args[i] == QLatin1String("--port") && hasValue) {
            port = args[++i];
        } else if (args[i] == QLatin1String("--storage") && hasValue) {
            storage = QDir(args[++i]).absolutePath();
        } else if (args[i] == QLatin1String("--first-udp-port") && hasValue) {
            firstUdpPort = args[++i].toInt();
        } else if (args[i] == QLatin1String("--seconds") && hasValue) {
            seconds = args[++i].toInt();
        } else if (args[i] == QLatin1String("--no-window")) {
            window = false;
        } else {
            usage();
            return 2;
        }
    }
    // toInt gives 0 for text that is not a number, which the lower bounds reject. The highest
    // first port, 65531, puts the fourth route on 65534.
    if (port.isEmpty() || storage.isEmpty() || firstUdpPort < 1 || firstUdpPort > 65535 - 4 || seconds < 1) {
        usage();
        return 2;
    }

    QTranslator translator;
    tav::installTranslation(&translator, tav::readUiLanguage());
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setPalette(tav::darkPalette());

    tav::AppController controller;
    QObject::connect(&controller, &tav::AppController::logMessage,
                     [](const QString& line) { std::fprintf(stderr, "%s\n", qPrintable(line)); });
    QString error;
    // The user is set only if initialize succeeded, and whichever call fails leaves its message in
    // error.
    if (!controller.initialize(&error) || !controller.setCurrentUser(QStringLiteral("latency"), &error)) {
        std::fprintf(stderr, "latency-app: %s\n", qPrintable(error));
        return 1;
    }
    std::unique_ptr<tav::MainWindow> mainWindow;
    if (window) {
        mainWindow = std::make_unique<tav::MainWindow>(&controller);
        mainWindow->show();
    }
    tav::OutputConfig config = controller.outputConfig();
    config.udpSendEnabled = true;
    for (int i = 0; i < tav::kUdpRouteCount; ++i) {
        tav::OutputRouteConfig& route = config.routes[i];
        // Routes beyond the list are switched off explicitly, so nothing enabled in the loaded
        // configuration adds traffic to the measurement.
        route.enabled = i < int(std::size(kRouteModes));
        route.mode = route.enabled ? kRouteModes[i] : 0;
        route.ip = QStringLiteral("127.0.0.1");
        route.port = firstUdpPort + i;
    }
    // Recording stays off here and is switched on by a timer once the session has run for a
    // second.
    config.recordingEnabled = false;
    config.recordFileFormat = 1;  // BVH
    config.storageDirectory = storage;
    controller.applyOutputConfig(config);
    controller.setHandTopology(0);
    controller.setLeftPort(port);
    controller.setBaudRate(921600);

    // The timers fire only once exec runs the event loop, so the settings above are in place
    // before the session starts.
    QTimer::singleShot(kStartMs, &controller, [&controller] { controller.startSession(); });
    QTimer::singleShot(kStartMs + kRecordAfterStartMs, &controller,
                       [&controller] { controller.setRecordingEnabled(true); });
    // With the default 70 s the session runs from 0.5 s to 70.5 s and the recording from 1.5 s.
    // Recording ends before the session does, and the event loop then runs another 1.5 s before
    // quitting, so that queued work can still be handled.
    QTimer::singleShot(kStartMs + seconds * 1000, &controller, [&controller] {
        controller.setRecordingEnabled(false);
        controller.stopSession();
        QTimer::singleShot(kQuitAfterStopMs, QCoreApplication::instance(), &QCoreApplication::quit);
    });
    const int exitCode = QApplication::exec();
    // The window was given a pointer to the controller, so it is destroyed while the controller
    // still exists.
    mainWindow.reset();
    return exitCode;
}
