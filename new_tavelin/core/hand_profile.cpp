#include "core/hand_profile.h"

#include "core/app_paths.h"
#include "core/core_texts.h"
#include "ikengine/tv_ik.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace tav {
namespace {

constexpr char kProfileMagic[] = "TVP1";

void setError(QString* error, const QString& text)
{
    if (error) {
        *error = text;
    }
}

std::uint8_t ikHand(HandId hand)
{
    return static_cast<std::uint8_t>(handSlot(hand));
}

bool readTriple(const toml::table& table, const char* key, std::array<double, 3>* out)
{
    const toml::array* values = table[key].as_array();
    if (!values || values->size() != 3) {
        return false;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        const std::optional<double> value = (*values)[i].value<double>();
        if (!value) {
            return false;
        }
        (*out)[i] = *value;
    }
    return true;
}

constexpr double kHeadingTrimLimitDeg = 15.0;
const QString kBaseSection = QStringLiteral("base_calibration");
const QString kHeadingTrimKey = QStringLiteral("heading_trim_deg");
const QString kNumberPattern = QStringLiteral(R"([+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?)");

double clampedTrim(double deg)
{
    return std::isfinite(deg) ? std::clamp(deg, -kHeadingTrimLimitDeg, kHeadingTrimLimitDeg) : 0.0;
}

// After one line break (CR LF, CR or LF) found exactly at pos.
int skipLineBreak(const QString& text, int pos)
{
    if (pos < text.size() && text[pos] == u'\r') {
        return pos + 1 < text.size() && text[pos + 1] == u'\n' ? pos + 2 : pos + 1;
    }
    return pos < text.size() && text[pos] == u'\n' ? pos + 1 : pos;
}

// Where the next header line starts at or after from, or the end of the text.
int nextHeader(const QString& text, int from)
{
    static const QRegularExpression header(QStringLiteral(R"(^[ \t]*\[[^\]]+\])"),
                                           QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = header.match(text, from);
    return match.hasMatch() ? static_cast<int>(match.capturedStart()) : static_cast<int>(text.size());
}

}  // namespace

bool writeHandProfile(const QString& path, const QString& toml, QString* error)
{
    setError(error, {});
    if (tv_ik_write_profile(toNativePathBytes(path).constData(), toml.toUtf8().constData()) != TV_IK_OK) {
        setError(error, coreText(CoreText::ProfileWriteFailed).arg(QDir::toNativeSeparators(path)));
        return false;
    }
    return true;
}

bool readHeadingTrimDeg(const QString& toml, double* deg, QString* error)
{
    setError(error, {});
    if (!deg) {
        setError(error, coreText(CoreText::DegMissingOutput));
        return false;
    }
    const QString header = QLatin1Char('[') + kBaseSection + QLatin1Char(']');
    const int at = static_cast<int>(toml.indexOf(header));
    const int bodyStart = at < 0 ? 0 : skipLineBreak(toml, at + static_cast<int>(header.size()));
    const QString body = at < 0 ? QString() : toml.mid(bodyStart, nextHeader(toml, bodyStart) - bodyStart);
    if (body.isEmpty()) {
        setError(error, coreText(CoreText::MissingBaseCalibration));
        return false;
    }
    const QRegularExpression key(QStringLiteral(R"(^\s*%1\s*=\s*(%2))")
                                     .arg(QRegularExpression::escape(kHeadingTrimKey), kNumberPattern),
                                 QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = key.match(body);
    bool ok = false;
    const double value = match.hasMatch() ? match.captured(1).toDouble(&ok) : 0.0;
    *deg = ok ? clampedTrim(value) : 0.0;
    return true;
}

bool setHeadingTrimDegInToml(QString* toml, double deg, QString* error)
{
    setError(error, {});
    if (!toml) {
        setError(error, coreText(CoreText::TextMissing));
        return false;
    }
    const QString value = QString::number(clampedTrim(deg), 'f', 3);
    const QString header = QLatin1Char('[') + kBaseSection + QLatin1Char(']');
    int at = -1;
    for (int from = 0; (at = static_cast<int>(toml->indexOf(header, from))) >= 0; from = at + 1) {
        if (at == 0 || (*toml)[at - 1] == u'\n' || (*toml)[at - 1] == u'\r') {
            break;
        }
    }
    if (at < 0) {
        setError(error, coreText(CoreText::MissingBaseCalibration));
        return false;
    }
    const int bodyStart = skipLineBreak(*toml, at + static_cast<int>(header.size()));
    const int bodyEnd = nextHeader(*toml, bodyStart);
    QString body = toml->mid(bodyStart, bodyEnd - bodyStart);
    const QRegularExpression key(QStringLiteral(R"(^(\s*%1\s*=\s*)(%2))")
                                     .arg(QRegularExpression::escape(kHeadingTrimKey), kNumberPattern),
                                 QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = key.match(body);
    if (match.hasMatch()) {
        body.replace(match.capturedStart(2), match.capturedLength(2), value);
    } else {
        if (!body.endsWith(QLatin1Char('\n'))) {
            body += QLatin1Char('\n');
        }
        body += kHeadingTrimKey + QStringLiteral(" = ") + value + QLatin1Char('\n');
    }
    toml->replace(bodyStart, bodyEnd - bodyStart, body);
    return true;
}

bool syncUserHandProfile(HandId hand, const QString& userName, QString* error)
{
    setError(error, {});
    const QString profile = handProfilePath(hand, userName);
    const QString document = calibTomlPath(hand, userName);
    if (profile.isEmpty() || QFile::exists(profile) || document.isEmpty() || !QFile::exists(document)) {
        return true;
    }
    QFile file(document);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, coreText(CoreText::ProfileWriteFailed).arg(file.errorString()));
        return false;
    }
    const QByteArray toml = file.readAll();
    file.close();
    if (tv_ik_write_profile(toNativePathBytes(profile).constData(), toml.constData()) != TV_IK_OK) {
        setError(error, coreText(CoreText::ProfileWriteFailed).arg(QDir::toNativeSeparators(profile)));
        return false;
    }
    QFile::remove(document);
    return true;
}

bool readHandProfileToml(const QString& path, QByteArray* toml, QString* error)
{
    setError(error, {});
    if (!toml) {
        setError(error, coreText(CoreText::TomlMissingOutput));
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, coreText(CoreText::CannotOpenFile).arg(QDir::toNativeSeparators(path)));
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (!bytes.startsWith(kProfileMagic)) {
        *toml = bytes;
        return true;
    }
    const QByteArray native = toNativePathBytes(path);
    const std::int32_t length = tv_ik_read_profile(native.constData(), nullptr, 0);
    if (length < 0) {
        setError(error, coreText(CoreText::ProfileChecksumFailed).arg(QDir::toNativeSeparators(path)));
        return false;
    }
    QByteArray text(length + 1, '\0');
    if (tv_ik_read_profile(native.constData(), text.data(), length + 1) != length) {
        setError(error, coreText(CoreText::ProfileReadFailed).arg(QDir::toNativeSeparators(path)));
        return false;
    }
    text.truncate(length);
    *toml = text;
    return true;
}

bool defaultCalibToml(HandId hand, QByteArray* toml, QString* error)
{
    setError(error, {});
    if (!toml) {
        setError(error, coreText(CoreText::TomlMissingOutput));
        return false;
    }
    const char* seed = tv_ik_embedded_seed_toml(ikHand(hand));
    if (!seed || !*seed) {
        setError(error, coreText(CoreText::NoDefaultCalib));
        return false;
    }
    *toml = QByteArray(seed);
    return true;
}

bool parseBaseCalibration(const QByteArray& toml, BaseCalibration* out, QString* error)
{
    setError(error, {});
    try {
        const toml::table document = toml::parse(std::string_view(toml.constData(), static_cast<std::size_t>(toml.size())));
        const toml::table* base = document["base_calibration"].as_table();
        BaseCalibration parsed;
        if (!base || !readTriple(*base, "rot_rpy", &parsed.rotRpyDeg) || !readTriple(*base, "pos_xyz", &parsed.posXyz)) {
            setError(error, QStringLiteral("base_calibration"));
            return false;
        }
        parsed.headingTrimDeg = (*base)["heading_trim_deg"].value_or(0.0);
        if (out) {
            *out = parsed;
        }
        return true;
    } catch (const toml::parse_error& e) {
        setError(error, QString::fromUtf8(e.description().data(), static_cast<qsizetype>(e.description().size())));
        return false;
    }
}

}  // namespace tav
