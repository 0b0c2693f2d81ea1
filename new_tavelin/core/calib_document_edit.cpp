#include "core/calib_document_edit.h"

#include "core/profile_texts.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tav {
namespace {

// A TOML number as the documents write it ("\s" in the patterns also crosses line breaks, so a
// value on the line after "key =" is found).
constexpr char kNumber[] = R"([+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?)";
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

QRegularExpression numberLine(const QString& key)
{
    return QRegularExpression(QStringLiteral(R"(^(\s*%1\s*=\s*)(%2))")
                                  .arg(QRegularExpression::escape(key), QLatin1String(kNumber)),
                              QRegularExpression::MultilineOption);
}

bool toDouble(const QString& text, double* value)
{
    bool ok = false;
    const double parsed = text.trimmed().toDouble(&ok);  // C locale
    if (ok) {
        *value = parsed;
    }
    return ok;
}

// TOML spells nan and inf too; the glove worker carries the base pose as floats.
bool fitFloats(const std::array<double, 3>& values)
{
    return std::all_of(values.begin(), values.end(),
                       [](double v) { return std::fabs(v) <= double(std::numeric_limits<float>::max()); });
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

bool readTomlNumber(const QString& body, const QString& key, double* value)
{
    const QRegularExpressionMatch match = numberLine(key).match(body);
    double parsed = 0.0;
    if (!match.hasMatch() || !toDouble(match.captured(2), &parsed)) {
        return false;
    }
    if (value) {
        *value = parsed;
    }
    return true;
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
        if (!toDouble(match.captured(i + 1), &values[i])) {
            return false;
        }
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
    const QRegularExpressionMatch match = numberLine(key).match(*text);
    if (!match.hasMatch()) {
        return false;
    }
    text->replace(match.capturedStart(2), match.capturedLength(2), fixed3(value));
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
    double trim = 0.0;
    if (readTomlNumber(body, QLatin1String(kHeadingTrimKey), &trim)) {
        parsed.headingTrimDeg = clampHeadingTrimDeg(trim);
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
    double trim = 0.0;
    *degrees = readTomlNumber(body, QLatin1String(kHeadingTrimKey), &trim) ? clampHeadingTrimDeg(trim) : 0.0;
    return true;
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
    // The whole value goes, whatever a hand edit made of it (nan, +inf, 1_0.5, 0x0A): replacing
    // only a leading number would leave a broken one. A value that is no single word (a string,
    // an array, nothing on the line) is not guessed at.
    static const QRegularExpression kKeyLine(QStringLiteral(R"(^[ \t]*%1[ \t]*=)").arg(QLatin1String(kHeadingTrimKey)),
                                             QRegularExpression::MultilineOption);
    static const QRegularExpression kWordValue(
        QStringLiteral(R"(^([ \t]*%1[ \t]*=[ \t]*)([^\s#"'\[\]{},=]+)(?=[ \t]*(?:#|\r|$)))")
            .arg(QLatin1String(kHeadingTrimKey)),
        QRegularExpression::MultilineOption);
    if (kKeyLine.match(body).hasMatch()) {
        const QRegularExpressionMatch value = kWordValue.match(body);
        if (!value.hasMatch()) {
            return fail(error, profileText(ProfileText::CannotRewrite)
                                   .arg(QLatin1String(kBaseSection), QLatin1String(kHeadingTrimKey)));
        }
        body.replace(value.capturedStart(2), value.capturedLength(2), fixed3(trim));
    } else {
        if (!body.endsWith(QLatin1Char('\n'))) {
            body += QLatin1Char('\n');
        }
        body += QStringLiteral("%1 = %2\n").arg(QLatin1String(kHeadingTrimKey), fixed3(trim));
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
            if (!readTomlNumber(body, key, &lengths->mm[finger * kBoneSegments + segment])) {
                return fail(error, profileText(ProfileText::MissingKey).arg(section, key));
            }
        }
        if (!limits) {
            continue;
        }
        double along[2] = {};
        const char* groups[2] = {"coil_geometry", "pad_geometry"};
        for (int g = 0; g < 2; ++g) {
            const QString geometry = fingerSection(groups[g], finger);
            if (!readTomlNumber(tomlSectionBody(text, geometry), QStringLiteral("along_bone_mm"), &along[g])) {
                return fail(error, profileText(ProfileText::MissingAlongBone).arg(geometry));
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
            return fail(error, profileText(ProfileText::DistalTooShort)
                                   .arg(name, fixed3(dipToTip), fixed3(limits.mm[finger])));
        }
        for (int segment = 0; segment < kBoneSegments; ++segment) {
            if (!(segments[segment] > 0.0)) {  // NaN fails too
                return fail(error, profileText(ProfileText::SegmentNotPositive).arg(name));
            }
            if (!(segments[segment] >= kMinSegmentMm && segments[segment] <= kMaxSegmentMm)) {  // infinity too
                return fail(error, profileText(ProfileText::SegmentOutOfRange)
                                       .arg(name, fixed3(kMinSegmentMm), fixed3(kMaxSegmentMm)));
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
