/*
 * Drives an AppController against profile files in a temporary environment and checks what
 * bone-length edits, heading-trim saves and restored defaults leave on disk, in memory and in the
 * log. A typical test writes a document at the profile's path, has the controller reload it, sets
 * a pending value, applies or saves it, and compares the file with the expected text or its
 * earlier bytes. Where a running glove matters, a scripted worker answers the IK rebuild, and a
 * refusal must bring the old profile back. The hand IK library also reads the same documents
 * directly, as a reference for what the controller should have read.
 */
#include "core/app_paths.h"
#include "core/controller/app_controller.h"
#include "core/hand_profile.h"
#include "core/users.h"
#include "core_fakes.h"
#include "core_test_support.h"
#include "ikengine/tv_ik.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

namespace tav {
namespace {

using test::texts;
using test::waitFor;

// Gives the stored bytes without going through the profile reader, so a comparison notices a
// rewrite even when the text it holds is the same. A file that cannot be opened reads as empty.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A document at the profile's path as a plain file, which the profile reader takes as its text.
void writePlainProfile(const QString& path, const QByteArray& bytes)
{
    // A failed ASSERT leaves this helper alone, not the test that called it, and is possible here
    // because the function returns void. The folder is made first, as a user without a profile may
    // not have one yet.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Encodes as UTF-8. Documents with bytes that are not valid UTF-8 go through the byte array
// overload, since a QString could not carry them unchanged.
void writePlainProfile(const QString& path, const QString& text) { writePlainProfile(path, text.toUtf8()); }

// Reads through the profile reader, so it serves plain files and those the controller wrote alike.
// A failure is recorded with the path and the test goes on with whatever text there is.
QString documentIn(const QString& path)
{
    QString text;
    EXPECT_TRUE(readHandProfileToml(path, &text, nullptr)) << path.toStdString();
    return text;
}

// Starts from NaN, which equals no number: if the reader finds no trim and leaves the value alone,
// the caller's comparison fails.
double trimIn(const QString& path)
{
    double trim = NAN;
    readHeadingTrimDeg(documentIn(path), &trim, nullptr);
    return trim;
}

// A glove worker whose IK rebuild the test scripts; it records the calls it gets in its thread.
class IkWorker : public test::RecordingWorker {
    Q_OBJECT

public:
    using RecordingWorker::RecordingWorker;
    // Its result is the rebuild's verdict: true accepts the new profile, false makes the
    // controller roll it back. The member is not atomic, so a test swaps the script before the
    // call that leads to a rebuild, not during it.
    std::function<bool()> onRecreate = [] { return true; };
    // The slots write these and the test's thread reads them, hence the atomics. NaN in trimDeg
    // means that no trim has arrived yet.
    std::atomic<int> recreateCalls{0};
    std::atomic<double> trimDeg{NAN};
    std::atomic<bool> trimOnWorkerThread{false};

public slots:
    bool recreateIk()
    {
        // Counted before the script runs, so refused rebuilds are included.
        ++recreateCalls;
        return onRecreate();
    }
    void setHeadingTrimDeg(double degrees)
    {
        // thread() is the thread the worker belongs to, so this is false for a direct call from
        // the test's thread. It is stored before the trim, so whoever sees the new trim sees its
        // thread check too.
        trimOnWorkerThread = QThread::currentThread() == thread();
        trimDeg = degrees;
    }
};

// A controller in its own temporary environment, with its log recorded. The controller loads its
// baselines when it is constructed, before the spy exists and before a test can write a profile. A
// test that writes one therefore calls reloadBoneLengthBaseline, which also brings a load failure
// into the log.
struct Rig {
    explicit Rig(int trimSaveMs = 400) : controller(nullptr, timings(trimSaveMs)), logs(&controller, &AppController::logMessage)
    {
        // Keeps a pointer to the latest worker made, so that a test can script it. The rig never
        // deletes it, and the QPointer turns null once the worker is gone.
        controller.setWorkerFactory([this](int slot) {
            auto* made = new IkWorker(slot, slot ? "R" : "L");
            worker = made;
            return made;
        });
    }
    // trimSaveMs is the quiet time after the last trim change before it is saved. The default of
    // 400 leaves room to act before the save, while a test that waits for the save passes a
    // shorter one.
    static SessionTimings timings(int trimSaveMs)
    {
        SessionTimings t{50, 2000};
        t.trimSaveMs = trimSaveMs;
        return t;
    }
    // Follows the current user, so a test that switches users takes the earlier path before the
    // switch.
    QString profile(HandId hand = HandId::Left) const { return handProfilePath(hand, controller.currentUser()); }
    // A session whose left glove runs the scripted worker.
    IkWorker* startLeftGlove(std::function<bool()> onRecreate)
    {
        // The worker has to exist before its script can be set, hence the wait; until then the
        // default script accepts a rebuild. Tests that start a glove stop the session while the
        // rig is still alive.
        controller.setHandTopology(0);
        controller.setLeftPort("COM1");
        controller.startSession();
        EXPECT_TRUE(waitFor([&] { return controller.workerForHand(HandId::Left) != nullptr; }));
        worker->onRecreate = std::move(onRecreate);
        return worker;
    }
    // The lengths last loaded or applied, as opposed to the pending ones. They keep full precision
    // after an apply, although the file holds three decimals.
    BoneLengths baseline(HandId hand = HandId::Left) const
    {
        BoneLengths lengths;
        EXPECT_TRUE(controller.baselineBoneLengths(hand, &lengths));
        return lengths;
    }

    // Declaration order matters: the environment is set up before the controller looks for its
    // folders, and the spy needs the controller. Destruction runs in reverse.
    test::TempAppEnv env;
    AppController controller;
    QSignalSpy logs;
    QPointer<IkWorker> worker;
};

// Positions in BoneLengths::mm of the index finger's mcp_to_pip and dip_to_tip; its pip_to_dip
// lies between them at 4.
constexpr int kIndexMcp = 3;
constexpr int kIndexDip = 5;

TEST(AppControllerProfileTest, ApplyWritesTheProfileOrRefusesWithoutWriting)
{
    Rig rig;
    ASSERT_EQ(rig.controller.currentUser(), defaultUserName());
    // No profile exists yet, so these are the lengths of the default document.
    const BoneLengths seed = rig.baseline();
    EXPECT_DOUBLE_EQ(seed.mm[kIndexMcp], 39.622);

    BoneLengths tooShort = seed;
    tooShort.mm[kIndexDip] = 12.0;  // the index coil sits 13 mm along the bone
    // Setting a pending value gives no verdict; the refusal comes from the apply, before a file is
    // created.
    rig.controller.setPendingBoneLengths(HandId::Left, tooShort);
    QString error;
    EXPECT_FALSE(rig.controller.applyBoneLengths(HandId::Left, &error));
    EXPECT_EQ(error, "食指 远节(dip_to_tip)=12.000 mm < coil/pad along 下限 13.000 mm");
    EXPECT_TRUE(texts(rig.logs).contains("[骨长] 应用已拦截: " + error));
    EXPECT_FALSE(QFile::exists(rig.profile()));

    BoneLengths edited = seed;
    // Has more decimals than the file keeps: 44.12345 is written as 44.123, while the baseline in
    // memory must equal the unrounded edit.
    edited.mm[kIndexMcp] = 44.12345;
    rig.controller.setPendingBoneLengths(HandId::Left, edited);
    ASSERT_TRUE(rig.controller.applyBoneLengths(HandId::Left, &error)) << error.toStdString();
    const QStringList logs = texts(rig.logs);
    // No glove is running, so the apply asks for no rebuild and says that the next stream will use
    // the new profile.
    EXPECT_EQ(logs.mid(logs.size() - 2),
              QStringList({"[骨长] 已写入 " + QDir::toNativeSeparators(rig.profile()), "[骨长] 该手未在跑，下次开流时会用新档案"}));
    BoneLengths written;
    ASSERT_TRUE(parseBoneLengths(documentIn(rig.profile()), &written, nullptr, nullptr));
    EXPECT_DOUBLE_EQ(written.mm[kIndexMcp], 44.123);
    EXPECT_EQ(rig.baseline().mm, edited.mm);
    EXPECT_EQ(trimIn(rig.profile()), 0.0);
    EXPECT_FALSE(QFile::exists(rig.profile(HandId::Right)));
}

// A profile that the hand IK refuses (here a knuckle edited far away by hand) is not replaced
// by an edit of it: the file stays as it was and the reason is given.
TEST(AppControllerProfileTest, EditsTheHandIkRefusesLeaveTheProfileAlone)
{
    // 1e300 is a valid TOML number, so the document loads and gives a baseline, and the bone edit
    // itself is within limits. What is refused is the edited document as a whole, when the hand
    // model is asked to accept it.
    Rig rig;
    QString seed;
    ASSERT_TRUE(defaultCalibToml(HandId::Left, &seed, nullptr));
    ASSERT_TRUE(seed.contains("xyz_mm = [38.136, 2.000, 77.425]"));
    seed.replace("xyz_mm = [38.136, 2.000, 77.425]", "xyz_mm = [1e300, 2.000, 77.425]");
    writePlainProfile(rig.profile(), seed);
    const QByteArray before = fileBytes(rig.profile());
    rig.controller.reloadBoneLengthBaseline();
    const QString refused = "改动后的档案不被手部模型接受（数值超出手的合理范围），已保留原档案";

    BoneLengths edited = rig.baseline();
    edited.mm[kIndexMcp] = 44.0;
    rig.controller.setPendingBoneLengths(HandId::Left, edited);
    QString error;
    EXPECT_FALSE(rig.controller.applyBoneLengths(HandId::Left, &error));
    EXPECT_EQ(error, refused);
    EXPECT_EQ(fileBytes(rig.profile()), before);

    // A trim save rewrites the same document and has to pass the same check, though the trim
    // itself is valid.
    rig.controller.setHeadingTrimDeg(HandId::Left, 4.0);
    // Cleared so that the text left by the refused apply cannot satisfy the next comparison.
    error.clear();
    EXPECT_FALSE(rig.controller.saveHeadingTrim(HandId::Left, &error));
    EXPECT_EQ(error, refused);
    EXPECT_EQ(fileBytes(rig.profile()), before);
}

TEST(AppControllerProfileTest, FailedBaselineLoadLeavesTrimZeroAndRefusesApply)
{
    Rig rig;
    QString seed;
    ASSERT_TRUE(defaultCalibToml(HandId::Right, &seed, nullptr));
    // The misspelt header leaves the document valid TOML but without its ring section, so the load
    // fails on content, not on syntax.
    seed.replace("[bone_lengths.ring]", "[bone_lengths.rng]");
    ASSERT_TRUE(setHeadingTrimDegInToml(&seed, 6, nullptr));
    writePlainProfile(rig.profile(HandId::Right), seed);  // the hand IK would store no such profile
    // The file says 6 and memory says 3, so the 0 expected after the failed load can come from
    // neither.
    rig.controller.setHeadingTrimDeg(HandId::Right, 3);

    rig.controller.reloadBoneLengthBaseline();
    EXPECT_TRUE(texts(rig.logs).contains("[骨长] 启动基准加载失败 (右): 缺少 [bone_lengths.ring]"));
    EXPECT_EQ(rig.controller.headingTrimDeg(HandId::Right), 0.0);
    BoneLengths lengths;
    EXPECT_FALSE(rig.controller.baselineBoneLengths(HandId::Right, &lengths));
    QString error;
    EXPECT_FALSE(rig.controller.applyBoneLengths(HandId::Right, &error));
    EXPECT_EQ(error, "启动时未加载到骨长基准，无法应用");
    EXPECT_TRUE(rig.controller.baselineBoneLengths(HandId::Left, &lengths)) << "the other hand is unaffected";
}

// The heading trim the hand IK library reads from a left-hand document; nothing when it refuses it.
std::optional<double> ikTrimDeg(const QByteArray& bytes)
{
    // The text is passed without a length, so it ends at the first NUL; QByteArray keeps one after
    // its data.
    TvIkHandle* handle = tv_ik_create_from_toml(bytes.constData(), 0);
    if (handle == nullptr) {
        return std::nullopt;
    }
    double trimDeg = NAN;
    EXPECT_EQ(tv_ik_get_base_heading_trim_deg(handle, &trimDeg), TV_IK_OK);
    // Each successful create is paired with a destroy, even if reading the trim failed, because
    // that check does not leave the function.
    tv_ik_destroy(handle);
    return trimDeg;
}

std::optional<double> ikTrimDeg(const QString& text) { return ikTrimDeg(text.toUtf8()); }

// Values edited by hand in TOML spellings that are no plain decimal: the application shows what
// the hand IK reads, a bone-length edit leaves them as they stand, and a value that is no number
// refuses the document, naming the field, without a write.
TEST(AppControllerProfileTest, HandEditedValuesReadAsTheHandIkReadsThemAndSurviveABoneEdit)
{
    // The trim cases insert a line because the default document has no such key, and then reads as
    // 0. The underscore in 1_0.5 merely separates digits, giving 10.5; 0x0A is 10 and 0b11 is 3. A
    // date is valid TOML but no number.
    struct Case {
        QString line, edited;  // a line of the default document and what a hand edit made of it
        std::optional<double> ikTrimDeg;  // what the hand IK reads; nothing: it refuses the document
        double mcpMm;  // the index finger's mcp_to_pip as read
        QString refusal;  // the logged reason when the baseline is refused
    } const kCases[] = {
        {"[base_calibration]\n", "[base_calibration]\nheading_trim_deg = 1_0.5\n", 10.5, 39.622, ""},
        {"[base_calibration]\n", "[base_calibration]\nheading_trim_deg = 0x0A\n", 10.0, 39.622, ""},
        {"[base_calibration]\n", "[base_calibration]\nheading_trim_deg = 0b11\n", 3.0, 39.622, ""},
        {"[base_calibration]\n", "[base_calibration]\nheading_trim_deg = 1979-05-27\n", std::nullopt, 0,
         "base_calibration.heading_trim_deg 不是数字"},
        {"mcp_to_pip = 39.622", "mcp_to_pip = 4_0.5", 0.0, 40.5, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.edited.toStdString());
        Rig rig;
        QString document;
        ASSERT_TRUE(defaultCalibToml(HandId::Left, &document, nullptr));
        // Without a match the replacement would change nothing and the case would pass or fail on
        // the default document.
        ASSERT_TRUE(document.contains(c.line));
        document.replace(c.line, c.edited);
        writePlainProfile(rig.profile(), document);
        const QByteArray before = fileBytes(rig.profile());
        rig.controller.reloadBoneLengthBaseline();
        EXPECT_EQ(ikTrimDeg(document), c.ikTrimDeg);

        BoneLengths edited{};
        QString error;
        if (!c.ikTrimDeg) {
            EXPECT_TRUE(texts(rig.logs).contains("[骨长] 启动基准加载失败 (左): " + c.refusal)) << texts(rig.logs).join('\n').toStdString();
            EXPECT_FALSE(rig.controller.applyBoneLengths(HandId::Left, &error));
            // The trim in memory can still be set; it is the save that fails, because the field in
            // the file cannot be rewritten.
            rig.controller.setHeadingTrimDeg(HandId::Left, 4);
            EXPECT_FALSE(rig.controller.saveHeadingTrim(HandId::Left, &error));
            EXPECT_EQ(error, "无法改写 base_calibration.heading_trim_deg");
            EXPECT_EQ(fileBytes(rig.profile()), before);
            continue;
        }
        EXPECT_EQ(rig.controller.headingTrimDeg(HandId::Left), *c.ikTrimDeg);
        edited = rig.baseline();
        EXPECT_DOUBLE_EQ(edited.mm[kIndexMcp], c.mcpMm);
        // Edits dip_to_tip, a value none of the cases spells by hand, so the hand-edited text must
        // come through the write unchanged.
        edited.mm[kIndexDip] += 1.0;
        rig.controller.setPendingBoneLengths(HandId::Left, edited);
        ASSERT_TRUE(rig.controller.applyBoneLengths(HandId::Left, &error)) << error.toStdString();
        const QString after = documentIn(rig.profile());
        EXPECT_TRUE(after.contains(c.edited)) << after.toStdString();
        EXPECT_EQ(ikTrimDeg(after), c.ikTrimDeg);
    }
}

// Hand edits that TOML allows, where patterns of text once found other lines than toml++ does:
// the controller holds what the hand IK reads, and a bone-length edit and a trim save change the
// profile in the value they edit alone, the byte order mark of a file that has one included.
TEST(AppControllerProfileTest, HandEditedDocumentsAreReadAndEditedAsTheHandIkReadsThem)
{
    QString seed;
    ASSERT_TRUE(defaultCalibToml(HandId::Left, &seed, nullptr));
    // Gives the default document a trim line, so that a save has an existing value to replace.
    seed.replace("[base_calibration]\n", "[base_calibration]\nheading_trim_deg = 3\n");
    const QString trim = "heading_trim_deg = 3";
    const QString saved = "heading_trim_deg = 4.000";
    // Each edit changes the spelling or the surroundings of a value but not what it means, so the
    // same numbers are expected throughout. In the multi-line string case the 9 is part of a
    // string and must stay, while the real key below it goes from 3 to 4.000.
    struct Case {
        const char* name;
        QString from, to;  // a hand edit of the default document with a trim of 3
        QString savedTo = {};  // the edit once a trim of 4 is saved; empty when the trim is not in it
    } const kCases[] = {
        {"comment above the base section naming it", "[base_calibration]\n" + trim,
         "# [base_calibration] holds the base pose\n[base_calibration]\n" + trim,
         "# [base_calibration] holds the base pose\n[base_calibration]\n" + saved},
        {"quoted trim key", trim, "\"heading_trim_deg\" = 3", "\"heading_trim_deg\" = 4.000"},
        {"literal-quoted trim key", trim, "'heading_trim_deg' = 3", "'heading_trim_deg' = 4.000"},
        {"index section named in a comment of the thumb's", "[bone_lengths.thumb]\n",
         "[bone_lengths.thumb]\n# same keys as [bone_lengths.index]\n"},
        {"trim line inside a multi-line string before the real key", trim,
         "note = \"\"\"\nheading_trim_deg = 9\n\"\"\"\n" + trim, "note = \"\"\"\nheading_trim_deg = 9\n\"\"\"\n" + saved},
        {"quoted bone key", "mcp_to_pip = 39.622", "\"mcp_to_pip\" = 39.622"},
        {"indented base header", "[base_calibration]", "  [base_calibration]"},
        {"byte order mark", "schema_version", QChar(0xFEFF) + QString("schema_version")},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(seed.contains(c.from));
        // replace works in place, so it is applied to a copy and the seed stays the same for the
        // next case.
        const QString document = QString(seed).replace(c.from, c.to);
        writePlainProfile(rig.profile(), document);
        rig.controller.reloadBoneLengthBaseline();
        EXPECT_EQ(ikTrimDeg(document), 3.0);
        EXPECT_EQ(rig.controller.headingTrimDeg(HandId::Left), 3.0);
        BoneLengths edited = rig.baseline();
        // The thumb's first length differs from the index finger's, so a header found inside a
        // comment would show up here as a swapped value.
        EXPECT_EQ(edited.mm[0], 39.663);
        EXPECT_EQ(edited.mm[kIndexMcp], 39.622);

        // Adds 1 mm to pip_to_dip, 26.415 to 27.415. The expected text is the document with that
        // number alone replaced, so the comparison covers comments, quoting and indentation too.
        edited.mm[kIndexMcp + 1] += 1.0;
        rig.controller.setPendingBoneLengths(HandId::Left, edited);
        QString error;
        EXPECT_TRUE(rig.controller.applyBoneLengths(HandId::Left, &error)) << error.toStdString();
        const QString boneEdited = QString(document).replace("pip_to_dip = 26.415", "pip_to_dip = 27.415");
        EXPECT_EQ(documentIn(rig.profile()).toStdString(), boneEdited.toStdString());

        rig.controller.setHeadingTrimDeg(HandId::Left, 4);
        EXPECT_TRUE(rig.controller.saveHeadingTrim(HandId::Left, &error)) << error.toStdString();
        // The save builds on the bone edit just written. A quoted key does not contain the plain
        // trim line, so such a case names its saved form itself; the others have the plain line
        // replaced.
        const QString trimSaved = c.savedTo.isEmpty() ? QString(boneEdited).replace(trim, saved)
                                                      : QString(boneEdited).replace(c.to, c.savedTo);
        EXPECT_EQ(documentIn(rig.profile()).toStdString(), trimSaved.toStdString());
        EXPECT_EQ(ikTrimDeg(documentIn(rig.profile())), 4.0);
    }
}

// A document the hand IK refuses as TOML is refused by the controller too, with toml++'s reason
// and line, and is never written over: a file that is not UTF-8 among them, and one nested far
// deeper than toml++ survives, which the guard refuses before toml++ sees it.
TEST(AppControllerProfileTest, DocumentsTomlRefusesAreRefusedWithItsReasonAndLine)
{
    // 50,001 key parts joined by dots, against a nesting limit of 100.
    const QByteArray deepKey = "a" + QByteArray(".a").repeated(50000);
    const QString notUtf8 = "标定文档第 5 行不是有效的 TOML：Encountered invalid utf-8 sequence";
    struct Case {
        const char* name;
        QByteArray lines;  // after the base section's header
        QString refusal;
    } const kCases[] = {
        {"value on the next line", "heading_trim_deg =\n3\n",
         "标定文档第 5 行不是有效的 TOML：Error while parsing key-value pair: expected value, saw '\\n'"},
        {"key written twice", "heading_trim_deg = 3\nheading_trim_deg = 3\n",
         "标定文档第 6 行不是有效的 TOML：Error while parsing key-value pair: cannot redefine existing integer "
         "'heading_trim_deg'"},
        // "左手标定" as an editor on a Chinese Windows system saves it.
        {"comment saved in GBK", "# \xD7\xF3\xCA\xD6\xB1\xEA\xB6\xA8\n", notUtf8},
        {"stray byte in a value's line", "heading_trim_deg = 3\x80\n", notUtf8},
        {"dotted key 50,000 levels deep", deepKey + " = 1\n", "标定文档第 5 行嵌套超过 100 层"},
        {"table header 50,000 levels deep", "[" + deepKey + "]\n", "标定文档第 5 行嵌套超过 100 层"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        QString seed;
        ASSERT_TRUE(defaultCalibToml(HandId::Left, &seed, nullptr));
        // The document is converted to UTF-8 before the lines go in, so that their stray bytes
        // reach the file as they are.
        const QByteArray document = seed.toUtf8().replace("[base_calibration]\n", "[base_calibration]\n" + c.lines);
        writePlainProfile(rig.profile(), document);
        const QByteArray before = fileBytes(rig.profile());
        EXPECT_EQ(ikTrimDeg(document), std::nullopt);

        rig.controller.reloadBoneLengthBaseline();
        EXPECT_TRUE(texts(rig.logs).contains("[骨长] 启动基准加载失败 (左): " + c.refusal))
            << texts(rig.logs).join('\n').toStdString();
        EXPECT_EQ(rig.controller.headingTrimDeg(HandId::Left), 0.0);
        BoneLengths lengths;
        EXPECT_FALSE(rig.controller.baselineBoneLengths(HandId::Left, &lengths));
        QString error;
        // The text is not compared here: an apply stops at the missing baseline, whereas the save
        // and the restore give the document's own refusal.
        EXPECT_FALSE(rig.controller.applyBoneLengths(HandId::Left, &error));
        rig.controller.setHeadingTrimDeg(HandId::Left, 4);
        EXPECT_FALSE(rig.controller.saveHeadingTrim(HandId::Left, &error));
        EXPECT_EQ(error, c.refusal);
        // Restoring defaults keeps the rest of the document, so it too needs one that parses, and
        // does not replace a broken file with the default.
        EXPECT_FALSE(rig.controller.restoreDefaultCalibration(HandId::Left, &error));
        EXPECT_EQ(error, c.refusal);
        EXPECT_EQ(fileBytes(rig.profile()), before);
    }
}

TEST(AppControllerProfileTest, RefusedIkRebuildRollsTheProfileBack)
{
    Rig rig;
    QString error;
    // Saves a trim first, so that a profile exists whose bytes the rollback must bring back.
    rig.controller.setHeadingTrimDeg(HandId::Left, 2);
    ASSERT_TRUE(rig.controller.saveHeadingTrim(HandId::Left, &error)) << error.toStdString();
    const QByteArray before = fileBytes(rig.profile());
    const BoneLengths baseline = rig.baseline();
    IkWorker* worker = rig.startLeftGlove([] { return false; });

    BoneLengths edited = baseline;
    edited.mm[kIndexMcp] = 41.0;
    rig.controller.setPendingBoneLengths(HandId::Left, edited);
    EXPECT_FALSE(rig.controller.applyBoneLengths(HandId::Left, &error));
    const QString refused = "tv_ik_create 失败，已回滚标定档案并保留旧 IK（远节过短/骨长不被模型接受等）";
    EXPECT_EQ(error, refused);
    EXPECT_EQ(texts(rig.logs).last(), "[骨长] " + refused);
    EXPECT_EQ(fileBytes(rig.profile()), before);
    // The baseline in memory has to go back along with the file. One rebuild call means that the
    // controller does not ask for another after the rollback.
    EXPECT_EQ(rig.baseline().mm, baseline.mm);
    EXPECT_EQ(worker->recreateCalls, 1);

    // The rollback itself fails: the profile path has become a folder the library cannot replace.
    worker->onRecreate = [&rig] {
        // The script runs after the new profile is written and before the rollback, which is the
        // moment to spoil the path. The inner folder keeps the outer one from being empty.
        QFile::remove(rig.profile());
        QDir().mkpath(rig.profile() + "/blocker");
        return false;
    };
    // No new pending value is needed: a refused apply keeps the edited lengths, so this and the
    // later apply try 41.0 again.
    EXPECT_FALSE(rig.controller.applyBoneLengths(HandId::Left, &error));
    EXPECT_TRUE(error.contains("回滚标定档案也失败")) << error.toStdString();
    // The message must not claim a rollback that did not happen.
    EXPECT_FALSE(error.contains("已回滚")) << error.toStdString();
    EXPECT_EQ(texts(rig.logs).last(), "[骨长] " + error);
    // Frees the path, so the last apply can create the profile there.
    QDir(rig.profile()).removeRecursively();

    worker->onRecreate = [] { return true; };
    ASSERT_TRUE(rig.controller.applyBoneLengths(HandId::Left, &error)) << error.toStdString();
    EXPECT_EQ(texts(rig.logs).last(), "[骨长] recreate IK 成功（左手）");
    EXPECT_EQ(rig.baseline().mm, edited.mm);
    rig.controller.stopSession();
}

TEST(AppControllerProfileTest, TrimIsClampedReachesTheWorkerAndIsSavedOnceAfterTheLastChange)
{
    // A save interval of 60 ms, so the waits of 200 ms below span more than three of them.
    Rig rig(60);
    IkWorker* worker = rig.startLeftGlove([] { return true; });
    // Values beyond 15 degrees either way are clamped and NaN becomes 0. The last value differs
    // from the others, so the worker's record and the saved file show which change won.
    struct Case {
        double set;
        double stored;
    } const kCases[] = {{20, 15}, {-20, -15}, {NAN, 0}, {4.5, 4.5}};
    for (const Case& c : kCases) {
        rig.controller.setHeadingTrimDeg(HandId::Left, c.set);
        EXPECT_EQ(rig.controller.headingTrimDeg(HandId::Left), c.stored);
    }
    // The trim is handled in the worker's thread, so the worker is flushed before its record is
    // read.
    worker->flush();
    EXPECT_EQ(worker->trimDeg.load(), 4.5);
    EXPECT_TRUE(worker->trimOnWorkerThread);
    EXPECT_FALSE(QFile::exists(rig.profile())) << "nothing is written before the quiet interval";

    ASSERT_TRUE(waitFor([&] { return QFile::exists(rig.profile()); }));
    EXPECT_EQ(trimIn(rig.profile()), 4.5);
    // With the file gone, a second save would be seen as the file coming back.
    QFile::remove(rig.profile());
    QTest::qWait(200);
    EXPECT_FALSE(QFile::exists(rig.profile())) << "one write for the whole series";

    // Bone lengths applied within the interval carry the trim; no separate save follows.
    rig.controller.setHeadingTrimDeg(HandId::Left, -6);
    QString error;
    ASSERT_TRUE(rig.controller.applyBoneLengths(HandId::Left, &error)) << error.toStdString();
    EXPECT_EQ(trimIn(rig.profile()), -6.0);
    // Puts a trim of 1 on disk behind the controller's back: a separate save that was still
    // waiting would overwrite it with -6.
    QString marked = documentIn(rig.profile());
    ASSERT_TRUE(setHeadingTrimDegInToml(&marked, 1, nullptr));
    ASSERT_TRUE(writeHandProfile(rig.profile(), marked, nullptr));
    QTest::qWait(200);
    EXPECT_EQ(trimIn(rig.profile()), 1.0);
    rig.controller.stopSession();
}

TEST(AppControllerProfileTest, PendingTrimIsSavedToItsOwnUserBeforeASwitch)
{
    Rig rig;
    // Taken now because profile() points to the other user after the switch.
    const QString first = rig.profile();
    ASSERT_TRUE(rig.controller.addUser("bob", nullptr));
    QString seed;
    ASSERT_TRUE(defaultCalibToml(HandId::Left, &seed, nullptr));
    // The second user's trim and bone length differ from the defaults and from the pending trim,
    // so each value checked later shows which profile it came from.
    ASSERT_TRUE(setHeadingTrimDegInToml(&seed, 7, nullptr));
    seed.replace("mcp_to_pip = 39.622", "mcp_to_pip = 40.5");
    ASSERT_TRUE(writeHandProfile(handProfilePath(HandId::Left, "bob"), seed, nullptr));

    rig.controller.setHeadingTrimDeg(HandId::Left, 4);
    // Comes within the 400 ms of quiet time, so the 4 can reach the first user's file in time only
    // if the switch itself saves it.
    ASSERT_TRUE(rig.controller.setCurrentUser("bob", nullptr));
    EXPECT_EQ(trimIn(first), 4.0);
    EXPECT_EQ(rig.controller.headingTrimDeg(HandId::Left), 7.0) << "the sign-in reloads from bob's profile";
    EXPECT_EQ(rig.baseline().mm[kIndexMcp], 40.5);
    EXPECT_EQ(rig.controller.pendingBoneLengths(HandId::Left).mm[kIndexMcp], 40.5);
}

TEST(AppControllerProfileTest, RestoreBringsBackDefaultSectionsAndKeepsTheRest)
{
    Rig rig;
    QString seed;
    ASSERT_TRUE(defaultCalibToml(HandId::Left, &seed, nullptr));
    // Three of these edits, to a coil rotation, a bone length and a coil bias, must be undone. The
    // along_bone_mm value and the trim of 3 must survive.
    QString edited = seed;
    edited.replace("[coil_offsets.index]\nrot_rpy = [25.773", "[coil_offsets.index]\nrot_rpy = [1.5");
    edited.replace("mcp_to_pip = 39.622", "mcp_to_pip = 40.5");
    edited.replace("[coil_tx_bias.ring]\npos_xyz = [-0.00166", "[coil_tx_bias.ring]\npos_xyz = [0.5");
    edited.replace("along_bone_mm = 16.0", "along_bone_mm = 17.0");  // calibrated geometry stays
    ASSERT_TRUE(setHeadingTrimDegInToml(&edited, 3, nullptr));
    ASSERT_TRUE(writeHandProfile(rig.profile(), edited, nullptr));
    rig.controller.reloadBoneLengthBaseline();
    // Differs from the trim in the file, so the restore must neither write 5 to the file nor load
    // 3 into memory.
    rig.controller.setHeadingTrimDeg(HandId::Left, 5);

    QString error;
    ASSERT_TRUE(rig.controller.restoreDefaultCalibration(HandId::Left, &error)) << error.toStdString();
    // Built from the untouched default plus the two values that stay, so anything else left over
    // from the edits fails the comparison.
    QString expected = seed;
    expected.replace("along_bone_mm = 16.0", "along_bone_mm = 17.0");
    ASSERT_TRUE(setHeadingTrimDegInToml(&expected, 3, nullptr));
    EXPECT_EQ(documentIn(rig.profile()).toStdString(), expected.toStdString());
    EXPECT_EQ(texts(rig.logs).last(), "[标定] 已恢复默认骨长和线圈 " + QDir::toNativeSeparators(rig.profile()));
    EXPECT_EQ(rig.controller.headingTrimDeg(HandId::Left), 5.0) << "the trim in memory is left alone";
    EXPECT_DOUBLE_EQ(rig.baseline().mm[kIndexMcp], 39.622);

    // Refused by the running IK: the profile read before is written back.
    ASSERT_TRUE(writeHandProfile(rig.profile(), edited, nullptr));
    // The earlier restore replaced the edited profile, so it was written again; these bytes are
    // what the rollback must reproduce.
    const QByteArray before = fileBytes(rig.profile());
    rig.startLeftGlove([] { return false; });
    EXPECT_FALSE(rig.controller.restoreDefaultCalibration(HandId::Left, &error));
    EXPECT_EQ(error, "tv_ik_create 失败，已回滚标定档案并保留旧 IK");
    EXPECT_EQ(texts(rig.logs).last(), "[标定] " + error);
    EXPECT_EQ(fileBytes(rig.profile()), before);
    rig.controller.stopSession();

    // No profile yet: the default document becomes it.
    EXPECT_TRUE(rig.controller.restoreDefaultCalibration(HandId::Right, &error));
    // The right hand has no values to keep, so its document must equal the default without a
    // difference.
    EXPECT_EQ(documentIn(rig.profile(HandId::Right)), [] {
        QString right;
        defaultCalibToml(HandId::Right, &right, nullptr);
        return right;
    }());
}

TEST(AppControllerProfileTest, WithoutAUserNothingIsWritten)
{
    test::TempAppEnv env;
    QTemporaryDir dir;
    // A plain file stands where the data root should be a folder, so no user folder can be created
    // below it.
    QFile blocker(dir.filePath("root"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Set after the temporary environment, to override its root, and before the controller is
    // constructed, which is when it looks for a user.
    const test::ScopedEnv root("TAVELIN_DATA_ROOT", dir.filePath("root").toUtf8());  // a file: no user folders
    AppController controller;
    ASSERT_FALSE(controller.hasCurrentUser());
    BoneLengths lengths;
    EXPECT_TRUE(controller.baselineBoneLengths(HandId::Left, &lengths)) << "the default documents still load";
    // The apply, the restore and the save each refuse with this same text, although a baseline is
    // loaded and the apply could otherwise go ahead.
    const char* const expected = "请先登录用户";
    QString error;
    EXPECT_FALSE(controller.applyBoneLengths(HandId::Left, &error));
    EXPECT_EQ(error, expected);
    EXPECT_FALSE(controller.restoreDefaultCalibration(HandId::Left, &error));
    EXPECT_EQ(error, expected);
    EXPECT_FALSE(controller.saveHeadingTrim(HandId::Left, &error));
    EXPECT_EQ(error, expected);
}

}  // namespace
}  // namespace tav

#include "app_controller_profile_test.moc"
