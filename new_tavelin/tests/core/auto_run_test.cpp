/*
 * Checks how the TAV_AUTO variables are turned into a signed-in user, ports, output settings and a
 * list of delayed steps. Each row sets the variables, builds a new controller, calls
 * prepareAutoRun and compares what it left in the controller with the steps it returned. The steps
 * are not run; the test reads their delays and names.
 */
#include "core/controller/app_controller.h"
#include "core/controller/startup.h"
#include "core_test_support.h"

#include <QSettings>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

namespace tav {
namespace {

// A Qt message handler is a plain function pointer and can capture nothing, so the collected text
// has to live outside the test.
QStringList warnings;

void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtWarningMsg) {
        warnings << text;
    }
}

TEST(AutoRunTest, EnvironmentDecidesPortsUserAndTheArmedSteps)
{
    struct Case {
        const char* name;
        std::map<const char*, QByteArray> env;
        // Delays are in milliseconds and follow from the seconds: 3 gives a stop at 1500 + 3000 =
        // 4500, "abc" counts as 0 and gives 1500, and -5 would give -3500 and is raised to 0. The
        // order is that of arming, so "0 stop" still comes after "1500 startSession".
        QStringList steps;  // "delay name", in arming order
        // 1 when a left and a right port are both given and no single port is. A lone right port
        // becomes the left port with topology 0.
        int topology;
        QString left, right, user, storage;  // storage empty: the default, the data root
    } const kCases[] = {
        {"nothing asked", {}, {}, 0, "", "", "默认用户", ""},
        {"only the right glove", {{"TAV_AUTO_RIGHT", "/dev/ttyUSB1"}}, {"1500 startSession", "13500 stop"}, 0,
         "/dev/ttyUSB1", "", "auto", ""},
        {"two gloves recording", {{"TAV_AUTO_LEFT", "/dev/ttyUSB0"}, {"TAV_AUTO_RIGHT", "/dev/ttyUSB1"},
                                  {"TAV_AUTO_SECONDS", "3"}, {"TAV_AUTO_RECORD", "1"},
                                  {"TAV_AUTO_STORAGE", "/tmp/auto-rec"}, {"TAV_AUTO_USER", "ann"}},
         {"1500 startSession", "4000 startRecording", "4500 stop"}, 1, "/dev/ttyUSB0", "/dev/ttyUSB1", "ann",
         "/tmp/auto-rec"},
        {"single port wins, seconds not a number", {{"TAV_AUTO_COM", "/dev/ttyACM0"}, {"TAV_AUTO_LEFT", "/dev/ttyUSB0"},
                                                    {"TAV_AUTO_SECONDS", "abc"}},
         {"1500 startSession", "1500 stop"}, 0, "/dev/ttyACM0", "", "auto", ""},
        {"negative seconds stop at once", {{"TAV_AUTO_COM", "/dev/ttyACM0"}, {"TAV_AUTO_SECONDS", "-5"}},
         {"1500 startSession", "0 stop"}, 0, "/dev/ttyACM0", "", "auto", ""},
        {"user that cannot sign in", {{"TAV_AUTO_COM", "/dev/ttyACM0"}, {"TAV_AUTO_USER", "a/b"}}, {}, 0, "", "",
         "默认用户", ""},
    };
    const char* const kNames[] = {"TAV_AUTO_LEFT",    "TAV_AUTO_RIGHT",   "TAV_AUTO_COM", "TAV_AUTO_SECONDS",
                                  "TAV_AUTO_RECORD", "TAV_AUTO_STORAGE", "TAV_AUTO_USER"};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        test::TempAppEnv env;
        std::vector<std::unique_ptr<test::ScopedEnv>> vars;
        // Variables that a row does not name are passed as unset, so values from the shell cannot
        // arm steps.
        for (const char* name : kNames) {
            const auto given = c.env.find(name);
            vars.push_back(std::make_unique<test::ScopedEnv>(
                name, given == c.env.end() ? std::nullopt : std::optional<QByteArray>(given->second)));
        }
        AppController controller;
        warnings.clear();
        // Installed around this one call, so warnings from building the controller are not
        // counted.
        const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
        const std::vector<AutoRunStep> steps = prepareAutoRun(&controller);
        qInstallMessageHandler(previous);

        QStringList armed;
        for (const AutoRunStep& step : steps) {
            armed << QStringLiteral("%1 %2").arg(step.delayMs).arg(step.name);
        }
        EXPECT_EQ(armed, c.steps);
        EXPECT_EQ(controller.currentUser(), c.user);
        EXPECT_EQ(controller.state().handTopology, c.topology);
        EXPECT_EQ(controller.state().leftPort, c.left);
        EXPECT_EQ(controller.state().rightPort, c.right);
        EXPECT_EQ(controller.outputConfig().storageDirectory, c.storage.isEmpty() ? env.dataRoot() : c.storage);
        if (!c.steps.isEmpty()) {
            EXPECT_EQ(controller.state().baudRate, 921600);
            EXPECT_EQ(controller.outputConfig().recordFileFormat, 0);
        }
        // The default user together with given variables singles out the row whose name "a/b" is
        // refused; the first row has the same user but asked for nothing.
        const bool refused = c.user == "默认用户" && !c.env.empty();
        EXPECT_EQ(warnings.filter("TAV_AUTO login failed: ").size(), refused ? 1 : 0) << warnings.join("|").toStdString();
    }
}

}  // namespace
}  // namespace tav
