/*
 * Builds an IkConfig from TOML text, with one reader function per table that overwrites the struct
 * defaults with what the document supplies. load_ik_config_string parses the text and then runs
 * the readers in an order that matters: read_disturb comes last because it takes already loaded
 * weights, fist pose and switches as its own starting values. TableReader holds the rules for
 * missing keys and wrong types, and a refused value throws, so the caller gets either a finished
 * config or an exception. pinch_runtime_config works later, on a loaded config, and swaps in fixed
 * numbers while pinch is off.
 */
#include "ik_config.h"

#include "kinematics/toml_guard.h"
#include "rotation_conversions.h"

#include <toml++/toml.h>

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace tv_ik {
namespace {

// Smallest allowed d_far_m - d_near_m, in metres. The message in read_pinch spells out 1e-4, so
// change both together.
constexpr double kMinPinchRangeM = 1e-4;
// Keeps the division that normalises the alphas away from vanishing sums: five values of 1e-13 are
// each > 0, yet their sum of 5e-13 is refused.
constexpr double kMinAlphaSum = 1e-12;
// Both bounds are inclusive and repeated as text in the solve_iters message of
// read_orientation_pinch.
constexpr int kMinOrientationSolveIters = 1;
constexpr int kMaxOrientationSolveIters = 5;
// Upper limits in seconds for the [contact.orientation_pinch] times, inclusive: a gap_reset_s of
// 0.2 passes and 0.21 is refused.
constexpr double kMaxGapResetS = 0.2;
constexpr double kMaxDwellS = 0.5;
// Applies when w_neg is given without tau_deg; it equals the 3 degrees behind the default of
// SoftLimitsConfig::tau_rad.
constexpr double kDefaultTauDeg = 3.0;

// What the pinch controller and cost run with while pinch is switched off.
constexpr double kOffPinchDFarM = 0.07;
constexpr double kOffPinchDNearM = 0.01;
constexpr double kOffPinchWPinch = 50.0;
constexpr double kOffPinchCThumbMin = 0.7;
constexpr double kOffPinchAlphaThumb = 0.1;
constexpr double kOffPinchAlphaMax = 0.1;
constexpr double kOffPinchDRefineM = 0.004;
constexpr double kOffPinchRefineGain = 4.0;

// Being noreturn, it lets callers use a value right after its check without a further return.
[[noreturn]] void fail(const std::string& text) { throw std::runtime_error("ik_config: " + text); }

// Accepts integers as well as floats, so that 150 and 150.0 in the document read alike. Booleans
// and strings give nullopt, and the caller chooses the error text.
std::optional<double> number_of(const toml::node& node)
{
    if (const auto* f = node.as_floating_point()) {
        return f->get();
    }
    if (const auto* i = node.as_integer()) {
        return static_cast<double>(i->get());
    }
    return std::nullopt;
}

// Truncated toward zero; values beyond int32 saturate and NaN counts as 0, so no cast is undefined.
std::int32_t to_int32(double value)
{
    // fmax and fmin drop a NaN operand, so without this test NaN would come out as the lowest
    // int32 instead of 0.
    if (std::isnan(value)) {
        return 0;
    }
    // Both int32 limits are exact as doubles, so the clamp adds no rounding of its own.
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    // The clamp has to come before the cast, since casting an out-of-range double is undefined:
    // 2.9 gives 2, -2.9 gives -2 and 1e12 gives 2147483647.
    return static_cast<std::int32_t>(std::trunc(std::fmin(std::fmax(value, lo), hi)));
}

// Reads the keys of one table with the document's rules for missing keys and wrong types.
class TableReader {
public:
    // Keeps a reference to the table, which must outlive the reader; path is used for error
    // messages only.
    TableReader(const toml::table& table, std::string path) : table_(table), path_(std::move(path)) {}

    // Null both for a missing name and for a value that is not a table, so callers cannot tell the
    // two apart.
    const toml::table* sub(const char* name) const { return table_.get_as<toml::table>(name); }
    // True for a value of any type. Following it with required therefore turns a wrong type into
    // an error instead of ignoring it.
    bool has(const char* key) const { return table_.get(key) != nullptr; }

    // Missing keeps `value`; a non-number names the bare key.
    void optional(const char* key, double& value) const
    {
        if (const toml::node* node = table_.get(key)) {
            const auto number = number_of(*node);
            if (!number) {
                fail(std::string("expected number at ") + key);
            }
            value = *number;
        }
    }
    // Goes through double so that 3.0 is accepted for an integer setting and 2.9 becomes 2. A
    // missing key leaves the value unchanged, because every int32 survives the round trip through
    // double.
    void optional(const char* key, std::int32_t& value) const
    {
        double number = value;
        optional(key, number);
        value = to_int32(number);
    }

    // Like optional, but a non-number names the table path too.
    void optional_at_path(const char* key, double& value) const
    {
        // The presence test comes first because required throws on a missing key.
        if (table_.get(key) != nullptr) {
            value = required(key);
        }
    }

    // Throws for a missing key and for a non-number, with the table path in both messages, for
    // example "contact.pinch missing d_far_m". It does no range check, so TOML's nan and inf come
    // through and are left to the caller's comparisons.
    double required(const char* key) const
    {
        const toml::node* node = table_.get(key);
        if (node == nullptr) {
            fail(path_ + " missing " + key);
        }
        const auto number = number_of(*node);
        if (!number) {
            fail("expected number at " + path_ + "." + key);
        }
        return *number;
    }

    // A boolean, or an integer (true when non-zero); another type is false, or leaves `value`
    // alone when keepOnOtherType is set. A missing key keeps `value`.
    void flag(const char* key, bool& value, bool keepOnOtherType = false) const
    {
        const toml::node* node = table_.get(key);
        if (node == nullptr) {
            return;
        }
        if (const auto* b = node->as_boolean()) {
            value = b->get();
        } else if (const auto* i = node->as_integer()) {
            value = i->get() != 0;
        } else if (!keepOnOtherType) {
            // With the default setting, enabled = "yes" switches the feature off rather than
            // raising an error.
            value = false;
        }
    }

private:
    const toml::table& table_;
    std::string path_;
};

// The same lookup as TableReader::sub, for callers that have no reader for the parent table.
const toml::table* table_in(const toml::table& parent, const char* name) { return parent.get_as<toml::table>(name); }

// Both tables and each of their keys are optional; whatever is absent keeps the default from
// IkConfig.
void read_solver(const toml::table& root, IkConfig& cfg)
{
    if (const toml::table* t = table_in(root, "solver")) {
        const TableReader r(*t, "solver");
        r.optional("max_iters_default", cfg.max_iters_default);
        r.optional("max_iters_small_err", cfg.max_iters_small_err);
        r.optional("max_iters_mid_err", cfg.max_iters_mid_err);
        r.optional("function_tolerance", cfg.function_tolerance);
    }
    if (const toml::table* t = table_in(root, "schedule")) {
        const TableReader r(*t, "schedule");
        r.optional("err_mm_small", cfg.err_mm_small);
        r.optional("err_mm_mid", cfg.err_mm_mid);
    }
}

// The array is sized for the thumb's six joints. Fingers with five leave the last pointer null, so
// loops must stop at count and not at the array size.
struct FlexFinger {
    const char* finger;
    std::array<const char*, 6> joints;
    int count;
};

// The finger names are the sub-table names under joint_flexibility. The joint names serve twice,
// as TOML keys there and as keys of the alpha map.
constexpr std::array<FlexFinger, 5> kFlexFingers{{
    {"thumb",
     {"thumb_abduction_joint", "thumb_proximal_joint", "thumb_roll_joint", "thumb_middle_joint",
      "thumb_middle_roll_joint", "thumb_distal_joint"},
     6},
    {"index", {"index_abduction_joint", "index_roll_joint", "index_proximal_joint", "index_middle_joint", "index_distal_joint"}, 5},
    {"middle", {"middle_abduction_joint", "middle_roll_joint", "middle_proximal_joint", "middle_middle_joint", "middle_distal_joint"}, 5},
    {"ring", {"ring_abduction_joint", "ring_roll_joint", "ring_proximal_joint", "ring_middle_joint", "ring_distal_joint"}, 5},
    {"little", {"little_abduction_joint", "little_roll_joint", "little_proximal_joint", "little_middle_joint", "little_distal_joint"}, 5},
}};

// All or nothing: while the switch is off or missing, no other key is looked at, so a malformed
// finger table goes unnoticed. Once it is on, all five finger tables and every listed joint are
// required.
void read_joint_flexibility(const toml::table& weights, JointFlexibilityConfig& flex)
{
    const toml::table* t = table_in(weights, "joint_flexibility");
    if (t == nullptr) {
        return;
    }
    const TableReader r(*t, "joint_flexibility");
    bool enabled = false;
    r.flag("enabled", enabled);
    if (!enabled) {
        return;
    }
    flex.enabled = true;
    r.optional("eps", flex.eps);
    // K stays an empty optional when the key is absent, which keeps "not given" distinct from any
    // number.
    if (r.has("K")) {
        flex.K = r.required("K");
    }
    for (const FlexFinger& finger : kFlexFingers) {
        const toml::table* ft = r.sub(finger.finger);
        const std::string path = std::string("joint_flexibility.") + finger.finger;
        if (ft == nullptr) {
            fail(path + " missing");
        }
        const TableReader fr(*ft, path);
        std::array<double, 6> values{};
        double sum = 0.0;
        for (int j = 0; j < finger.count; ++j) {
            values[j] = fr.required(finger.joints[j]);
            // Written as a negated comparison so that NaN is refused too; values[j] <= 0.0 would
            // be false for NaN and let it pass. The other range checks in this file use the same
            // form for the same reason.
            if (!(values[j] > 0.0)) {
                fail(path + "." + finger.joints[j] + " must be > 0");
            }
            sum += values[j];
        }
        if (!(sum >= kMinAlphaSum)) {
            fail(path + ": sum(alpha) must be > 0");
        }
        // Needs a second loop because the sum is known only after the last joint. Index values 1,
        // 1, 2, 4, 2 add up to 10 and are stored as 0.1, 0.1, 0.2, 0.4, 0.2, so only the ratios
        // within a finger matter.
        for (int j = 0; j < finger.count; ++j) {
            flex.alpha[finger.joints[j]] = values[j] / sum;
        }
    }
}

// joint_flexibility is nested in [weights], so it is read only when that table exists.
void read_weights(const toml::table& root, IkConfig& cfg)
{
    if (const toml::table* t = table_in(root, "weights")) {
        const TableReader r(*t, "weights");
        r.optional("w_reg", cfg.w_reg);
        r.optional("w_reg_smooth", cfg.w_reg_smooth);
        r.optional("w_pos", cfg.w_pos);
        r.optional("w_rot", cfg.w_rot);
        read_joint_flexibility(*t, cfg.joint_flexibility);
    }
    if (const toml::table* t = table_in(root, "robust")) {
        const TableReader r(*t, "robust");
        r.optional("delta_pos", cfg.delta_pos);
        r.optional("delta_rot", cfg.delta_rot);
    }
}

void read_soft_limits(const toml::table& anatomy, SoftLimitsConfig& soft)
{
    const toml::table* t = table_in(anatomy, "soft_limits");
    if (t == nullptr) {
        return;
    }
    const TableReader r(*t, "anatomy.soft_limits");
    r.flag("enabled", soft.enabled);
    // w_neg decides whether the rest is read. Without it the flag just read still counts, while
    // w_neg_abd and tau_deg are ignored; with it, w_neg_abd becomes mandatory.
    if (!r.has("w_neg")) {
        return;
    }
    soft.w_neg = r.required("w_neg");
    soft.w_neg_abd = r.required("w_neg_abd");
    if (!(soft.w_neg >= 0.0) || !(soft.w_neg_abd >= 0.0)) {
        fail("anatomy.soft_limits w_neg/w_neg_abd must be >= 0");
    }
    // Two zero weights switch the limits off even if the document says enabled = true, and tau_deg
    // is then neither read nor checked.
    if (soft.w_neg == 0.0 && soft.w_neg_abd == 0.0) {
        soft.enabled = false;
        return;
    }
    double tauDeg = kDefaultTauDeg;
    r.optional("tau_deg", tauDeg);
    if (!(tauDeg > 0.0)) {
        fail("anatomy.soft_limits.tau_deg must be > 0");
    }
    soft.tau_rad = tauDeg * kDegToRad;
}

// Shared by the anatomy and disturb tables. The strict comparison leaves a flexion range of
// non-zero width; it is made in radians although the message names the degree keys the document
// uses.
void check_fist_pose(const FistPoseConfig& fist, const std::string& path)
{
    if (!(fist.flex_full_rad > fist.flex_start_rad)) {
        fail(path + " flex_full_deg must be > flex_start_deg");
    }
    if (!(fist.w_abd >= 0.0) || !(fist.w_roll >= 0.0) || !(fist.w_flex >= 0.0)) {
        fail(path + " weights must be >= 0");
    }
}

void read_fist_pose(const toml::table& anatomy, FistPoseConfig& fist)
{
    const toml::table* t = table_in(anatomy, "fist_pose");
    if (t == nullptr) {
        return;
    }
    const std::string path = "anatomy.fist_pose";
    const TableReader r(*t, path);
    bool enabled = false;
    r.flag("enabled", enabled);
    if (!enabled) {
        // An off switch resets the whole struct, so angles and weights are 0 and the other keys
        // may be missing or malformed. read_disturb inherits these zeros.
        fist = FistPoseConfig{};
        return;
    }
    // Once enabled, all five numbers are required; there is no partial override of defaults here.
    fist.enabled = true;
    fist.flex_start_rad = r.required("flex_start_deg") * kDegToRad;
    fist.flex_full_rad = r.required("flex_full_deg") * kDegToRad;
    fist.w_abd = r.required("w_abd");
    fist.w_roll = r.required("w_roll");
    fist.w_flex = r.required("w_flex");
    check_fist_pose(fist, path);
}

// Serves both as the default partner list and as the set of allowed names.
constexpr std::array<const char*, 4> kPinchPartners{"index", "middle", "ring", "little"};

// Accepts an array of names or one plain string. Array items that are not strings are skipped, so
// [1, "ring"] gives just ring. The order is kept and repeats are not removed; the order matters
// because the handle looks up the winning partner by its position in this list.
std::vector<std::string> read_pinch_fingers(const toml::table& t)
{
    std::vector<std::string> fingers;
    if (const toml::array* list = t.get_as<toml::array>("fingers")) {
        for (const toml::node& item : *list) {
            if (const auto* s = item.as_string()) {
                fingers.push_back(s->get());
            }
        }
    } else if (const auto* s = t.get_as<std::string>("fingers")) {
        fingers.push_back(s->get());
    }
    if (fingers.empty()) {
        // An empty array, or one without strings, also ends up here. The list is thus empty only
        // when the [contact.pinch] table itself is absent, which the handle takes as having no
        // pinch controller.
        fingers.assign(kPinchPartners.begin(), kPinchPartners.end());
    }
    for (const std::string& name : fingers) {
        // The thumb would fail the lookup below anyway; testing it first gives the clearer
        // message.
        if (name == "thumb") {
            fail("contact.pinch.fingers must not include thumb");
        }
        bool known = false;
        for (const char* partner : kPinchPartners) {
            known = known || name == partner;
        }
        if (!known) {
            fail("contact.pinch.fingers unknown: " + name);
        }
    }
    return fingers;
}

// The numbers are required and checked even with enabled = false, because the handle can switch
// pinch on later and then uses exactly these values.
void read_pinch(const toml::table& contact, PinchConfig& pinch)
{
    const toml::table* t = table_in(contact, "pinch");
    if (t == nullptr) {
        return;
    }
    const TableReader r(*t, "contact.pinch");
    r.flag("enabled", pinch.enabled);
    pinch.fingers = read_pinch_fingers(*t);
    pinch.d_far_m = r.required("d_far_m");
    pinch.d_near_m = r.required("d_near_m");
    pinch.d_contact_m = r.required("d_contact_m");
    pinch.w_pinch = r.required("w_pinch");
    pinch.d_wta_margin_m = r.required("d_wta_margin_m");
    pinch.c_thumb_min = r.required("c_thumb_min");
    pinch.alpha_thumb = r.required("alpha_thumb");
    pinch.alpha_max = r.required("alpha_max");
    pinch.d_refine_m = r.required("d_refine_m");
    pinch.refine_gain = r.required("refine_gain");
    // Only a flag that reads as true is refused; a capsule_slide table with the flag false or
    // missing loads normally.
    if (const toml::table* slide = r.sub("capsule_slide")) {
        bool slideEnabled = false;
        TableReader(*slide, "contact.pinch.capsule_slide").flag("enabled", slideEnabled);
        if (slideEnabled) {
            fail("contact.pinch.capsule_slide.enabled=true is not supported by this library; set it to false");
        }
    }
    if (!(pinch.d_far_m > 0.0)) {
        fail("contact.pinch d_far_m must be > 0");
    }
    if (!(pinch.d_near_m >= 0.0 && pinch.d_near_m < pinch.d_far_m)) {
        fail("contact.pinch d_near_m must be >= 0 and < d_far_m");
    }
    // The check above only orders the two distances. This one also asks for a gap of 0.1 mm:
    // 0.01005 and 0.01 are in order but only 5e-5 apart, so they are refused.
    if (!(pinch.d_far_m - pinch.d_near_m >= kMinPinchRangeM)) {
        fail("contact.pinch d_far_m - d_near_m must be >= 1e-4");
    }
    if (!(pinch.d_contact_m >= 0.0)) {
        fail("contact.pinch d_contact_m must be >= 0");
    }
    if (!(pinch.w_pinch >= 0.0)) {
        fail("contact.pinch w_pinch must be >= 0");
    }
    if (!(pinch.c_thumb_min >= 0.0 && pinch.c_thumb_min <= 1.0)) {
        fail("contact.pinch c_thumb_min must be in [0, 1]");
    }
    if (!(pinch.alpha_thumb > 0.0 && pinch.alpha_thumb <= 1.0)) {
        fail("contact.pinch alpha_thumb must be in (0, 1]");
    }
    if (!(pinch.alpha_max > 0.0 && pinch.alpha_max <= 1.0)) {
        fail("contact.pinch alpha_max must be in (0, 1]");
    }
    if (!(pinch.refine_gain >= 0.0)) {
        fail("contact.pinch refine_gain must be >= 0");
    }
    // d_refine_m is compared only when the gain is above 0; with a gain of 0 its value is not
    // restricted.
    if (pinch.refine_gain > 0.0 && !(pinch.d_refine_m > pinch.d_contact_m)) {
        fail("contact.pinch d_refine_m must be > d_contact_m when refine_gain > 0");
    }
}

// Without the table the struct defaults stand. With it every key below is required, so a document
// cannot override just one of them.
void read_orientation_pinch(const toml::table& contact, OrientationPinchConfig& op)
{
    const toml::table* t = table_in(contact, "orientation_pinch");
    if (t == nullptr) {
        return;
    }
    const TableReader r(*t, "contact.orientation_pinch");
    op.alpha_max = r.required("alpha_max");
    op.d_contact_m = r.required("d_contact_m");
    op.gap_reset_s = r.required("gap_reset_s");
    op.enter_deg = r.required("enter_deg");
    op.reacquire_deg = r.required("reacquire_deg");
    op.track_deg = r.required("track_deg");
    op.margin_deg = r.required("margin_deg");
    op.rival_deg = r.required("rival_deg");
    op.dwell_s = r.required("dwell_s");
    op.enter_full_deg = r.required("enter_full_deg");
    op.enter_zero_deg = r.required("enter_zero_deg");
    op.track_full_deg = r.required("track_full_deg");
    op.rise_s = r.required("rise_s");
    op.fall_s = r.required("fall_s");
    op.anchor_m = r.required("anchor_m");
    op.close_speed_m_s = r.required("close_speed_m_s");
    op.joint_step_rad = r.required("joint_step_rad");
    op.release_omega = r.required("release_omega");
    // Held as a double until checked, so that 2.5 is refused instead of being cut to 2.
    const double iters = r.required("solve_iters");
    op.damp = r.required("damp");
    // NaN and infinities fail the range test, and the trunc comparison rejects fractions, so the
    // cast below is exact: 3 and 3.0 pass, 2.5 and 6 do not.
    if (!(iters >= kMinOrientationSolveIters && iters <= kMaxOrientationSolveIters) || std::trunc(iters) != iters) {
        fail("contact.orientation_pinch solve_iters must be an integer in [1, 5]");
    }
    op.solve_iters = static_cast<std::int32_t>(iters);
    // isfinite is there for infinity, which v > 0.0 alone would accept.
    const auto positive = [](double v) { return std::isfinite(v) && v > 0.0; };
    // One test covers all the numbers, so the error does not say which key failed. Besides single
    // ranges it orders pairs: enter_full_deg below enter_zero_deg (10 < 28 by default) and
    // track_full_deg below track_deg (10 < 40).
    const bool ok = positive(op.gap_reset_s) && op.gap_reset_s <= kMaxGapResetS && positive(op.dwell_s) &&
                    op.dwell_s <= kMaxDwellS && positive(op.rise_s) && positive(op.fall_s) && positive(op.enter_deg) &&
                    positive(op.reacquire_deg) && positive(op.track_deg) && op.margin_deg >= 0.0 &&
                    op.rival_deg >= 0.0 && op.enter_full_deg >= 0.0 && op.enter_full_deg < op.enter_zero_deg &&
                    op.track_full_deg >= 0.0 && op.track_full_deg < op.track_deg && op.alpha_max > 0.0 &&
                    op.alpha_max <= 1.0 && op.d_contact_m >= 0.0 && op.anchor_m >= 0.0 &&
                    positive(op.close_speed_m_s) && positive(op.joint_step_rad) && positive(op.release_omega) &&
                    op.damp >= 0.0;
    if (!ok) {
        fail("contact.orientation_pinch has a number outside its allowed range");
    }
}

void read_disturb(const toml::table& root, IkConfig& cfg)
{
    DisturbConfig& d = cfg.disturb;
    // These values are inherited before the table is looked up, so they apply even without a
    // [disturb] table. w_pos is left out on purpose of the list: it keeps its own default of 1.0
    // and does not follow [weights].
    d.fist_pose = cfg.fist_pose;
    d.w_rot = cfg.w_rot;
    d.w_reg = cfg.w_reg;
    d.w_reg_smooth = cfg.w_reg_smooth;
    d.pinch_enabled = cfg.pinch.enabled;
    d.soft_limits_enabled = cfg.soft_limits.enabled;

    const toml::table* t = table_in(root, "disturb");
    if (t == nullptr) {
        return;
    }
    const TableReader r(*t, "disturb");
    r.optional("immediate_enter_below", d.immediate_enter_below);
    r.optional("accumulated_enter_below", d.accumulated_enter_below);
    r.optional("accumulated_enter_frames", d.accumulated_enter_frames);
    r.optional("exit_above", d.exit_above);
    r.optional("enter_ms", d.enter_ms);
    r.optional("enter_abort_ms", d.enter_abort_ms);
    r.optional("exit_hold_ms", d.exit_hold_ms);
    r.optional("leave_ms", d.leave_ms);
    r.optional("fist_ms", d.fist_ms);
    r.flag("entry_hold_enabled", d.entry_hold_enabled);
    r.optional("entry_hold_ms", d.entry_hold_ms);
    r.optional("entry_hold_w0", d.entry_hold_w0);
    r.optional("entry_hold_w1", d.entry_hold_w1);
    r.optional("w_pos", d.w_pos);
    r.optional("w_rot", d.w_rot);
    r.optional("w_reg", d.w_reg);
    r.optional("w_reg_smooth", d.w_reg_smooth);
    r.flag("pinch_enabled", d.pinch_enabled);
    r.flag("soft_limits_enabled", d.soft_limits_enabled);

    // The strict order keeps the entry and exit thresholds apart; the defaults satisfy it as 0 <=
    // 0.6 < 0.75 < 0.8 <= 1.
    if (!(0.0 <= d.immediate_enter_below && d.immediate_enter_below < d.accumulated_enter_below &&
          d.accumulated_enter_below < d.exit_above && d.exit_above <= 1.0 && d.accumulated_enter_frames > 0)) {
        fail("disturb enter gates must satisfy 0 <= immediate < accumulated < exit <= 1, frames > 0");
    }
    // entry_hold_ms alone among the times may be 0. Times were already cut to whole milliseconds,
    // so 0.5 has become 0 and is refused. Weights inherited from [weights] are checked here as
    // well.
    if (!(d.enter_ms > 0 && d.enter_abort_ms > 0 && d.exit_hold_ms > 0 && d.leave_ms > 0 && d.fist_ms > 0 &&
          d.entry_hold_ms >= 0 && d.entry_hold_w0 >= 0.0 && d.entry_hold_w1 >= 0.0 && d.w_pos >= 0.0 &&
          d.w_rot >= 0.0 && d.w_reg >= 0.0 && d.w_reg_smooth >= 0.0)) {
        fail("disturb times must be > 0 and weights >= 0");
    }

    if (const toml::table* ft = r.sub("fist_pose")) {
        const std::string path = "disturb.fist_pose";
        const TableReader fr(*ft, path);
        FistPoseConfig& fist = d.fist_pose;
        // Here a flag of another type keeps the inherited setting, unlike the flags read above,
        // where it means false.
        fr.flag("enabled", fist.enabled, true);
        double startDeg = fist.flex_start_rad / kDegToRad;
        double fullDeg = fist.flex_full_rad / kDegToRad;
        const bool hasStart = fr.has("flex_start_deg");
        const bool hasFull = fr.has("flex_full_deg");
        fr.optional_at_path("flex_start_deg", startDeg);
        fr.optional_at_path("flex_full_deg", fullDeg);
        // The angle is written back only if the document gave it, so an inherited one keeps its
        // exact bits instead of going through degrees and back.
        if (hasStart) {
            fist.flex_start_rad = startDeg * kDegToRad;
        }
        if (hasFull) {
            fist.flex_full_rad = fullDeg * kDegToRad;
        }
        fr.optional_at_path("w_abd", fist.w_abd);
        fr.optional_at_path("w_roll", fist.w_roll);
        fr.optional_at_path("w_flex", fist.w_flex);
        // Checks the merged result, whether or not the pose is enabled. If the anatomy pose was
        // off, both inherited angles are 0, so this table must then supply a full angle above the
        // start angle.
        check_fist_pose(fist, path);
    }

    if (const toml::table* ct = r.sub("curl")) {
        const TableReader cr(*ct, "disturb.curl");
        DisturbCurlConfig& curl = d.curl;
        // The curl settings inherit nothing from other tables; a missing or non-boolean,
        // non-integer flag leaves curl on, as in the struct default.
        cr.flag("enabled", curl.enabled, true);
        cr.optional("pip_over_mcp", curl.pip_over_mcp);
        cr.optional("dip_over_mcp", curl.dip_over_mcp);
        cr.optional("w", curl.w);
        cr.optional("step_enter_rad", curl.step_enter_rad);
        cr.optional("step_rad", curl.step_rad);
        if (!(curl.pip_over_mcp >= 0.0 && curl.dip_over_mcp >= 0.0 && curl.w >= 0.0 && curl.step_enter_rad >= 0.0 &&
              curl.step_rad >= 0.0)) {
            fail("disturb.curl ratios, weight, and steps must be >= 0");
        }
    }
}

} // namespace

IkConfig load_ik_config_string(const std::string& tomlText)
{
    kin::GuardedToml parsed = kin::parseGuardedToml(tomlText);
    if (!parsed.table) {
        throw std::runtime_error("ik_config TOML parse error: " + parsed.reason);
    }
    // The readers hold references into root, so it has to live until the last one is done. The
    // config copies what it needs and keeps no link to the document.
    const toml::table root = std::move(*parsed.table);
    IkConfig cfg;
    read_solver(root, cfg);
    read_weights(root, cfg);
    if (const toml::table* anatomy = table_in(root, "anatomy")) {
        read_soft_limits(*anatomy, cfg.soft_limits);
        read_fist_pose(*anatomy, cfg.fist_pose);
    }
    if (const toml::table* contact = table_in(root, "contact")) {
        read_pinch(*contact, cfg.pinch);
        read_orientation_pinch(*contact, cfg.orientation_pinch);
    }
    // Must follow the weights, anatomy and contact readers; run earlier, it would inherit struct
    // defaults instead of the document's values.
    read_disturb(root, cfg);
    return cfg;
}

// Returns a new value and leaves the argument alone, so the configured numbers are still there
// when pinch is switched on again.
PinchConfig pinch_runtime_config(const PinchConfig& pinch)
{
    if (pinch.enabled) {
        return pinch;
    }
    PinchConfig runtime;
    runtime.enabled = pinch.enabled;
    // Carrying over the same partner list keeps partner positions identical in both modes.
    runtime.fingers = pinch.fingers;
    runtime.d_far_m = kOffPinchDFarM;
    runtime.d_near_m = kOffPinchDNearM;
    runtime.d_contact_m = 0.0;
    runtime.w_pinch = kOffPinchWPinch;
    runtime.d_wta_margin_m = 0.0;
    runtime.c_thumb_min = kOffPinchCThumbMin;
    runtime.alpha_thumb = kOffPinchAlphaThumb;
    runtime.alpha_max = kOffPinchAlphaMax;
    runtime.d_refine_m = kOffPinchDRefineM;
    runtime.refine_gain = kOffPinchRefineGain;
    return runtime;
}

} // namespace tv_ik
