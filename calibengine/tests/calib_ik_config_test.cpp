/*
 * Tests the loader that turns the solver's TOML settings into a CalibIkConfig record, using the
 * embedded default document as the starting point. One test pins the loaded values, another
 * deletes each key in turn to show that it is required, and a third edits single values to fix
 * which number kinds are accepted. The edits are plain text replacements, so they depend on the
 * exact spelling of the default document. Across the failures tested, the loader reports a precise
 * message, and a missing key must leave the caller's record unchanged.
 */
#include "frontend/calib_ik_config.h"
#include "frontend/embedded_documents.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace tv_calib {
namespace {

// An owned copy that the tests duplicate before editing; it is never modified itself.
const std::string kDefault(calibengine::embedded::calib_ik_config_toml());

TEST(CalibIkConfig, EmbeddedDefaultGivesTheDocumentedValues)
{
    CalibIkConfig c;
    std::string err;
    ASSERT_TRUE(load_calib_ik_config_string(kDefault, &c, &err)) << err;
    const auto& i = c.inner_ik;
    // Grouping the fields into vectors makes a mismatch print the whole set. The comparison is
    // exact, with no tolerance.
    EXPECT_EQ(std::vector<double>({i.w_reg, i.w_reg_smooth, i.w_pos, i.w_rot, i.w_couple, i.w_abd, i.w_roll,
                                   i.function_tolerance}),
              std::vector<double>({0.01, 2.0, 200.0, 0.1, 1.0, 0.1, 0.1, 1e-7}));
    EXPECT_EQ(std::vector<int>({i.max_iters, i.warmup_frames, i.warmup_max_iters}), std::vector<int>({12, 3, 40}));
    const auto& o = c.outer;
    EXPECT_TRUE(o.use_rot);
    EXPECT_EQ(std::vector<double>({o.w_s, o.w_ratio, o.w_coil, o.w_geom, o.static_anchor_weight, o.rmse_improve_min_m,
                                   o.ori_warn_delta_deg}),
              std::vector<double>({1.0, 8.0, 8.0, 1.0, 8.0, 0.0002, 3.0}));
    const auto& s3 = c.stage3;
    EXPECT_EQ(std::vector<double>({s3.sf_grid_step, s3.sf_fine_step, s3.sf_fine_half, s3.sf_min, s3.sf_max,
                                   s3.sf_fine_eps, s3.sf_revisit_rel, s3.duration_s, s3.extreme_bin_weight}),
              std::vector<double>({0.05, 0.01, 0.05, 0.7, 1.3, 0.03, 0.03, 5.0, 6.0}));
    EXPECT_EQ(std::vector<int>({s3.ratio_grid_n, s3.sf_max_rounds, s3.ratio_max_rounds, s3.max_outer_rounds, s3.n_bins,
                                s3.frames_per_bin}),
              std::vector<int>({5, 8, 8, 40, 5, 10}));
    EXPECT_EQ(c.stage4.duration_s, 5.0);
    EXPECT_EQ(std::vector<int>({c.stage4.n_bins, c.stage4.frames_per_bin}), std::vector<int>({5, 10}));
    const auto& s5 = c.stage5;
    // The budget is written as a product because exact equality needs the same rounding as the
    // loaded value; the literal 0.0002 may differ in the last bit.
    EXPECT_EQ(std::vector<double>({s5.tx_bias_xy_box_mm, s5.rmse_budget_m, s5.coil_z_max_m, s5.d_contact_m,
                                   s5.engage_coil_m, s5.w_gap, s5.duration_s, s5.outer_hz}),
              std::vector<double>({5.0, 0.2 * 0.001, 0.003, 0.0, 0.06, 1.0, 2.0, 20.0}));
    EXPECT_EQ(std::vector<int>({s5.tx_bias_grid_n, s5.max_outer_rounds, s5.pinch_iters, s5.outer_max_frames}),
              std::vector<int>({5, 80, 20, 60}));
    EXPECT_TRUE(s5.estimate_thumb_tx_bias);
    EXPECT_EQ(c.static_window.duration_s, 1.5);
    EXPECT_EQ(c.static_window.max_pos_var_m2, 1.0e-6);

    // A default-constructed record differs from the document, with w_gap at 50 against 1 once
    // loaded. A loader that skipped this key would therefore be noticed.
    const CalibIkConfig constructed;
    EXPECT_EQ(constructed.stage5.w_gap, 50.0);
    EXPECT_EQ(constructed.stage5.rmse_budget_m, 0.0002);
}

// Each key of the default, in document order, with the table it sits in.
std::vector<std::pair<std::string, std::string>> default_keys()
{
    std::vector<std::pair<std::string, std::string>> keys;
    std::istringstream in(kDefault);
    std::string line;
    std::string table;
    const std::regex header(R"(^\[(\w+)\]$)");
    const std::regex key(R"(^(\w+) = )");
    std::smatch m;
    // Only bare table headers and lines that begin with "name = " match, so comments and blank
    // lines fall through. Each key is recorded under the latest header seen.
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, header)) {
            table = m[1];
        } else if (std::regex_search(line, m, key)) {
            keys.emplace_back(table, m[1]);
        }
    }
    return keys;
}

TEST(CalibIkConfig, EveryKeyIsRequired)
{
    const auto keys = default_keys();
    // Adding or removing a setting in the default document means updating this count as well.
    ASSERT_EQ(keys.size(), 52u);
    std::vector<std::string> tables;
    for (const auto& [table, key] : keys) {
        // Consecutive keys of one table collapse into a single entry, which gives the order in
        // which the tables appear.
        if (tables.empty() || tables.back() != table) {
            tables.push_back(table);
        }
    }
    EXPECT_EQ(tables, (std::vector<std::string>{"inner_ik", "static", "outer", "stage3", "stage4", "stage5"}));
    for (const auto& [table, key] : keys) {
        // Remove the key's line within its own table.
        std::string text = kDefault;
        // Searching starts at the table's header because names such as n_bins and duration_s occur
        // in several tables; a search from the top could delete the wrong line.
        const auto tableAt = text.find("[" + table + "]");
        const auto at = text.find("\n" + key + " = ", tableAt);
        // Erases from the start of the key's line through its newline. With the preceding newline
        // at 10 and the line's own at 20, ten characters from 11 to 20 go.
        text.erase(at + 1, text.find('\n', at + 1) - at);
        CalibIkConfig c;
        // A marker unlike the document's 12, so that a partly filled record shows up after a
        // failed load.
        c.inner_ik.max_iters = 777;
        std::string err;
        EXPECT_FALSE(load_calib_ik_config_string(text, &c, &err)) << key;
        EXPECT_EQ(err, "calib_ik_config [" + table + "] missing " + key);
        EXPECT_EQ(c.inner_ik.max_iters, 777) << "record changed after a failure on " << key;
    }
}

TEST(CalibIkConfig, ValueKinds)
{
    const auto with = [](const std::string& from, const std::string& to) {
        std::string text = kDefault;
        // Replaces the first match only. A fragment that is absent makes replace throw
        // out_of_range, so an outdated edit cannot pass unnoticed.
        return text.replace(text.find(from), from.size(), to);
    };
    // An empty error means the load must succeed. Integers accept floats within range, reals
    // accept integers, and booleans do not mix with numbers in either direction. A value of the
    // wrong kind is reported as a missing key.
    const struct Case {
        const char* what;
        std::string text;
        std::string error;
    } cases[] = {
        {"float integer truncates", with("max_iters = 12", "max_iters = 12.9"), ""},
        {"negative float integer truncates", with("outer search, and keyframes per bin.\nn_bins = 5", "outer search, and keyframes per bin.\nn_bins = -3.7"), ""},
        {"wide integer narrows", with("pinch_iters = 20", "pinch_iters = 4294967297"), ""},
        {"integer real", with("w_pos = 200.0", "w_pos = 200"), ""},
        {"extra keys and tables", kDefault + "\n[extra]\nx = 1\n", ""},
        {"boolean as 1", with("use_rot = true", "use_rot = 1"), "calib_ik_config [outer] missing use_rot"},
        {"real as string", with("w_gap = 1.0", "w_gap = \"1.0\""), "calib_ik_config [stage5] missing w_gap"},
        {"integer as boolean", with("max_iters = 12", "max_iters = true"), "calib_ik_config [inner_ik] missing max_iters"},
        {"integer beyond 32 bits as float", with("max_iters = 12", "max_iters = 1e12"),
         "calib_ik_config [inner_ik] missing max_iters"},
        {"integer as nan", with("max_iters = 12", "max_iters = nan"), "calib_ik_config [inner_ik] missing max_iters"},
        {"no [static]", with("[static]", "[statik]"),
         "calib_ik_config missing one of [inner_ik|outer|stage3|stage4|stage5|static]"},
        {"[stage4] not a table", with("[stage4]", "stage4 = 1\n[stage4x]"),
         "calib_ik_config missing one of [inner_ik|outer|stage3|stage4|stage5|static]"},
    };
    for (const Case& c : cases) {
        CalibIkConfig config;
        std::string err;
        const bool ok = load_calib_ik_config_string(c.text, &config, &err);
        EXPECT_EQ(ok, c.error.empty()) << c.what << ": " << err;
        EXPECT_EQ(err, c.error) << c.what;
    }
    CalibIkConfig c;
    ASSERT_TRUE(load_calib_ik_config_string(with("max_iters = 12", "max_iters = 12.9"), &c, nullptr));
    EXPECT_EQ(c.inner_ik.max_iters, 12);
    // 4294967297 is 2^32 + 1; keeping the low 32 bits leaves 1. A float that is too large, such as
    // 1e12, is rejected instead.
    ASSERT_TRUE(load_calib_ik_config_string(with("pinch_iters = 20", "pinch_iters = 4294967297"), &c, nullptr));
    EXPECT_EQ(c.stage5.pinch_iters, 1);
    ASSERT_TRUE(load_calib_ik_config_string(with("outer search, and keyframes per bin.\nn_bins = 5", "outer search, and keyframes per bin.\nn_bins = -3.7"), &c, nullptr));
    // Truncation goes toward zero, so -3.7 becomes -3, where rounding down would give -4. The
    // longer search text includes the comment line above the key to pick the stage3 entry.
    EXPECT_EQ(c.stage3.n_bins, -3);

    std::string err;
    EXPECT_FALSE(load_calib_ik_config_string("x = [", &c, &err));
    // Just the prefix is compared, since the remaining text depends on the cause. A file that
    // cannot be read reports with the same prefix as bad syntax.
    EXPECT_EQ(err.rfind("calib_ik_config parse: ", 0), 0u) << err;
    EXPECT_FALSE(load_calib_ik_config("/nonexistent/config.toml", &c, &err));
    EXPECT_EQ(err.rfind("calib_ik_config parse: ", 0), 0u) << err;
    EXPECT_FALSE(load_calib_ik_config_string(kDefault, nullptr, &err));
    EXPECT_EQ(err, "calib_ik_config: null out");
}

} // namespace
} // namespace tv_calib
