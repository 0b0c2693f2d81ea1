// The C interface and the staged sequence around fakes of the solver stages, on capture
// archives of a synthetic run (takes, static windows, coil rotation and orientation references
// run for real).

#include "calibengine/calibengine.h"

#include "frontend/calib_handle.h"
#include "frontend/calib_report.h"
#include "frontend/seed_calib.h"
#include "support/fake_stages.h"
#include "support/npz_writer.h"
#include "support/run_takes.h"
#include "support/synthetic_take.h"

#include "file_size_limit/file_size_limit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace calibengine {
namespace {

namespace fs = std::filesystem;
using test::fake_stages;
using test::fake_value;

// The texts are spelled out again here instead of being taken from the engine, so a change of
// wording there fails these tests until both sides agree.
constexpr const char* kOrderText = "请按顺序做完前面的动作再继续。";
constexpr const char* kCancelText = "已取消。";
constexpr const char* kReportText = "结果文件写失败，请检查磁盘后重试。";
constexpr const char* kReadText = "录制文件读失败，请重录这一段。";
// The answer to a failure that brings no message, for example a thrown object that is not a
// standard exception.
constexpr const char* kEmptyText = "标定失败，请重录这一段再试。";
// The answer to a message that no row of the table recognises.
constexpr const char* kUnmatchedText = "这次没算出来，请重录这一段再试。";
constexpr const char* kBaseTakesText =
    "对指姿态参考缺少基础录制，请先完成基础标定，或保留同目录的开掌、握拳、重复握拳和拇指录制后重试。";

// Reads in binary so that byte counts and line ends compare exactly. A file that cannot be opened
// gives an empty string, which then fails the comparison with the expected text.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Shares one set of recorded takes per hand among the tests and gives each test fresh fakes. Tests
// read the shared archives but must not change or remove them; one that needs to do so works on a
// copy, as the stage 3 reuse test does.
class CalibApi : public ::testing::Test {
protected:
    // Runs once per suite because writing the archives for both hands is the costly part.
    // CalibReportFiles inherits it, so googletest runs it again for that suite and the static
    // members are assigned anew.
    static void SetUpTestSuite()
    {
        dir_ = test::temp_path("api");
        fs::create_directories(dir_);
        left_ = test::write_run_takes(dir_, "left");
        right_ = test::write_run_takes(dir_, "right");
    }

    // The fakes and their records are global, so faults arranged and calls counted by one test
    // would otherwise reach the next.
    void SetUp() override { fake_stages().reset(); }

    using Handle = std::unique_ptr<CalibengineHandle, void (*)(CalibengineHandle*)>;

    // Builds a handle from the embedded seed and axis map, so no installed files are needed. An
    // empty out means that finalize produces the text in memory without writing a document file.
    // The deleter is not run for a null pointer, so a refused creation can be checked with
    // ASSERT_TRUE.
    static Handle make(const std::string& hand = "left", const std::string& out = "")
    {
        return Handle(calibengine_create_from_text(hand.c_str(), calibengine_embedded_seed_toml(hand.c_str()),
                                                   calibengine_embedded_axmap_json(), out.c_str()),
                      calibengine_destroy);
    }

    // Follows the handle's own hand, so the ordinary calls never mix hands. The tests for mixed
    // hands name the other set directly.
    static const test::RunTakes& takes(CalibengineHandle* h) { return h->hand == "left" ? left_ : right_; }

    // Failure messages print these as numbers starting at 0, so "call 2" is kStage3 and not stage
    // 2.
    enum Call { kStage12, kCoilRot, kStage3, kStage4, kStage5, kUseProfile, kFinalize };

    // Makes each interface call with its matching take and no trim. Coil rotation and stage 3 get
    // the same path and the same trim, which lets stage 3 use the session already held. Finalize
    // gets a null report path and so writes no report.
    static int call(CalibengineHandle* h, Call c)
    {
        const test::RunTakes& t = takes(h);
        switch (c) {
        case kStage12:
            return calibengine_feed_stage12(h, t.open.c_str(), t.fist.c_str(), 0.0, 0.0);
        case kCoilRot:
            return calibengine_feed_coil_rot(h, t.repeatedFist.c_str(), 0.0);
        case kStage3:
            return calibengine_feed_stage3(h, t.repeatedFist.c_str(), 0.0);
        case kStage4:
            return calibengine_feed_stage4(h, t.thumb.c_str(), 0.0);
        case kStage5:
            return calibengine_feed_stage5(h, t.pinch[0].c_str(), t.pinch[1].c_str(), t.pinch[2].c_str(),
                                           t.pinch[3].c_str(), 0.0);
        case kUseProfile:
            return calibengine_use_completed_profile(h);
        case kFinalize:
            return calibengine_finalize(h, nullptr);
        }
        // Reached only for a value outside the enum, as each case returns.
        return -1;
    }

    // A failed ASSERT_EQ leaves this function but not the test that called it, so a failure
    // reported here may be followed by others that merely result from it.
    static void run(CalibengineHandle* h, std::initializer_list<Call> calls)
    {
        for (Call c : calls) {
            ASSERT_EQ(call(h, c), CALIBENGINE_OK) << "call " << c << ": " << calibengine_last_error(h);
        }
    }

    // A copy of the handle's progress flags, taken before a call and compared as a whole
    // afterwards, so that a flag changed by mistake is noticed along with the expected ones.
    struct Flags {
        bool s12, coil, s3, s4, s5;
        bool operator==(const Flags& o) const
        {
            return s12 == o.s12 && coil == o.coil && s3 == o.s3 && s4 == o.s4 && s5 == o.s5;
        }
    };
    static Flags flags(const CalibengineHandle* h)
    {
        return {h->stage12_done, h->coil_rot_done, h->stage3_done, h->stage4_done, h->stage5_done};
    }

    static std::string dir_;
    static test::RunTakes left_;
    static test::RunTakes right_;
};

std::string CalibApi::dir_;
test::RunTakes CalibApi::left_;
test::RunTakes CalibApi::right_;

// The English message is searched for fragments in table order, so a message that fits several
// rows tests their order. "zipped" and "monkey" stay unmatched although they contain "zip" and
// "key", because the blank after those fragments is part of the match.
TEST(UserErrorText, FirstMatchingRowDecides)
{
    const struct Case {
        const char* english;
        const char* user;
    } cases[] = {
        {"", kEmptyText},
        {"cancelled", kCancelText},
        {"pos variance above limit in static window", "手晃动太大，没采到稳定数据，请保持姿势后重录。"},
        {"no window of required duration", "录制太短或一直在动，没采到稳定数据，请重来。"},
        {"static window not found", "没采到稳定数据，请保持姿势后重录。"},
        {"too few frames above omega", "反复握拳动作不够充分，没采到有效数据，请重来。"},
        {"tx_ahrs_valid too sparse", "手套信号不完整（线圈或姿态丢失），请检查佩戴后重录。"},
        // "imu_acc" comes before the "key " of the archive row.
        {"calib session v2: missing key 'imu_acc_g'", "手套信号不完整（线圈或姿态丢失），请检查佩戴后重录。"},
        {"calib session v2: missing key 'seq'", kReadText},
        {"feed_stage12 required before coil_rot", kOrderText},
        {"finalize needs coil_rot + stage3 + stage4", kOrderText},
        // "report " before "cannot open".
        {"cannot open report tmp", kReportText},
        // An axis-map failure that also says "cannot open" is a configuration failure.
        {"axmap: cannot open file", "标定配置异常，请检查安装后重试。"},
        {"bad zip entry", kReadText},
        {"orientation pinch needs base takes", kBaseTakesText},
        // Case-sensitive, trailing blanks kept.
        {"Cancelled by user", kUnmatchedText},
        {"zipped", kUnmatchedText},
        {"monkey", kUnmatchedText},
        {"hand must be left|right, got 'both'", kUnmatchedText},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(user_error_text(c.english), c.user) << c.english;
    }
}

// Null arguments are refused before the order, the cancel flag or the stored text come into play.
// The test therefore leaves a known text behind and looks for it after each refused call.
TEST_F(CalibApi, FreshHandleAndNullArguments)
{
    Handle h = make();
    ASSERT_TRUE(h);
    EXPECT_STREQ(calibengine_last_error(h.get()), "");
    EXPECT_EQ(calibengine_result_toml(h.get()), nullptr);
    EXPECT_EQ(h->urdf_path, "embedded://tavelin.urdf");

    // A refused call leaves a text; a null path afterwards keeps it.
    EXPECT_EQ(call(h.get(), kCoilRot), CALIBENGINE_ERR_ORDER);
    EXPECT_STREQ(calibengine_last_error(h.get()), kOrderText);
    const std::string p = left_.open;
    EXPECT_EQ(calibengine_feed_stage12(h.get(), nullptr, p.c_str(), 0, 0), CALIBENGINE_ERR_NULL);
    EXPECT_EQ(calibengine_feed_stage12(h.get(), p.c_str(), nullptr, 0, 0), CALIBENGINE_ERR_NULL);
    EXPECT_EQ(calibengine_feed_coil_rot(h.get(), nullptr, 0), CALIBENGINE_ERR_NULL);
    EXPECT_EQ(calibengine_feed_stage3(h.get(), nullptr, 0), CALIBENGINE_ERR_NULL);
    EXPECT_EQ(calibengine_feed_stage4(h.get(), nullptr, 0), CALIBENGINE_ERR_NULL);
    // Puts the null in each of the four positions in turn. The array is rebuilt every time, so
    // exactly one path is null.
    for (int i = 0; i < 4; ++i) {
        const char* paths[4] = {p.c_str(), p.c_str(), p.c_str(), p.c_str()};
        paths[i] = nullptr;
        EXPECT_EQ(calibengine_feed_stage5(h.get(), paths[0], paths[1], paths[2], paths[3], 0), CALIBENGINE_ERR_NULL);
    }
    EXPECT_STREQ(calibengine_last_error(h.get()), kOrderText);
    // A null path wins over a cancel.
    calibengine_cancel(h.get());
    // The cancel has stored its own text. Emptying it by hand means that any text seen afterwards
    // would have come from the call with the null path.
    h->last_error.store("");
    EXPECT_EQ(calibengine_feed_stage3(h.get(), nullptr, 0), CALIBENGINE_ERR_NULL);
    EXPECT_STREQ(calibengine_last_error(h.get()), "");
    EXPECT_EQ(calibengine_use_completed_profile(nullptr), CALIBENGINE_ERR_NULL);
    EXPECT_EQ(calibengine_result_toml(nullptr), nullptr);
}

// Every call in every progress state: accepted calls move the flags as listed, refused ones give
// 5 with the order text and change nothing.
TEST_F(CalibApi, OrderAndFlagTables)
{
    // States are reached through real calls and not by setting flags, so the takes held by the
    // handle match them. The completed profile is the odd one: it sets the flags of four steps
    // without any recorded take.
    const struct State {
        const char* name;
        std::vector<Call> calls;
    } states[] = {
        {"fresh", {}},
        {"stage12", {kStage12}},
        {"coil_rot", {kStage12, kCoilRot}},
        {"stage3", {kStage12, kCoilRot, kStage3}},
        {"stage4", {kStage12, kCoilRot, kStage4}},
        {"stage3+4", {kStage12, kCoilRot, kStage3, kStage4}},
        {"stage5", {kStage12, kCoilRot, kStage3, kStage4, kStage5}},
        {"profile", {kUseProfile}},
        {"profile+stage12", {kUseProfile, kStage12}},
    };
    for (const State& state : states) {
        for (Call c : {kStage12, kCoilRot, kStage3, kStage4, kStage5, kUseProfile, kFinalize}) {
            SCOPED_TRACE(std::string(state.name) + " then call " + std::to_string(c));
            // Each of the 63 pairs of state and call starts from a new handle, because an accepted
            // call changes the state for whatever follows.
            Handle h = make();
            for (Call prior : state.calls) {
                ASSERT_EQ(call(h.get(), prior), CALIBENGINE_OK) << calibengine_last_error(h.get());
            }
            const Flags before = flags(h.get());
            // The flags alone do not tell whether the open-hand and fist takes are present. After
            // the completed profile the coil flag is set but held is false, so stage 4 is accepted
            // while coil rotation and stage 3 are refused.
            const bool held = h->open_static && h->fist_static;
            bool allowed = true;
            switch (c) {
            case kStage12:
            case kUseProfile:
                break;
            case kCoilRot:
                allowed = before.s12 && h->open_static;
                break;
            case kStage3:
                allowed = before.coil && held;
                break;
            case kStage4:
                allowed = before.coil;
                break;
            case kStage5:
                allowed = before.s3 && before.s4;
                break;
            case kFinalize:
                allowed = before.s12 && before.coil && before.s3 && before.s4;
                break;
            }
            const int rc = call(h.get(), c);
            if (!allowed) {
                EXPECT_EQ(rc, CALIBENGINE_ERR_ORDER);
                EXPECT_STREQ(calibengine_last_error(h.get()), kOrderText);
                EXPECT_TRUE(flags(h.get()) == before);
                continue;
            }
            // The code is the same as for a wrong order, so the text is what tells the user that
            // base recordings are lacking and not an earlier step.
            if (c == kStage5 && !held) {
                // Accepted by the order, but no base takes and a seed without negatives.
                EXPECT_EQ(rc, CALIBENGINE_ERR_ORDER);
                EXPECT_STREQ(calibengine_last_error(h.get()), kBaseTakesText);
                EXPECT_TRUE(flags(h.get()) == before);
                continue;
            }
            ASSERT_EQ(rc, CALIBENGINE_OK) << calibengine_last_error(h.get());
            EXPECT_STREQ(calibengine_last_error(h.get()), "");
            Flags want = before;
            switch (c) {
            case kStage12:
                // Everything later is computed from these takes, so feeding them again clears all
                // the flags after the first.
                want = {true, false, false, false, false};
                break;
            case kCoilRot:
                want.coil = true;
                // The stage 5 flag keeps its value here, so from the finished state the result is
                // s12, coil and s5. Finalize then needs stages 3 and 4 again, and each of those
                // clears the stage 5 flag.
                want.s3 = want.s4 = false;
                break;
            case kStage3:
                want.s3 = true;
                // Stage 5 starts from the results of stages 3 and 4, so a new result from either
                // makes it outdated. The other of the two keeps its flag.
                want.s5 = false;
                break;
            case kStage4:
                want.s4 = true;
                want.s5 = false;
                break;
            case kStage5:
                want.s5 = true;
                break;
            case kUseProfile:
                // The profile stands in for the first four steps. Stage 5 is cleared and has to be
                // run on top of it.
                want = {true, true, true, true, false};
                break;
            case kFinalize:
                break;
            }
            EXPECT_TRUE(flags(h.get()) == want);
        }
    }
}

// A failing step stores one text, returns its code and leaves every result as it was; the next
// success empties the text again.
// A fault in a document names the document and its field; it is not a recording to take again.
TEST_F(CalibApi, DocumentFaultsNameTheDocumentAndTheField)
{
    const std::string seed = calibengine_embedded_seed_toml("left");
    // Replaces the 19 characters of the ring finger's tip entry in a fresh copy of the seed. If
    // that entry changes in the embedded seed, find returns npos and replace throws, so a stale
    // search text cannot go unnoticed.
    const auto with = [&](const char* to) {
        std::string text = seed;
        return text.replace(text.find("dip_to_tip = 23.251"), 19, to);
    };
    const std::string given = "输入的手部标定档案有误，字段：";
    // The field expected in the error is the path inside the document, ring finger included. The
    // stage 1 row shows that the first take also reads the seed and reports its fault in the same
    // way as the completed profile.
    const struct Case {
        const char* what;
        std::string text;
        Call call;
        std::string error;
    } cases[] = {
        {"tip of 23e251", with("dip_to_tip = 23e251"), kUseProfile, given + "bone_lengths.ring.dip_to_tip"},
        {"tip of 1e300 on the first take", with("dip_to_tip = 1e300"), kStage12, given + "bone_lengths.ring.dip_to_tip"},
        {"tip not a number", with("dip_to_tip = nan"), kUseProfile, given + "bone_lengths.ring.dip_to_tip"},
        {"tip a string", with("dip_to_tip = \"abc\""), kUseProfile, given + "bone_lengths.ring.dip_to_tip"},
        {"base far away",
         std::string(seed).replace(seed.find("pos_xyz = [0.00407"), 18, "pos_xyz = [1e130"), kUseProfile,
         given + "base_calibration.pos_xyz"},
        {"not TOML", "hand = ", kUseProfile, "输入的手部标定档案无法读取，请检查档案格式。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Creation accepts a faulty document and returns a handle. The fault is reported by the
        // first call that needs the document.
        Handle h(calibengine_create_from_text("left", c.text.c_str(), calibengine_embedded_axmap_json(), ""),
                 calibengine_destroy);
        EXPECT_EQ(call(h.get(), c.call), CALIBENGINE_ERR_INPUT);
        EXPECT_EQ(calibengine_last_error(h.get()), c.error);
        EXPECT_EQ(calibengine_result_toml(h.get()), nullptr);
    }
    // A result the checks refuse names the result; the texts stay until the handle goes.
    Handle h = make();
    // The part of the message before the colon becomes the field shown to the user, and the reason
    // after it is dropped. The given code is handed back, so callers can return it directly.
    EXPECT_EQ(fail_document(h.get(), CALIBENGINE_ERR_STAGE, Document::kResult,
                            "coil_geometry.ring.along_bone_mm: beyond bone_lengths.ring.dip_to_tip"),
              CALIBENGINE_ERR_STAGE);
    // The pointer is kept on purpose and read again after a second failure. Storing a new text
    // must neither overwrite nor free the one a caller may still hold.
    const char* first = calibengine_last_error(h.get());
    EXPECT_STREQ(first, "标定结果超出手的合理范围，未写出，字段：coil_geometry.ring.along_bone_mm");
    // Here the field follows the word "missing", which is removed as well. Document::kGiven
    // selects the wording for an input document instead of a result.
    fail_document(h.get(), CALIBENGINE_ERR_INPUT, Document::kGiven, "missing bone_lengths.index.pip_to_dip");
    EXPECT_STREQ(calibengine_last_error(h.get()), "输入的手部标定档案有误，字段：bone_lengths.index.pip_to_dip");
    EXPECT_STREQ(first, "标定结果超出手的合理范围，未写出，字段：coil_geometry.ring.along_bone_mm");
}

// Completes a whole run first so that there are results to lose, then makes one step fail and
// compares flags, document, held takes, stage results and figures with their earlier values.
TEST_F(CalibApi, FailedStepsCommitNothing)
{
    const std::string missing = dir_ + "/no_such_take.npz";
    // An open-hand take whose time stamps numpy stored as float64 with fractions of a nanosecond.
    const std::string fractionalTime = dir_ + "/fractional_time.npz";
    {
        const test::RuntimeTake take = test::static_take(240, 120.0, "left");
        std::vector<double> ns(take.monotonic_ns.begin(), take.monotonic_ns.end());
        for (double& v : ns) {
            // A half survives in a double only below 2^52, about 4.5e15 ns or 52 days, so the
            // synthetic stamps have to stay under that for the fraction to exist.
            v += 0.5;
        }
        std::vector<test::ZipMember> members = test::take_members(take, true);
        test::set_member(&members, "monotonic_ns", test::npy_f8({ns.size()}, ns));
        test::write_bytes(fractionalTime, test::zip_archive(members));
    }
    // An open-hand take whose directory names its first member twice.
    const std::string overlapping = dir_ + "/overlapping_records.npz";
    {
        std::vector<test::ZipMember> members = test::take_members(test::static_take(240, 120.0, "left"), true);
        members.push_back(test::ZipMember{"spare.npy", {}, false, {}, {}, {}, {}, {}, {}, {}, 0});
        test::write_bytes(overlapping, test::zip_archive(members));
    }
    // arrange runs after the healthy run, so its fault hits the step under test alone. act makes
    // that one call, and code and text are what the caller must see.
    const struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<int(CalibengineHandle*)> act;
        int code;
        const char* text;
    } cases[] = {
        {"stage 1 fails", [] { fake_stages().stage[1].fail = true; },
         [](CalibengineHandle* h) { return call(h, kStage12); }, CALIBENGINE_ERR_STAGE, kUnmatchedText},
        {"stage 2 throws", [] { fake_stages().stage[2].throws = true; },
         [](CalibengineHandle* h) { return call(h, kStage12); }, CALIBENGINE_ERR_INPUT, kUnmatchedText},
        {"stage 3 throws something else", [] { fake_stages().stage[3].unknownThrow = true; },
         [](CalibengineHandle* h) { return call(h, kStage3); }, CALIBENGINE_ERR_INPUT, kEmptyText},
        {"archive missing", [] {},
         [&](CalibengineHandle* h) {
             // The open-hand take is good and the fist take is missing. This catches a feed that
             // stores the first take before the second has loaded.
             return calibengine_feed_stage12(h, left_.open.c_str(), missing.c_str(), 0, 0);
         },
         CALIBENGINE_ERR_INPUT, kReadText},
        {"records that overlap", [] {},
         [&](CalibengineHandle* h) {
             return calibengine_feed_stage12(h, overlapping.c_str(), left_.fist.c_str(), 0, 0);
         },
         CALIBENGINE_ERR_INPUT, kReadText},
        {"time stamps that are no integers", [] {},
         [&](CalibengineHandle* h) {
             return calibengine_feed_stage12(h, fractionalTime.c_str(), left_.fist.c_str(), 0, 0);
         },
         CALIBENGINE_ERR_INPUT, kUnmatchedText},
        {"stage 3 fails", [] { fake_stages().stage[3].fail = true; },
         [](CalibengineHandle* h) { return call(h, kStage3); }, CALIBENGINE_ERR_STAGE, kUnmatchedText},
        {"stage 4 reports a signal fault", [] {
             fake_stages().stage[4].fail = true;
             // The fake's own message goes through the same user text table, so a stage can report
             // a signal fault while the code still says that the stage failed.
             fake_stages().stage[4].error = "imu_gyro missing";
         },
         [](CalibengineHandle* h) { return call(h, kStage4); }, CALIBENGINE_ERR_STAGE,
         "手套信号不完整（线圈或姿态丢失），请检查佩戴后重录。"},
        {"thumb take of the other hand", [] {},
         [](CalibengineHandle* h) { return calibengine_feed_stage4(h, right_.thumb.c_str(), 0); },
         CALIBENGINE_ERR_INPUT, kEmptyText},
        {"pinch take of the other hand", [] {},
         [](CalibengineHandle* h) {
             // Only the third of four paths belongs to the other hand, so checking the first take
             // would not be enough. The code here differs from the one for a thumb take of the
             // other hand.
             return calibengine_feed_stage5(h, left_.pinch[0].c_str(), left_.pinch[1].c_str(),
                                            right_.pinch[2].c_str(), left_.pinch[3].c_str(), 0);
         },
         CALIBENGINE_ERR_NULL, kUnmatchedText},
        {"stage 5 fails", [] { fake_stages().stage[5].fail = true; },
         [](CalibengineHandle* h) { return call(h, kStage5); }, CALIBENGINE_ERR_STAGE, kUnmatchedText},
        {"stage 5 throws", [] { fake_stages().stage[5].throws = true; },
         [](CalibengineHandle* h) { return call(h, kStage5); }, CALIBENGINE_ERR_INPUT, kUnmatchedText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_stages().reset();
        Handle h = make();
        run(h.get(), {kStage12, kCoilRot, kStage3, kStage4, kStage5, kFinalize});
        const Flags before = flags(h.get());
        // Copied as text, because the failing call must not be trusted to keep the string behind
        // the pointer alive.
        const std::string toml = calibengine_result_toml(h.get());
        // Compared by address further down. A take that was loaded again with equal values would
        // still count as a change.
        const CalibSession* open = h->open_static.get();
        const CalibSession* fist = h->repeated_fist.get();
        const Eigen::MatrixXd bones3 = h->state_stage3.bone_lengths_mm;
        const auto pinch = h->orientation_pinch;
        const int rounds4 = h->figures.stage4_rounds;

        c.arrange();
        EXPECT_EQ(c.act(h.get()), c.code);
        EXPECT_STREQ(calibengine_last_error(h.get()), c.text);
        EXPECT_TRUE(flags(h.get()) == before);
        EXPECT_EQ(calibengine_result_toml(h.get()), toml);
        EXPECT_EQ(h->open_static.get(), open);
        EXPECT_EQ(h->repeated_fist.get(), fist);
        EXPECT_EQ(h->state_stage3.bone_lengths_mm, bones3);
        EXPECT_EQ(h->orientation_pinch, pinch);
        EXPECT_EQ(h->figures.stage4_rounds, rounds4);

        // Removes the arranged fault and finalizes once more. That succeeds from the kept results
        // and empties the error text.
        fake_stages().reset();
        EXPECT_EQ(call(h.get(), kFinalize), CALIBENGINE_OK);
        EXPECT_STREQ(calibengine_last_error(h.get()), "");
    }
}

// Stage 3 can use the repeated-fist take held since coil rotation if both path and trim are the
// same. The test removes the file to prove it, then asks for another trim.
TEST_F(CalibApi, StageThreeReusesTheHeldTakeAndGetsAnchorRows)
{
    // A copy of its own, because the file is deleted during the test and the shared take is needed
    // elsewhere.
    const std::string path = dir_ + "/reused_fist.npz";
    fs::copy_file(left_.repeatedFist, path, fs::copy_options::overwrite_existing);
    Handle h = make();
    run(h.get(), {kStage12});
    ASSERT_EQ(calibengine_feed_coil_rot(h.get(), path.c_str(), 0.0), CALIBENGINE_OK);
    // With the file gone, the next feed can succeed only from the session in memory.
    fs::remove(path);
    ASSERT_EQ(calibengine_feed_stage3(h.get(), path.c_str(), 0.0), CALIBENGINE_OK) << calibengine_last_error(h.get());
    const test::FakeStageRecord& r = fake_stages().record[3];
    EXPECT_EQ(r.frames, 1200);
    // Four anchor blocks of one row each. The widths are 5 coils times 3 position values and 5
    // coils times 4 quaternion values, each occurring twice.
    EXPECT_EQ(r.anchorRows, (std::vector<Eigen::Index>{1, 1, 1, 1}));
    EXPECT_EQ(r.anchorCols, (std::vector<Eigen::Index>{15, 20, 15, 20}));
    EXPECT_EQ(r.urdf, "embedded://tavelin.urdf");
    // Coil-major positions: coil 1's x, y, z follow coil 0's.
    EXPECT_NEAR(r.openPositions(0, 3), h->open_static->coil_pos_m[3], 0.01);
    // Stage 3 starts from the coil-rotation state.
    EXPECT_EQ(r.input.bone_lengths_mm, h->state_coil_rot.bone_lengths_mm);
    // The arguments of fake_value are stage, quantity, finger and coordinate, where quantity 0 is
    // bones, 1 coil rotation, 2 coil position and 3 bias. This value shows that the coil-rotation
    // state carries the bones of stage 2.
    EXPECT_DOUBLE_EQ(r.input.bone_lengths_mm(1, 0), fake_value(2, 0, 1, 0));

    // Another trim loads the file again, and the new cut stays even when the stage fails.
    fs::copy_file(left_.repeatedFist, path, fs::copy_options::overwrite_existing);
    fake_stages().stage[3].fail = true;
    // The trim of 2.0 differs from the 0.0 of the held take, so the file has to be back in place
    // for this call.
    EXPECT_EQ(calibengine_feed_stage3(h.get(), path.c_str(), 2.0), CALIBENGINE_ERR_STAGE);
    EXPECT_EQ(h->repeated_fist->n_frames, 241); // 2 s at 120 Hz, both ends
    // The trim is remembered along with the take, as a later feed must compare both before using
    // it again.
    EXPECT_EQ(h->repeated_fist_trim_s, 2.0);
    EXPECT_EQ(fake_stages().record[3].frames, 241);
}

// Follows the state handed from stage to stage by looking at the inputs that the fakes recorded.
TEST_F(CalibApi, FirstSeedReadGetsTheBonePriorAndStagesGetTheirInputs)
{
    Handle h = make();
    run(h.get(), {kStage12, kCoilRot, kStage3, kStage4, kStage5});
    const tv_calib::StagedCalibState& seen1 = fake_stages().record[1].input;
    // The tolerance is half a unit of the fourth decimal, so the bone prior must agree with these
    // numbers to all the digits written.
    EXPECT_NEAR(seen1.bone_lengths_mm(1, 0), 45.7698, 0.5e-4);
    EXPECT_NEAR(seen1.bone_lengths_mm(1, 1), 27.0458, 0.5e-4);
    EXPECT_NEAR(seen1.bone_lengths_mm(1, 2), 20.8044, 0.5e-4);
    EXPECT_EQ(seen1.seed.hand, "left");
    // The coil-rotation state: tilt and bones of stages 1 and 2, palm knuckles in the seed.
    EXPECT_TRUE(h->state_coil_rot.tilt_flag);
    EXPECT_DOUBLE_EQ(h->state_coil_rot.tilt_pitch_deg, 12.5);
    EXPECT_TRUE(h->state_coil_rot.seed.has_palm_mcp);
    // Stage 5 starts from stage 3's state with stage 4's thumb.
    const tv_calib::StagedCalibState& seen5 = fake_stages().record[5].input;
    // One session for each of the four pinch takes.
    EXPECT_EQ(fake_stages().record[5].sessions, 4);
    // Row 0 is the thumb: bones, coil rotation and coil position come from stage 4. Row 2 still
    // has the bones of stage 3, and so does the thumb's bias, which is not among the values taken
    // over from stage 4.
    EXPECT_DOUBLE_EQ(seen5.bone_lengths_mm(0, 1), fake_value(4, 0, 0, 1));
    EXPECT_DOUBLE_EQ(seen5.coil_offset_rpy_deg(0, 2), fake_value(4, 1, 0, 2));
    EXPECT_DOUBLE_EQ(seen5.coil_offset_pos_m(0, 0), fake_value(4, 2, 0, 0));
    EXPECT_DOUBLE_EQ(seen5.bone_lengths_mm(2, 1), fake_value(3, 0, 2, 1));
    EXPECT_DOUBLE_EQ(seen5.coil_tx_bias_m(0, 1), fake_value(3, 3, 0, 1));
}

// Each field of the document comes from the stage the sequence names; stage 5 adds biases,
// the four fingers' bones and coil positions, and ready pinch references.
TEST_F(CalibApi, FinalizeComposesTheDocumentFromTheStages)
{
    // Parsed separately because the biases of the seed are what the document must contain when
    // stage 5 has not run.
    tv_calib::SeedCalib seed;
    std::string err;
    ASSERT_TRUE(tv_calib::load_seed_toml_string(calibengine_embedded_seed_toml("left"), &seed, &err)) << err;
    for (const bool withStage5 : {false, true}) {
        SCOPED_TRACE(withStage5 ? "with stage 5" : "without stage 5");
        Handle h = make();
        run(h.get(), {kStage12, kCoilRot, kStage3, kStage4});
        if (withStage5) {
            run(h.get(), {kStage5});
        }
        run(h.get(), {kFinalize});
        tv_calib::SeedCalib R;
        // Reading the document back with the seed loader checks the values and also that a result
        // can serve as a later seed.
        ASSERT_TRUE(tv_calib::load_seed_toml_string(calibengine_result_toml(h.get()), &R, &err)) << err;
        EXPECT_EQ(R.hand, "left");
        // isApprox is relative to the length of the vector, about 0.067 m here, so the allowed
        // difference is near 7e-8 m.
        EXPECT_TRUE(R.base_pos_m.isApprox(Eigen::Vector3d(0.03, -0.06, 0.0), 1e-6));
        EXPECT_TRUE(R.has_palm_mcp);
        for (int f = 0; f < 5; ++f) {
            for (int k = 0; k < 3; ++k) {
                SCOPED_TRACE("finger " + std::to_string(f) + " coordinate " + std::to_string(k));
                // For finger 2 with stage 5, bones and coil positions come from stage 5 but the
                // rotation stays with stage 3. The thumb takes all three from stage 4 in both
                // runs.
                const int shapeStage = f == 0 ? 4 : (withStage5 ? 5 : 3);
                const int rotationStage = f == 0 ? 4 : 3;
                EXPECT_NEAR(R.bone_lengths_mm(f, k), fake_value(shapeStage, 0, f, k), 1e-6);
                // Positions are in metres, so 1e-9 here is as strict as the 1e-6 used for bones in
                // millimetres.
                EXPECT_NEAR(R.coil_offset_pos_m(f, k), fake_value(shapeStage, 2, f, k), 1e-9);
                EXPECT_NEAR(R.coil_offset_rpy_deg(f, k), fake_value(rotationStage, 1, f, k), 1e-6);
                // The biases have one source for all five fingers, the thumb included: stage 5 if
                // it ran, otherwise the seed.
                EXPECT_NEAR(R.coil_tx_bias_m(f, k), withStage5 ? fake_value(5, 3, f, k) : seed.coil_tx_bias_m(f, k),
                            1e-9);
            }
        }
        ASSERT_TRUE(R.orientation_pinch);
        EXPECT_EQ(R.orientation_pinch->ready, withStage5);
        // Negatives are expected in both runs, as they do not depend on the pinch takes. Positives
        // do, so without stage 5 the quaternion below is all zeros and its squared length is 0
        // instead of 1.
        EXPECT_FALSE(R.orientation_pinch->negatives.empty());
        const auto& q = R.orientation_pinch->positives[0];
        EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], withStage5 ? 1.0 : 0.0, 1e-6);
    }
}

TEST_F(CalibApi, CancelEndsTheRun)
{
    Handle h = make();
    run(h.get(), {kStage12, kCoilRot});
    // Makes the fake stage 3 stay inside its call until it sees the cancel, so the call below
    // cannot finish by itself.
    fake_stages().stage[3].waitForCancel = true;
    std::thread canceller([&] {
        // Waits until stage 3 has been entered. Cancelling sooner would end the call before the
        // stage and leave the cancel of a running solver untested.
        while (fake_stages().calls(3) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        calibengine_cancel(h.get());
    });
    EXPECT_EQ(call(h.get(), kStage3), CALIBENGINE_ERR_CANCELLED);
    // The thread uses the handle through a reference, so it has to end before the handle is used
    // further or destroyed.
    canceller.join();
    EXPECT_STREQ(calibengine_last_error(h.get()), kCancelText);
    EXPECT_FALSE(h->stage3_done);
    // A cancelled handle stays cancelled. Stage 5 and finalize would also be out of order here, so
    // their code shows that the cancel is tested before the order.
    for (Call c : {kStage12, kCoilRot, kStage3, kStage4, kStage5, kUseProfile, kFinalize}) {
        // Emptied before each call, so the text checked afterwards must have been stored by that
        // call and not left by the one before.
        h->last_error.store("");
        EXPECT_EQ(call(h.get(), c), CALIBENGINE_ERR_CANCELLED) << c;
        EXPECT_STREQ(calibengine_last_error(h.get()), kCancelText);
    }
    EXPECT_EQ(calibengine_result_toml(h.get()), nullptr);

    // A cancel while no call runs.
    fake_stages().reset();
    Handle idle = make();
    calibengine_cancel(idle.get());
    // The cancel stores its text at once, without waiting for a call to notice it.
    EXPECT_STREQ(calibengine_last_error(idle.get()), kCancelText);
    EXPECT_EQ(call(idle.get(), kStage12), CALIBENGINE_ERR_CANCELLED);
    // The refused feed must not reach the solver at all.
    EXPECT_EQ(fake_stages().record[1].calls, 0);
}

TEST_F(CalibApi, SecondStageOneFeedForcesTheRestAgain)
{
    Handle h = make();
    run(h.get(), {kStage12, kCoilRot, kStage3, kStage4, kStage5, kStage12});
    EXPECT_EQ(call(h.get(), kFinalize), CALIBENGINE_ERR_ORDER);
    EXPECT_STREQ(calibengine_last_error(h.get()), kOrderText);
    // Clearing flags is not enough. Pinch references and thumb negatives made from the old takes
    // must go too, or they could end up in a document built from the new ones.
    EXPECT_EQ(h->orientation_pinch, nullptr);
    EXPECT_TRUE(h->thumb_negatives.empty());
}

// Gives each test an empty output directory, since these tests depend on which files exist before
// and after finalize.
class CalibReportFiles : public CalibApi {
protected:
    void SetUp() override
    {
        // The base SetUp has to be called by hand, as this override replaces it and the fakes
        // would otherwise keep the state of the test before.
        CalibApi::SetUp();
        out_ = dir_ + "/report_case";
        fs::remove_all(out_);
        fs::create_directories(out_);
    }
    std::string out_;
};

TEST_F(CalibReportFiles, ReportAfterTheCompletedProfile)
{
    const std::string report = out_ + "/report.json";
    // The old report is longer than the new one, so writing over it without truncation would leave
    // a tail that the size check finds. The stale temporary on the next line must not block the
    // write or remain.
    std::ofstream(report) << "an older and much longer report that must be replaced whole " << std::string(400, 'x');
    std::ofstream(report + ".tmp") << "stale";
    Handle h = make("left", out_ + "/left_result.toml");
    // The profile runs no solver stage, so the report shows the defaults: zero rounds and errors,
    // thumb_s 1 and thumb_ratio_pp 1.4.
    run(h.get(), {kUseProfile});
    ASSERT_EQ(calibengine_finalize(h.get(), report.c_str()), CALIBENGINE_OK) << calibengine_last_error(h.get());
    const std::string text = read_file(report);
    EXPECT_EQ(text.size(), 184u);
    EXPECT_EQ(text,
              "{\n  \"hand\": \"left\",\n  \"stage3\": {\"rounds\": 0, \"pos_rmse_m\": 0, \"ori_rmse_rad\": 0},\n"
              "  \"stage4\": {\"rounds\": 0, \"pos_rmse_m\": 0, \"ori_rmse_rad\": 0, \"thumb_s\": 1, "
              "\"thumb_ratio_pp\": 1.4}\n}\n");
    EXPECT_FALSE(fs::exists(report + ".tmp"));
    EXPECT_EQ(read_file(out_ + "/left_result.toml"), calibengine_result_toml(h.get()));
    // An independent parser confirms that the text is valid JSON. The path goes to the shell
    // without quotes, so the temporary directory must not have blanks in its name.
    const std::string command = std::string(CALIBENGINE_PYTHON) +
                                " -c \"import json,sys; d=json.load(open(sys.argv[1])); "
                                "assert d['hand']=='left' and d['stage4']['thumb_ratio_pp']==1.4 and "
                                "d['stage3']['rounds']==0\" " +
                                report;
    EXPECT_EQ(std::system(command.c_str()), 0);
}

// Also fixes the number format: nine significant digits survive, trailing zeros are dropped, and a
// small value turns to exponent form, as in 0.00123456789, 0.002 and 1e-05.
TEST_F(CalibReportFiles, StageFiguresInTheReport)
{
    const std::string report = out_ + "/figures.json";
    Handle h = make("right");
    run(h.get(), {kStage12, kCoilRot, kStage3, kStage4});
    ASSERT_EQ(calibengine_finalize(h.get(), report.c_str()), CALIBENGINE_OK);
    EXPECT_EQ(read_file(report),
              "{\n  \"hand\": \"right\",\n  \"stage3\": {\"rounds\": 2, \"pos_rmse_m\": 0.00123456789, "
              "\"ori_rmse_rad\": 1e-05},\n  \"stage4\": {\"rounds\": 3, \"pos_rmse_m\": 0.002, \"ori_rmse_rad\": "
              "0.03, \"thumb_s\": 1.05, \"thumb_ratio_pp\": 1.5}\n}\n");
}

// A report that cannot be written leaves the document file, its temporary and result_toml as
// they were: both are written under temporary names before either moves.
TEST_F(CalibReportFiles, FailedReportLeavesTheDocumentAlone)
{
    const std::string doc = out_ + "/doc.toml";
    std::ofstream(doc) << "previous = 1\n";
    // The directory does not exist, so the report's temporary cannot be created while the document
    // itself could be written.
    const std::string report = out_ + "/missing/report.json";
    Handle h = make("left", doc);
    run(h.get(), {kUseProfile});
    EXPECT_EQ(calibengine_finalize(h.get(), report.c_str()), CALIBENGINE_ERR_INPUT);
    EXPECT_STREQ(calibengine_last_error(h.get()), kReportText);
    EXPECT_EQ(calibengine_result_toml(h.get()), nullptr);
    EXPECT_EQ(read_file(doc), "previous = 1\n");
    EXPECT_FALSE(fs::exists(doc + ".tmp"));
    EXPECT_FALSE(fs::exists(report + ".tmp"));
    std::string err;
    // Calls the move alone, with nothing staged under this name. The byte 0xff cannot occur in
    // UTF-8.
    EXPECT_FALSE(commit_report_json(out_ + "/report\xff.json", &err));
    EXPECT_EQ(err, "report rename failed");
    // A hand of 1100 letters does not fit the formatted report, which must be refused and not cut
    // short.
    EXPECT_FALSE(stage_report_json(std::string(1100, 'l'), ReportFigures{}, out_ + "/long.json", &err));
    EXPECT_EQ(err, "report json format overflow");
    EXPECT_FALSE(stage_report_json("left", ReportFigures{}, out_ + "/missing/r.json", &err));
    EXPECT_EQ(err, "cannot open report tmp");
    {
        // The temporary takes 64 of the report's 184 bytes, then the write fails.
        const tav::test::FileSizeLimit limit(64);
        // The block ends right after this call so that the size limit is gone before the later
        // finalize writes the document.
        EXPECT_FALSE(stage_report_json("left", ReportFigures{}, out_ + "/cut.json", &err));
    }
    EXPECT_EQ(err, "report write failed");
    // A partly written temporary has to be removed, and the final name must never have appeared.
    EXPECT_FALSE(fs::exists(out_ + "/cut.json.tmp"));
    EXPECT_FALSE(fs::exists(out_ + "/cut.json"));

    // Without a report path the document is written and no other file appears.
    ASSERT_EQ(calibengine_finalize(h.get(), ""), CALIBENGINE_OK);
    // The same handle succeeds after its failed finalize, so a caller can try again without
    // repeating the calibration.
    EXPECT_EQ(read_file(doc), calibengine_result_toml(h.get()));
}

// With both files staged, the document moves first. A failed document move leaves the old
// report; a failed report move leaves the new document beside the old report. Neither changes
// result_toml, and no temporary is left behind.
TEST_F(CalibReportFiles, EachFailedMoveLeavesADocumentItsReportMayTrail)
{
    // A separate handle with the same input supplies the text expected in the document file. The
    // handles under test cannot supply it, since their result stays null after the failure.
    std::string newDocument;
    {
        Handle reference = make("left", out_ + "/reference.toml");
        run(reference.get(), {kUseProfile});
        ASSERT_EQ(calibengine_finalize(reference.get(), ""), CALIBENGINE_OK);
        newDocument = calibengine_result_toml(reference.get());
    }
    constexpr const char* kOldDocument = "previous = 1\n";
    constexpr const char* kOldReport = "{\"previous\": 1}\n";
    // documentMoves says which side of the failure the document is on: false if its own move
    // fails, true if it was already in place when the report's move failed.
    const struct Case {
        const char* name;
        std::string doc;
        std::string report;
        bool documentMoves;
    } cases[] = {
        {"document target is a folder", out_ + "/folder_doc.toml", out_ + "/a.json", false},
        {"report target is a folder", out_ + "/b.toml", out_ + "/folder_report", true},
        {"report path not UTF-8", out_ + "/c.toml", out_ + "/report\xff.json", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& target : {c.doc, c.report}) {
            // The word "folder" in a path turns that target into a directory with content, which a
            // file cannot replace by rename. The whole path is searched, so the output directory
            // itself must not contain the word.
            if (target.find("folder") != std::string::npos) {
                fs::create_directories(target + "/inside");
            }
        }
        // Targets that are directories get no old content. The others do, so that a replaced file
        // can be told from an untouched one.
        if (!fs::is_directory(c.doc)) {
            std::ofstream(c.doc) << kOldDocument;
        }
        if (!fs::is_directory(c.report)) {
            std::ofstream(c.report) << kOldReport;
        }
        Handle h = make("left", c.doc);
        run(h.get(), {kUseProfile});
        EXPECT_EQ(calibengine_finalize(h.get(), c.report.c_str()), CALIBENGINE_ERR_INPUT);
        // Even where the new document has reached the disk, the handle offers no result, because
        // finalize as a whole failed.
        EXPECT_EQ(calibengine_result_toml(h.get()), nullptr);
        if (!fs::is_directory(c.doc)) {
            // In the first case the old document must still be there. In the other two the file
            // holds the new text although finalize returned an error.
            EXPECT_EQ(read_file(c.doc), c.documentMoves ? newDocument : kOldDocument);
        }
        if (!fs::is_directory(c.report)) {
            // The old report survives in the first case because the document moves first and its
            // failure stops the sequence, and in the last because the report's own move is
            // refused.
            EXPECT_EQ(read_file(c.report), kOldReport);
        }
        EXPECT_FALSE(fs::exists(c.doc + ".tmp"));
        EXPECT_FALSE(fs::exists(c.report + ".tmp"));
    }
}

} // namespace
} // namespace calibengine
