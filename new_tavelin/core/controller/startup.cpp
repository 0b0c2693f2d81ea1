/*
 * Holds the steps around the main window's life: process environment, OpenGL defaults, language,
 * palette, restart and the unattended run. Pinning the numeric libraries replaces the process
 * image, so it belongs before any other work, and the surface format must be set before the
 * application object exists. The language functions share one setting, which the restart path
 * reads again so that its failure box speaks the new language. An unattended run is first turned
 * into a list of timed steps from environment variables, and then armed as timers on the
 * controller.
 */
#include "core/controller/startup.h"

#include "core/controller/app_controller.h"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QLocale>
#include <QMessageBox>
#include <QPalette>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSurfaceFormat>
#include <QTimer>
#include <QTranslator>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace tav {
namespace {

constexpr char kLanguageKey[] = "ui/language";
constexpr char kEnglishQm[] = ":/i18n/tavelin_en.qm";
constexpr char kChineseQtQm[] = ":/i18n/qtbase_zh_CN.qm";

// The unattended run.
constexpr int kAutoDefaultSeconds = 12;
constexpr int kAutoStartMs = 1500;
constexpr int kAutoRecordMs = 4000;
constexpr int kAutoQuitAfterStopMs = 1200;
constexpr int kAutoBaud = 921600;
constexpr char kAutoDefaultUser[] = "auto";

QString localEnv(const char* name) { return QString::fromLocal8Bit(qgetenv(name)); }

// An empty variable counts as unset, while a value the user chose is kept.
void setIfEmpty(const char* name, const char* value)
{
    const char* current = std::getenv(name);
    if (!current || !*current) {
        setenv(name, value, 1);
    }
}

}  // namespace

void pinNumericLibraries(char** argv)
{
    // The first marker is set below and inherited by the new image, which therefore returns here
    // instead of replacing itself again without end.
    if (qEnvironmentVariableIntValue("TAV_BLAS_PINNED") == 1 || qEnvironmentVariableIntValue("TAV_SKIP_BLAS_PIN") == 1) {
        return;
    }
    setIfEmpty("OMP_NUM_THREADS", "1");
    setIfEmpty("OPENBLAS_NUM_THREADS", "1");
    setenv("TAV_BLAS_PINNED", "1", 1);
    char self[PATH_MAX];
    // readlink does not terminate the string, so one byte is kept free for the zero written below.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return;
    }
    self[length] = '\0';
    execv(self, argv);  // returns only on failure, and then start-up goes on here
}

void setDefaultSurfaceFormat()
{
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setSwapInterval(1);
    format.setDepthBufferSize(24);
    format.setSamples(0);
    QSurfaceFormat::setDefaultFormat(format);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

QString readUiLanguage()
{
    // A setting other than exactly "en" reads as zh_CN, so callers only ever see these two values.
    const QString language = QSettings().value(kLanguageKey, QStringLiteral("zh_CN")).toString();
    return language == QLatin1String("en") ? language : QStringLiteral("zh_CN");
}

bool installTranslation(QTranslator* translator, const QString& language)
{
    const bool english = language == QLatin1String("en");
    QLocale::setDefault(QLocale(english ? QStringLiteral("en_US") : QStringLiteral("zh_CN")));
    // The program's source texts are Chinese, so only English needs a file of its own; for Chinese
    // the file loaded covers Qt's texts. The caller owns the translator and must keep it alive
    // while it is installed.
    return translator->load(QLatin1String(english ? kEnglishQm : kChineseQtQm)) &&
           QCoreApplication::installTranslator(translator);
}

QString translateForLanguage(const QString& language, const char* sourceUtf8)
{
    const QString source = QString::fromUtf8(sourceUtf8);
    if (language != QLatin1String("en")) {
        return source;
    }
    // Loaded once on first use and never installed, so looking up a text here does not change the
    // language of the running interface.
    static QTranslator english;
    static const bool loaded = english.load(QLatin1String(kEnglishQm));
    if (!loaded) {
        return source;
    }
    const QString translated = english.translate("Tavelin", sourceUtf8);
    // An entry missing from the file comes back empty, and the Chinese source is shown in its
    // place.
    return translated.isEmpty() ? source : translated;
}

QPalette darkPalette()
{
    QPalette palette;
    const struct {
        QPalette::ColorRole role;
        QColor colour;
    } kRoles[] = {
        {QPalette::Window, QColor(26, 26, 26)},          {QPalette::WindowText, QColor(212, 212, 212)},
        {QPalette::Base, QColor(34, 34, 34)},            {QPalette::AlternateBase, QColor(45, 45, 48)},
        {QPalette::ToolTipBase, QColor(55, 55, 58)},     {QPalette::ToolTipText, QColor(Qt::white)},
        {QPalette::Text, QColor(212, 212, 212)},         {QPalette::Button, QColor(45, 45, 45)},
        {QPalette::ButtonText, QColor(212, 212, 212)},   {QPalette::BrightText, QColor(Qt::red)},
        {QPalette::Link, QColor(0, 196, 179)},           {QPalette::Highlight, QColor(0, 196, 179)},
        {QPalette::HighlightedText, QColor(26, 26, 26)}, {QPalette::PlaceholderText, QColor(102, 102, 102)},
    };
    for (const auto& entry : kRoles) {
        // Set for all colour groups, so disabled and inactive widgets use the same colours as
        // active ones.
        palette.setBrush(QPalette::All, entry.role, QBrush(entry.colour));
    }
    return palette;
}

bool startDetachedCopy()
{
    // The first argument is the program's own name, which startDetached supplies itself; passing
    // it again would shift the others.
    return QProcess::startDetached(QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1),
                                   QDir::currentPath());
}

int restartAfterExit()
{
    if (startDetachedCopy()) {
        return 0;
    }
    // Read afresh, since the language choice that led to the restart is already in the settings.
    const QString language = readUiLanguage();
    QMessageBox box(QMessageBox::Warning, translateForLanguage(language, QT_TRANSLATE_NOOP("Tavelin", "重启失败")),
                    translateForLanguage(language, QT_TRANSLATE_NOOP("Tavelin", "无法自动重新启动 Tavelin，请手动打开软件。所选语言已保存。")));
    box.addButton(translateForLanguage(language, QT_TRANSLATE_NOOP("Tavelin", "知道了")), QMessageBox::AcceptRole);
    box.exec();
    return 1;
}

std::vector<AutoRunStep> prepareAutoRun(AppController* controller)
{
    const QString left = localEnv("TAV_AUTO_LEFT");
    const QString right = localEnv("TAV_AUTO_RIGHT");
    const QString single = localEnv("TAV_AUTO_COM");
    // Without a port no run is wanted, and the function returns before it has touched the
    // controller.
    if (left.isEmpty() && right.isEmpty() && single.isEmpty()) {
        return {};
    }
    // Set but not a number counts as 0 seconds.
    const int seconds =
        qEnvironmentVariableIsSet("TAV_AUTO_SECONDS") ? qEnvironmentVariableIntValue("TAV_AUTO_SECONDS") : kAutoDefaultSeconds;
    const bool record = qEnvironmentVariableIntValue("TAV_AUTO_RECORD") != 0;

    const QString storage = localEnv("TAV_AUTO_STORAGE");
    if (!storage.isEmpty()) {
        // Works on a copy of the present configuration, so only folder and format change.
        OutputConfig config = controller->outputConfig();
        config.storageDirectory = storage;
        config.recordFileFormat = 0;  // CSV
        controller->applyOutputConfig(config);
    }
    QString user = localEnv("TAV_AUTO_USER");
    if (user.isEmpty()) {
        user = QLatin1String(kAutoDefaultUser);
    }
    QString error;
    // Signing in comes before topology, ports and baud rate; if it fails, these stay unchanged and
    // no step is returned.
    if (!controller->setCurrentUser(user, &error)) {
        qWarning("TAV_AUTO login failed: %s", qPrintable(error));
        return {};
    }
    // Two ports are used only when both sides are named, and they then win over the single port.
    // Otherwise one port goes in as the left one, taken from single, left, right in that order:
    // with only TAV_AUTO_RIGHT set, its value is passed to setLeftPort.
    if (!left.isEmpty() && !right.isEmpty()) {
        controller->setHandTopology(1);
        controller->setLeftPort(left);
        controller->setRightPort(right);
    } else {
        controller->setHandTopology(0);
        controller->setLeftPort(!single.isEmpty() ? single : !left.isEmpty() ? left : right);
    }
    controller->setBaudRate(kAutoBaud);

    std::vector<AutoRunStep> steps;
    steps.push_back({kAutoStartMs, QStringLiteral("startSession"), [controller] { controller->startSession(); }});
    if (record) {
        steps.push_back({kAutoRecordMs, QStringLiteral("startRecording"),
                         [controller] { controller->setRecordingEnabled(true); }});
    }
    // A negative or huge length would leave a timer that never fires: the run would not end.
    const qint64 stopMs = std::clamp<qint64>(qint64(seconds) * 1000 + kAutoStartMs, 0, INT_MAX);
    // The length counts from the session start, not from scheduling: the default gives 12 x 1000 +
    // 1500 = 13500 ms. A length of -5 seconds gives -3500, which is raised to 0.
    steps.push_back({static_cast<int>(stopMs), QStringLiteral("stop"), [controller, record] {
                         if (record) {
                             // Recording is switched off before the session stops, while its
                             // source is still running.
                             controller->setRecordingEnabled(false);
                         }
                         controller->stopSession();
                         // Quits 1200 ms after stopSession has returned, which leaves the event
                         // loop time for work still queued.
                         QTimer::singleShot(kAutoQuitAfterStopMs, QCoreApplication::instance(),
                                            &QCoreApplication::quit);
                     }});
    return steps;
}

void scheduleAutoRun(AppController* controller, QObject* context)
{
    for (AutoRunStep& step : prepareAutoRun(controller)) {
        // The callable is moved into the timer, since the list of steps is gone when this loop
        // ends. The controller is captured as a plain pointer, so it must outlive the context or
        // the timers.
        QTimer::singleShot(step.delayMs, context, std::move(step.run));
    }
}

}  // namespace tav
