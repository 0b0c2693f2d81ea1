/*
 * Checks how TOML text becomes an IkConfig: the values used when keys are absent, the values in
 * the embedded document, the conversion rules and the exact message for each rejected setting. The
 * valid documents are loaded directly and compared field by field. The invalid ones go through a
 * parameterised table, where small builders take a complete table and spoil one entry, so that the
 * message can be tied to that entry. Disturb settings are looked at together with the main ones
 * because some of them are inherited from there.
 */
#include "embedded_documents.h"
#include "ik_config.h"
#include "rotation_conversions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <stdexcept>
#include <string>

namespace {

using tv_ik::IkConfig;
using tv_ik::load_ik_config_string;

// The documents give angles in degrees while the fields ending in _rad hold radians, so expected
// angles are multiplied by this.
constexpr double kDeg = tv_ik::kDegToRad;

// Turns a load into a comparable string. A document that loads gives "(no error)", which matches
// no expected message, so wrongly accepted input fails the test. Exceptions not derived from
// std::runtime_error pass through and fail it too.
std::string load_error(const std::string& toml)
{
    try {
        load_ik_config_string(toml);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

// The ten numbers of [contact.pinch] in a combination that loads even with enabled = true. There
// is no table header and no enabled or fingers key, so callers put those in front; anything that
// opens another table has to come after.
const std::string kPinchNumbers = "d_far_m = 0.06\nd_near_m = 0.01\nd_contact_m = 0.0\nw_pinch = 135.0\n"
                                  "d_wta_margin_m = 0.0\nc_thumb_min = 0.65\nalpha_thumb = 0.1\nalpha_max = 0.2\n"
                                  "d_refine_m = 0.005\nrefine_gain = 10.0\n";

// Builds a full [contact.orientation_pinch] table with one entry changed. An empty value leaves
// the key out, so ("damp", "") gives the missing-key case, while ("solve_iters", "6") gives a
// number above the limit of 5. A key not in the list changes nothing, so a misspelt one returns
// the table as it stands.
std::string orientation_pinch(const std::string& key, const std::string& value)
{
    const char* keys[] = {"alpha_max = 0.2",     "d_contact_m = 0",   "gap_reset_s = 0.05",     "enter_deg = 20",
                          "reacquire_deg = 30",  "track_deg = 40",    "margin_deg = 5",         "rival_deg = 20",
                          "dwell_s = 0.04",      "enter_zero_deg = 30", "enter_full_deg = 10",  "track_full_deg = 10",
                          "rise_s = 0.18",       "fall_s = 0.15",     "anchor_m = 0.002",       "close_speed_m_s = 0.2",
                          "joint_step_rad = 0.06", "release_omega = 20", "solve_iters = 3",     "damp = 1e-6"};
    std::string text = "[contact.orientation_pinch]\n";
    for (const char* line : keys) {
        const std::string l = line;
        // rfind with position 0 tests only the start of the line. The added space makes the whole
        // key match, so a key that is merely the beginning of a longer one is not replaced.
        if (l.rfind(key + " ", 0) == 0) {
            if (!value.empty()) {
                text += key + " = " + value + "\n";
            }
        } else {
            text += l + "\n";
        }
    }
    return text;
}

TEST(IkConfig, EmptyDocumentGivesTheBuiltInDefaults)
{
    // No table is present, so every value below comes from the code. Numbers stored as written are
    // compared exactly.
    const IkConfig c = load_ik_config_string("");
    EXPECT_EQ(c.max_iters_default, 2);
    EXPECT_EQ(c.max_iters_small_err, 2);
    EXPECT_EQ(c.max_iters_mid_err, 2);
    EXPECT_EQ(c.function_tolerance, 0.0005);
    EXPECT_EQ(c.err_mm_small, 5.0);
    EXPECT_EQ(c.err_mm_mid, 10.0);
    EXPECT_EQ(c.w_reg, 0.01);
    EXPECT_EQ(c.w_reg_smooth, 0.2);
    EXPECT_EQ(c.w_pos, 150.0);
    EXPECT_EQ(c.w_rot, 0.1);
    EXPECT_FALSE(c.joint_flexibility.enabled);
    // K is optional: having no value is a state of its own, different from a K of zero.
    EXPECT_FALSE(c.joint_flexibility.K.has_value());
    EXPECT_EQ(c.joint_flexibility.eps, 1e-4);
    EXPECT_TRUE(c.joint_flexibility.alpha.empty());
    EXPECT_EQ(c.delta_pos, 0.0);
    EXPECT_FALSE(c.soft_limits.enabled);
    EXPECT_EQ(c.soft_limits.w_neg, 0.0);
    // The angle passes through a degree conversion, so a few units of rounding in the last place
    // are allowed.
    EXPECT_DOUBLE_EQ(c.soft_limits.tau_rad, 3.0 * kDeg);
    EXPECT_FALSE(c.pinch.enabled);
    EXPECT_TRUE(c.pinch.fingers.empty());
    EXPECT_EQ(c.pinch.w_pinch, 0.0);
    EXPECT_FALSE(c.fist_pose.enabled);
    // The embedded document sets 30 here and for enter_zero_deg, so the built-in 28 tells the two
    // sources apart.
    EXPECT_EQ(c.orientation_pinch.reacquire_deg, 28.0);
    EXPECT_EQ(c.orientation_pinch.enter_zero_deg, 28.0);
    EXPECT_EQ(c.orientation_pinch.fall_s, 0.14);
    EXPECT_EQ(c.orientation_pinch.solve_iters, 3);
    EXPECT_EQ(c.orientation_pinch.damp, 1e-6);
    const tv_ik::DisturbConfig& d = c.disturb;
    // The three gates must keep the order immediate < accumulated < exit, which 0.6, 0.75 and 0.8
    // do. A document that overrides one of them is checked against the defaults of the others.
    EXPECT_EQ(d.immediate_enter_below, 0.6);
    EXPECT_EQ(d.accumulated_enter_below, 0.75);
    EXPECT_EQ(d.exit_above, 0.8);
    EXPECT_EQ(d.enter_abort_ms, 200);
    EXPECT_EQ(d.leave_ms, 350);
    EXPECT_EQ(d.fist_ms, 200);
    EXPECT_EQ(d.entry_hold_w0, 10.0);
    // The disturb weights do not simply copy the main ones: w_pos is 1 here and 150 in the main
    // set.
    EXPECT_EQ(d.w_pos, 1.0);
    EXPECT_EQ(d.w_rot, 0.1);
    EXPECT_EQ(d.w_reg, 0.01);
    EXPECT_EQ(d.w_reg_smooth, 0.2);
    EXPECT_FALSE(d.pinch_enabled);
    EXPECT_FALSE(d.soft_limits_enabled);
    EXPECT_FALSE(d.fist_pose.enabled);
    // Curl is on without any table, unlike the pinch, soft limit and fist settings above, which
    // are off.
    EXPECT_TRUE(d.curl.enabled);
    EXPECT_EQ(d.curl.pip_over_mcp, 1.2);
    EXPECT_EQ(d.curl.w, 4.0);
    EXPECT_EQ(d.curl.step_rad, 0.08);
}

TEST(IkConfig, EmbeddedDocumentCarriesTheShippedValues)
{
    const IkConfig c = load_ik_config_string(std::string(tv_ik::embedded::ik_config_toml()));
    EXPECT_EQ(c.max_iters_default, 4);
    EXPECT_EQ(c.max_iters_small_err, 2);
    EXPECT_EQ(c.max_iters_mid_err, 3);
    EXPECT_EQ(c.function_tolerance, 1e-3);
    EXPECT_EQ(c.w_reg_smooth, 0.1);
    EXPECT_EQ(c.w_pos, 220.0);
    EXPECT_EQ(c.w_rot, 0.08);
    EXPECT_TRUE(c.joint_flexibility.enabled);
    // 26 is six thumb joints plus five for each of the other four fingers.
    EXPECT_EQ(c.joint_flexibility.alpha.size(), 26u);
    // The stored alpha is a joint's share of its finger's total, so it comes from a division and
    // is compared with a tolerance.
    EXPECT_NEAR(c.joint_flexibility.alpha.at("thumb_roll_joint"), 0.02, 1e-12);
    EXPECT_NEAR(c.joint_flexibility.alpha.at("little_distal_joint"), 0.15, 1e-12);
    EXPECT_TRUE(c.soft_limits.enabled);
    EXPECT_DOUBLE_EQ(c.soft_limits.tau_rad, 5.0 * kDeg);
    EXPECT_TRUE(c.fist_pose.enabled);
    EXPECT_DOUBLE_EQ(c.fist_pose.flex_full_rad, 80.0 * kDeg);
    EXPECT_FALSE(c.pinch.enabled);
    EXPECT_EQ(c.pinch.fingers, (std::vector<std::string>{"index", "middle", "ring", "little"}));
    EXPECT_EQ(c.pinch.w_pinch, 135.0);
    EXPECT_EQ(c.orientation_pinch.reacquire_deg, 30.0);
    EXPECT_EQ(c.orientation_pinch.enter_zero_deg, 30.0);
    EXPECT_EQ(c.orientation_pinch.enter_full_deg, 10.0);
    const tv_ik::DisturbConfig& d = c.disturb;
    EXPECT_EQ(d.enter_abort_ms, 500);
    EXPECT_EQ(d.leave_ms, 1000);
    EXPECT_EQ(d.fist_ms, 40);
    // Differs from the built-in 10.0, so this fails if the key is not read from the document.
    EXPECT_EQ(d.entry_hold_w0, 10.01);
    EXPECT_EQ(d.w_pos, 5.0);
    EXPECT_EQ(d.w_rot, 0.12);
    EXPECT_TRUE(d.fist_pose.enabled);
    // The disturb table sets its own start angle but keeps the full angle of [anatomy.fist_pose],
    // so the two are merged key by key rather than table by table.
    EXPECT_DOUBLE_EQ(d.fist_pose.flex_start_rad, 30.0 * kDeg);
    EXPECT_DOUBLE_EQ(d.fist_pose.flex_full_rad, 80.0 * kDeg); // inherited
    EXPECT_EQ(d.fist_pose.w_roll, 0.02);                      // inherited
    EXPECT_EQ(d.fist_pose.w_abd, 2.5);
    EXPECT_EQ(d.curl.w, 2.0);

    // With pinch disabled, the runtime configuration uses different numbers from the document:
    // w_pinch is 50 instead of 135 and d_far_m is 0.07 instead of 0.06. The enabled flag and the
    // finger list are carried over unchanged.
    const tv_ik::PinchConfig runtime = tv_ik::pinch_runtime_config(c.pinch);
    EXPECT_EQ(runtime.d_far_m, 0.07);
    EXPECT_EQ(runtime.w_pinch, 50.0);
    EXPECT_EQ(runtime.d_near_m, 0.01);
    EXPECT_EQ(runtime.d_contact_m, 0.0);
    EXPECT_EQ(runtime.d_wta_margin_m, 0.0);
    EXPECT_EQ(runtime.c_thumb_min, 0.7);
    EXPECT_EQ(runtime.alpha_thumb, 0.1);
    EXPECT_EQ(runtime.alpha_max, 0.1);
    EXPECT_EQ(runtime.d_refine_m, 0.004);
    EXPECT_EQ(runtime.refine_gain, 4.0);
    EXPECT_FALSE(runtime.enabled);
    EXPECT_EQ(runtime.fingers, c.pinch.fingers);
    // Only the flag differs in this copy, so the return of the document's 0.06 and 135 is due to
    // it alone.
    tv_ik::PinchConfig enabled = c.pinch;
    enabled.enabled = true;
    EXPECT_EQ(tv_ik::pinch_runtime_config(enabled).d_far_m, 0.06);
    EXPECT_EQ(tv_ik::pinch_runtime_config(enabled).w_pinch, 135.0);
}

TEST(IkConfig, ReadingRules)
{
    // Fractions are cut towards zero: 3.9 gives 3 and -2.7 gives -2, where rounding down would
    // give -3. A negative count is accepted at this stage.
    IkConfig c = load_ik_config_string("[solver]\nmax_iters_default = 3.9\nmax_iters_mid_err = -2.7\n"
                                       "max_iters_small_err = 1e12\n");
    EXPECT_EQ(c.max_iters_default, 3);
    EXPECT_EQ(c.max_iters_mid_err, -2);
    EXPECT_EQ(c.max_iters_small_err, 2147483647); // saturates instead of overflowing

    // The number 1 counts as true for enabled. With the flag on, each finger table must name all
    // of its joints, which is why the document spells them all out.
    c = load_ik_config_string("[weights.joint_flexibility]\nenabled = 1\n"
                              "thumb = {thumb_abduction_joint = 1, thumb_proximal_joint = 1, thumb_roll_joint = 1, "
                              "thumb_middle_joint = 1, thumb_middle_roll_joint = 1, thumb_distal_joint = 1}\n"
                              "index = {index_abduction_joint = 2, index_roll_joint = 2, index_proximal_joint = 2, "
                              "index_middle_joint = 2, index_distal_joint = 2}\n"
                              "middle = {middle_abduction_joint = 1, middle_roll_joint = 1, middle_proximal_joint = 1, "
                              "middle_middle_joint = 1, middle_distal_joint = 1}\n"
                              "ring = {ring_abduction_joint = 1, ring_roll_joint = 1, ring_proximal_joint = 1, "
                              "ring_middle_joint = 1, ring_distal_joint = 1}\n"
                              "little = {little_abduction_joint = 1, little_roll_joint = 1, little_proximal_joint = 1, "
                              "little_middle_joint = 1, little_distal_joint = 7}\nK = 0.5\n");
    EXPECT_TRUE(c.joint_flexibility.enabled);
    EXPECT_EQ(c.joint_flexibility.K, 0.5);
    // Each weight is divided by the sum over its own finger. Six thumb joints of 1 give 1/6 each,
    // five index joints of 2 give 2/10, and the last little-finger joint gives 7/(4 + 7).
    EXPECT_DOUBLE_EQ(c.joint_flexibility.alpha.at("thumb_middle_roll_joint"), 1.0 / 6.0);
    EXPECT_DOUBLE_EQ(c.joint_flexibility.alpha.at("index_roll_joint"), 0.2);
    EXPECT_DOUBLE_EQ(c.joint_flexibility.alpha.at("little_distal_joint"), 7.0 / 11.0);

    // A string is not taken as true, so the feature stays off. The absent finger tables then raise
    // no error, though they would with the flag on.
    EXPECT_FALSE(load_ik_config_string("[weights.joint_flexibility]\nenabled = \"yes\"\n").joint_flexibility.enabled);
    // Two zero weights switch the feature off even though the document says enabled = true.
    EXPECT_FALSE(load_ik_config_string("[anatomy.soft_limits]\nenabled = true\nw_neg = 0\nw_neg_abd = 0\n").soft_limits.enabled);

    // An empty list means all four fingers, not none.
    c = load_ik_config_string("[contact.pinch]\nenabled = true\nfingers = []\n" + kPinchNumbers);
    EXPECT_EQ(c.pinch.fingers, (std::vector<std::string>{"index", "middle", "ring", "little"}));
    EXPECT_TRUE(c.disturb.pinch_enabled); // inherited without a [disturb] table
    // A single string is accepted as a list of one.
    c = load_ik_config_string("[contact.pinch]\nfingers = \"ring\"\n" + kPinchNumbers);
    EXPECT_EQ(c.pinch.fingers, (std::vector<std::string>{"ring"}));
    // The number in the list is skipped without an error, and the repeated name is kept, so users
    // of the list can meet duplicates.
    c = load_ik_config_string("[contact.pinch]\nfingers = [\"index\", 3, \"index\"]\n" + kPinchNumbers);
    EXPECT_EQ(c.pinch.fingers, (std::vector<std::string>{"index", "index"}));

    // A string where [disturb.fist_pose] enabled is expected keeps the inherited value.
    c = load_ik_config_string("[anatomy.fist_pose]\nenabled = true\nflex_start_deg = 60\nflex_full_deg = 80\n"
                              "w_abd = 1\nw_roll = 0.02\nw_flex = 0\n[disturb]\n[disturb.fist_pose]\nenabled = \"no\"\n"
                              "[disturb.curl]\nenabled = \"no\"\n");
    EXPECT_TRUE(c.disturb.fist_pose.enabled);
    // There is nothing to inherit for curl, so the string leaves the built-in true in place.
    EXPECT_TRUE(c.disturb.curl.enabled);
}

// One rejected document. The name becomes part of the test name, so it must be unique in the table
// and made of letters, digits or underscores.
struct ErrorCase {
    const char* name;
    std::string toml;
    std::string error;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ErrorCase. Failure output then shows the short name instead of the whole document.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class IkConfigErrors : public testing::TestWithParam<ErrorCase> {};

// The complete message is compared, so any change of wording in the loader has to be repeated in
// the table.
TEST_P(IkConfigErrors, ThrowsTheDocumentedText)
{
    EXPECT_EQ(load_error(GetParam().toml), GetParam().error);
}

// The thumb table is opened last, so the lines passed in, and anything added after them, are read
// as thumb joints.
std::string flexibility_with(const std::string& thumb)
{
    return "[weights.joint_flexibility]\nenabled = true\n[weights.joint_flexibility.thumb]\n" + thumb;
}

// Five of the six thumb joints. thumb_distal_joint is left out so that a case can omit it, spoil
// it or complete the table with it.
const std::string kThumbFlex = "thumb_abduction_joint = 1\nthumb_proximal_joint = 1\nthumb_roll_joint = 1\n"
                               "thumb_middle_joint = 1\nthumb_middle_roll_joint = 1\n";

// Valid as it stands, with 60 below 80 and no negative weight, so an error in a document built on
// it comes from the disturb part that follows. A [disturb.fist_pose] start of 90, for example,
// clashes with the inherited full angle of 80.
const std::string kFistPose = "[anatomy.fist_pose]\nenabled = true\nflex_start_deg = 60\nflex_full_deg = 80\n"
                              "w_abd = 1\nw_roll = 0.02\nw_flex = 0\n";

// Replaces one value in the valid pinch numbers. The table is written with enabled = false, so
// these cases also show that the numbers are checked while pinch is off. Setting d_near_m to
// 0.05995 leaves 0.00005 below d_far_m, which passes the ordering rule but misses the minimum
// range of 1e-4.
std::string pinch_with(const std::string& key, const std::string& value)
{
    std::string numbers = kPinchNumbers;
    // The key must be one of those in kPinchNumbers. Otherwise at is npos and replace throws
    // std::out_of_range instead of testing an unchanged table.
    const std::size_t at = numbers.find(key + " = ");
    const std::size_t end = numbers.find('\n', at);
    numbers.replace(at, end - at, key + " = " + value);
    return "[contact.pinch]\nenabled = false\n" + numbers;
}

// Some cases depend on which check runs first or on a default. FlexibilityK also lacks the thumb
// table, so K must be read before the fingers, and a complete thumb without an index table shows
// that the thumb is handled first. DisturbGates sets only the immediate gate: 0.8 is not below the
// built-in accumulated gate of 0.75. OrientationEnterOrder makes enter_full_deg equal to
// enter_zero_deg, both 30, so equality is refused. DisturbFistWeights has enabled = false and is
// still checked.
INSTANTIATE_TEST_SUITE_P(
    Table, IkConfigErrors,
    testing::Values(
        ErrorCase{"StringWhereNumber", "[weights]\nw_pos = \"220\"\n", "ik_config: expected number at w_pos"},
        ErrorCase{"FlexibilityThumbMissing", "[weights.joint_flexibility]\nenabled = true\n",
                  "ik_config: joint_flexibility.thumb missing"},
        ErrorCase{"FlexibilityKeyMissing", flexibility_with(kThumbFlex),
                  "ik_config: joint_flexibility.thumb missing thumb_distal_joint"},
        ErrorCase{"FlexibilityNotNumber", flexibility_with(kThumbFlex + "thumb_distal_joint = \"a\"\n"),
                  "ik_config: expected number at joint_flexibility.thumb.thumb_distal_joint"},
        ErrorCase{"FlexibilityNotPositive", flexibility_with(kThumbFlex + "thumb_distal_joint = 0\n"),
                  "ik_config: joint_flexibility.thumb.thumb_distal_joint must be > 0"},
        ErrorCase{"FlexibilityIndexMissing", flexibility_with(kThumbFlex + "thumb_distal_joint = 1\n"),
                  "ik_config: joint_flexibility.index missing"},
        ErrorCase{"FlexibilityK", "[weights.joint_flexibility]\nenabled = true\nK = \"x\"\n",
                  "ik_config: expected number at joint_flexibility.K"},
        ErrorCase{"SoftLimitsMissingAbd", "[anatomy.soft_limits]\nw_neg = 0.02\n",
                  "ik_config: anatomy.soft_limits missing w_neg_abd"},
        ErrorCase{"SoftLimitsNegative", "[anatomy.soft_limits]\nw_neg = 0.02\nw_neg_abd = -1\n",
                  "ik_config: anatomy.soft_limits w_neg/w_neg_abd must be >= 0"},
        ErrorCase{"SoftLimitsTau", "[anatomy.soft_limits]\nw_neg = 0.02\nw_neg_abd = 0\ntau_deg = 0\n",
                  "ik_config: anatomy.soft_limits.tau_deg must be > 0"},
        ErrorCase{"FistMissing", "[anatomy.fist_pose]\nenabled = true\n",
                  "ik_config: anatomy.fist_pose missing flex_start_deg"},
        ErrorCase{"FistOrder",
                  "[anatomy.fist_pose]\nenabled = true\nflex_start_deg = 80\nflex_full_deg = 80\nw_abd = 1\n"
                  "w_roll = 0\nw_flex = 0\n",
                  "ik_config: anatomy.fist_pose flex_full_deg must be > flex_start_deg"},
        ErrorCase{"FistWeights",
                  "[anatomy.fist_pose]\nenabled = true\nflex_start_deg = 60\nflex_full_deg = 80\nw_abd = -1\n"
                  "w_roll = 0\nw_flex = 0\n",
                  "ik_config: anatomy.fist_pose weights must be >= 0"},
        ErrorCase{"PinchMissingWeight", "[contact.pinch]\nd_far_m = 0.06\nd_near_m = 0.01\nd_contact_m = 0\n",
                  "ik_config: contact.pinch missing w_pinch"},
        ErrorCase{"PinchThumb", "[contact.pinch]\nfingers = [\"index\", \"thumb\"]\n" + kPinchNumbers,
                  "ik_config: contact.pinch.fingers must not include thumb"},
        ErrorCase{"PinchUnknown", "[contact.pinch]\nfingers = [\"pinky\"]\n" + kPinchNumbers,
                  "ik_config: contact.pinch.fingers unknown: pinky"},
        ErrorCase{"PinchNotNumber", pinch_with("alpha_max", "\"x\""),
                  "ik_config: expected number at contact.pinch.alpha_max"},
        ErrorCase{"PinchFar", pinch_with("d_far_m", "0"), "ik_config: contact.pinch d_far_m must be > 0"},
        ErrorCase{"PinchNearDisabled", pinch_with("d_near_m", "0.06"),
                  "ik_config: contact.pinch d_near_m must be >= 0 and < d_far_m"},
        ErrorCase{"PinchRange", pinch_with("d_near_m", "0.05995"),
                  "ik_config: contact.pinch d_far_m - d_near_m must be >= 1e-4"},
        ErrorCase{"PinchContact", pinch_with("d_contact_m", "-0.001"),
                  "ik_config: contact.pinch d_contact_m must be >= 0"},
        ErrorCase{"PinchWeight", pinch_with("w_pinch", "-1"), "ik_config: contact.pinch w_pinch must be >= 0"},
        ErrorCase{"PinchThumbMin", pinch_with("c_thumb_min", "1.1"),
                  "ik_config: contact.pinch c_thumb_min must be in [0, 1]"},
        ErrorCase{"PinchAlphaThumb", pinch_with("alpha_thumb", "0"),
                  "ik_config: contact.pinch alpha_thumb must be in (0, 1]"},
        ErrorCase{"PinchAlphaMax", pinch_with("alpha_max", "1.5"),
                  "ik_config: contact.pinch alpha_max must be in (0, 1]"},
        ErrorCase{"PinchGain", pinch_with("refine_gain", "-1"), "ik_config: contact.pinch refine_gain must be >= 0"},
        ErrorCase{"PinchRefine", pinch_with("d_refine_m", "0"),
                  "ik_config: contact.pinch d_refine_m must be > d_contact_m when refine_gain > 0"},
        ErrorCase{"CapsuleSlide", pinch_with("w_pinch", "1") + "[contact.pinch.capsule_slide]\nenabled = true\n",
                  "ik_config: contact.pinch.capsule_slide.enabled=true is not supported by this library; set it to "
                  "false"},
        ErrorCase{"OrientationMissing", orientation_pinch("damp", ""),
                  "ik_config: contact.orientation_pinch missing damp"},
        ErrorCase{"OrientationItersFraction", orientation_pinch("solve_iters", "2.5"),
                  "ik_config: contact.orientation_pinch solve_iters must be an integer in [1, 5]"},
        ErrorCase{"OrientationItersHigh", orientation_pinch("solve_iters", "6"),
                  "ik_config: contact.orientation_pinch solve_iters must be an integer in [1, 5]"},
        ErrorCase{"OrientationGapReset", orientation_pinch("gap_reset_s", "0.3"),
                  "ik_config: contact.orientation_pinch has a number outside its allowed range"},
        ErrorCase{"OrientationEnterOrder", orientation_pinch("enter_full_deg", "30"),
                  "ik_config: contact.orientation_pinch has a number outside its allowed range"},
        ErrorCase{"OrientationNaN", orientation_pinch("release_omega", "nan"),
                  "ik_config: contact.orientation_pinch has a number outside its allowed range"},
        ErrorCase{"DisturbGates", "[disturb]\nimmediate_enter_below = 0.8\n",
                  "ik_config: disturb enter gates must satisfy 0 <= immediate < accumulated < exit <= 1, frames > 0"},
        ErrorCase{"DisturbFrames", "[disturb]\naccumulated_enter_frames = 0.5\n",
                  "ik_config: disturb enter gates must satisfy 0 <= immediate < accumulated < exit <= 1, frames > 0"},
        ErrorCase{"DisturbTimes", "[disturb]\nleave_ms = 0\n", "ik_config: disturb times must be > 0 and weights >= 0"},
        ErrorCase{"DisturbWeights", "[disturb]\nw_reg = -0.1\n", "ik_config: disturb times must be > 0 and weights >= 0"},
        ErrorCase{"DisturbFistOrder", kFistPose + "[disturb]\n[disturb.fist_pose]\nflex_start_deg = 90\n",
                  "ik_config: disturb.fist_pose flex_full_deg must be > flex_start_deg"},
        ErrorCase{"DisturbFistWeights", kFistPose + "[disturb]\n[disturb.fist_pose]\nenabled = false\nw_flex = -1\n",
                  "ik_config: disturb.fist_pose weights must be >= 0"},
        ErrorCase{"DisturbCurl", "[disturb]\n[disturb.curl]\nstep_rad = -0.1\n",
                  "ik_config: disturb.curl ratios, weight, and steps must be >= 0"}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

TEST(IkConfig, SyntaxErrorNamesTheParser)
{
    // Only the beginning is compared, because the text after the prefix comes from the TOML parser
    // and is not fixed by this library.
    EXPECT_EQ(load_error("[solver\n").rfind("ik_config TOML parse error: ", 0), 0u);
}

} // namespace
