/*
 * Reads the calibration tuning record from TOML, given as a file path or as text. Both loaders
 * enter read_config, which parses the source, checks that the six tables exist, then walks a list
 * pairing each table and key name with a pointer into a local record. The pointer's type decides
 * how the value is read. The first absent or mistyped key ends the load, and the caller's record
 * is assigned after the last key has been read.
 */
#include "frontend/calib_ik_config.h"

#include "frontend/failure.h"
#include "frontend/toml_source.h"
#include "kinematics/hand_document.h"

#include <cmath>
#include <limits>
#include <variant>
#include <vector>

namespace tv_calib {
namespace {

using calibengine::fail;

constexpr double kMmToM = 0.001;

// One row of the key list. The target points into the record handed to keys_of, so a row is usable
// only while that record lives. A new setting needs both a field and a row: a field without a row
// silently keeps its default.
struct Key {
    const char* table;
    const char* name;
    std::variant<double*, std::int32_t*, bool*> target;
};

// Every key in the record's group order, each table's keys in their documented order.
std::vector<Key> keys_of(CalibIkConfig& c, double* rmseBudgetMm)
{
    auto& i = c.inner_ik;
    auto& o = c.outer;
    auto& s3 = c.stage3;
    auto& s4 = c.stage4;
    auto& s5 = c.stage5;
    auto& st = c.static_window;
    return {
        {"inner_ik", "w_reg", &i.w_reg}, {"inner_ik", "w_reg_smooth", &i.w_reg_smooth},
        {"inner_ik", "w_pos", &i.w_pos}, {"inner_ik", "w_rot", &i.w_rot},
        {"inner_ik", "w_couple", &i.w_couple}, {"inner_ik", "w_abd", &i.w_abd},
        {"inner_ik", "w_roll", &i.w_roll}, {"inner_ik", "max_iters", &i.max_iters},
        {"inner_ik", "warmup_frames", &i.warmup_frames}, {"inner_ik", "warmup_max_iters", &i.warmup_max_iters},
        {"inner_ik", "function_tolerance", &i.function_tolerance},
        {"outer", "use_rot", &o.use_rot}, {"outer", "w_s", &o.w_s},
        {"outer", "w_ratio", &o.w_ratio}, {"outer", "w_coil", &o.w_coil},
        {"outer", "w_geom", &o.w_geom}, {"outer", "static_anchor_weight", &o.static_anchor_weight},
        {"outer", "rmse_improve_min_m", &o.rmse_improve_min_m}, {"outer", "ori_warn_delta_deg", &o.ori_warn_delta_deg},
        {"stage3", "sf_grid_step", &s3.sf_grid_step}, {"stage3", "sf_fine_step", &s3.sf_fine_step},
        {"stage3", "sf_fine_half", &s3.sf_fine_half}, {"stage3", "ratio_grid_n", &s3.ratio_grid_n},
        {"stage3", "sf_max_rounds", &s3.sf_max_rounds}, {"stage3", "ratio_max_rounds", &s3.ratio_max_rounds},
        {"stage3", "max_outer_rounds", &s3.max_outer_rounds}, {"stage3", "sf_min", &s3.sf_min},
        {"stage3", "sf_max", &s3.sf_max}, {"stage3", "sf_fine_eps", &s3.sf_fine_eps},
        {"stage3", "sf_revisit_rel", &s3.sf_revisit_rel}, {"stage3", "duration_s", &s3.duration_s},
        {"stage3", "n_bins", &s3.n_bins}, {"stage3", "frames_per_bin", &s3.frames_per_bin},
        {"stage3", "extreme_bin_weight", &s3.extreme_bin_weight},
        {"stage4", "duration_s", &s4.duration_s}, {"stage4", "n_bins", &s4.n_bins},
        {"stage4", "frames_per_bin", &s4.frames_per_bin},
        {"stage5", "tx_bias_xy_box_mm", &s5.tx_bias_xy_box_mm}, {"stage5", "tx_bias_grid_n", &s5.tx_bias_grid_n},
        {"stage5", "rmse_budget_mm", rmseBudgetMm}, {"stage5", "coil_z_max_m", &s5.coil_z_max_m},
        {"stage5", "estimate_thumb_tx_bias", &s5.estimate_thumb_tx_bias},
        {"stage5", "max_outer_rounds", &s5.max_outer_rounds}, {"stage5", "d_contact_m", &s5.d_contact_m},
        {"stage5", "engage_coil_m", &s5.engage_coil_m}, {"stage5", "pinch_iters", &s5.pinch_iters},
        {"stage5", "w_gap", &s5.w_gap}, {"stage5", "duration_s", &s5.duration_s},
        {"stage5", "outer_hz", &s5.outer_hz}, {"stage5", "outer_max_frames", &s5.outer_max_frames},
        {"static", "duration_s", &st.duration_s}, {"static", "max_pos_var_m2", &st.max_pos_var_m2},
    };
}

// A float is accepted for an integer key and its fraction is dropped: 12.0 and 12.9 both give 12,
// and -3.7 gives -3. Strings and booleans are refused.
bool read_integer(const toml::node& node, std::int32_t* out)
{
    if (const auto* i = node.as_integer()) {
        *out = static_cast<std::int32_t>(static_cast<std::uint32_t>(i->get())); // low 32 bits
        return true;
    }
    if (const auto* f = node.as_floating_point()) {
        // Truncation toward zero; a float no 32-bit integer holds (NaN included) is not an integer.
        const double t = std::trunc(f->get());
        // Written as a negated range test because comparisons with NaN are false, so NaN is
        // refused along with the out-of-range values. The test has to come before the cast, which
        // is undefined for a value the integer cannot hold.
        if (!(t >= std::numeric_limits<std::int32_t>::min() && t <= std::numeric_limits<std::int32_t>::max())) {
            return false;
        }
        *out = static_cast<std::int32_t>(t);
        return true;
    }
    return false;
}

bool read_config(bool isPath, const std::string& source, CalibIkConfig* out, std::string* err)
{
    if (out == nullptr) {
        return fail(err, "calib_ik_config: null out");
    }
    toml::table doc;
    std::string description;
    if (!calibengine::parse_toml_source(isPath, source, &doc, &description)) {
        return fail(err, "calib_ik_config parse: " + description);
    }
    // The key loop dereferences the result of get_as without a test, so a missing table has to be
    // caught here. A plain value named "outer" also counts as a missing table.
    for (const char* table : {"inner_ik", "outer", "stage3", "stage4", "stage5", "static"}) {
        if (doc.get_as<toml::table>(table) == nullptr) {
            return fail(err, "calib_ik_config missing one of [inner_ik|outer|stage3|stage4|stage5|static]");
        }
    }
    // The defaults of this local record do not stand in for an absent key: each listed field is
    // overwritten or the load fails.
    CalibIkConfig config;
    double rmseBudgetMm = 0.0;
    for (const Key& key : keys_of(config, &rmseBudgetMm)) {
        const toml::node* node = doc.get_as<toml::table>(key.table)->get(key.name);
        bool ok = node != nullptr;
        if (ok) {
            if (double* const* real = std::get_if<double*>(&key.target)) {
                const auto value = kin::documentNumber(node);
                ok = value.has_value();
                **real = value.value_or(0.0);
            } else if (std::int32_t* const* integer = std::get_if<std::int32_t*>(&key.target)) {
                ok = read_integer(*node, *integer);
            } else {
                const auto* flag = node->as_boolean();
                ok = flag != nullptr;
                *std::get<bool*>(key.target) = ok && flag->get();
            }
        }
        // A key of the wrong type is reported as missing too, and the first bad key in list order
        // is the one named.
        if (!ok) {
            return fail(err, std::string("calib_ik_config [") + key.table + "] missing " + key.name);
        }
    }
    // The document states this budget in millimetres while the record holds metres, so it is read
    // into its own variable first: 0.2 becomes 0.0002.
    config.stage5.rmse_budget_m = rmseBudgetMm * kMmToM;
    *out = config;
    return true;
}


} // namespace

bool load_calib_ik_config(const std::string& path, CalibIkConfig* out, std::string* err)
{
    return read_config(true, path, out, err);
}

bool load_calib_ik_config_string(const std::string& text, CalibIkConfig* out, std::string* err)
{
    return read_config(false, text, out, err);
}

} // namespace tv_calib
