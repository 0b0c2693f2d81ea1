#include "core/calib_document_edit.h"

#include "core/profile_texts.h"

#include <QRegularExpression>

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace tav {
namespace {

constexpr char kBaseSection[] = "base_calibration";
constexpr char kHeadingTrimKey[] = "heading_trim_deg";
constexpr double kLimitSlackMm = 1e-9;
// The hand libraries' range for a bone: the smallest length that three written decimals hold,
// and the bone-length editor's largest.
constexpr double kMinSegmentMm = 0.001;
constexpr double kMaxSegmentMm = 200.0;
constexpr int kFixedDecimals = 3;
constexpr ProfileText kFingerNames[kBoneFingers] = {ProfileText::Thumb, ProfileText::Index, ProfileText::Middle,
                                                    ProfileText::Ring, ProfileText::Pinky};
constexpr ProfileText kSegmentNames[kBoneSegments] = {ProfileText::ProximalSegment, ProfileText::MiddleSegment,
                                                      ProfileText::DistalSegment};

bool fail(QString* error, const QString& text)
{
    if (error) {
        *error = text;
    }
    return false;
}

QString fixed3(double value) { return QString::number(value, 'f', kFixedDecimals); }

QString header(const QString& name) { return QLatin1Char('[') + name + QLatin1Char(']'); }

QString fingerSection(const char* group, int finger)
{
    return QStringLiteral("%1.%2").arg(QLatin1String(group), QLatin1String(kFingerKeys[finger]));
}

// Past one CR LF, lone CR or lone LF found exactly at pos.
int skipLineBreak(const QString& text, int pos)
{
    if (pos < text.size() && text[pos] == QLatin1Char('\r')) {
        ++pos;
        if (pos < text.size() && text[pos] == QLatin1Char('\n')) {
            ++pos;
        }
    } else if (pos < text.size() && text[pos] == QLatin1Char('\n')) {
        ++pos;
    }
    return pos;
}

// Where the next header line starts at or after from, else the end of the text.
int nextHeaderLine(const QString& text, int from)
{
    static const QRegularExpression kHeaderLine(QStringLiteral(R"(^[ \t]*\[[^\]]+\])"),
                                                QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = kHeaderLine.match(text, from);
    return match.hasMatch() ? static_cast<int>(match.capturedStart()) : static_cast<int>(text.size());
}

// "key = value" at a line's start; the value is the rest of its line up to a comment, trailing
// blanks excluded. "\s" crosses line breaks, so a value on the line after "key =" is found.
struct ValueSpan {
    qsizetype start = -1;
    qsizetype length = 0;
    bool found() const { return start >= 0; }
};

ValueSpan findValue(const QString& text, const QString& key)
{
    const QRegularExpression pattern(QStringLiteral(R"(^\s*%1\s*=\s*([^\r\n#]*?)[ \t]*(?:#|\r|\n|$))")
                                         .arg(QRegularExpression::escape(key)),
                                     QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        return {};
    }
    return {match.capturedStart(1), match.capturedLength(1)};
}

// A value read as the hand IK library reads it: TOML's own number syntax (underscores, hex,
// octal and binary integers, inf and nan), an integer taken as a double; nothing for any other
// value, so no leading part of a longer value is ever taken for the number.
std::optional<double> tomlNumber(const QString& value)
{
    const QString word = value.trimmed();
    if (word.isEmpty() || word.contains(QLatin1Char('\n')) || word.contains(QLatin1Char('\r'))) {
        return std::nullopt;
    }
    const QByteArray document = "v = " + word.toUtf8();
    try {
        const toml::table table = toml::parse(std::string_view(document.constData(), std::size_t(document.size())));
        const toml::node* node = table.get("v");
        if (const auto* floating = node ? node->as_floating_point() : nullptr) {
            return floating->get();
        }
        if (const auto* integer = node ? node->as_integer() : nullptr) {
            return static_cast<double>(integer->get());
        }
    } catch (const toml::parse_error&) {
    }
    return std::nullopt;
}

// Shortest fixed-point forms, 3 decimals at least, in which a and b still differ.
std::pair<QString, QString> distinctFixed(double a, double b)
{
    constexpr int kMaxDecimals = 17;
    for (int decimals = kFixedDecimals;; ++decimals) {
        const QString left = QString::number(a, 'f', decimals);
        const QString right = QString::number(b, 'f', decimals);
        if (left != right || decimals == kMaxDecimals) {
            return {left, right};
        }
    }
}

// TOML spells nan and inf too; the glove worker carries the base pose as floats.
bool fitFloats(const std::array<double, 3>& values)
{
    return std::all_of(values.begin(), values.end(),
                       [](double v) { return std::fabs(v) <= double(std::numeric_limits<float>::max()); });
}

QString fieldName(const QString& section, const QString& key) { return section + QLatin1Char('.') + key; }

// A number of the section body: false, naming the field, when the key is there but its value is
// no number; a missing key is left to the caller.
bool readPresentNumber(const QString& body, const QString& section, const QString& key, double* value, bool* present,
                       QString* error)
{
    *present = tomlKeyPresent(body, key);
    if (*present && !readTomlNumber(body, key, value)) {
        return fail(error, profileText(ProfileText::NotANumber).arg(fieldName(section, key)));
    }
    return true;
}

// A length of the document (a bone, an along-bone distance): present, and a number, NaN being
// none. Infinity is left to the range checks.
bool readLengthMm(const QString& body, const QString& section, const QString& key, const QString& missingText,
                  double* value, QString* error)
{
    bool present = false;
    if (!readPresentNumber(body, section, key, value, &present, error)) {
        return false;
    }
    if (!present) {
        return fail(error, missingText);
    }
    if (std::isnan(*value)) {
        return fail(error, profileText(ProfileText::NotANumber).arg(fieldName(section, key)));
    }
    return true;
}

// 0 when the key is missing; what is there is clamped as the hand IK library clamps it.
bool readHeadingTrim(const QString& body, double* degrees, QString* error)
{
    double trim = 0.0;
    bool present = false;
    if (!readPresentNumber(body, QLatin1String(kBaseSection), QLatin1String(kHeadingTrimKey), &trim, &present, error)) {
        return false;
    }
    *degrees = present ? clampHeadingTrimDeg(trim) : 0.0;
    return true;
}

}  // namespace

double clampHeadingTrimDeg(double degrees)
{
    return std::clamp(std::isfinite(degrees) ? degrees : 0.0, -kHeadingTrimLimitDeg, kHeadingTrimLimitDeg);
}

QString tomlSectionBody(const QString& text, const QString& name)
{
    const QString head = header(name);
    const int at = static_cast<int>(text.indexOf(head));
    if (at < 0) {
        return {};
    }
    const int start = skipLineBreak(text, at + static_cast<int>(head.size()));
    return text.mid(start, nextHeaderLine(text, start) - start);
}

bool tomlSectionRange(const QString& text, const QString& name, int* start, int* end)
{
    const QString head = header(name);
    for (qsizetype at = text.indexOf(head); at >= 0; at = text.indexOf(head, at + 1)) {
        if (at > 0 && text[at - 1] != QLatin1Char('\n') && text[at - 1] != QLatin1Char('\r')) {
            continue;
        }
        if (start) {
            *start = static_cast<int>(at);
        }
        if (end) {
            *end = nextHeaderLine(text, skipLineBreak(text, static_cast<int>(at + head.size())));
        }
        return true;
    }
    return false;
}

bool tomlKeyPresent(const QString& body, const QString& key) { return findValue(body, key).found(); }

bool readTomlNumber(const QString& body, const QString& key, double* value)
{
    const ValueSpan span = findValue(body, key);
    const std::optional<double> number = span.found() ? tomlNumber(body.mid(span.start, span.length)) : std::nullopt;
    if (number && value) {
        *value = *number;
    }
    return number.has_value();
}

bool readTomlTriple(const QString& body, const QString& key, double* a, double* b, double* c)
{
    const QRegularExpression pattern(
        QStringLiteral(R"(%1\s*=\s*\[\s*([^\],]+)\s*,\s*([^\],]+)\s*,\s*([^\],]+)\s*\])")
            .arg(QRegularExpression::escape(key)));
    const QRegularExpressionMatch match = pattern.match(body);
    double values[3] = {};
    if (!match.hasMatch()) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        const std::optional<double> number = tomlNumber(match.captured(i + 1));
        if (!number) {
            return false;
        }
        values[i] = *number;
    }
    double* outs[3] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
        if (outs[i]) {
            *outs[i] = values[i];
        }
    }
    return true;
}

bool replaceTomlNumber(QString* text, const QString& key, double value)
{
    if (!text) {
        return false;
    }
    const ValueSpan span = findValue(*text, key);
    const std::optional<double> current = span.found() ? tomlNumber(text->mid(span.start, span.length)) : std::nullopt;
    if (!current) {
        return false;
    }
    if (*current != value) {
        text->replace(span.start, span.length, fixed3(value));
    }
    return true;
}

bool parseBaseCalibration(const QString& text, BaseCalibration* out, QString* error)
{
    if (!out) {
        return fail(error, profileText(ProfileText::BaseMissingOutput));
    }
    const QString body = tomlSectionBody(text, QLatin1String(kBaseSection));
    if (body.isEmpty()) {
        return fail(error, profileText(ProfileText::MissingBaseSection));
    }
    BaseCalibration parsed;
    auto& rpy = parsed.rotRpyDeg;
    if (!readTomlTriple(body, QStringLiteral("rot_rpy"), &rpy[0], &rpy[1], &rpy[2]) || !fitFloats(rpy)) {
        return fail(error, profileText(ProfileText::BadRotRpy));
    }
    auto& pos = parsed.posXyz;
    if (!readTomlTriple(body, QStringLiteral("pos_xyz"), &pos[0], &pos[1], &pos[2]) || !fitFloats(pos)) {
        return fail(error, profileText(ProfileText::BadPosXyz));
    }
    if (!readHeadingTrim(body, &parsed.headingTrimDeg, error)) {
        return false;
    }
    *out = parsed;
    return true;
}

bool readHeadingTrimDeg(const QString& text, double* degrees, QString* error)
{
    if (!degrees) {
        return fail(error, profileText(ProfileText::DegMissingOutput));
    }
    const QString body = tomlSectionBody(text, QLatin1String(kBaseSection));
    if (body.isEmpty()) {
        return fail(error, profileText(ProfileText::MissingBaseSection));
    }
    return readHeadingTrim(body, degrees, error);
}

bool setHeadingTrimDegInToml(QString* text, double degrees, QString* error)
{
    if (!text) {
        return fail(error, profileText(ProfileText::TextMissing));
    }
    const double trim = clampHeadingTrimDeg(degrees);
    int start = 0;
    int end = 0;
    if (!tomlSectionRange(*text, QLatin1String(kBaseSection), &start, &end)) {
        return fail(error, profileText(ProfileText::MissingBaseSection));
    }
    const int bodyStart = skipLineBreak(*text, start + static_cast<int>(header(QLatin1String(kBaseSection)).size()));
    QString body = text->mid(bodyStart, end - bodyStart);
    // The whole value goes, whatever TOML spelling a hand edit gave it (nan, +inf, 1_0.5, 0x0A); a
    // value that is no number (a date, a string, nothing) is not guessed at.
    const QLatin1String key(kHeadingTrimKey);
    if (tomlKeyPresent(body, key)) {
        double current = 0.0;
        if (!readTomlNumber(body, key, &current)) {
            return fail(error, profileText(ProfileText::CannotRewrite).arg(QLatin1String(kBaseSection), key));
        }
        if (clampHeadingTrimDeg(current) != trim) {
            replaceTomlNumber(&body, key, trim);
        }
    } else {
        if (!body.endsWith(QLatin1Char('\n'))) {
            body += QLatin1Char('\n');
        }
        body += QStringLiteral("%1 = %2\n").arg(key, fixed3(trim));
    }
    text->replace(bodyStart, end - bodyStart, body);
    return true;
}

bool parseBoneLengths(const QString& text, BoneLengths* lengths, DistalLimits* limits, QString* error)
{
    if (!lengths) {
        return fail(error, profileText(ProfileText::BonesMissing));
    }
    for (int finger = 0; finger < kBoneFingers; ++finger) {
        const QString section = fingerSection("bone_lengths", finger);
        const QString body = tomlSectionBody(text, section);
        if (body.isEmpty()) {
            return fail(error, profileText(ProfileText::MissingSection).arg(section));
        }
        for (int segment = 0; segment < kBoneSegments; ++segment) {
            const QLatin1String key(kBoneSegmentKeys[segment]);
            if (!readLengthMm(body, section, key, profileText(ProfileText::MissingKey).arg(section, key),
                              &lengths->mm[finger * kBoneSegments + segment], error)) {
                return false;
            }
        }
        if (!limits) {
            continue;
        }
        double along[2] = {};
        const char* groups[2] = {"coil_geometry", "pad_geometry"};
        for (int g = 0; g < 2; ++g) {
            const QString geometry = fingerSection(groups[g], finger);
            if (!readLengthMm(tomlSectionBody(text, geometry), geometry, QStringLiteral("along_bone_mm"),
                              profileText(ProfileText::MissingAlongBone).arg(geometry), &along[g], error)) {
                return false;
            }
        }
        limits->mm[finger] = std::max(along[0], along[1]);
    }
    return true;
}

bool validateBoneLengths(const BoneLengths& lengths, const DistalLimits& limits, QString* error)
{
    for (int finger = 0; finger < kBoneFingers; ++finger) {
        const QString name = profileText(kFingerNames[finger]);
        const double* segments = &lengths.mm[finger * kBoneSegments];
        const double dipToTip = segments[kBoneSegments - 1];
        if (limits.mm[finger] > dipToTip + kLimitSlackMm) {
            const auto [shown, limit] = distinctFixed(dipToTip, limits.mm[finger]);
            return fail(error, profileText(ProfileText::DistalTooShort).arg(name, shown, limit));
        }
        for (int segment = 0; segment < kBoneSegments; ++segment) {
            const QString field = name + QLatin1Char(' ') + profileText(kSegmentNames[segment]);
            if (std::isnan(segments[segment])) {
                return fail(error, profileText(ProfileText::NotANumber).arg(field));
            }
            if (!(segments[segment] > 0.0)) {
                return fail(error, profileText(ProfileText::SegmentNotPositive).arg(field));
            }
            if (!(segments[segment] >= kMinSegmentMm && segments[segment] <= kMaxSegmentMm)) {  // infinity too
                return fail(error, profileText(ProfileText::SegmentOutOfRange)
                                       .arg(field, fixed3(kMinSegmentMm), fixed3(kMaxSegmentMm)));
            }
        }
    }
    return true;
}

bool setBoneLengthsInToml(QString* text, const BoneLengths& lengths, QString* error)
{
    if (!text) {
        return fail(error, profileText(ProfileText::TextMissing));
    }
    for (int finger = 0; finger < kBoneFingers; ++finger) {
        const QString section = fingerSection("bone_lengths", finger);
        const QString head = header(section);
        const qsizetype at = text->indexOf(head);
        if (at < 0) {
            return fail(error, profileText(ProfileText::MissingSection).arg(section));
        }
        // Any '[' ends the section, even one inside a value or a comment.
        const qsizetype start = at + head.size();
        const qsizetype next = text->indexOf(QLatin1Char('['), start);
        const qsizetype end = next < 0 ? text->size() : next;
        QString body = text->mid(start, end - start);
        for (int segment = 0; segment < kBoneSegments; ++segment) {
            const QLatin1String key(kBoneSegmentKeys[segment]);
            if (!replaceTomlNumber(&body, key, lengths.mm[finger * kBoneSegments + segment])) {
                return fail(error, profileText(ProfileText::CannotRewrite).arg(section, key));
            }
        }
        text->replace(start, end - start, body);
    }
    return true;
}

bool copySeedSections(QString* text, const QString& seedToml, QString* error)
{
    if (!text) {
        return fail(error, profileText(ProfileText::TextMissing));
    }
    for (const char* group : {"bone_lengths", "coil_offsets", "coil_tx_bias"}) {
        for (int finger = 0; finger < kBoneFingers; ++finger) {
            const QString section = fingerSection(group, finger);
            int seedStart = 0;
            int seedEnd = 0;
            if (!tomlSectionRange(seedToml, section, &seedStart, &seedEnd)) {
                return fail(error, profileText(ProfileText::SeedMissingSection).arg(section));
            }
            QString block = seedToml.mid(seedStart, seedEnd - seedStart);
            if (!block.endsWith(QLatin1Char('\n'))) {
                block += QLatin1Char('\n');
            }
            int start = 0;
            int end = 0;
            if (tomlSectionRange(*text, section, &start, &end)) {
                text->replace(start, end - start, block);
            } else {
                if (!text->isEmpty() && !text->endsWith(QLatin1Char('\n'))) {
                    *text += QLatin1Char('\n');
                }
                *text += block;
            }
        }
    }
    return true;
}

}  // namespace tav
