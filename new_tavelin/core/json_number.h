#pragma once

#include <QJsonValue>
#include <QtGlobal>

#include <optional>

namespace tav {

// A JSON number as a qint64, truncated toward zero; nothing when the value is no number or
// lies outside qint64's range, where converting the double would be undefined.
inline std::optional<qint64> jsonInt64(const QJsonValue& value)
{
    constexpr double kTwoTo63 = 9223372036854775808.0;  // exact as a double
    const double number = value.toDouble(0.0);
    // Written so that NaN fails both comparisons.
    if (!value.isDouble() || !(number >= -kTwoTo63 && number < kTwoTo63)) {
        return std::nullopt;
    }
    return static_cast<qint64>(number);
}

}  // namespace tav
