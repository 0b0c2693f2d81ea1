#pragma once

#include <QByteArray>
#include <QString>

#include <array>

namespace tav {

using Matrix3 = std::array<double, 9>;  // row by row
using Vector3 = std::array<double, 3>;
using QuaternionWxyz = std::array<double, 4>;

// Turns the glove's hardware axes into the hand model's axes: one rotation on the
// transmitter side, one on the coil-body side of every attitude.
struct AxisMap {
    Matrix3 sourceToUrdf{1, 0, 0, 0, 1, 0, 0, 0, 1};
    Matrix3 coilBodyToUrdf{1, 0, 0, 0, 1, 0, 0, 0, 1};
    bool isDefault = true;

    Vector3 applyToVector(const Vector3& v) const;

    struct Pose {
        Vector3 position;
        QuaternionWxyz orientation;
    };
    // Position rotated to the model's axes; orientation sourceToUrdf * R(q) * coilBodyToUrdf.
    Pose transformPose(const Vector3& position, const QuaternionWxyz& orientation) const;
};

// Reads an axis-map document; on any failure the identity default and an error text.
AxisMap parseAxisMap(const QByteArray& json, QString* error);

Matrix3 multiply3x3(const Matrix3& a, const Matrix3& b);
QuaternionWxyz matrixToQuaternion(const Matrix3& m);
// The rotation of a quaternion, normalised first; the identity for a zero quaternion.
Matrix3 quaternionToMatrix(const QuaternionWxyz& q);

}  // namespace tav
