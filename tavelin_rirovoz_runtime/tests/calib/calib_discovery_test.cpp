/*
 * Checks how a path given by the user becomes a selection of calibration files per channel. The
 * tests build real folders, links and bundles in a temporary directory, run the discovery on a
 * path and compare the kind, the channels found and the file chosen for each. Several tests change
 * the folder between two discoveries, so the order of their steps matters. A path with nothing
 * usable gives a successful result with an empty selection, while a bundle with a malformed
 * section header gives an error.
 */
#include "api/calib_discovery.h"

#include "calib_test_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace tavelin_magsensor;
using calib_test::bundleSection;
using calib_test::TempDir;
using Kind = CalibSelection::Kind;
namespace fs = std::filesystem;

namespace {

std::vector<int> presentChannels(const CalibSelection& s)
{
    // Channels are gathered in ascending order, so callers can compare the list with ElementsAre.
    std::vector<int> channels;
    for (int i = 0; i < kCalibChannelCount; ++i) {
        if (s.present[i]) {
            channels.push_back(i);
        }
    }
    return channels;
}

CalibSelection discovered(const std::string& path)
{
    // The check is an EXPECT because ASSERT macros need a function returning void; after a failure
    // the value is still returned and later checks may fail as well.
    const auto result = discoverCalibFiles(path);
    EXPECT_TRUE(result.ok) << path << ": " << result.error;
    return result.value;
}

void expectEmptySelection(const CalibSelection& s, const char* name)
{
    // The path must be empty too, which separates this result from that for a missing file, where
    // the path is kept.
    EXPECT_EQ(s.kind, Kind::None) << name;
    EXPECT_TRUE(s.path.empty()) << name;
    EXPECT_FALSE(s.hasAnyChannel()) << name;
    for (int i = 0; i < kCalibChannelCount; ++i) {
        EXPECT_TRUE(s.rxPath[i].empty() && s.goldPath[i].empty()) << name;
    }
}

} // namespace

TEST(CalibDiscovery, ChannelFromFileName)
{
    struct Case {
        const char* name;
        // The channel is the number that ends the file name before its last extension, and -1
        // means none. In rx_12.csv the digits are not cut down to 2, and 6 or 7 is beyond the last
        // channel, 5. For notes.csv_2.txt the last extension is .txt, so 2 counts, while
        // calib_parameters_3.csv.bak has no digit right before .bak. Digits in a folder name are
        // ignored.
        int channel;
    } const kCases[] = {
        {"calib_parameters_3.csv", 3}, {"CALIB_PARAMETERS_3.CSV", 3}, {"rx_4.csv", 4},
        {"thumb0.csv", 0},             {"5.csv", 5},                  {"rx_12.csv", -1},
        {"ch7.csv", -1},               {"calib_parameters_6.csv", -1}, {"calib_parameters_3.csv.bak", -1},
        {"notes.csv_2.txt", 2},        {"C:\\cal\\rx_1.csv", 1},      {"/cal/rx_2/unified_gold.csv", -1},
        {"", -1},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(calibChannelIndex(c.name), c.channel) << c.name;
    }
}

TEST(CalibDiscovery, FolderOfChannelFiles)
{
    const TempDir dir;
    for (int i = 0; i < kCalibChannelCount; ++i) {
        dir.write("calib_parameters_" + std::to_string(i) + ".csv", "bias,1\n");
    }
    dir.write("readme.txt", "");
    // A directory named like a channel file must not disturb the scan, nor must the text file
    // beside it.
    fs::create_directory(dir.path() / "calib_parameters_9.csv");

    // This discovery has to run before the gold file is written, since the same folder then
    // changes kind.
    const CalibSelection joint = discovered(dir.path().string());
    EXPECT_EQ(joint.kind, Kind::JointCsv);
    EXPECT_EQ(joint.path, dir.path());
    EXPECT_THAT(presentChannels(joint), testing::ElementsAre(0, 1, 2, 3, 4, 5));
    EXPECT_EQ(joint.rxPath[4], (dir.path() / "calib_parameters_4.csv").string());
    EXPECT_FALSE(joint.hasGold(4));

    // Adding unified_gold.csv turns the folder from joint to decoupled, and each of the six
    // channels points to that one gold file.
    const std::string gold = dir.write("unified_gold.csv", "n_exp,3\n");
    const CalibSelection decoupled = discovered(dir.path().string());
    EXPECT_EQ(decoupled.kind, Kind::Decoupled);
    for (int i = 0; i < kCalibChannelCount; ++i) {
        EXPECT_EQ(decoupled.goldPath[i], gold);
        EXPECT_TRUE(decoupled.hasGold(i));
    }
    // Indices just outside 0 to 5 must answer false instead of reading past the array.
    EXPECT_FALSE(decoupled.hasGold(-1));
    EXPECT_FALSE(decoupled.hasGold(6));
}

TEST(CalibDiscovery, FolderEdgeCases)
{
    {
        const TempDir dir;
        dir.write("readme.txt", "");
        dir.write("ch7.csv", "");
        dir.write("x.csv", "");
        const CalibSelection s = discovered(dir.path().string());
        // A folder keeps the joint kind even when no file in it names a channel, so callers have
        // to test hasAnyChannel and not the kind alone.
        EXPECT_EQ(s.kind, Kind::JointCsv);
        EXPECT_FALSE(s.hasAnyChannel());
    }
    {
        const TempDir dir;
        dir.write("notes.csv_2.txt", "");
        dir.write("calib_parameters_1.csv", "");
        dir.write("rx_1.csv", "");
        // The target does not exist, so this link must not make channel 3 present. The next link
        // has a real target and counts under its own name, as channel 5, not under the target's
        // channel 1.
        fs::create_symlink(dir.path() / "vanished.csv", dir.path() / "calib_parameters_3.csv");
        fs::create_symlink(dir.path() / "rx_1.csv", dir.path() / "linked_5.csv");
        // Two files claim channel 1, and the one listed last wins. Directory order is unspecified,
        // so the expected winner is found by listing the folder here instead of being written as a
        // constant; nothing may change in the folder before the discovery.
        std::string listedLast;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            if (name == "calib_parameters_1.csv" || name == "rx_1.csv") {
                listedLast = entry.path().string();
            }
        }
        const CalibSelection s = discovered(dir.path().string());
        EXPECT_THAT(presentChannels(s), testing::ElementsAre(1, 2, 5));
        EXPECT_EQ(s.rxPath[1], listedLast);
        EXPECT_EQ(s.rxPath[2], (dir.path() / "notes.csv_2.txt").string());
    }
}

TEST(CalibDiscovery, SinglePaths)
{
    const TempDir dir;
    const fs::path sub = dir.path() / "cal";
    fs::create_directory(sub);
    fs::create_directory(dir.path() / "lonely");
    const std::string channelFile = dir.write("cal/calib_parameters_4.CSV", "bias,1\n");
    const std::string goldFile = dir.write("cal/my_Gold.csv", "n_exp,3\n");
    dir.write("cal/rx_0.csv", "");
    dir.write("cal/rx_3.param", "");
    dir.write("cal/readme.txt", "");
    const std::string bundle =
        dir.writeBundle("joint.param", bundleSection(0, {}) + bundleSection(2, {}) + bundleSection(9, {}));
    const std::string bundleOutOfRange = dir.writeBundle("far.param", bundleSection(7, {}));
    const std::string notBundle = dir.write("plain.param", "bias,1\n");
    const std::string otherCsv = dir.write("cal/table.csv", "bias,1\n");
    const std::string otherExtension = dir.write("rx_1.txt", "bias,1\n");

    // A single channel file is joint as long as no unified_gold.csv lies beside it, so this check
    // comes before that file is written.
    const CalibSelection single = discovered(channelFile);
    EXPECT_EQ(single.kind, Kind::JointCsv);
    EXPECT_THAT(presentChannels(single), testing::ElementsAre(4));
    EXPECT_EQ(single.rxPath[4], channelFile);
    EXPECT_FALSE(single.hasGold(4));

    const std::string unifiedGold = dir.write("cal/unified_gold.csv", "n_exp,3\n");
    const CalibSelection withGold = discovered(channelFile);
    EXPECT_EQ(withGold.kind, Kind::Decoupled);
    EXPECT_EQ(withGold.goldPath[4], unifiedGold);
    // The unified gold file is removed so that the remaining cases in this folder see no gold file
    // but my_Gold.csv.
    fs::remove(unifiedGold);

    // Starting from a gold file, the channels come from the rx files beside it, with either
    // extension: rx_0.csv and rx_3.param. The calib_parameters_4.CSV in the same folder is not
    // picked up. The capital in my_Gold.csv shows that case is ignored.
    const CalibSelection fromGold = discovered(goldFile);
    EXPECT_EQ(fromGold.kind, Kind::Decoupled);
    EXPECT_THAT(presentChannels(fromGold), testing::ElementsAre(0, 3));
    EXPECT_EQ(fromGold.rxPath[3], (sub / "rx_3.param").string());
    EXPECT_EQ(fromGold.goldPath[0], goldFile);
    EXPECT_EQ(fromGold.goldPath[3], goldFile);

    const CalibSelection fromBundle = discovered(bundle);
    EXPECT_EQ(fromBundle.kind, Kind::JointBundle);
    EXPECT_THAT(presentChannels(fromBundle), testing::ElementsAre(0, 2));
    EXPECT_EQ(fromBundle.rxPath[2], bundle);
    EXPECT_FALSE(fromBundle.hasGold(2));

    // Each of these paths is accepted without an error but yields nothing. rx_1.txt is among them
    // although its name carries a channel number, because the extension is checked as well.
    struct Case {
        const char* name;
        std::string path;
    } const kEmpty[] = {
        {"empty path", ""},
        {"bundle with channels outside 0-5 only", bundleOutOfRange},
        {"param file that is not a bundle", notBundle},
        {"csv without channel or gold", otherCsv},
        {"other extension", otherExtension},
        {"gold file in a folder without rx files", dir.write("lonely/lonely_gold.csv", "n_exp,3\n")},
    };
    for (const auto& c : kEmpty) {
        expectEmptySelection(discovered(c.path), c.name);
    }

    // Neither the file nor its folder exists. The result is still ok, and it keeps the path so
    // that a caller can name what was not found.
    const std::string absent = (dir.path() / "absent" / "calib_parameters_1.csv").string();
    const CalibSelection missing = discovered(absent);
    EXPECT_EQ(missing.kind, Kind::None);
    EXPECT_EQ(missing.path, fs::path(absent));
    EXPECT_FALSE(missing.hasAnyChannel());
}

TEST(CalibDiscovery, UnreadableBundleHeaderIsAnError)
{
    const TempDir dir;
    const ParamBundleConfig config;
    // The section prefix is followed by a line break where the channel number belongs, so the
    // header cannot be read; the error must name the bundle.
    const std::string bundle = dir.writeBundle("bad.param", config.sectionPrefix + "\nbias,1\n");
    const auto result = discoverCalibFiles(bundle);
    EXPECT_FALSE(result.ok);
    EXPECT_THAT(result.error, testing::HasSubstr(bundle));
}
