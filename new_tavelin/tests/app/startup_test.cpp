// Start-up as a process sees it: pinning by re-execution, and the language chosen from the
// settings.
#include "core/controller/startup.h"
#include "../core/core_test_support.h"
#include "synth_factory_params.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QThread>
#include <QRegularExpression>
#include <QTranslator>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>

namespace tav {
namespace {

using EnvMap = std::map<QByteArray, QByteArray>;

// Reads the start environment of a running process from Linux's /proc, where the entries are
// separated by NUL bytes. It holds what the last exec passed on, so a re-execution under the same
// process id shows the new variables. An unreadable file gives an empty map, which the caller's
// checks for expected names then turn into a failure.
EnvMap readEnviron(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/environ").arg(pid));
    EnvMap env;
    if (!file.open(QIODevice::ReadOnly)) {
        return env;
    }
    for (const QByteArray& entry : file.readAll().split('\0')) {
        const int eq = entry.indexOf('=');
        // The cut is at the first '=', so "A=b=c" gives A the value "b=c", and "OMP_NUM_THREADS="
        // is kept as present but empty. The empty piece after the last NUL has no '=' and is
        // skipped.
        if (eq > 0) env[entry.left(eq)] = entry.mid(eq + 1);
    }
    return env;
}

TEST(StartupTest, NumericLibrariesArePinnedByReexecution)
{
    test::TempAppEnv env;
    // The empty values tell two rules apart. Where pinning happens, an empty OPENBLAS_NUM_THREADS
    // counts as unset and becomes 1, while an OMP_NUM_THREADS of 4 is kept. Where TAV_BLAS_PINNED
    // is already set, the empty OMP_NUM_THREADS must stay empty, which shows that pinning did not
    // run again.
    struct Case {
        const char* name;
        std::map<QString, QString> given;  // value "" sets the variable empty
        bool reexecuted;
        EnvMap expected;  // absent key: must be absent
    } const kCases[] = {
        {"nothing set", {}, true, {{"OMP_NUM_THREADS", "1"}, {"OPENBLAS_NUM_THREADS", "1"}, {"TAV_BLAS_PINNED", "1"}}},
        {"own OpenMP count kept", {{"OMP_NUM_THREADS", "4"}, {"OPENBLAS_NUM_THREADS", ""}}, true,
         {{"OMP_NUM_THREADS", "4"}, {"OPENBLAS_NUM_THREADS", "1"}, {"TAV_BLAS_PINNED", "1"}}},
        {"already pinned", {{"TAV_BLAS_PINNED", "1"}, {"OMP_NUM_THREADS", ""}}, false,
         {{"TAV_BLAS_PINNED", "1"}, {"OMP_NUM_THREADS", ""}}},
        {"pinning skipped", {{"TAV_SKIP_BLAS_PIN", "1"}}, false, {{"TAV_SKIP_BLAS_PIN", "1"}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment processEnv = QProcessEnvironment::systemEnvironment();
        // Drop whatever the shell running the tests has set for these four, so that each case sees
        // just its own values.
        for (const char* name : {"OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "TAV_BLAS_PINNED", "TAV_SKIP_BLAS_PIN"}) {
            processEnv.remove(name);
        }
        for (const auto& [name, value] : c.given) processEnv.insert(name, value);
        processEnv.insert("QT_QPA_PLATFORM", "offscreen");
        // A private configuration folder keeps the user's real settings out of the run and puts
        // the settings file where the wait below looks for it.
        processEnv.insert("XDG_CONFIG_HOME", env.path("xdg"));
        processEnv.insert("TAVELIN_DATA_ROOT", env.dataRoot());
        QProcess app;
        app.setProcessEnvironment(processEnv);
        app.start(QStringLiteral(TAV_APP_PATH), {});
        ASSERT_TRUE(app.waitForStarted());

        // The settings file appears once start-up is past pinning and the controller exists.
        const QString settingsFile = env.path("xdg/Kestrane/new_tavelin.conf");
        // The wait polls every 20 ms and gives up after 20 s.
        QElapsedTimer waited;
        waited.start();
        while (!QFile::exists(settingsFile) && waited.elapsed() < 20000) QThread::msleep(20);
        // The environment has to be read while the process is alive, since its /proc entry goes
        // away with it.
        const EnvMap seen = readEnviron(app.processId());
        app.kill();
        app.waitForFinished();
        // All cases share one env, so a settings file left behind would end the next case's wait
        // before its program had got past pinning.
        QFile::remove(settingsFile);

        // Checked only after the kill and the removal, so a start that timed out leaves neither a
        // process nor a file for later.
        ASSERT_TRUE(waited.elapsed() < 20000) << "the program did not start";
        for (const auto& [name, value] : c.expected) {
            ASSERT_TRUE(seen.count(name)) << name.constData();
            EXPECT_EQ(seen.at(name), value) << name.constData();
        }
        // Without re-execution the variables must pass through untouched: OPENBLAS_NUM_THREADS is
        // present only if the case gave it, and the TAV_BLAS_PINNED mark may not appear by itself.
        if (!c.reexecuted) {
            EXPECT_EQ(seen.count("OPENBLAS_NUM_THREADS"), c.given.count("OPENBLAS_NUM_THREADS"));
            if (!c.given.count("TAV_BLAS_PINNED")) {
                EXPECT_EQ(seen.count("TAV_BLAS_PINNED"), 0u);
            }
        }
    }
}

// The whole program, unattended, on a simulated glove: it signs in the run's user, streams,
// stops after the given seconds and quits by itself.
TEST(StartupTest, UnattendedRunStreamsStopsAndQuits)
{
    test::TempAppEnv env;
    sim::GloveSimulator glove(sim::movingHandGlove(false));
    std::string error;
    // The glove must be running before the program starts, because its device path is handed over
    // in TAV_AUTO_COM.
    ASSERT_TRUE(glove.start(&error)) << error;

    QProcessEnvironment processEnv = QProcessEnvironment::systemEnvironment();
    processEnv.insert("QT_QPA_PLATFORM", "offscreen");
    processEnv.insert("TAV_SKIP_BLAS_PIN", "1");
    processEnv.insert("TAV_UPDATE_DISABLE", "1");
    processEnv.insert("XDG_CONFIG_HOME", env.path("xdg"));
    processEnv.insert("TAVELIN_DATA_ROOT", env.dataRoot());
    processEnv.insert("TAV_AUTO_COM", QString::fromStdString(glove.devicePath()));
    processEnv.insert("TAV_AUTO_SECONDS", "2");
    processEnv.insert("TAV_AUTO_USER", "runner");
    QProcess app;
    app.setProcessEnvironment(processEnv);
    // Both output channels end up in one text, which the failure messages below print.
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QStringLiteral(TAV_APP_PATH), {});
    ASSERT_TRUE(app.waitForStarted());
    const bool ended = app.waitForFinished(test::kUnattendedRunEndMs);
    const QString output = QString::fromUtf8(app.readAll());
    // A run that hangs is ended here, before the glove is stopped and the assertion leaves the
    // test.
    if (!ended) {
        app.kill();
        app.waitForFinished();
    }
    glove.stop();
    // This comes before the exit checks, since the status of a killed process says nothing about
    // how the run would have ended.
    ASSERT_TRUE(ended) << "the run did not end by itself\n" << output.toStdString();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(QFileInfo(env.usersDir() + "/runner").isDir());
    EXPECT_FALSE(QDir(env.dataRoot() + "/param").isEmpty()) << "the session downloaded the glove's parameters";
    // The file is opened by path and as INI, because the child wrote it under its own
    // XDG_CONFIG_HOME and not where this process keeps settings.
    QSettings settings(env.path("xdg/Kestrane/new_tavelin.conf"), QSettings::IniFormat);
    EXPECT_EQ(settings.value("connection/left_port").toString(), QString::fromStdString(glove.devicePath()));
    EXPECT_EQ(settings.value("user/last_name").toString(), "runner");
    EXPECT_EQ(settings.value("connection/baud_rate").toInt(), 921600);
}

TEST(StartupTest, LanguageFromTheSettings)
{
    struct Case {
        const char* name;
        std::optional<QString> stored;
        QString language;
        QString locale;
        const char* context;
        const char* source;
        QString translated;
    } const kCases[] = {
        {"default", std::nullopt, "zh_CN", "zh_CN", "QPlatformTheme", "Cancel", "取消"},
        {"another code reads as Chinese", "de", "zh_CN", "zh_CN", "QPlatformTheme", "Cancel", "取消"},
        {"English loads our own file", "en", "en", "en_US", "Tavelin", "壳已就绪", "Ready"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        test::TempAppEnv env;
        // The default case writes nothing, so the key is really missing and not merely empty.
        if (c.stored) QSettings().setValue("ui/language", *c.stored);
        EXPECT_EQ(readUiLanguage(), c.language);
        QTranslator translator;
        ASSERT_TRUE(installTranslation(&translator, readUiLanguage()));
        // A default-constructed QLocale reports the application's default locale, so this shows
        // that installing a translation switches the locale as well.
        EXPECT_EQ(QLocale().name(), c.locale);
        // The Chinese rows look up a text of Qt's own, the English row one of the program's. The
        // program's source texts are themselves Chinese, so only English needs a translation for
        // them.
        EXPECT_EQ(QCoreApplication::translate(c.context, c.source), c.translated);
        // Taken out again so that the next case cannot find its text in this translator.
        QCoreApplication::removeTranslator(&translator);
    }
    // The restart box speaks the chosen language whatever translator is installed.
    for (const char* source : {"重启失败", "无法自动重新启动 Tavelin，请手动打开软件。所选语言已保存。", "知道了"}) {
        SCOPED_TRACE(source);
        const QString english = translateForLanguage("en", source);
        // The range covers the common Chinese characters, so one left in the English text means
        // that a part was not translated.
        EXPECT_FALSE(english.contains(QRegularExpression(QStringLiteral("[\\x{4E00}-\\x{9FFF}]"))))
            << english.toStdString();
        EXPECT_EQ(translateForLanguage("zh_CN", source), QString::fromUtf8(source));
        EXPECT_EQ(translateForLanguage("de", source), QString::fromUtf8(source));
    }
    EXPECT_EQ(translateForLanguage("en", "知道了"), "OK");
    // A text with no English entry comes back as it was given, not empty.
    EXPECT_EQ(translateForLanguage("en", "没有译文"), "没有译文");
}

// Compiled-in translation resources, as rcc names their registration functions.
}  // namespace
}  // namespace tav
// These have to be declared in the global namespace, where rcc defines them, so tav is closed
// before them and opened again after. Declared inside tav they would name other functions and fail
// to link.
int qInitResources_tavelin_i18n();
int qCleanupResources_tavelin_i18n();
namespace tav {
namespace {

TEST(StartupTest, MissingLanguageResourcesFailTheInstall)
{
    test::TempAppEnv env;
    // Unregistering takes the embedded translation files away from the whole process, so neither
    // language can be loaded.
    qCleanupResources_tavelin_i18n();
    for (const QString language : {"en", "zh_CN"}) {
        QTranslator translator;
        EXPECT_FALSE(installTranslation(&translator, language)) << language.toStdString();
    }
    // Registration is process-wide, so it must be restored for the tests that follow. The
    // successful install after it also shows that the missing resources caused the failures above.
    qInitResources_tavelin_i18n();
    QTranslator translator;
    EXPECT_TRUE(installTranslation(&translator, "en"));
    QCoreApplication::removeTranslator(&translator);
}

// The program restarts itself as a detached copy with the same arguments and working
// directory. This test program plays both parts: run with "--restart-probe <folder> ..." it
// starts its copy (which only records what it was given) and returns what restarting returned.
TEST(StartupTest, RestartStartsADetachedCopyWithTheSameArguments)
{
    test::TempAppEnv env;
    const QString folder = env.path("probe");
    ASSERT_TRUE(QDir().mkpath(folder));
    QProcess parent;
    parent.setWorkingDirectory(folder);
    // The argument "a b" contains a space, which would show up as two arguments if the restart
    // passed them on as one command line and split it again.
    parent.start(QCoreApplication::applicationFilePath(), {"--restart-probe", folder, "a b", "c"});
    ASSERT_TRUE(parent.waitForFinished(20000));
    EXPECT_EQ(parent.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(parent.exitCode(), 0);

    QFile record(folder + "/copy.txt");
    // The copy is detached and is no child of parent, so waiting for parent says nothing about it.
    // Its record file is the only sign that it ran.
    QElapsedTimer waited;
    waited.start();
    while (!record.exists() && waited.elapsed() < 20000) QThread::msleep(20);
    ASSERT_TRUE(record.open(QIODevice::ReadOnly)) << "the copy did not run";
    // The record is the arguments without the program path, then the working directory, joined by
    // '|'. The folder therefore appears twice, once as an argument and once as the directory.
    EXPECT_EQ(QString::fromUtf8(record.readAll()), QString("--restart-probe|" + folder + "|a b|c|" + folder));
}


// When the new copy cannot be started, the program says so in the newly chosen language, whatever
// translator runs, and returns 1. This test program plays the failing part: a copy of it, run
// with "--restart-fail-probe <language> <folder>", deletes its own file (so it cannot be started
// again), saves the language, restarts, and records the box it was shown.
TEST(StartupTest, FailedRestartSaysSoInTheNewLanguage)
{
    struct Case {
        const char* language;
        QString expected;
    } const kCases[] = {
        {"en", "Restart failed|Tavelin could not restart by itself. Please open it again; the chosen language has "
               "been saved.|OK|warning"},
        {"zh_CN", "重启失败|无法自动重新启动 Tavelin，请手动打开软件。所选语言已保存。|知道了|warning"},
        {"de", "重启失败|无法自动重新启动 Tavelin，请手动打开软件。所选语言已保存。|知道了|warning"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.language);
        test::TempAppEnv env;
        const QString folder = env.path("probe");
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString copy = folder + "/startup_probe";
        // The probe deletes the file it runs from, so it gets a copy and this test program stays
        // in place for the next case.
        ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), copy));
        QProcess probe;
        // The box is read, not looked at: no display needed.
        QProcessEnvironment probeEnv = QProcessEnvironment::systemEnvironment();
        probeEnv.insert("QT_QPA_PLATFORM", "offscreen");
        probe.setProcessEnvironment(probeEnv);
        probe.start(copy, {"--restart-fail-probe", c.language, folder});
        ASSERT_TRUE(probe.waitForFinished(20000));
        EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(probe.exitCode(), 1);
        QFile record(folder + "/box.txt");
        ASSERT_TRUE(record.open(QIODevice::ReadOnly)) << "no box was shown";
        // The record reads title, text, button texts and icon. An unsupported "de" must give the
        // Chinese box, as it does for the interface language.
        EXPECT_EQ(record.readAll().toStdString(), c.expected.toStdString());
    }
}

}  // namespace
}  // namespace tav

int main(int argc, char** argv)
{
    // The probe modes are handled before GoogleTest starts, so a probe process runs no tests and
    // its exit code is the probe's own.
    if (argc >= 3 && std::strcmp(argv[1], "--restart-probe") == 0) {
        QCoreApplication app(argc, argv);
        const QString folder = QString::fromLocal8Bit(argv[2]);
        // Both processes get the same arguments, so parent.txt tells them apart. The first finds
        // no marker, creates it and restarts; the second finds it and records. Without the marker
        // each copy would start another.
        if (!QFile::exists(folder + "/parent.txt")) {
            QFile(folder + "/parent.txt").open(QIODevice::WriteOnly);
            return tav::restartAfterExit();
        }
        // Written under another name and renamed once closed, so the test polling for copy.txt
        // cannot open a half-written record.
        QFile record(folder + "/copy.txt.part");
        if (record.open(QIODevice::WriteOnly)) {
            record.write((QCoreApplication::arguments().mid(1) << QDir::currentPath()).join('|').toUtf8());
            record.close();
            record.rename(folder + "/copy.txt");
        }
        return 0;
    }
    if (argc >= 4 && std::strcmp(argv[1], "--restart-fail-probe") == 0) {
        // A message box is a widget and needs a QApplication, where the other probe manages with a
        // QCoreApplication.
        QApplication app(argc, argv);
        const QString folder = QString::fromLocal8Bit(argv[3]);
        QCoreApplication::setOrganizationName(QStringLiteral("Kestrane"));
        QCoreApplication::setApplicationName(QStringLiteral("new_tavelin"));
        // The names and the path must be set before the first QSettings object, or the language
        // would be saved in the user's real configuration.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder + "/config");
        QSettings().setValue("ui/language", QString::fromLocal8Bit(argv[2]));
        // Linux lets a running program's file be deleted. The process carries on, but nothing is
        // left at that path to start.
        QFile::remove(QCoreApplication::applicationFilePath());
        // Reads the box once it is up, then answers it.
        QTimer reader;
        // No event loop is started here, so the timer can fire only from the loop the modal box
        // runs inside restartAfterExit. It must therefore be connected and started before that
        // call.
        QObject::connect(&reader, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // The box is not up yet, so try again at the next tick.
            if (!box) return;
            reader.stop();
            QStringList seen{box->windowTitle(), box->text()};
            for (QAbstractButton* button : box->buttons()) seen << button->text();
            seen << (box->icon() == QMessageBox::Warning ? "warning" : "other icon");
            QFile record(folder + "/box.txt");
            if (record.open(QIODevice::WriteOnly)) record.write(seen.join('|').toUtf8());
            record.close();
            // The click closes the box and lets restartAfterExit return, so it comes after the
            // record has been written.
            box->buttons().value(0)->click();
        });
        reader.start(20);
        return tav::restartAfterExit();
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
