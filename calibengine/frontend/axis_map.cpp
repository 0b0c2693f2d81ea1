/*
 * Reads two 3x3 axis matrices from JSON and applies them to coil poses. from_json accepts either
 * the text itself or a path and passes the content to from_json_text, which looks up each key and
 * scans nine numbers after it. The matrices are stored only when both were read, and the
 * transforms then use them without further checks. transform_runtime_mm_xyzw converts units and
 * quaternion order first and leaves the rest to transform_poses.
 */
#include "frontend/axis_map.h"

#include "frontend/failure.h"
#include "kinematics/rotation.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

namespace calibengine {
namespace {

// Lower bound for a quaternion's length, below which dividing by it would be meaningless.
constexpr double kMinQuatNorm = 1e-12;
constexpr double kMmPerM = 1000.0;

bool is_json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Nine numbers in any bracket nesting, row by row; succeeds at the ninth number.
bool read_matrix(const std::string& text, std::size_t pos, Eigen::Matrix3d* out)
{
    const char* p = text.data() + pos;
    const char* const end = text.data() + text.size();
    while (p < end && is_json_blank(*p)) {
        ++p;
    }
    // A value that does not open with a bracket, such as a bare number or a string, is refused.
    if (p == end || *p != '[') {
        return false;
    }
    int depth = 0;
    int count = 0;
    double values[9];
    while (p < end) {
        const char c = *p;
        if (c == '[') {
            ++depth;
            ++p;
        } else if (c == ']') {
            --depth;
            ++p;
            if (depth == 0 && count == 9) {
                break;
            }
        } else if (c == ',' || is_json_blank(c)) {
            ++p;
        } else if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) {
            // std::from_chars does not accept a leading plus, so it is stepped over. A sign after
            // it is refused: for +-1 the check below finds '-' where a digit or point must be.
            const char* start = c == '+' ? p + 1 : p;
            const char* digits = start < end && *start == '-' && c != '+' ? start + 1 : start;
            // Words such as inf or nan are not numbers here.
            if (digits == end || !(*digits == '.' || (*digits >= '0' && *digits <= '9'))) {
                return false;
            }
            double value = 0.0;
            // from_chars ignores the locale, so the decimal sign is a point on any system. It
            // stops at the first character that cannot belong to the number, and scanning goes on
            // from there.
            const auto [next, ec] = std::from_chars(start, end, value, std::chars_format::general);
            if (ec != std::errc() || !std::isfinite(value)) {
                return false;
            }
            values[count++] = value;
            p = next;
            if (count == 9) {
                break;
            }
        } else {
            return false;
        }
    }
    // Reached with fewer than nine numbers when the text ends early.
    if (count < 9) {
        return false;
    }
    for (int i = 0; i < 9; ++i) {
        (*out)(i / 3, i % 3) = values[i];
    }
    return true;
}

bool read_key(const std::string& text, const std::string& key, Eigen::Matrix3d* out, std::string* err)
{
    // A plain text search for the first occurrence of the quoted key, at any nesting level; the
    // rest of the JSON is not parsed.
    const std::size_t at = text.find('"' + key + '"');
    if (at == std::string::npos) {
        return fail(err, "axmap JSON missing key " + key);
    }
    std::size_t p = at + key.size() + 2;
    while (p < text.size() && is_json_blank(text[p])) {
        ++p;
    }
    if (p >= text.size() || text[p] != ':') {
        return fail(err, "axmap JSON: expected ':' after " + key);
    }
    if (!read_matrix(text, p + 1, out)) {
        return fail(err, "axmap JSON: bad 3x3 for " + key);
    }
    return true;
}

} // namespace

bool AxisMap::from_json_text(const std::string& text, AxisMap* out, std::string* err)
{
    if (out == nullptr) {
        return fail(err, "AxisMap::from_json: null out");
    }
    // Read into locals first, so a failure on the second key leaves out as it was.
    Eigen::Matrix3d source;
    Eigen::Matrix3d coil;
    if (!read_key(text, "R_source_hw_to_urdf", &source, err) || !read_key(text, "R_coil_body_hw_to_urdf", &coil, err)) {
        return false;
    }
    out->R_source_hw_to_urdf = source;
    out->R_coil_body_hw_to_urdf = coil;
    return true;
}

bool AxisMap::from_json(const std::string& text_or_path, AxisMap* out, std::string* err)
{
    if (out == nullptr) {
        return fail(err, "AxisMap::from_json: null out");
    }
    // Text whose first non-blank character is '{' is taken as JSON; anything else, an empty string
    // included, is treated as a file path.
    const auto first = std::find_if_not(text_or_path.begin(), text_or_path.end(), is_json_blank);
    if (first != text_or_path.end() && *first == '{') {
        return from_json_text(text_or_path, out, err);
    }
    std::ifstream file(text_or_path);
    if (!file) {
        return fail(err, "cannot open axmap JSON: " + text_or_path);
    }
    std::ostringstream text;
    text << file.rdbuf();
    return from_json_text(text.str(), out, err);
}

// Each array holds kCoilCount entries in a row, three doubles per position and four per
// quaternion, scalar first.
void AxisMap::transform_poses(const double* pos, const double* quat_wxyz, double* out_pos,
                              double* out_quat_wxyz) const
{
    const Eigen::Matrix3d& S = R_source_hw_to_urdf;
    const Eigen::Matrix3d& C = R_coil_body_hw_to_urdf;
    for (int i = 0; i < kCoilCount; ++i) {
        Eigen::Map<Eigen::Vector3d>(out_pos + 3 * i) = S * Eigen::Map<const Eigen::Vector3d>(pos + 3 * i);
        Eigen::Vector4d q = Eigen::Map<const Eigen::Vector4d>(quat_wxyz + 4 * i);
        const double norm = q.norm();
        // NaN stays NaN so the loader can reject it.
        q = norm < kMinQuatNorm ? Eigen::Vector4d(1.0, 0.0, 0.0, 0.0) : Eigen::Vector4d(q / norm);
        // S acts on the source side and C on the coil's own axes, so the order of the factors
        // cannot be swapped. Positions need S alone.
        const Eigen::Matrix3d M = S * kin::rotationFromUnitQuatWxyz(q[0], q[1], q[2], q[3]) * C;
        const Eigen::Vector4d m = kin::quatWxyzFromRotationUnnormalized(M);
        // The conversion returns an unnormalised quaternion, so it is scaled to unit length here;
        // the lower bound avoids a division by zero.
        Eigen::Map<Eigen::Vector4d>(out_quat_wxyz + 4 * i) = m * (1.0 / std::max(kMinQuatNorm, m.norm()));
    }
}

void AxisMap::transform_runtime_mm_xyzw(const double* pos_mm, const double* quat_xyzw, double* out_pos_m,
                                        double* out_quat_wxyz) const
{
    // The input is copied in full before any output is written, so the output arrays may overlap
    // the input.
    double pos[3 * kCoilCount];
    double quat[4 * kCoilCount];
    for (int i = 0; i < 3 * kCoilCount; ++i) {
        // Millimetres to metres: 250 becomes 0.25.
        pos[i] = pos_mm[i] / kMmPerM;
    }
    for (int i = 0; i < kCoilCount; ++i) {
        // Moves the scalar from last to first: (0, 0, 0, 1) becomes (1, 0, 0, 0).
        quat[4 * i] = quat_xyzw[4 * i + 3];
        quat[4 * i + 1] = quat_xyzw[4 * i];
        quat[4 * i + 2] = quat_xyzw[4 * i + 1];
        quat[4 * i + 3] = quat_xyzw[4 * i + 2];
    }
    transform_poses(pos, quat, out_pos_m, out_quat_wxyz);
}

} // namespace calibengine
