#pragma once

// The fixed pair of rotations that carries the pose runtime's axes into the hand model's:
// S (transmitter axes) multiplies positions and attitudes from the left, C (coil body axes)
// multiplies attitudes from the right.

#include <Eigen/Core>

#include <string>

namespace calibengine {

constexpr int kCoilCount = 5;

struct AxisMap {
    // Row by row in the document's order; all zero until from_json fills them.
    Eigen::Matrix3d R_source_hw_to_urdf = Eigen::Matrix3d::Zero();
    Eigen::Matrix3d R_coil_body_hw_to_urdf = Eigen::Matrix3d::Zero();

    // `text_or_path` is JSON text when its first character after blanks, tabs, line feeds
    // and carriage returns is '{', otherwise the path of a JSON file. *out is unchanged on failure.
    static bool from_json(const std::string& text_or_path, AxisMap* out, std::string* err);
    // Reads the JSON text itself, whatever it starts with.
    static bool from_json_text(const std::string& text, AxisMap* out, std::string* err);

    // Five coils: positions (m) and quaternions (w, x, y, z). A quaternion shorter than 1e-12
    // is the identity attitude; non-finite inputs give non-finite outputs.
    void transform_poses(const double* pos, const double* quat_wxyz, double* out_pos, double* out_quat_wxyz) const;
    // The pose runtime's form: positions in mm, quaternions (x, y, z, w).
    void transform_runtime_mm_xyzw(const double* pos_mm, const double* quat_xyzw, double* out_pos_m,
                                   double* out_quat_wxyz) const;
};

} // namespace calibengine
