/*
 * Reads the glove's axis map from JSON and applies it to positions and attitudes. parseAxisMap
 * picks one source and one coil matrix from the accepted key names and returns them with isDefault
 * cleared, or the identity map on failure. transformPose turns an attitude into a matrix,
 * multiplies it from both sides and converts the product back to a quaternion; the position takes
 * the source rotation alone. Matrices act on column vectors, so the order of the factors matters.
 */
#include "glove/axis_map.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <optional>

namespace tav {
namespace {

constexpr double kMinQuaternionNorm = 1e-12;
constexpr Matrix3 kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};

// Preferred pairs of keys, transmitter side then coil side.
struct KeyStage {
    const char* sourceKey;
    const char* coilKey;
};
constexpr KeyStage kPairedStages[] = {
    {"R_source_hw_to_urdf", "R_coil_body_hw_to_urdf"},
    {"T_source_hw_to_urdf", "T_coil_body_hw_to_urdf"},
};

// 3 or 4 rows of at least 3 elements; a 4x4 transform gives its rotation part.
std::optional<Matrix3> readMatrix(const QJsonValue& value)
{
    if (!value.isArray()) {
        return std::nullopt;
    }
    const QJsonArray rows = value.toArray();
    if (rows.size() != 3 && rows.size() != 4) {
        return std::nullopt;
    }
    Matrix3 m{};
    // Only three rows and columns are kept, which drops the translation column and last row of a
    // 4x4. A short row or one that isn't an array rejects the whole matrix, while an element that
    // isn't a number reads as 0.
    for (int r = 0; r < 3; ++r) {
        const QJsonArray row = rows[r].toArray();
        if (!rows[r].isArray() || row.size() < 3) {
            return std::nullopt;
        }
        for (int c = 0; c < 3; ++c) {
            m[3 * r + c] = row[c].toDouble(0.0);
        }
    }
    return m;
}

}  // namespace

AxisMap parseAxisMap(const QByteArray& json, QString* error)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        if (error) {
            const QString reason = parseError.error != QJsonParseError::NoError
                                       ? parseError.errorString()
                                       : QStringLiteral("top-level value is not an object");
            *error = QStringLiteral("invalid axis map JSON: ") + reason;
        }
        return {};
    }
    const QJsonObject root = document.object();
    std::optional<Matrix3> source;
    std::optional<Matrix3> coil;
    bool staged = false;
    for (const KeyStage& stage : kPairedStages) {
        // The first stage with both keys present settles the choice: if one of its matrices can't
        // be read, parsing fails instead of trying the next stage or "rotation".
        if (root.contains(QLatin1String(stage.sourceKey)) && root.contains(QLatin1String(stage.coilKey))) {
            source = readMatrix(root.value(QLatin1String(stage.sourceKey)));
            coil = readMatrix(root.value(QLatin1String(stage.coilKey)));
            staged = true;
            break;
        }
    }
    if (!staged) {
        source = readMatrix(root.value(QLatin1String("rotation")));
        if (root.contains(QLatin1String("rotation_post"))) {
            coil = readMatrix(root.value(QLatin1String("rotation_post")));
        } else if (root.contains(QLatin1String("coil_rotation"))) {
            coil = readMatrix(root.value(QLatin1String("coil_rotation")));
        } else {
            // A document with "rotation" alone is complete; the coil side then stays unrotated.
            coil = kIdentity;
        }
    }
    if (!source || !coil) {
        if (error) {
            *error = QStringLiteral("axis map missing rotation matrices");
        }
        return {};
    }
    AxisMap map;
    map.sourceToUrdf = *source;
    map.coilBodyToUrdf = *coil;
    map.isDefault = false;
    return map;
}

Matrix3 multiply3x3(const Matrix3& a, const Matrix3& b)
{
    Matrix3 product{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            double sum = 0.0;
            for (int k = 0; k < 3; ++k) {
                sum += a[3 * r + k] * b[3 * k + c];
            }
            product[3 * r + c] = sum;
        }
    }
    return product;
}

QuaternionWxyz matrixToQuaternion(const Matrix3& m)
{
    const double m00 = m[0], m01 = m[1], m02 = m[2];
    const double m10 = m[3], m11 = m[4], m12 = m[5];
    const double m20 = m[6], m21 = m[7], m22 = m[8];
    const double trace = m00 + m11 + m22;
    QuaternionWxyz q{};
    // Each branch divides by s, four times the component it takes from the diagonal. Using the
    // trace when positive, else the largest diagonal element, keeps s at 2 or more for a rotation
    // matrix. A half turn about x, diag(1, -1, -1), has trace -1, so the m00 branch gives s = 4
    // and q = {0, 1, 0, 0}; the first branch would divide by 0 there.
    if (trace > 0.0) {
        const double s = 2.0 * std::sqrt(trace + 1.0);
        q = {s / 4.0, (m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s};
    } else if (m00 > m11 && m00 > m22) {
        const double s = 2.0 * std::sqrt(1.0 + m00 - m11 - m22);
        q = {(m21 - m12) / s, s / 4.0, (m01 + m10) / s, (m02 + m20) / s};
    } else if (m11 > m22) {
        const double s = 2.0 * std::sqrt(1.0 + m11 - m00 - m22);
        q = {(m02 - m20) / s, (m01 + m10) / s, s / 4.0, (m12 + m21) / s};
    } else {
        const double s = 2.0 * std::sqrt(1.0 + m22 - m00 - m11);
        q = {(m10 - m01) / s, (m02 + m20) / s, (m12 + m21) / s, s / 4.0};
    }
    const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (norm > kMinQuaternionNorm) {
        for (double& component : q) {
            component /= norm;
        }
    }
    return q;
}

Matrix3 quaternionToMatrix(const QuaternionWxyz& q)
{
    const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // Written as a negated >= so that a NaN norm, which fails every ordered comparison, also gives
    // the identity.
    if (!(norm >= kMinQuaternionNorm)) {
        return kIdentity;
    }
    const double w = q[0] / norm, x = q[1] / norm, y = q[2] / norm, z = q[3] / norm;
    return {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
            2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
            2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
}

Vector3 AxisMap::applyToVector(const Vector3& v) const
{
    const Matrix3& r = sourceToUrdf;
    return {r[0] * v[0] + r[1] * v[1] + r[2] * v[2], r[3] * v[0] + r[4] * v[1] + r[5] * v[2],
            r[6] * v[0] + r[7] * v[1] + r[8] * v[2]};
}

AxisMap::Pose AxisMap::transformPose(const Vector3& position, const QuaternionWxyz& orientation) const
{
    // The coil-side rotation acts first on a vector, then the attitude, then the source rotation;
    // swapping the factors gives a different attitude.
    const Matrix3 rotated = multiply3x3(multiply3x3(sourceToUrdf, quaternionToMatrix(orientation)), coilBodyToUrdf);
    return {applyToVector(position), matrixToQuaternion(rotated)};
}

}  // namespace tav
