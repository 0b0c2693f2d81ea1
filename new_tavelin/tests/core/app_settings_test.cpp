/*
 * Checks what loading the stored settings puts into AppState, which keys the load writes back or
 * removes, and whether choices survive a restart. A test first creates a TempAppEnv and fills its
 * ini file, then loads the state or builds a controller, because loading reads whatever the store
 * holds at that moment. A restart is played by copying the ini text into a second environment and
 * loading again.
 */
#include "core/app_settings.h"
#include "core/controller/app_controller.h"
#include "core_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace tav {
namespace {

// The file a run of the program left, as the next run finds it: a settings store of its own holding
// a copy, since QSettings keeps what it read or wrote of a path for its next object there.
std::unique_ptr<test::TempAppEnv> restartedFrom(const test::TempAppEnv& env)
{
    // A file that cannot be opened counts as empty, which makes the restart look like a first run.
    QFile file(env.iniPath());
    const QByteArray left = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    // The caller has to keep the returned pointer while it loads, since this environment holds the
    // store that the second run reads.
    auto restarted = std::make_unique<test::TempAppEnv>();
    restarted->writeIni(left);
    return restarted;
}

// Each row pairs an ini text with a check that sees both the loaded state and the store, because
// several migrations must also be written back to be lasting.
TEST(AppSettingsTest, LoadingMigratesAndNormalises)
{
    using Check = std::function<void(const AppState&, const test::TempAppEnv&)>;
    struct Case {
        const char* name;
        QByteArray ini;
        Check check;
    } const kCases[] = {
        {"nothing stored: defaults, topology written from the older default", "",
         [](const AppState& s, const test::TempAppEnv& env) {
             EXPECT_EQ(s.handTopology, 0);
             // The derived value is stored as well as returned, so a later load finds the newer
             // key.
             EXPECT_EQ(env.setting("connection/hand_topology").toInt(), 0);
             EXPECT_EQ(s.baudRate, 921600);
             EXPECT_EQ(s.viewPage, "glb");
             EXPECT_EQ(s.rawStyle, "sensor");
             EXPECT_EQ(s.handStyle, "mesh");
             EXPECT_EQ(s.light, "lit");
             EXPECT_TRUE(s.enableZupt);
             EXPECT_FALSE(s.enablePureMag);
             EXPECT_EQ(s.forearmFilterLevel, "medium");
             EXPECT_EQ(s.bodyFilterLevel, "medium");
             EXPECT_EQ(env.setting("view/hand_style_rev").toInt(), 1);
         }},
        {"only the older hand mode 2", "[connection]\nhand_mode=2\n",
         [](const AppState& s, const test::TempAppEnv& env) {
             // The older mode 2 means topology 1. The new key is added while the old one stays at
             // 2.
             EXPECT_EQ(s.handTopology, 1);
             EXPECT_EQ(env.setting("connection/hand_topology").toInt(), 1);
             EXPECT_EQ(env.setting("connection/hand_mode").toInt(), 2);
         }},
        {"topology 5 reads as 1", "[connection]\nhand_topology=5\nhand_mode=1\n",
         [](const AppState& s, const test::TempAppEnv&) { EXPECT_EQ(s.handTopology, 1); }},
        {"topology -3 reads as 0", "[connection]\nhand_topology=-3\nhand_mode=2\n",
         [](const AppState& s, const test::TempAppEnv&) { EXPECT_EQ(s.handTopology, 0); }},
        {"one glove with only the right port", "[connection]\nhand_topology=0\nright_port= ttyUSB3 \n",
         [](const AppState& s, const test::TempAppEnv& env) {
             // With topology 0 a port given for the right side alone is used for both sides and
             // stored as the left port too. The spaces around ttyUSB3 are gone.
             EXPECT_EQ(s.leftPort, "ttyUSB3");
             EXPECT_EQ(s.rightPort, "ttyUSB3");
             EXPECT_EQ(env.setting("connection/left_port").toString(), "ttyUSB3");
         }},
        {"two gloves keep an empty first port", "[connection]\nhand_topology=1\nright_port=ttyUSB3\n",
         [](const AppState& s, const test::TempAppEnv& env) {
             // With topology 1 the gap stays: copying the port would point both gloves at the same
             // device.
             EXPECT_EQ(s.leftPort, "");
             EXPECT_FALSE(env.hasSetting("connection/left_port"));
         }},
        {"debug style before the revision becomes mesh", "[view]\nhand_style=debug\n",
         [](const AppState& s, const test::TempAppEnv& env) {
             // Without a stored revision, debug is replaced by mesh and revision 1 is written. The
             // next row has that revision and keeps debug, so a user who picks debug later does
             // not lose it.
             EXPECT_EQ(s.handStyle, "mesh");
             EXPECT_EQ(env.setting("view/hand_style").toString(), "mesh");
             EXPECT_EQ(env.setting("view/hand_style_rev").toInt(), 1);
         }},
        {"debug style after the revision stays", "[view]\nhand_style=debug\nhand_style_rev=1\n",
         [](const AppState& s, const test::TempAppEnv&) { EXPECT_EQ(s.handStyle, "debug"); }},
        {"unknown style reads as debug", "[view]\nhand_style=Mesh\nhand_style_rev=1\n",
         [](const AppState& s, const test::TempAppEnv&) { EXPECT_EQ(s.handStyle, "debug"); }},
        {"metal reads as mesh", "[view]\nhand_style=metal\nhand_style_rev=1\n",
         [](const AppState& s, const test::TempAppEnv&) { EXPECT_EQ(s.handStyle, "mesh"); }},
        {"pages, styles and light", "[view]\npage=raw\nraw_style=trackball\nlight=flat\n",
         [](const AppState& s, const test::TempAppEnv&) {
             EXPECT_EQ(s.viewPage, "raw");
             EXPECT_EQ(s.rawStyle, "trackball");
             EXPECT_EQ(s.light, "flat");
         }},
        {"body page is not restored", "[view]\npage=body\nraw_style=Trackball\nlight=Flat\n",
         [](const AppState& s, const test::TempAppEnv&) {
             // All three values are present in the file but unusable at start: body is a page that
             // is not restored, and the capitals in Trackball and Flat do not match, so the
             // defaults apply.
             EXPECT_EQ(s.viewPage, "glb");
             EXPECT_EQ(s.rawStyle, "sensor");
             EXPECT_EQ(s.light, "lit");
         }},
        {"filter levels", "[view]\nforearm_filter=Medium\nbody_filter=none\n",
         [](const AppState& s, const test::TempAppEnv&) {
             // Medium is also the default level, so this value alone does not tell matching that
             // ignores case from a fallback.
             EXPECT_EQ(s.forearmFilterLevel, "medium");
             EXPECT_EQ(s.bodyFilterLevel, "none");
         }},
        {"solver switches and baud rate", "[solver]\nenable_zupt=false\nenable_pure_mag=true\n"
                                          "[connection]\nbaud_rate=115200\n",
         [](const AppState& s, const test::TempAppEnv&) {
             // All three values differ from the defaults checked in the first row, so a key that
             // was not read would show.
             EXPECT_FALSE(s.enableZupt);
             EXPECT_TRUE(s.enablePureMag);
             EXPECT_EQ(s.baudRate, 115200);
         }},
        {"unreadable numbers take defaults", "[connection]\nbaud_rate=fast\nhand_mode=x\n",
         [](const AppState& s, const test::TempAppEnv&) {
             // Qt's number conversion gives 0 for text such as "fast", so 921600 shows that the
             // failure is noticed and not taken as a rate.
             EXPECT_EQ(s.baudRate, 921600);
             EXPECT_EQ(s.handTopology, 0);
         }},
        {"old attitude keys removed", "[ahrs]\nfollow=true\nroll_offset_deg=1\npitch_offset_deg=2\nyaw_offset_deg=3\n",
         [](const AppState&, const test::TempAppEnv& env) {
             // Looks into the store itself, as the state passed to this check has no part in the
             // removal.
             for (const char* key : {"ahrs/follow", "ahrs/roll_offset_deg", "ahrs/pitch_offset_deg",
                                     "ahrs/yaw_offset_deg"}) {
                 EXPECT_FALSE(env.hasSetting(key)) << key;
             }
         }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new environment per row keeps keys written by one migration out of the next row.
        test::TempAppEnv env;
        env.writeIni(c.ini);
        AppState state;
        loadStateSettings(&state);
        // Holds for every row, whatever the ini text says, because no row stores anything about
        // detection.
        EXPECT_EQ(state.detectedHand, 1);
        EXPECT_FALSE(state.handDetected);
        c.check(state, env);
    }
}

// Each display filter level the user picks is stored under its own key and comes back after a
// restart, whatever the other filter was set to before or after.
TEST(AppSettingsTest, DisplayFilterLevelsComeBackAfterARestartEachUnderItsOwnKey)
{
    // The values also index the two-element arrays below: 0 for the forearm and 1 for the body.
    enum Filter { Forearm, Body };
    struct Case {
        std::vector<std::pair<Filter, const char*>> choices;  // in the order the user makes them
        const char* forearm;  // after the restart
        const char* body;
    } const kCases[] = {
        {{{Forearm, "strong"}}, "strong", "medium"},
        {{{Body, "very_strong"}}, "medium", "very_strong"},
        {{{Forearm, "weak"}, {Body, "none"}}, "weak", "none"},
        {{{Body, "strong"}, {Forearm, "none"}, {Body, "weak"}}, "none", "weak"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.forearm) + " / " + c.body);
        test::TempAppEnv env;
        bool chosen[2] = {false, false};
        {
            // The block destroys the first controller before the store is examined and copied, as
            // the end of a run would.
            AppController controller;
            for (const auto& [filter, level] : c.choices) {
                filter == Forearm ? controller.setForearmFilter(level) : controller.setBodyFilter(level);
                // A filter picked twice is still one key, and its last level counts: strong and
                // then weak for the body comes back as weak.
                chosen[filter] = true;
            }
        }
        const char* const keys[2] = {"view/forearm_filter", "view/body_filter"};
        const char* const levels[2] = {c.forearm, c.body};
        for (int f : {Forearm, Body}) {
            // A filter that the user did not touch must have no key of its own; its medium after
            // the restart is the default.
            EXPECT_EQ(env.hasSetting(keys[f]), chosen[f]) << keys[f];
            if (chosen[f]) {
                EXPECT_EQ(env.setting(keys[f]).toString().toStdString(), levels[f]) << keys[f];
            }
        }
        const auto restarted = restartedFrom(env);
        AppController controller;
        EXPECT_EQ(controller.state().forearmFilterLevel.toStdString(), c.forearm);
        EXPECT_EQ(controller.state().bodyFilterLevel.toStdString(), c.body);
    }
}

// Hand styles stored under older names come back under the names they now have, whether the
// store predates the style revision or carries the one a start of today's program leaves.
TEST(AppSettingsTest, OlderHandStylesComeBackUnderTheirCurrentNames)
{
    // Taken from the store after a real load, so that the rows below use the revision the program
    // writes.
    int revision = 0;
    {
        test::TempAppEnv env;
        AppState state;
        loadStateSettings(&state);
        revision = env.setting("view/hand_style_rev").toInt();
    }
    EXPECT_EQ(revision, 1);
    // The revision matters for debug alone: without it the style becomes mesh, with it debug
    // stays. metal and mech become mesh in both cases.
    struct Case {
        const char* stored;
        bool revised;  // the store carries today's revision
        const char* style;
    } const kCases[] = {
        {"metal", false, "mesh"}, {"metal", true, "mesh"},
        {"mech", false, "mesh"},  {"mech", true, "mesh"},
        {"debug", false, "mesh"}, {"debug", true, "debug"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.stored) + (c.revised ? " at today's revision" : " without a revision"));
        test::TempAppEnv env;
        // For metal at the current revision the text is "[view]", "hand_style=metal" and
        // "hand_style_rev=1" on three lines.
        QByteArray ini = QByteArray("[view]\nhand_style=") + c.stored + "\n";
        if (c.revised) {
            ini += "hand_style_rev=" + QByteArray::number(revision) + "\n";
        }
        env.writeIni(ini);
        AppState first;
        loadStateSettings(&first);
        EXPECT_EQ(first.handStyle.toStdString(), c.style);
        EXPECT_EQ(env.setting("view/hand_style_rev").toInt(), revision);

        const auto restarted = restartedFrom(env);
        AppState again;
        loadStateSettings(&again);
        // The second load finds the revision the first one wrote. Had that load raised the
        // revision without also storing mesh, an old debug would be read as a deliberate choice
        // and come back as debug.
        EXPECT_EQ(again.handStyle.toStdString(), c.style) << "after a restart";
    }
}

}  // namespace
}  // namespace tav
