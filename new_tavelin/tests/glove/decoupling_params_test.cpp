/*
 * Runs the download of a glove's decoupling parameters against a simulated glove, and checks the
 * folder in which the files are cached. The fixture tests start a glove with chosen options, call
 * prepare, and then compare the result with the error text, the log, the commands the glove
 * received and the files left on disk. The remaining tests need no glove: they call the cache
 * functions on a temporary folder, or build a parameter set by hand. TAVELIN_DATA_ROOT has to
 * point at the test's own folder before prepare runs, so that each fixture test begins with an
 * empty cache.
 */
#include "glove/decoupling_params.h"
#include "glove/glove_command_protocol.h"
#include "glove/glove_texts.h"
#include "simulated_glove_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tav {
namespace {

using sim::ReceivedCommand;

// Adds a private data folder and a log recorder to the simulated glove. GoogleTest builds a new
// fixture object for each test, so neither cached files nor log lines pass from one test to the
// next.
class DecouplingParamsTest : public test::SimulatedGloveTest {
protected:
    // If the temporary folder could not be made, the fatal assertion ends the set-up and
    // GoogleTest does not run the test body, so nothing is written under another data root.
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        qputenv("TAVELIN_DATA_ROOT", root.path().toUtf8());
    }
    // The variable belongs to the whole process. Left set, it would point later tests at a folder
    // that is deleted together with this fixture.
    void TearDown() override
    {
        qunsetenv("TAVELIN_DATA_ROOT");
        SimulatedGloveTest::TearDown();
    }

    // The log is emptied first, so a check on logLines sees the latest call only. That matters
    // where a test calls this twice and expects the "cached" lines from the second call.
    bool prepare(DecouplingParamSet* result, QString* error, const std::atomic<std::uint8_t>* cancel = nullptr)
    {
        logLines.clear();
        return prepareDecouplingParams(
            &port, result, error, [this](const QString& line) { logLines << line; }, cancel);
    }

    // The folder is worked out from the simulator's default main serial. A test that gives its
    // glove another main serial would look in the wrong place here.
    QString cacheDir() const
    {
        const auto identity = sim::GloveSimulatorOptions::defaultIdentity();
        return paramCacheDir(QDir(root.path()).filePath("param"), QString::fromStdString(formatDeviceSn(identity.mainSerial)));
    }

    // Codes of the framed commands in the order received; other kinds are left out. The record
    // runs on over several prepare calls, so tests compare its length before and after a call.
    std::vector<std::uint16_t> frameCodes() const
    {
        std::vector<std::uint16_t> codes;
        for (const ReceivedCommand& command : glove->receivedCommands()) {
            if (command.kind == ReceivedCommand::Kind::Frame) {
                codes.push_back(command.code);
            }
        }
        return codes;
    }

    QTemporaryDir root;
    QStringList logLines;
};

// The first call fetches one TX set and six RX sets and stores them. The second call must return
// the same paths from the cache, with a single query to the glove.
TEST_F(DecouplingParamsTest, DownloadsEverySetOnceThenTakesThemFromTheCache)
{
    startGlove();
    DecouplingParamSet first;
    QString error;
    ASSERT_TRUE(prepare(&first, &error)) << error.toStdString();
    EXPECT_EQ(first.activeChannels, 6);
    EXPECT_FALSE(first.isLeft);
    EXPECT_TRUE(logLines.contains(gloveText(GloveText::LogTxDownload)));
    EXPECT_EQ(logLines.last(), gloveText(GloveText::LogParamsReady).arg(6).arg(6));

    // The default TX set is 2880 bytes: blocks at 0, 1024 and 2048.
    std::vector<std::uint32_t> offsets;
    // The block offset is read from bytes 6 to 9, low byte first: 00 04 00 00 is 1024. The top
    // byte is cast before the shift because shifting it by 24 as a signed int could reach the sign
    // bit. The third block holds the last 832 bytes (2880 - 2048). The exact list also shows that
    // no block was requested twice.
    for (const ReceivedCommand& command : glove->receivedCommands()) {
        if (command.code == glove_command::kTxParamBlock) {
            const auto* b = reinterpret_cast<const std::uint8_t*>(command.frame.constData());
            offsets.push_back(b[6] | (b[7] << 8) | (b[8] << 16) | (static_cast<std::uint32_t>(b[9]) << 24));
        }
    }
    EXPECT_EQ(offsets, (std::vector<std::uint32_t>{0, 1024, 2048}));

    // The saved files must equal the simulator's sets byte for byte, each under its own channel.
    const auto sets = sim::GloveSimulatorOptions::defaultFactoryParams();
    QFile tx(first.txPath);
    ASSERT_TRUE(tx.open(QIODevice::ReadOnly));
    EXPECT_EQ(tx.readAll(), sets.tx);
    for (int c = 0; c < kGloveNodeCount; ++c) {
        QFile rx(first.rxPath[c]);
        ASSERT_TRUE(rx.open(QIODevice::ReadOnly)) << c;
        EXPECT_EQ(rx.readAll(), sets.rx[c]);
        EXPECT_TRUE(first.rxPath[c].startsWith(cacheDir()));
    }

    const std::size_t framesBefore = frameCodes().size();
    // A new object, so the paths compared below come from the second call and not from what the
    // first one left behind.
    DecouplingParamSet second;
    ASSERT_TRUE(prepare(&second, &error)) << error.toStdString();
    EXPECT_EQ(second.txPath, first.txPath);
    EXPECT_EQ(second.rxPath, first.rxPath);
    EXPECT_TRUE(logLines.contains(gloveText(GloveText::LogTxCached)));
    for (int c = 0; c < kGloveNodeCount; ++c) {
        EXPECT_TRUE(logLines.contains(gloveText(GloveText::LogRxCached).arg(c))) << c;
    }
    // Only the device information was asked the second time.
    const auto codes = frameCodes();
    ASSERT_EQ(codes.size(), framesBefore + 1);
    EXPECT_EQ(codes.back(), glove_command::kDeviceInfoQuery);
}

// Names suggested by the glove: one that the lookup would not find for its set, or that another
// set already has, gives way to the default name; one that fits is kept. Every set keeps its
// own file and is found again at the next connection.
TEST_F(DecouplingParamsTest, SuggestedNamesKeepEverySetApartAndFindable)
{
    // These options keep the default identity, which cacheDir() relies on; only the suggested
    // names change.
    sim::GloveSimulatorOptions options;
    const auto serial = [&](int node) { return QString::fromStdString(formatDeviceSn(options.identity.nodeSerial[node])); };
    const QString fitting = "RX_" + serial(2) + "_factory.param";
    const QString underAPath = "RX_" + serial(4) + "_f.param";
    // Channels 0 and 1 offer a name without any serial and get defaults. Channel 2 offers a
    // fitting name and keeps it. Channel 3 offers the name with node 2's serial, which a lookup
    // for node 3 would not find. Channel 4's name fits once the leading path is cut off. Channel 5
    // offers nothing.
    options.factoryParams.rxNames = {"rx.param", "rx.param", fitting.toStdString(), fitting.toStdString(),
                                     "../" + underAPath.toStdString(), ""};
    startGlove(options);
    DecouplingParamSet first;
    QString error;
    ASSERT_TRUE(prepare(&first, &error)) << error.toStdString();
    EXPECT_EQ(first.activeChannels, 6);
    EXPECT_EQ(QFileInfo(first.rxPath[2]).fileName().toStdString(), fitting.toStdString());
    EXPECT_EQ(QFileInfo(first.rxPath[4]).fileName().toStdString(), underAPath.toStdString());
    const auto sets = sim::GloveSimulatorOptions::defaultFactoryParams();
    for (int c = 0; c < kGloveNodeCount; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(QFileInfo(first.rxPath[c]).absolutePath().toStdString(), QDir(cacheDir()).absolutePath().toStdString());
        QFile rx(first.rxPath[c]);
        ASSERT_TRUE(rx.open(QIODevice::ReadOnly));
        EXPECT_EQ(rx.readAll(), sets.rx[c]);
        // Looking up by serial must lead to the very file that was saved for the channel, since
        // the next connection finds it that way.
        EXPECT_EQ(findCachedParamFile(cacheDir(), "RX", serial(c)).toStdString(), first.rxPath[c].toStdString());
    }
    // Seven files: one TX and six RX. Fewer would mean that one set overwrote another; hidden
    // files are counted so that leftovers show up as well.
    EXPECT_EQ(QDir(cacheDir()).entryList(QDir::Files | QDir::Hidden).size(), 1 + kGloveNodeCount);

    const std::size_t framesBefore = frameCodes().size();
    DecouplingParamSet second;
    ASSERT_TRUE(prepare(&second, &error)) << error.toStdString();
    EXPECT_EQ(second.rxPath, first.rxPath);
    const auto codes = frameCodes();
    ASSERT_EQ(codes.size(), framesBefore + 1);
    EXPECT_EQ(codes.back(), glove_command::kDeviceInfoQuery);
}

// Each variant starts from a working set of defaults, so the cause named in the error comes from
// the fields changed here. The status 3 of the refused case must appear in the text.
TEST_F(DecouplingParamsTest, FailedTxDownloadsNameTheCauseAndSaveNothing)
{
    struct Case {
        const char* name;
        sim::FactoryParamSets sets;
        QString cause;
    };
    auto base = sim::GloveSimulatorOptions::defaultFactoryParams();
    auto oversize = base;
    oversize.txAnnouncedBytes = 40000;  // above the default limit, no limit field
    auto hugeLimit = base;
    hugeLimit.txLimitBytes = 0xFFFFFFFFu;  // the glove may not raise the limit without bound
    hugeLimit.txAnnouncedBytes = 0x80000000u;
    auto badCrc = base;
    badCrc.spoilChecksums = true;
    auto refused = base;
    refused.txStatus = 3;
    const Case cases[] = {
        {"oversize", oversize, gloveText(GloveText::BadParameterFormat)},
        {"huge limit", hugeLimit, gloveText(GloveText::BadParameterFormat)},
        {"bad checksum", badCrc, gloveText(GloveText::ParamChecksum)},
        {"refused", refused, gloveText(GloveText::ParamRefused).arg(3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The port still belongs to the previous case's glove and has to be closed before the next
        // one starts.
        port.close();
        sim::GloveSimulatorOptions options;
        options.factoryParams = c.sets;
        startGlove(options);
        DecouplingParamSet result;
        // A sentinel: a failed call must not write its channel count into the caller's result.
        result.activeChannels = -7;
        QString error;
        EXPECT_FALSE(prepare(&result, &error));
        EXPECT_EQ(error, gloveText(GloveText::TxDownloadFailed).arg(c.cause));
        EXPECT_EQ(result.activeChannels, -7);
        // The cases share one cache folder, because the main serial stays the same. A file left by
        // one case would be taken as a cached TX set in the next, and that download would not be
        // tried.
        EXPECT_TRUE(QDir(cacheDir()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
}

// With the TX set already cached, the call reaches the receivers. None of the six yields a good
// set, so the call fails and names a reason for each channel.
TEST_F(DecouplingParamsTest, ChannelFailuresAreListedAndOnlyGoodSetsAreSaved)
{
    sim::GloveSimulatorOptions options;
    options.factoryParams.spoilChecksums = true;
    // A cached TX set lets the receivers be tried although the TX download would fail.
    const QString serial = QString::fromStdString(formatDeviceSn(options.identity.mainSerial));
    ASSERT_TRUE(QDir().mkpath(cacheDir()));
    // The name needs the kind, the serial and a further part to be found. The file also needs some
    // content, because the lookup passes over empty files.
    QFile cached(QDir(cacheDir()).filePath("TX_" + serial + "_2401011200.param"));
    ASSERT_TRUE(cached.open(QIODevice::WriteOnly));
    cached.write("M_tx,1\n");
    cached.close();
    options.factoryParams.rx[1].clear();  // refused
    options.identity.nodeSerial[2] = {};  // not connected
    options.identity.nodeFactoryCalib[3] = 0;
    startGlove(options);
    DecouplingParamSet result;
    QString error;
    EXPECT_FALSE(prepare(&result, &error));
    // Expected lines in channel order. Channels 0, 4 and 5 fail on the spoiled checksum, 1 is
    // refused with status 1, 2 is absent, and 3 has no factory calibration. The error holds the
    // same lines joined by newlines, so changing the order or a text breaks the comparison.
    const QString checksum = gloveText(GloveText::LogRxFailed).arg(0).arg(gloveText(GloveText::ParamChecksum));
    const QStringList lines{checksum,
                            gloveText(GloveText::LogRxFailed).arg(1).arg(gloveText(GloveText::ParamRefused).arg(1)),
                            gloveText(GloveText::LogChannelAbsent).arg(2),
                            gloveText(GloveText::LogRxNoFactoryCalib).arg(3),
                            gloveText(GloveText::LogRxFailed).arg(4).arg(gloveText(GloveText::ParamChecksum)),
                            gloveText(GloveText::LogRxFailed).arg(5).arg(gloveText(GloveText::ParamChecksum))};
    EXPECT_EQ(error, gloveText(GloveText::NoRxParams).arg(lines.join('\n')));
    // Only the file written by the test itself may remain.
    EXPECT_EQ(QDir(cacheDir()).entryList(QDir::Files | QDir::Hidden), QStringList{cached.fileName().section('/', -1)});
}

// Covers a flag that is already set when the call begins and one that is raised in the middle of a
// download.
TEST_F(DecouplingParamsTest, CancelEndsTheSequenceWithTheCancelText)
{
    startGlove();
    std::atomic<std::uint8_t> cancel{1};
    DecouplingParamSet result;
    QString error;
    EXPECT_FALSE(prepare(&result, &error, &cancel));
    EXPECT_EQ(error, gloveText(GloveText::Cancelled));

    // Cancelled while the TX set downloads: the cancel text, not the download's.
    port.close();
    glove->stop();
    sim::GloveSimulatorOptions options;
    // Raises the flag when the glove receives the TX header request, which is after the download
    // has begun.
    options.onCommand = [&](const ReceivedCommand& command) {
        if (command.code == glove_command::kTxParamHeader) {
            cancel = 1;
        }
    };
    // Spoiled checksums give the download an error of its own. The test then shows that the cancel
    // text wins over it.
    options.factoryParams.spoilChecksums = true;
    // The flag is still 1 from the first half. Without this reset the second call would be
    // cancelled from the start and the download would not be reached.
    cancel = 0;
    startGlove(options);
    EXPECT_FALSE(prepare(&result, &error, &cancel));
    EXPECT_EQ(error, gloveText(GloveText::Cancelled));
    EXPECT_TRUE(QDir(cacheDir()).entryList(QDir::Files).isEmpty());
}

// Entry 0 is the TX path and channel c sits at entry c + 1. Gaps stay as empty strings to keep the
// places, while empty entries after the last used channel are dropped: with channel 2 alone the
// list is "T", "", "", "2", four entries and not seven.
TEST(DecouplingParamSetTest, RuntimePathsKeepChannelPlaces)
{
    struct Case {
        std::array<const char*, 6> rx;
        QStringList expected;
    };
    const Case cases[] = {
        {{"0", "1", "2", "3", "4", "5"}, {"T", "0", "1", "2", "3", "4", "5"}},
        {{"0", "", "", "", "", "5"}, {"T", "0", "", "", "", "", "5"}},
        {{"", "", "2", "", "", ""}, {"T", "", "", "2"}},
        {{"", "", "", "", "", "5"}, {"T", "", "", "", "", "", "5"}},
    };
    for (const Case& c : cases) {
        DecouplingParamSet set;
        set.txPath = "T";
        for (int i = 0; i < 6; ++i) {
            set.rxPath[i] = c.rx[i];
        }
        EXPECT_EQ(set.runtimePaths(), c.expected);
    }
}

TEST(ParamCacheTest, NewestNonEmptyFileOfTheSerialIsFound)
{
    QTemporaryDir dir;
    // WriteOnly truncates, so writing to an existing name replaces its content. The test uses this
    // further down to empty the newest file.
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    write("TX_AB_2401011200.param", "old");
    write("TX_AB_2402011200.param", "new");
    // Both decoys carry later stamps than the right file. The first checks that serial AB does not
    // match ABC by prefix, the second that RX files do not answer a TX lookup.
    write("TX_ABC_2403011200.param", "other serial");
    write("RX_AB_2404011200.param", "other kind");
    EXPECT_EQ(findCachedParamFile(dir.path(), "TX", "AB"), dir.filePath("TX_AB_2402011200.param"));
    // Once the newest file is empty, the lookup must fall back to the older one and not report
    // that nothing is cached.
    write("TX_AB_2402011200.param", "");
    EXPECT_EQ(findCachedParamFile(dir.path(), "TX", "AB"), dir.filePath("TX_AB_2401011200.param"));
    // An empty serial must match nothing, and a missing folder gives an empty result.
    EXPECT_TRUE(findCachedParamFile(dir.path(), "TX", "").isEmpty());
    EXPECT_TRUE(findCachedParamFile(dir.filePath("missing"), "TX", "AB").isEmpty());
}

// Only a plain file name, in the cache folder, that the lookup finds again for the set's kind
// and serial.
TEST(ParamCacheTest, OnlyAPlainParamFileNameFromTheGloveIsUsed)
{
    struct Case {
        const char* suggested;
        const char* expected;
    };
    // Everything up to the last slash or backslash is cut and outer spaces are trimmed. What
    // remains must have the form RX_AB_something.param. "RX_AB.param" fails because nothing
    // follows the serial, and "C:RX_AB_1.param" has no separator at which the drive prefix could
    // be cut.
    const Case cases[] = {
        {"", "default.param"},
        {"   ", "default.param"},
        {".", "default.param"},
        {"..", "default.param"},
        {"a/..", "default.param"},
        {".param", "default.param"},
        {"no_extension", "default.param"},
        {"..\\..\\RX_AB_evil.param", "RX_AB_evil.param"},
        {"../../etc/RX_AB_1.param", "RX_AB_1.param"},
        {" RX_AB_custom.param ", "RX_AB_custom.param"},
        {"C:RX_AB_1.param", "default.param"},
        {"rx.param", "default.param"},
        {"RX_ABC_1.param", "default.param"},  // another serial's
        {"TX_AB_1.param", "default.param"},   // another kind's
        {"RX_AB.param", "default.param"},
        {"rx_ab_1.param", "rx_ab_1.param"},  // the lookup ignores case
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suggested);
        FactoryParamBlock block;
        // The table's strings are far shorter than 50 characters, so strncpy fills the rest with
        // zeros and the name is terminated.
        std::strncpy(block.name.data(), c.suggested, 50);
        const QString name = paramFileName(block, "RX", "AB", "default.param");
        EXPECT_EQ(name.toStdString(), c.expected);
        // The default name used here carries neither kind nor serial, so the lookup could not find
        // it. Only accepted names make the round trip through save and lookup.
        if (name != "default.param") {
            block.data = "K_rx,1\n";
            QString saved, error;
            ASSERT_TRUE(saveParamFile(dir.path(), name, block, &saved, &error)) << error.toStdString();
            EXPECT_EQ(findCachedParamFile(dir.path(), "RX", "AB").toStdString(), saved.toStdString());
            // Removed so that the next case's lookup cannot return this file.
            QFile::remove(saved);
        }
    }
}

// Goes through three failures: no data, a folder that cannot be created, and a folder without
// write permission. A good save in between shows that the same block and folder work otherwise.
TEST(ParamCacheTest, AFailedSaveLeavesNoFile)
{
    QTemporaryDir dir;
    FactoryParamBlock block;
    QString saved;
    QString error;
    EXPECT_FALSE(saveParamFile(dir.path(), "empty.param", block, &saved, &error));  // no data
    // Only the first line of the text is compared, so the message may go on with details.
    EXPECT_TRUE(error.startsWith(gloveText(GloveText::ParamSaveIncomplete).section('\n', 0, 0)));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());

    block.data = "K_rx,1\n";
    // A plain file stands where a parent folder is needed, so "file/sub" cannot be created.
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString underAFile = dir.filePath("file/sub");
    EXPECT_FALSE(saveParamFile(underAFile, "rx.param", block, &saved, &error));
    EXPECT_EQ(error, gloveText(GloveText::ParamDirFailed).arg(QDir::toNativeSeparators(underAFile)));

    EXPECT_TRUE(saveParamFile(dir.path(), "rx.param", block, &saved, &error));
    EXPECT_EQ(saved, QDir(dir.path()).filePath("rx.param"));

    const QString locked = dir.filePath("locked");
    ASSERT_TRUE(QDir().mkpath(locked));
    // Read and execute rights stay, so the folder can still be listed at the end to show that no
    // file was left in it.
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // An administrator account can write despite the permissions, and then the save would succeed.
    // GTEST_SKIP leaves the test at once, so checks that do not depend on permissions belong above
    // this point.
    if (QFileInfo(locked).isWritable()) {
        GTEST_SKIP() << "running with rights that ignore folder permissions";
    }
    EXPECT_FALSE(saveParamFile(locked, "rx.param", block, &saved, &error));
    EXPECT_TRUE(error.startsWith(gloveText(GloveText::ParamSavePermission).section('\n', 0, 0)));
    EXPECT_TRUE(QDir(locked).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

}  // namespace
}  // namespace tav
