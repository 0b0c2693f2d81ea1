/*
 * Checks the functions that turn environment variables, user names and hand styles into file
 * paths. The tests that depend on the environment set it through ScopedEnv, while the rest pass
 * their inputs directly, and all compare whole path strings. Directories and files are made on
 * disk where existence decides the answer, as in the asset search and the lookup of an existing
 * profile.
 */
#include "core/app_paths.h"
#include "core_test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace tav {
namespace {

using test::ScopedEnv;

// Gives each test a temporary folder of its own and makes sure the core application exists before
// the first test of the suite runs.
class AppPathsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::ensureCoreApplication(); }
    void SetUp() override { ASSERT_TRUE(tmp.isValid()); }

    // Uses EXPECT rather than ASSERT because a function that returns a value cannot contain a
    // fatal assertion; the path comes back even when the folder could not be made.
    QString makeDir(const QString& relative)
    {
        EXPECT_TRUE(QDir(tmp.path()).mkpath(relative));
        return QDir(tmp.path()).filePath(relative);
    }

    QTemporaryDir tmp;
};

TEST_F(AppPathsTest, DataRootFromTheEnvironment)
{
    const QString appDir = applicationDir();
    const QString absoluteRoot = makeDir("root");
    // Read at run time, since a relative data root is expected below whatever directory the test
    // was started in: rel/data becomes cwd + "/rel/data".
    const QString cwd = QDir::currentPath();
    struct Case {
        const char* name;
        // nullopt stands for an unset variable and an empty array for one set to nothing. The
        // first two rows expect both to end at the application directory.
        std::optional<QByteArray> dataRoot;
        std::optional<QByteArray> appImage;
        QString expected;
    } const kCases[] = {
        {"neither set", std::nullopt, std::nullopt, appDir},
        {"empty values count as unset", QByteArray(""), QByteArray(""), appDir},
        {"absolute data root", absoluteRoot.toUtf8(), QByteArray("/opt/x/App.AppImage"), absoluteRoot},
        {"relative data root is under the working directory", QByteArray("rel/data"), std::nullopt,
         cwd + "/rel/data"},
        {"beside the AppImage", QByteArray(""), QByteArray("/opt/x/App.AppImage"), "/opt/x/Tavelin.Data"},
    };
    for (const Case& c : kCases) {
        // Both variables are given in every row, even when unset, so a value from the surrounding
        // shell cannot decide the result.
        ScopedEnv dataRoot("TAVELIN_DATA_ROOT", c.dataRoot);
        ScopedEnv appImage("APPIMAGE", c.appImage);
        EXPECT_EQ(dataRootDir(), c.expected) << c.name;
        EXPECT_EQ(usersDir(), c.expected + "/assets/users") << c.name;
        EXPECT_EQ(paramDir(), c.expected + "/param") << c.name;
    }
}

TEST_F(AppPathsTest, FactoryMedia)
{
    const QString root = makeDir("factory/calib_guide");
    {
        // The inner block ends this setting before the same variable is set again below.
        ScopedEnv factory("TAVELIN_FACTORY_ROOT", (tmp.path() + "/factory").toUtf8());
        // The folder exists but fist.gif was not created, so the path is returned without the file
        // being there.
        EXPECT_EQ(factoryMediaPath("fist.gif"), root + "/fist.gif");
        EXPECT_EQ(factoryMediaPath(""), QString()) << "empty name, existing root";
    }
    ScopedEnv factory("TAVELIN_FACTORY_ROOT", QByteArray(""));
    EXPECT_EQ(factoryMediaPath("a.gif"), applicationDir() + "/assets/factory/calib_guide/a.gif");
}

TEST_F(AppPathsTest, AssetSearchCoversTheStartAndSevenAncestors)
{
    // Nine nested levels l1/l2/.../l9; the search starts in the deepest.
    QString relative;
    for (int i = 1; i <= 9; ++i) relative += QStringLiteral("l%1/").arg(i);
    const QString start = makeDir(relative);
    struct Case {
        const char* name;
        int levelsUp;  // where the only copy lies; -1 nowhere
        bool found;
    } const kCases[] = {
        {"beside the executable", 0, true},
        {"three levels up", 3, true},
        {"seven levels up", 7, true},
        {"eight levels up", 8, false},
        {"nine levels up", 9, false},
    };
    int index = 0;
    for (const Case& c : kCases) {
        // A new name per row, because the files of earlier rows stay on disk and a shared name
        // would let a later row find an older copy.
        const QString name = QStringLiteral("web/asset%1.glb").arg(index++);
        QDir dir(start);
        // From l9, seven steps up reach l2, eight reach l1 and nine reach the temporary folder
        // itself.
        for (int i = 0; i < c.levelsUp; ++i) dir.cdUp();
        ASSERT_TRUE(dir.mkpath("web"));
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        // When the copy lies too far up, the expected path is the one beside the start: for eight
        // levels, web/asset3.glb exists in l1 but the answer names it in l9.
        const QString expected = c.found ? QDir::cleanPath(dir.filePath(name)) : QDir(start).filePath(name);
        EXPECT_EQ(resolveAssetPathFrom(start, name), expected) << c.name;
    }
}

TEST_F(AppPathsTest, HandStylesAndModels)
{
    // Matching is by exact case, so "Mesh" falls back to debug. So does "metal" here, although
    // loading the settings turns a stored "metal" into mesh.
    struct Case {
        QString style;
        QString normalized;
        bool capsule;
        bool model;
    } const kCases[] = {
        {"mesh", "mesh", false, true},   {"bone", "bone", false, true},      {"real", "real", false, true},
        {"capsule", "capsule", true, false}, {"debug", "debug", false, false}, {"metal", "debug", false, false},
        {"", "debug", false, false},     {"Mesh", "debug", false, false},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(normalizeHandStyle(c.style), c.normalized) << c.style.toStdString();
        EXPECT_EQ(isCapsuleStyle(c.style), c.capsule) << c.style.toStdString();
        EXPECT_EQ(isModelHandStyle(c.style), c.model) << c.style.toStdString();
    }

    // Nothing is shipped beside the test program, so each name resolves beside it.
    const QString web = applicationDir() + "/web/";
    EXPECT_EQ(handModelPath(HandId::Left, "capsule"), web + "SK_hand9/SK_hand9_l.glb");
    EXPECT_EQ(handModelPath(HandId::Right, "debug"), web + "SK_hand9/SK_hand9_r.glb");
    EXPECT_EQ(handModelPath(HandId::Left, "bone"), web + "SK_Skeleton/SK_Skeleton_hand_l.glb");
    // A number cast to HandId gets the right hand's file here, as the value 2 does for the profile
    // path in the next test.
    EXPECT_EQ(handModelPath(static_cast<HandId>(3), "real"), web + QStringLiteral("写实手_新/SK_hand10_2_r.glb"));
    EXPECT_EQ(robotModelPath(), web + "SK_robot_4.glb");
}

TEST_F(AppPathsTest, PerUserPaths)
{
    ScopedEnv dataRoot("TAVELIN_DATA_ROOT", tmp.path().toUtf8());
    const QString users = tmp.path() + "/assets/users";
    EXPECT_EQ(handProfilePath(HandId::Left, "U"), users + "/U/hand_profile_left.bin");
    EXPECT_EQ(handProfilePath(static_cast<HandId>(2), "U"), users + "/U/hand_profile_right.bin");
    EXPECT_EQ(calibTomlPath(HandId::Left, "U"), users + "/U/hand_calibration_left.toml");
    EXPECT_EQ(calibSlotDir(HandId::Left, "U"), users + "/U/calib_slot/left");
    EXPECT_EQ(calibCapturePath(HandId::Right, "U", "N"), users + "/U/calib_slot/right/N.npz");

    // The user name becomes a folder below users, so separators, "..", an empty name and a space
    // are all refused with an empty path.
    for (const QString bad : {"a/b", "..", "", "a b"}) {
        EXPECT_EQ(handProfilePath(HandId::Right, bad), QString()) << bad.toStdString();
        EXPECT_EQ(calibTomlPath(HandId::Right, bad), QString()) << bad.toStdString();
        EXPECT_EQ(calibCapturePath(HandId::Right, bad, "N"), QString()) << bad.toStdString();
    }

    EXPECT_EQ(existingHandProfilePath(HandId::Right, "U"), QString()) << "no profile yet";
    ASSERT_TRUE(QDir().mkpath(users + "/U"));
    QFile profile(users + "/U/hand_profile_right.bin");
    ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
    profile.close();
    EXPECT_EQ(existingHandProfilePath(HandId::Right, "U"), profile.fileName());
    // The profile just created belongs to the right hand, and the left hand of the same user still
    // has none.
    EXPECT_EQ(existingHandProfilePath(HandId::Left, "U"), QString());
}

TEST_F(AppPathsTest, NativePathBytesAreAbsoluteUtf8)
{
    // Neither file exists: a relative name is put below the working directory, and an absolute one
    // comes back unchanged as UTF-8.
    EXPECT_EQ(toNativePathBytes("x/y.bin"), (QDir::currentPath() + "/x/y.bin").toUtf8());
    const QString chinese = QStringLiteral("/data/用户/手.bin");
    EXPECT_EQ(toNativePathBytes(chinese), chinese.toUtf8());
}

}  // namespace
}  // namespace tav
