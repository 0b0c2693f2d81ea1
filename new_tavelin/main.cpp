// new_tavelin: the desktop application.
#include "core/controller/app_controller.h"
#include "core/controller/startup.h"
#include "core/core_texts.h"
#include "mainwindow/main_window.h"
#include "update/selfupdate/update_prompts.h"
#include "update/selfupdate/update_service.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPalette>
#include <QScreen>
#include <QStyleFactory>
#include <QTimer>
#include <QTranslator>

#include <memory>

int main(int argc, char** argv)
{
    tav::pinNumericLibraries(argv);
    // Qt wants the default surface format set before the application object is constructed on some
    // platforms, so this stays above it.
    tav::setDefaultSurfaceFormat();

    QApplication app(argc, argv);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        qInfo("display: %s refresh=%.1f Hz size=%dx%d", qPrintable(screen->name()), screen->refreshRate(),
              screen->size().width(), screen->size().height());
    }
    // These locate the settings, so they come before any setting is read.
    QApplication::setApplicationName(QStringLiteral("new_tavelin"));
    QApplication::setOrganizationName(QStringLiteral("Kestrane"));
    QApplication::setApplicationVersion(QStringLiteral("1.6.4"));

    // Lives on main's stack outside the block below, so it outlasts the controller and the window.
    // Qt does not take ownership of an installed translator.
    QTranslator translator;
    if (!tav::installTranslation(&translator, tav::readUiLanguage())) {
        // A fixed English text, since the translations are what failed to load.
        QMessageBox::critical(nullptr, QStringLiteral("Tavelin"),
                              QStringLiteral("Unable to load the application language resources."), QMessageBox::Ok);
        return 1;
    }
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/app/logo.ico")));
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(tav::darkPalette());

    auto* updates = new tav::UpdateService(&app);
    // The queued connection opens the prompt from the event loop and not from inside the signal's
    // emission.
    QObject::connect(
        updates, &tav::UpdateService::updateAvailable, updates,
        [updates] { tav::promptUpdateAvailable(updates, nullptr); }, Qt::QueuedConnection);

    // Declared outside the block because it is read after the block has destroyed the window and
    // the controller; a restart begins only once both are gone.
    int exitCode = 0;
    {
        tav::AppController controller;
        QString error;
        // A failed initialisation only warns; the window still opens with this controller.
        if (!controller.initialize(&error)) {
            QMessageBox::warning(nullptr, tav::coreText(tav::CoreText::StartupTitle), error, QMessageBox::Ok);
        }
        // Declared after the controller, so the window always goes first.
        auto window = std::make_unique<tav::MainWindow>(&controller);
        window->show();
        tav::scheduleAutoRun(&controller, window.get());
        // The zero timer fires once the event loop runs, so the check does not hold up showing the
        // window.
        QTimer::singleShot(0, updates, &tav::UpdateService::checkForUpdates);
        exitCode = app.exec();
        window.reset();
    }
    if (exitCode == tav::kRestartExitCode) {
        return tav::restartAfterExit();
    }
    return exitCode;
}
