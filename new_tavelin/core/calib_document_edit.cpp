#include "core/calib_document_edit.h"

#include "core/profile_texts.h"
#include "kinematics/toml_guard.h"

#include <QStringList>

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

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

QString fingerSection(const char* group, int finger)
{
    return QStringLiteral("%1.%2").arg(QLatin1String(group), QLatin1String(kFingerKeys[finger]));
}

QString fieldName(const QString& section, const QString& key) { return section + QLatin1Char('.') + key; }

// A value read as the hand IK library reads it: a TOML float, or an integer taken as a double.
std::optional<double> numberOf(const toml::node* node)
{
    if (const auto* floating = node ? node->as_floating_point() : nullptr) {
        return floating->get();
    }
    if (const auto* integer = node ? node->as_integer() : nullptr) {
        return static_cast<double>(integer->get());
    }
    return std::nullopt;
}

bool isArrayOfHeaderTables(const toml::node& node)
{
    const toml::array* array = node.as_array();
    const toml::table* first = array && !array->empty() ? array->front().as_table() : nullptr;
    return first && !first->is_inline();
}

// toml++'s tree of a document, or why it is refused, naming the line: toml++'s reason, or the
// nesting guard's, which refuses what would overflow toml++'s stack before toml++ sees it.
struct ParsedToml {
    std::optional<toml::table> root;
    QString refusal;
};

ParsedToml parsedToml(QByteArrayView bytes)
{
    kin::GuardedToml parsed = kin::parseGuardedToml(std::string_view(bytes.data(), std::size_t(bytes.size())));
    if (parsed.table) {
        return {std::move(parsed.table), {}};
    }
    const QString line = QString::number(parsed.line);
    if (parsed.nestedTooDeep) {
        return {std::nullopt, profileText(ProfileText::NestedTooDeep).arg(line, QString::number(kin::kMaxTomlLevels))};
    }
    return {std::nullopt, profileText(ProfileText::NotToml).arg(line, QString::fromStdString(parsed.reason))};
}

// One document as toml++ reads it, and where toml++'s source positions stand in its text: lines
// end at LF; a column counts code points from 1, after a leading byte order mark on line 1. Each
// position is found in constant time, so that walking every table of a document costs time
// linear in it.
class TomlText {
public:
    explicit TomlText(const QString& text) : text_(text)
    {
        lineStarts_.push_back(text_.startsWith(QChar(kByteOrderMark)) ? 1 : 0);
        lineFirstCodePoints_.push_back(0);
        for (qsizetype i = lineStarts_.front(); i < text_.size(); ++i) {
            if (text_[i].isLowSurrogate() && i > 0 && text_[i - 1].isHighSurrogate()) {
                continue;  // the second half of a character beyond the BMP
            }
            codePointStarts_.push_back(i);
            if (text_[i] == QLatin1Char('\n')) {
                lineStarts_.push_back(i + 1);
                lineFirstCodePoints_.push_back(codePointStarts_.size());
            }
        }
        ParsedToml parsed = parsedToml(text_.toUtf8());
        root_ = std::move(parsed.root);
        refusal_ = parsed.refusal;
    }

    bool readable() const { return root_.has_value(); }
    // toml++'s reason and line, or the nesting guard's.
    const QString& refusal() const { return refusal_; }

    // The table of a dotted section name ("bone_lengths.index"), however the document writes it.
    const toml::table* table(const QString& section) const
    {
        const toml::table* table = root_ ? &*root_ : nullptr;
        for (const QString& name : section.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
            table = table ? table->get_as<toml::table>(name.toStdString()) : nullptr;
        }
        return table;
    }

    const toml::node* node(const QString& section, const QString& key) const
    {
        const toml::table* parent = table(section);
        return parent ? parent->get(key.toStdString()) : nullptr;
    }

    qsizetype index(const toml::source_position& at) const
    {
        if (at.line < 1 || at.line > lineStarts_.size()) {
            return text_.size();
        }
        const std::size_t codePoint = lineFirstCodePoints_[at.line - 1] + std::max<toml::source_index>(at.column, 1) - 1;
        return codePoint < codePointStarts_.size() ? codePointStarts_[codePoint] : text_.size();
    }

    // Where the line after the one holding `at` starts; the text's size on its last line.
    qsizetype nextLine(const toml::source_position& at) const
    {
        return at.line < lineStarts_.size() ? lineStarts_[at.line] : text_.size();
    }

    // "[name]" to the start of the next header's line.
    bool sectionRange(const QString& section, qsizetype* start, qsizetype* end) const
    {
        const toml::table* found = table(section);
        if (!found || !hasOwnHeader(*found)) {
            return false;
        }
        const toml::source_position header = found->source().begin;
        std::optional<toml::source_position> next;
        forEachHeader(*root_, [&](const toml::source_position& at) {
            if (header < at && (!next || at < *next)) {
                next = at;
            }
        });
        *start = index(header);
        *end = next ? lineStarts_[next->line - 1] : text_.size();
        return true;
    }

    // Where a line added to the table goes: after the line its last value ends on, in document
    // order (values of dotted keys in it included), else after its header.
    qsizetype appendPoint(const toml::table& table) const
    {
        toml::source_position last = table.source().end;
        lastValueEnd(table, &last);
        return nextLine(last);
    }

private:
    static constexpr char16_t kByteOrderMark = 0xFEFF;

    bool startsAt(const toml::node& node, char c) const
    {
        const qsizetype at = index(node.source().begin);
        return at < text_.size() && text_[at] == QLatin1Char(c);
    }

    // Written as "[name]": an inline table starts at '{', one of dotted keys at its key. A table
    // made implicitly by a sub-table's header shares that header's position.
    bool hasOwnHeader(const toml::table& table) const
    {
        if (table.is_inline() || !startsAt(table, '[')) {
            return false;
        }
        return std::none_of(table.begin(), table.end(),
                            [&](const auto& entry) { return entry.second.source().begin == table.source().begin; });
    }

    // Calls visit(position) for each header line below root. The walks keep their own stack of
    // tables: no recursion, whatever the nesting.
    template <typename Visit>
    void forEachHeader(const toml::table& root, Visit&& visit) const
    {
        std::vector<const toml::table*> pending{&root};
        while (!pending.empty()) {
            const toml::table& table = *pending.back();
            pending.pop_back();
            for (const auto& [key, child] : table) {
                if (const toml::table* sub = child.as_table(); sub && !sub->is_inline()) {
                    if (startsAt(*sub, '[')) {
                        visit(sub->source().begin);
                    }
                    pending.push_back(sub);
                } else if (isArrayOfHeaderTables(child)) {
                    for (const toml::node& element : *child.as_array()) {
                        if (const toml::table* entry = element.as_table()) {
                            visit(entry->source().begin);
                            pending.push_back(entry);
                        }
                    }
                }
            }
        }
    }

    // Values of dotted keys in sub-tables count, sub-tables with headers of their own do not.
    void lastValueEnd(const toml::table& root, toml::source_position* last) const
    {
        std::vector<const toml::table*> pending{&root};
        while (!pending.empty()) {
            const toml::table& table = *pending.back();
            pending.pop_back();
            for (const auto& [key, child] : table) {
                const toml::table* sub = child.as_table();
                if (sub && !sub->is_inline()) {
                    if (!startsAt(*sub, '[')) {
                        pending.push_back(sub);
                    }
                } else if (!isArrayOfHeaderTables(child) && *last < child.source().end) {
                    *last = child.source().end;
                }
            }
        }
    }

    QString text_;
    std::vector<qsizetype> lineStarts_;
    std::vector<qsizetype> codePointStarts_;       // the index of each code point
    std::vector<std::size_t> lineFirstCodePoints_;  // the code point each line starts with
    std::optional<toml::table> root_;
    QString refusal_;
};

// What the document's lines end with, so that a line an edit adds ends the same: CR LF when its
// first line does, else LF.
QString lineBreakOf(const QString& text)
{
    const qsizetype lineFeed = text.indexOf(QLatin1Char('\n'));
    return QLatin1String(lineFeed > 0 && text[lineFeed - 1] == QLatin1Char('\r') ? "\r\n" : "\n");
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

// The first three numbers of an array of three or more, as the hand IK library reads them.
bool readTriple(const TomlText& doc, const QString& section, const QString& key, std::array<double, 3>* values)
{
    const toml::node* node = doc.node(section, key);
    const toml::array* array = node ? node->as_array() : nullptr;
    if (!array || array->size() < values->size()) {
        return false;
    }
    std::array<double, 3> read{};
    for (std::size_t i = 0; i < read.size(); ++i) {
        const std::optional<double> number = numberOf(array->get(i));
        if (!number) {
            return false;
        }
        read[i] = *number;
    }
    *values = read;
    return true;
}

// A number of the section: false, naming the field, when the key is there but its value is no
// number; a missing key is left to the caller.
bool readPresentNumber(const TomlText& doc, const QString& section, const QString& key, double* value, bool* present,
                       QString* error)
{
    const toml::node* node = doc.node(section, key);
    *present = node != nullptr;
    const std::optional<double> number = numberOf(node);
    if (*present && !number) {
        return fail(error, profileText(ProfileText::NotANumber).arg(fieldName(section, key)));
    }
    *value = number.value_or(*value);
    return true;
}

// A length of the document (a bone, an along-bone distance): present, and a number, NaN being
// none. Infinity is left to the range checks.
bool readLengthMm(const TomlText& doc, const QString& section, const QString& key, const QString& missingText,
                  double* value, QString* error)
{
    bool present = false;
    if (!readPresentNumber(doc, section, key, value, &present, error)) {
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
bool readHeadingTrim(const TomlText& doc, double* degrees, QString* error)
{
    double trim = 0.0;
    bool present = false;
    if (!readPresentNumber(doc, QLatin1String(kBaseSection), QLatin1String(kHeadingTrimKey), &trim, &present, error)) {
        return false;
    }
    *degrees = present ? clampHeadingTrimDeg(trim) : 0.0;
    return true;
}

// False, with toml++'s reason, when it refuses the text.
bool readOrFail(const TomlText& doc, QString* error) { return doc.readable() || fail(error, doc.refusal()); }

// One value's text, where toml++ found it.
struct Replacement {
    qsizetype start = 0;
    qsizetype length = 0;
    QString text;
};

Replacement numberReplacement(const TomlText& doc, const toml::node& node, double value)
{
    const qsizetype start = doc.index(node.source().begin);
    return {start, doc.index(node.source().end) - start, fixed3(value)};
}

}  // namespace

QString tomlRefusal(QByteArrayView bytes) { return parsedToml(bytes).refusal; }

double clampHeadingTrimDeg(double degrees)
{
    return std::clamp(std::isfinite(degrees) ? degrees : 0.0, -kHeadingTrimLimitDeg, kHeadingTrimLimitDeg);
}

bool tomlSectionRange(const QString& text, const QString& name, int* start, int* end)
{
    qsizetype from = 0;
    qsizetype to = 0;
    if (!TomlText(text).sectionRange(name, &from, &to)) {
        return false;
    }
    if (start) {
        *start = static_cast<int>(from);
    }
    if (end) {
        *end = static_cast<int>(to);
    }
    return true;
}

QString tomlSectionBody(const QString& text, const QString& name)
{
    int start = 0;
    int end = 0;
    if (!tomlSectionRange(text, name, &start, &end)) {
        return {};
    }
    const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), start);
    const qsizetype bodyStart = lineEnd < 0 || lineEnd >= end ? end : lineEnd + 1;
    return text.mid(bodyStart, end - bodyStart);
}

bool tomlKeyPresent(const QString& text, const QString& section, const QString& key)
{
    return TomlText(text).node(section, key) != nullptr;
}

bool readTomlNumber(const QString& text, const QString& section, const QString& key, double* value)
{
    const std::optional<double> number = numberOf(TomlText(text).node(section, key));
    if (number && value) {
        *value = *number;
    }
    return number.has_value();
}

bool readTomlTriple(const QString& text, const QString& section, const QString& key, double* a, double* b, double* c)
{
    std::array<double, 3> values{};
    if (!readTriple(TomlText(text), section, key, &values)) {
        return false;
    }
    double* outs[3] = {a, b, c};
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (outs[i]) {
            *outs[i] = values[i];
        }
    }
    return true;
}

bool replaceTomlNumber(QString* text, const QString& section, const QString& key, double value)
{
    if (!text) {
        return false;
    }
    const TomlText doc(*text);
    const toml::node* node = doc.node(section, key);
    const std::optional<double> current = numberOf(node);
    if (!current) {
        return false;
    }
    if (*current != value) {
        const Replacement replacement = numberReplacement(doc, *node, value);
        text->replace(replacement.start, replacement.length, replacement.text);
    }
    return true;
}

bool parseBaseCalibration(const QString& text, BaseCalibration* out, QString* error)
{
    if (!out) {
        return fail(error, profileText(ProfileText::BaseMissingOutput));
    }
    const TomlText doc(text);
    const QLatin1String base(kBaseSection);
    if (!readOrFail(doc, error)) {
        return false;
    }
    if (!doc.table(base)) {
        return fail(error, profileText(ProfileText::MissingBaseSection));
    }
    BaseCalibration parsed;
    if (!readTriple(doc, base, QStringLiteral("rot_rpy"), &parsed.rotRpyDeg) || !fitFloats(parsed.rotRpyDeg)) {
        return fail(error, profileText(ProfileText::BadRotRpy));
    }
    if (!readTriple(doc, base, QStringLiteral("pos_xyz"), &parsed.posXyz) || !fitFloats(parsed.posXyz)) {
        return fail(error, profileText(ProfileText::BadPosXyz));
    }
    if (!readHeadingTrim(doc, &parsed.headingTrimDeg, error)) {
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
    const TomlText doc(text);
    if (!readOrFail(doc, error)) {
        return false;
    }
    if (!doc.table(QLatin1String(kBaseSection))) {
        return fail(error, profileText(ProfileText::MissingBaseSection));
    }
    return readHeadingTrim(doc, degrees, error);
}

bool setHeadingTrimDegInToml(QString* text, double degrees, QString* error)
{
    if (!text) {
        return fail(error, profileText(ProfileText::TextMissing));
    }
    const double trim = clampHeadingTrimDeg(degrees);
    const TomlText doc(*text);
    const QLatin1String base(kBaseSection);
    const QLatin1String key(kHeadingTrimKey);
    if (!readOrFail(doc, error)) {
        return false;
    }
    const toml::table* section = doc.table(base);
    if (!section) {
        return fail(error, profileText(ProfileText::MissingBaseSection));
    }
    // The whole value goes, whatever TOML spelling a hand edit gave it (nan, +inf, 1_0.5, 0x0A); a
    // value that is no number (a date, a string) is not guessed at.
    if (const toml::node* node = doc.node(base, key)) {
        const std::optional<double> current = numberOf(node);
        if (!current) {
            return fail(error, profileText(ProfileText::CannotRewrite).arg(base, key));
        }
        if (clampHeadingTrimDeg(*current) != trim) {
            const Replacement replacement = numberReplacement(doc, *node, trim);
            text->replace(replacement.start, replacement.length, replacement.text);
        }
        return true;
    }
    const qsizetype at = doc.appendPoint(*section);
    const QString lineBreak = lineBreakOf(*text);
    QString line = QStringLiteral("%1 = %2").arg(key, fixed3(trim)) + lineBreak;
    if (at == text->size() && !text->isEmpty() && !text->endsWith(QLatin1Char('\n'))) {
        line.prepend(lineBreak);
    }
    QString edited = *text;
    edited.insert(at, line);
    // A table written inline or in dotted keys has no line of its own to add to: the line then
    // lands in another table, or makes the document unreadable.
    if (!tomlKeyPresent(edited, base, key)) {
        return fail(error, profileText(ProfileText::CannotRewrite).arg(base, key));
    }
    *text = edited;
    return true;
}

bool parseBoneLengths(const QString& text, BoneLengths* lengths, DistalLimits* limits, QString* error)
{
    if (!lengths) {
        return fail(error, profileText(ProfileText::BonesMissing));
    }
    const TomlText doc(text);
    if (!readOrFail(doc, error)) {
        return false;
    }
    for (int finger = 0; finger < kBoneFingers; ++finger) {
        const QString section = fingerSection("bone_lengths", finger);
        if (!doc.table(section)) {
            return fail(error, profileText(ProfileText::MissingSection).arg(section));
        }
        for (int segment = 0; segment < kBoneSegments; ++segment) {
            const QLatin1String key(kBoneSegmentKeys[segment]);
            if (!readLengthMm(doc, section, key, profileText(ProfileText::MissingKey).arg(section, key),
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
            if (!readLengthMm(doc, geometry, QStringLiteral("along_bone_mm"),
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
    const TomlText doc(*text);
    if (!readOrFail(doc, error)) {
        return false;
    }
    std::vector<Replacement> replacements;
    for (int finger = 0; finger < kBoneFingers; ++finger) {
        const QString section = fingerSection("bone_lengths", finger);
        if (!doc.table(section)) {
            return fail(error, profileText(ProfileText::MissingSection).arg(section));
        }
        for (int segment = 0; segment < kBoneSegments; ++segment) {
            const QLatin1String key(kBoneSegmentKeys[segment]);
            const toml::node* node = doc.node(section, key);
            const std::optional<double> current = numberOf(node);
            if (!current) {
                return fail(error, profileText(ProfileText::CannotRewrite).arg(section, key));
            }
            const double length = lengths.mm[finger * kBoneSegments + segment];
            if (*current != length) {
                replacements.push_back(numberReplacement(doc, *node, length));
            }
        }
    }
    // From the last to the first, so that each position still holds when its turn comes.
    std::sort(replacements.begin(), replacements.end(),
              [](const Replacement& a, const Replacement& b) { return a.start > b.start; });
    for (const Replacement& replacement : replacements) {
        text->replace(replacement.start, replacement.length, replacement.text);
    }
    return true;
}

bool copySeedSections(QString* text, const QString& seedToml, QString* error)
{
    if (!text) {
        return fail(error, profileText(ProfileText::TextMissing));
    }
    const TomlText seed(seedToml);
    if (!readOrFail(seed, error)) {
        return false;
    }
    for (const char* group : {"bone_lengths", "coil_offsets", "coil_tx_bias"}) {
        for (int finger = 0; finger < kBoneFingers; ++finger) {
            const QString section = fingerSection(group, finger);
            qsizetype seedStart = 0;
            qsizetype seedEnd = 0;
            if (!seed.sectionRange(section, &seedStart, &seedEnd)) {
                return fail(error, profileText(ProfileText::SeedMissingSection).arg(section));
            }
            const QString lineBreak = lineBreakOf(*text);
            QString block = seedToml.mid(seedStart, seedEnd - seedStart).replace(lineBreakOf(seedToml), lineBreak);
            if (!block.endsWith(QLatin1Char('\n'))) {
                block += lineBreak;
            }
            const TomlText doc(*text);
            if (!readOrFail(doc, error)) {
                return false;
            }
            const QString cannotRewrite = profileText(ProfileText::CannotRewrite)
                                              .arg(QLatin1String(group), QLatin1String(kFingerKeys[finger]));
            QString edited = *text;
            qsizetype start = 0;
            qsizetype end = 0;
            if (doc.sectionRange(section, &start, &end)) {
                edited.replace(start, end - start, block);
            } else if (doc.table(section)) {
                // Written inline or in dotted keys: no lines of its own to replace, and a section
                // added beside it would define it twice.
                return fail(error, cannotRewrite);
            } else {
                if (!edited.isEmpty() && !edited.endsWith(QLatin1Char('\n'))) {
                    edited += lineBreak;
                }
                edited += block;
            }
            // A section added to a group written inline is refused by toml++.
            if (!TomlText(edited).readable()) {
                return fail(error, cannotRewrite);
            }
            *text = edited;
        }
    }
    return true;
}

}  // namespace tav
