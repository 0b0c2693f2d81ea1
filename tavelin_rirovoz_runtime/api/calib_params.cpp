/*
 * Reads "key,v0,v1,..." calibration text into CalibParams, from a plain file, a parameter bundle
 * or a gold and receiver pair. Each loader first obtains lines, then passes them to parseLines,
 * which looks every key up in kKeyRules, copies the numbers into the matching member and derives
 * the dependent values at the end. A decoupled load works on text before that: it folds gold
 * corrections and coil gains into lines, merges both files by key and parses the merged set once.
 * The loaders run inside guardedLoad, so exceptions come back as failed results.
 */
#include "api/calib_params.h"

#include "api/c_number_parse.h"
#include "api/rotation_math.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <locale>
#include <sstream>
#include <unordered_map>

namespace tavelin_magsensor {

namespace {

// Compared with the Frobenius norm, so it tells an all-zero matrix from one that holds a rotation,
// whose norm is about 1.73.
constexpr double kMinMatrixNorm = 1e-6;
constexpr double kMaxMountingDeviationDeg = 10.0;

// What a parse writes into: the record and the buffer the five-values-per-coil quadrupole
// line fills before the tensors are built.
struct ParseTarget {
    CalibParams& params;
    // Starts at zero, so a missing or short quadrupole line leaves zeros in the tensors.
    std::array<double, 15> quadValues{};
};

enum class Fill {
    WholeMatrix, // needs every value; replaces the whole matrix
    Components,  // replaces the leading components the line supplies
};

// One row of the parse table. `target` must point to at least `count` doubles stored in a row,
// because parseLines copies up to that many there; `afterApply`, when set, runs after every line
// applied for the key, to refresh what depends on it.
struct KeyRule {
    std::string_view key;
    Fill fill;
    int count;
    double* (*target)(ParseTarget&);
    void (*afterApply)(CalibParams&);
};

// Adjugate divided by determinant. There is no test for a zero determinant: the division then
// gives infinite or NaN entries, which parseLines detects afterwards. For diag(2, 4, 5) the
// determinant is 40 and the first entry is 20 / 40 = 0.5.
Eigen::Matrix3d inverseByCofactors(const Eigen::Matrix3d& m)
{
    Eigen::Matrix3d cofactorT;
    // Eigen's comma initialiser fills row by row whatever the storage order, so these terms are
    // the transposed cofactors in reading order.
    cofactorT << m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1), m(0, 2) * m(2, 1) - m(0, 1) * m(2, 2),
        m(0, 1) * m(1, 2) - m(0, 2) * m(1, 1), m(1, 2) * m(2, 0) - m(1, 0) * m(2, 2),
        m(0, 0) * m(2, 2) - m(0, 2) * m(2, 0), m(0, 2) * m(1, 0) - m(0, 0) * m(1, 2),
        m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0), m(0, 1) * m(2, 0) - m(0, 0) * m(2, 1),
        m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);
    // Expansion along the first row of m; its cofactors are the first column of the transposed
    // matrix.
    const double det = m(0, 0) * cofactorT(0, 0) + m(0, 1) * cofactorT(1, 0) + m(0, 2) * cofactorT(2, 0);
    return cofactorT / det;
}

// The keys a text may set; parseLines skips lines with other keys. The numbers go straight into
// Eigen's column-major storage. K_rx refreshes its inverse and imu_R_ic its valid flag, so neither
// derived member can lag behind its line. A key that should also work in a decoupled load needs an
// entry in kMergedKeys as well.
const KeyRule kKeyRules[] = {
    {"M_tx", Fill::WholeMatrix, 9, [](ParseTarget& t) { return t.params.M_tx.data(); }, nullptr},
    {"n_exp", Fill::Components, 3, [](ParseTarget& t) { return t.params.n_exp.data(); }, nullptr},
    {"c_y", Fill::Components, 3, [](ParseTarget& t) { return t.params.c_y.data(); }, nullptr},
    {"c_z", Fill::Components, 3, [](ParseTarget& t) { return t.params.c_z.data(); }, nullptr},
    {"d_ry", Fill::Components, 3, [](ParseTarget& t) { return t.params.d_ry.data(); }, nullptr},
    {"d_rz", Fill::Components, 3, [](ParseTarget& t) { return t.params.d_rz.data(); }, nullptr},
    {"bias", Fill::Components, 3, [](ParseTarget& t) { return t.params.bias.data(); }, nullptr},
    {"C_elec", Fill::WholeMatrix, 9, [](ParseTarget& t) { return t.params.C_elec.data(); }, nullptr},
    {"K_rx", Fill::WholeMatrix, 9, [](ParseTarget& t) { return t.params.K_rx.data(); },
     [](CalibParams& p) { p.K_rx_inv = inverseByCofactors(p.K_rx); }},
    {"Q_quad", Fill::Components, 15, [](ParseTarget& t) { return t.quadValues.data(); }, nullptr},
    {"O3", Fill::Components, 21, [](ParseTarget& t) { return t.params.O3.data(); }, nullptr},
    {"T_pos_rigid", Fill::WholeMatrix, 16, [](ParseTarget& t) { return t.params.T_pos_rigid.data(); }, nullptr},
    {"dT_frame", Fill::WholeMatrix, 16, [](ParseTarget& t) { return t.params.dT_frame.data(); }, nullptr},
    {"R_att_rigid", Fill::WholeMatrix, 9, [](ParseTarget& t) { return t.params.R_att_rigid.data(); }, nullptr},
    {"dR_frame", Fill::WholeMatrix, 9, [](ParseTarget& t) { return t.params.dR_frame.data(); }, nullptr},
    {"R_ortho", Fill::WholeMatrix, 9, [](ParseTarget& t) { return t.params.R_ortho.data(); }, nullptr},
    {"t_coil", Fill::Components, 3, [](ParseTarget& t) { return t.params.t_coil.data(); }, nullptr},
    {"imu_rate_hz", Fill::Components, 1, [](ParseTarget& t) { return &t.params.imu_rate_hz; }, nullptr},
    {"imu_gyro_bias", Fill::Components, 3, [](ParseTarget& t) { return t.params.imu_gyro_bias.data(); }, nullptr},
    {"imu_acc_scale", Fill::Components, 3, [](ParseTarget& t) { return t.params.imu_acc_scale.data(); }, nullptr},
    {"imu_acc_bias", Fill::Components, 3, [](ParseTarget& t) { return t.params.imu_acc_bias.data(); }, nullptr},
    {"imu_R_ic", Fill::WholeMatrix, 9, [](ParseTarget& t) { return t.params.imu_R_ic.data(); },
     [](CalibParams& p) { p.imu_R_ic_valid = p.imu_R_ic.norm() > kMinMatrixNorm; }},
    {"imu_ghat_tx", Fill::Components, 3, [](ParseTarget& t) { return t.params.imu_ghat_tx.data(); }, nullptr},
    {"imu_lever_mm", Fill::Components, 3, [](ParseTarget& t) { return t.params.imu_lever_mm.data(); }, nullptr},
    {"imu_ric_rms_deg", Fill::Components, 1, [](ParseTarget& t) { return &t.params.imu_ric_rms_deg; }, nullptr},
    {"Ric_tx", Fill::WholeMatrix, 9, [](ParseTarget& t) { return t.params.Ric_tx.data(); }, nullptr},
};

// Exact, case-sensitive match; null means the key is unknown, which callers treat as a line to
// ignore.
const KeyRule* findKeyRule(std::string_view key)
{
    for (const auto& rule : kKeyRules) {
        if (rule.key == key) {
            return &rule;
        }
    }
    return nullptr;
}

// Returns a view into the caller's text, so it must not outlive that text. An all-blank field
// gives an empty view.
std::string_view trimField(std::string_view field)
{
    constexpr std::string_view kBlanks = " \t\r\n";
    const std::size_t first = field.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return field.substr(first, field.find_last_not_of(kBlanks) - first + 1);
}

// Angle in degrees between rotation r and its nominal n, from trace(n^T r).
double deviationDeg(const Eigen::Matrix3d& r, const Eigen::Matrix3d& nominal)
{
    // The sum of the element-wise product equals the trace. Equal rotations give (3 - 1) / 2 = 1,
    // hence 0 degrees; a trace of 1 gives 90. Rounding can push the cosine just past 1, where acos
    // would return NaN, hence the clamp.
    const double cosine = std::clamp((nominal.cwiseProduct(r).sum() - 1.0) * 0.5, -1.0, 1.0);
    return std::acos(cosine) * rot::kRadToDeg;
}

bool isUsableRotation(const Eigen::Matrix3d& r) { return r.allFinite() && r.norm() > kMinMatrixNorm; }

// The classic locale keeps the decimal point whatever the process locale; the stream's default
// precision gives six significant digits.
std::string formatKAvg(double kAvg)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << kAvg;
    return out.str();
}

void printLoadLine(const std::string& line)
{
    std::cout << "[CalibParams] " << line << '\n' << std::flush;
}

template <typename T>
LoadResult<T> failedRead(const std::string& what, const std::string& pathUtf8, const char* detail = nullptr)
{
    std::string error = what + pathUtf8;
    if (detail != nullptr) {
        error += std::string(" (") + detail + ")";
    }
    return LoadResult<T>::failure(std::move(error));
}

// Runs a loader, turning any exception into a failed load.
template <typename Load>
LoadResult<CalibParams> guardedLoad(const std::string& pathUtf8, Load&& load)
{
    try {
        return load();
    } catch (const std::exception& e) {
        return failedRead<CalibParams>("Cannot load calibration file: ", pathUtf8, e.what());
    } catch (...) {
        return failedRead<CalibParams>("Cannot load calibration file: ", pathUtf8);
    }
}

// The last whole line of each key.
using CalibLineMap = std::unordered_map<std::string, std::string>;

CalibLineMap buildLineMap(const std::vector<std::string>& lines)
{
    CalibLineMap map;
    for (const auto& line : lines) {
        if (line.empty()) {
            continue;
        }
        std::string key = splitCalibLine(line).key;
        if (!key.empty()) {
            // A later line replaces an earlier one with the same key. A line with a key but no
            // numbers is stored too, and so also replaces an earlier one.
            map[std::move(key)] = line;
        }
    }
    return map;
}

// The numbers of `key`'s line, or none when the key is absent.
std::vector<double> mappedValues(const CalibLineMap& map, const std::string& key)
{
    // The result is also empty when the line holds a key without numbers.
    const auto it = map.find(key);
    return it == map.end() ? std::vector<double>{} : splitCalibLine(it->second).values;
}

// A square matrix from a line's numbers: zero when the line is short.
template <int N>
Eigen::Matrix<double, N, N> matrixFromValues(const std::vector<double>& values)
{
    if (values.size() < static_cast<std::size_t>(N * N)) {
        return Eigen::Matrix<double, N, N>::Zero();
    }
    // Column-major: for N = 3, value 3 becomes element (0, 1). Values past N * N are ignored.
    return Eigen::Map<const Eigen::Matrix<double, N, N>>(values.data());
}

// Folds a gold frame correction into the receiver's rigid transform of the same size.
template <int N>
void composeFrameCorrection(const CalibLineMap& gold, const std::string& goldKey, CalibLineMap& rx,
                            const std::string& rxKey)
{
    const std::vector<double> rxValues = mappedValues(rx, rxKey);
    // Without a receiver transform there is nothing to correct, and the merge may then take the
    // gold file's own line for that key unchanged.
    if (rxValues.empty()) {
        return;
    }
    const std::vector<double> goldValues = mappedValues(gold, goldKey);
    const Eigen::Matrix<double, N, N> correction =
        goldValues.empty() ? Eigen::Matrix<double, N, N>::Identity() : matrixFromValues<N>(goldValues);
    // The correction stands on the left, so it acts after the receiver's transform. A short line
    // enters as a zero matrix and comes out as a full-length line, so parsing the composed text
    // can no longer reveal that values were missing.
    const Eigen::Matrix<double, N, N> composed = correction * matrixFromValues<N>(rxValues);
    rx[rxKey] = formatCalibLine(rxKey, composed.data(), N * N);
}

// Some line sets a value: a known key with at least one number.
bool setsAnyValue(const std::vector<std::string>& lines)
{
    return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        const CalibLine parsed = splitCalibLine(line);
        return !parsed.values.empty() && findKeyRule(parsed.key) != nullptr;
    });
}

// The keys a decoupled load passes on, and the order of the merged lines. decoupledLinesUsed and
// composeDecoupledLines both walk this list, which keeps the checked lines in step with the merged
// ones.
const char* const kMergedKeys[] = {
    "bias", "C_elec", "K_rx", "M_tx", "n_exp", "O3", "c_y", "c_z", "d_ry", "d_rz", "Q_quad", "T_pos_rigid",
    "R_att_rigid", "R_ortho", "imu_rate_hz", "imu_gyro_bias", "imu_acc_scale", "imu_acc_bias", "imu_R_ic",
    "imu_ghat_tx", "imu_lever_mm", "imu_ric_rms_deg", "Ric_tx"};

// The original lines of each file that a decoupled load takes: per merged key the receiver's
// line, else the gold's, and the gold frame corrections the receiver transforms are composed with.
struct UsedDecoupledLines {
    std::vector<std::string> gold;
    std::vector<std::string> rx;
};

// Makes the same choice per key as composeDecoupledLines but returns the lines untouched, before
// composing rewrites them.
UsedDecoupledLines decoupledLinesUsed(const std::vector<std::string>& goldLines,
                                      const std::vector<std::string>& rxLines)
{
    const CalibLineMap gold = buildLineMap(goldLines);
    const CalibLineMap rx = buildLineMap(rxLines);
    UsedDecoupledLines used;
    for (const char* key : kMergedKeys) {
        if (const auto it = rx.find(key); it != rx.end()) {
            used.rx.push_back(it->second);
        } else if (const auto goldIt = gold.find(key); goldIt != gold.end()) {
            used.gold.push_back(goldIt->second);
        }
    }
    const std::pair<const char*, const char*> corrections[] = {{"T_pos_rigid", "dT_frame"}, {"R_att_rigid", "dR_frame"}};
    for (const auto& [rxKey, goldKey] : corrections) {
        const auto goldIt = gold.find(goldKey);
        // The same condition under which composeFrameCorrection uses the gold line: an unused
        // correction must not make the load fail.
        if (!mappedValues(rx, rxKey).empty() && goldIt != gold.end()) {
            used.gold.push_back(goldIt->second);
        }
    }
    return used;
}

} // namespace

// The first non-empty field is the key. Later fields that are empty or do not start with a number
// are dropped and the rest move up: "bias, 1.5,,x,2" gives the values 1.5 and 2.
CalibLine splitCalibLine(std::string_view line)
{
    CalibLine result;
    bool haveKey = false;
    while (true) {
        const std::size_t comma = line.find(',');
        // Without a comma the count is npos, so the field is the whole rest of the line.
        const std::string_view field = trimField(line.substr(0, comma));
        if (!field.empty()) {
            if (!haveKey) {
                result.key = std::string(field);
                haveKey = true;
            } else if (const auto value = parseLeadingDouble(std::string(field))) {
                result.values.push_back(*value);
            }
        }
        if (comma == std::string_view::npos) {
            break;
        }
        line.remove_prefix(comma + 1);
    }
    return result;
}

std::string formatCalibLine(std::string_view key, const double* values, int count)
{
    std::ostringstream out;
    // A locale with a decimal comma would write 0.5 as "0,5", which splitCalibLine would read back
    // as two fields.
    out.imbue(std::locale::classic());
    // Composed matrices pass through this text before they are parsed, so they are rounded to this
    // precision.
    out.precision(10);
    out << key;
    for (int i = 0; i < count; ++i) {
        out << ',' << values[i];
    }
    return out.str();
}

// Starts from the member defaults and applies the lines in order, so for a repeated key the later
// line overwrites what it supplies. Derived values are computed only after the loop, once all
// lines are in.
LoadResult<CalibParams> CalibParams::parseLines(const std::vector<std::string>& lines, std::string_view sourceName)
{
    using Result = LoadResult<CalibParams>;
    CalibParams params;
    ParseTarget target{params};
    int appliedLines = 0;
    for (const auto& line : lines) {
        if (line.empty()) {
            continue;
        }
        const CalibLine parsed = splitCalibLine(line);
        // A key without numbers is skipped like an unknown one and leaves the member as it was.
        const KeyRule* rule = parsed.values.empty() ? nullptr : findKeyRule(parsed.key);
        if (rule == nullptr) {
            continue;
        }
        const int given = static_cast<int>(parsed.values.size());
        // A partly filled matrix would mix file values with defaults, so it ends the parse at
        // once, even if a later line for the key is complete.
        if (rule->fill == Fill::WholeMatrix && given < rule->count) {
            return Result::failure(std::string(sourceName) + ": \"" + parsed.key + "\" has " + std::to_string(given)
                                   + " values, " + std::to_string(rule->count) + " needed");
        }
        // Surplus numbers are dropped: 12 values for a 9-element matrix copy 9. A short component
        // line such as "c_y,1,2" sets the first two and leaves the third.
        std::copy_n(parsed.values.begin(), std::min(given, rule->count), rule->target(target));
        if (rule->afterApply != nullptr) {
            rule->afterApply(params);
        }
        ++appliedLines;
    }
    if (appliedLines == 0) {
        return Result::failure(std::string(sourceName) + ": no calibration values recognised");
    }

    params.c_x.setZero();
    for (int coil = 0; coil < 3; ++coil) {
        // Coil 1 reads values 5 to 9. The five numbers are xx, yy, xy, xz and yz; zz follows from
        // the zero trace, so xx = 1 and yy = 2 give zz = -3.
        const double* q = &target.quadValues[5 * coil];
        params.Q_quad[coil] << q[0], q[2], q[3], q[2], q[1], q[4], q[3], q[4], -(q[0] + q[1]);
    }
    // Replaces the default even when the text has no K_rx line: the identity then gives sqrt(3 /
    // 3) = 1.
    params.K_avg = std::sqrt(params.K_rx.squaredNorm() / 3.0);
    params.validateMountings();
    // Tested after the loop, so only the last K_rx line decides. Without such a line the inverse
    // is still the identity and passes.
    if (!params.K_rx_inv.allFinite()) {
        return Result::failure(std::string(sourceName) + ": \"K_rx\" is singular or not finite");
    }
    return Result::success(params);
}

// Replaces a mounting that is too far off by the nominal one instead of pulling it to the limit; a
// matrix within the limit stays exactly as given. Zero or non-finite matrices are left untouched,
// since no angle can be computed for them.
void CalibParams::validateMountings()
{
    if (imu_R_ic_valid && isUsableRotation(imu_R_ic)) {
        Eigen::Matrix3d nominal;
        // The nominal mounting swaps x and y and reverses z, a half turn. An identity imu_R_ic is
        // therefore 180 degrees away and gets replaced.
        nominal << 0, 1, 0, 1, 0, 0, 0, 0, -1;
        if (deviationDeg(imu_R_ic, nominal) > kMaxMountingDeviationDeg) {
            imu_R_ic = nominal;
        }
    }
    if (isUsableRotation(Ric_tx) && deviationDeg(Ric_tx, Eigen::Matrix3d::Identity()) > kMaxMountingDeviationDeg) {
        Ric_tx.setIdentity();
    }
}

LoadResult<std::vector<std::string>> readCalibTextLines(const std::string& pathUtf8)
{
    using Result = LoadResult<std::vector<std::string>>;
    try {
        const std::filesystem::path path = std::filesystem::u8path(pathUtf8);
        std::error_code ec;
        // On some platforms a directory opens as a stream and fails only on reading, so it is
        // refused by name here. An error in ec is ignored, because opening the file then reports
        // the problem.
        if (std::filesystem::is_directory(path, ec)) {
            return failedRead<std::vector<std::string>>("Cannot open calibration file: ", pathUtf8, "a directory");
        }
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            return failedRead<std::vector<std::string>>("Cannot open calibration file: ", pathUtf8);
        }
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(in, line)) {
            // Binary mode does no line-end translation, so the carriage return of a "\r\n" file is
            // removed by hand on every platform.
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            lines.push_back(line);
        }
        // The normal end of the file sets only the eof and fail bits; bad means a read error,
        // after which the lines so far may be incomplete.
        if (in.bad()) {
            return failedRead<std::vector<std::string>>("Cannot read calibration file: ", pathUtf8);
        }
        return Result::success(std::move(lines));
    } catch (const std::exception& e) {
        return failedRead<std::vector<std::string>>("Cannot read calibration file: ", pathUtf8, e.what());
    } catch (...) {
        return failedRead<std::vector<std::string>>("Cannot read calibration file: ", pathUtf8);
    }
}

LoadResult<std::vector<std::string>> readCalibLines(const std::string& pathUtf8, const ParamBundleConfig& bundleConfig)
{
    if (!isParamBundle(pathUtf8)) {
        return readCalibTextLines(pathUtf8);
    }
    const auto text = readParamBundle(pathUtf8, bundleConfig);
    if (!text.ok) {
        return LoadResult<std::vector<std::string>>::failure(text.error);
    }
    return LoadResult<std::vector<std::string>>::success(splitBundleLines(text.value));
}

LoadResult<CalibParams> CalibParams::loadFromFile(const std::string& pathUtf8)
{
    return guardedLoad(pathUtf8, [&] {
        const auto lines = readCalibTextLines(pathUtf8);
        if (!lines.ok) {
            return LoadResult<CalibParams>::failure(lines.error);
        }
        auto loaded = parseLines(lines.value, pathUtf8);
        if (loaded.ok) {
            printLoadLine("Loaded: " + pathUtf8 + "  K_avg=" + formatKAvg(loaded.value.K_avg));
        }
        return loaded;
    });
}

LoadResult<CalibParams> CalibParams::loadForChannel(const std::string& pathUtf8, int channel,
                                                    const ParamBundleConfig& bundleConfig)
{
    if (!isParamBundle(pathUtf8)) {
        return loadFromFile(pathUtf8);
    }
    return guardedLoad(pathUtf8, [&] {
        const auto text = readParamBundle(pathUtf8, bundleConfig);
        if (!text.ok) {
            return LoadResult<CalibParams>::failure(text.error);
        }
        // A negative channel or a bundle without sections falls through to parsing the whole text
        // below. Once a section is asked for, its absence is a failure, not a reason to fall back.
        if (channel >= 0 && bundleHasSections(text.value, bundleConfig)) {
            const auto section = bundleSectionLines(text.value, channel, bundleConfig);
            if (!section.ok) {
                return LoadResult<CalibParams>::failure(section.error + ": " + pathUtf8);
            }
            // The channel goes into the source name so that a parse error points to the section.
            auto loaded = parseLines(section.value, pathUtf8 + " channel " + std::to_string(channel));
            if (loaded.ok) {
                printLoadLine("Loaded joint bundle: " + pathUtf8 + "  channel=" + std::to_string(channel)
                              + "  K_avg=" + formatKAvg(loaded.value.K_avg));
            }
            return loaded;
        }
        auto loaded = parseLines(splitBundleLines(text.value), pathUtf8);
        if (loaded.ok) {
            printLoadLine("Loaded param: " + pathUtf8 + "  K_avg=" + formatKAvg(loaded.value.K_avg));
        }
        return loaded;
    });
}

std::vector<std::string> composeDecoupledLines(const std::vector<std::string>& goldLines,
                                               const std::vector<std::string>& rxLines)
{
    CalibLineMap gold = buildLineMap(goldLines);
    CalibLineMap rx = buildLineMap(rxLines);

    // These steps rewrite entries of the two maps in place, so they must run before the merge
    // below picks its lines.
    composeFrameCorrection<4>(gold, "dT_frame", rx, "T_pos_rigid");
    composeFrameCorrection<3>(gold, "dR_frame", rx, "R_att_rigid");

    const std::vector<double> coilGains = mappedValues(rx, "t_coil");
    const std::vector<double> goldMoments = mappedValues(gold, "M_tx");
    if (coilGains.size() >= 3 && !goldMoments.empty()) {
        // Multiplying by the diagonal on the right scales column i, the moment of coil i, by gain
        // i: a column (0, 2, 0) with gain 0.5 becomes (0, 1, 0).
        const Eigen::Matrix3d scaled =
            matrixFromValues<3>(goldMoments) * Eigen::Vector3d(coilGains[0], coilGains[1], coilGains[2]).asDiagonal();
        gold["M_tx"] = formatCalibLine("M_tx", scaled.data(), 9);
    }

    // dT_frame, dR_frame and t_coil act only through the compositions above.
    std::vector<std::string> merged;
    // A receiver line wins over the gold one, so a receiver file with its own M_tx also bypasses
    // the scaled gold moments.
    for (const char* key : kMergedKeys) {
        if (const auto it = rx.find(key); it != rx.end()) {
            merged.push_back(it->second);
        } else if (const auto goldIt = gold.find(key); goldIt != gold.end()) {
            merged.push_back(goldIt->second);
        }
    }
    return merged;
}

LoadResult<CalibParams> CalibParams::loadDecoupled(const std::string& goldPathUtf8, const std::string& rxPathUtf8,
                                                   const ParamBundleConfig& bundleConfig)
{
    return guardedLoad(rxPathUtf8, [&] {
        using Result = LoadResult<CalibParams>;
        const auto rxLines = readCalibLines(rxPathUtf8, bundleConfig);
        if (!rxLines.ok) {
            return Result::failure(rxLines.error);
        }
        const auto goldLines = readCalibLines(goldPathUtf8, bundleConfig);
        if (!goldLines.ok) {
            return Result::failure(goldLines.error);
        }
        // A faulty line counts only when the merged set uses it; it is named by its file.
        const auto used = decoupledLinesUsed(goldLines.value, rxLines.value);
        const std::pair<const std::vector<std::string>*, const std::string*> files[] = {
            {&rxLines.value, &rxPathUtf8}, {&goldLines.value, &goldPathUtf8}};
        // Runs parallel to `files`: index 0 is the receiver, index 1 the gold file.
        const std::vector<std::string>* usedOf[] = {&used.rx, &used.gold};
        for (int f = 0; f < 2; ++f) {
            if (!setsAnyValue(*files[f].first)) {
                return Result::failure(*files[f].second + ": no calibration values recognised");
            }
            // The used set can be empty, for instance when the receiver overrides every gold key;
            // parseLines would report that as a text without values, so the check is skipped.
            if (setsAnyValue(*usedOf[f])) {
                // Parses the original lines only to find faults; the values are thrown away. This
                // must come before composing, which turns a short matrix into a complete zero one
                // and would hide the error.
                const auto check = parseLines(*usedOf[f], *files[f].second);
                if (!check.ok) {
                    return Result::failure(check.error);
                }
            }
        }
        auto loaded = parseLines(composeDecoupledLines(goldLines.value, rxLines.value),
                                 "gold=" + goldPathUtf8 + " rx=" + rxPathUtf8);
        if (loaded.ok) {
            printLoadLine("Loaded decoupled: gold=" + goldPathUtf8 + "  rx=" + rxPathUtf8
                          + "  K_avg=" + formatKAvg(loaded.value.K_avg));
        }
        return loaded;
    });
}

} // namespace tavelin_magsensor
