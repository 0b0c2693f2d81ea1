/*
 * Checks reading and rewriting of TOML calibration documents held as text: numbers, triples,
 * sections, bone lengths and the heading trim. Tables of rows start mostly from the built-in seed
 * document, alter it by text replacement, run an edit or a reader, and compare the result with
 * exact expected text or values. toml++ serves as the second opinion: helpers parse the same text
 * with it, so an edit can be shown to leave other values alone, and a refusal to carry its reason
 * and line. Editors change the text in place and report failure by returning false, with a message
 * where the caller passes one.
 */
#include "core/calib_document_edit.h"
#include "core/hand_profile.h"
#include "toml_values.h"

#include <toml++/toml.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace tav {
namespace {

// Parses with an independent TOML reader: every edited document must stay valid TOML.
toml::table parsed(const QString& text)
{
    // The bytes need a name of their own because the string_view below points into them; a
    // temporary would be gone before the parse ran. Text that is not TOML makes the parse throw
    // toml::parse_error, which tomlRefusal relies on.
    const QByteArray bytes = text.toUtf8();
    return toml::parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

using Paths = test::TomlPaths;

// Every value toml++ reads from the text, by its path, but those in besides.
test::TomlValues valuesOf(const QString& text, const Paths& besides = {})
{
    // A refused text is recorded as a test failure and yields an empty result. Without that
    // failure, two unreadable texts would compare as equal and a comparison of before and after
    // would pass.
    const std::optional<test::TomlValues> values = test::tomlValues(text, besides);
    if (!values) {
        ADD_FAILURE() << "toml++ refuses the text";
        return {};
    }
    return *values;
}

// What the application says of a text that toml++ refuses: toml++'s reason and line.
QString tomlRefusal(const QString& text)
{
    try {
        parsed(text);
    } catch (const toml::parse_error& e) {
        // The line is the one where toml++ places the start of the error, and the description is
        // its own wording. Building the expected message this way keeps the library's phrases out
        // of the tests, so they need not be spelled out per row.
        return QStringLiteral("标定文档第 %1 行不是有效的 TOML：%2")
            .arg(e.source().begin.line)
            .arg(QString::fromStdString(std::string(e.description())));
    }
    ADD_FAILURE() << "toml++ reads " << text.toStdString();
    return {};
}

// The built-in document for one hand, the left unless told otherwise. The check inside is EXPECT
// and not ASSERT, since a fatal gtest assertion cannot be used in a function that returns a value;
// after a failure the caller goes on with whatever text it got.
QString seedDocument(HandId hand = HandId::Left)
{
    QString seed;
    EXPECT_TRUE(defaultCalibToml(hand, &seed, nullptr));
    return seed;
}

// The left seed with a heading trim written by hand.
QString seedWithTrim(const QString& value)
{
    // The value goes in exactly as given, so a row can try spellings such as 1_0.5 or a date. The
    // new line becomes the first of the section, ahead of the seed's own keys there.
    return seedDocument().replace("[base_calibration]\n", "[base_calibration]\nheading_trim_deg = " + value + "\n");
}

// The left seed's lines after its base section's header replaced by lines.
QString seedWithBase(const QString& lines)
{
    return seedDocument().replace("[base_calibration]\n", "[base_calibration]\n" + lines);
}

// Lengths lie in one flat array, three per finger with the thumb first: finger * 3 + segment. The
// index finger is 1, so its first segment is at 3 and its second at 4.
constexpr int kIndexMcp = 3 * 1 + 0;
constexpr int kIndexPip = 3 * 1 + 1;

// What a bone-length edit does to a profile: the baseline read as the controller reads it, one
// length made 1 mm longer, then every length and the trim written back.
bool editBone(QString* text, int at)
{
    BoneLengths lengths;
    double trimDeg = 0.0;
    // Both reads come before any write, so a document with an unreadable field is turned down with
    // its text untouched. The row with a date as trim depends on this.
    if (!parseBoneLengths(*text, &lengths, nullptr, nullptr) || !readHeadingTrimDeg(*text, &trimDeg, nullptr)) {
        return false;
    }
    lengths.mm[at] += 1.0;
    // The trim goes back although it did not change. A trim of 1_0.5 is read as 10.5 and written
    // as 10.5, and must keep its spelling, because an editor leaves a number alone when the text
    // already holds that value.
    return setBoneLengthsInToml(text, lengths, nullptr) && setHeadingTrimDegInToml(text, trimDeg, nullptr);
}

bool editIndexPip(QString* text) { return editBone(text, kIndexPip); }

bool saveTrim4(QString* text) { return setHeadingTrimDegInToml(text, 4, nullptr); }

// The index finger's line is found by its seed value, because other fingers have a key of the same
// name: the thumb's is 39.663. The text is taken by value, so the caller's document stays as it
// is.
QString indexMcpAs(const QString& value, QString text) { return text.replace("mcp_to_pip = 39.622", "mcp_to_pip = " + value); }

// The expected result of editIndexPip: 26.415 plus 1 mm, written with three decimals. It applies
// to documents whose index pip_to_dip still has the seed's value.
QString indexPipEdited(QString text) { return text.replace("pip_to_dip = 26.415", "pip_to_dip = 27.415"); }

// Runs one edit per row and compares the whole text, then the values toml++ reads. The rows fix
// the written form: three decimals, so 44.12345 becomes 44.123; a trim of 20 is held to 15.000; a
// trim that is not a number becomes 0.000. An added trim goes after the section's last value,
// before trailing comments and sub-tables, and takes the document's line ending.
TEST(CalibDocumentEditTest, EditsChangeOnlyTheNumberAndKeepTheRestByteForByte)
{
    const Paths trim{"base_calibration.heading_trim_deg"};
    const Paths indexPip{"bone_lengths.index.pip_to_dip"};
    const QString bom(QChar(0xFEFF));
    // The left seed without its keys before the first section, which then starts the text.
    const QString sectionsOnly = seedDocument().remove("schema_version = 1\nhand = \"left\"\n\n");
    struct Case {
        const char* name;
        QString before;
        // A std::function, so that a row can hold either a lambda with its own arguments or one of
        // the named edits above, such as saveTrim4.
        std::function<bool(QString*)> edit;
        QString after;  // empty: the edit is refused and the text stays as it was
        Paths edited;   // the values toml++ reads differently after the edit; no other may change
    } const kCases[] = {
        {"comment and spacing kept", "[bone_lengths.index]\nmcp_to_pip = 45.0  # note\n",
         [](QString* t) { return replaceTomlNumber(t, "bone_lengths.index", "mcp_to_pip", 44.12345); },
         "[bone_lengths.index]\nmcp_to_pip = 44.123  # note\n", {"bone_lengths.index.mcp_to_pip"}},
        {"dotted key", "a.b = 1\naxb = 2\n", [](QString* t) { return replaceTomlNumber(t, "a", "b", 3); },
         "a.b = 3.000\naxb = 2\n", {"a.b"}},
        {"trim added after the section's last value",
         "[base_calibration]\nrot_rpy = [0, 0, 0]\npos_xyz = [0, 0, 0]\n\n[bone_lengths.thumb]\nmcp_to_pip = 1\n",
         [](QString* t) { return setHeadingTrimDegInToml(t, 2.5, nullptr); },
         "[base_calibration]\nrot_rpy = [0, 0, 0]\npos_xyz = [0, 0, 0]\nheading_trim_deg = 2.500\n\n"
         "[bone_lengths.thumb]\nmcp_to_pip = 1\n",
         trim},
        {"trim added to a last section without a final line break",
         "[base_calibration]\nrot_rpy = [0, 0, 0]\npos_xyz = [0, 0, 0]",
         [](QString* t) { return setHeadingTrimDegInToml(t, -3, nullptr); },
         "[base_calibration]\nrot_rpy = [0, 0, 0]\npos_xyz = [0, 0, 0]\nheading_trim_deg = -3.000\n", trim},
        {"trim added after the header of an empty section", "[base_calibration]  # pose\n[other]\n",
         [](QString* t) { return setHeadingTrimDegInToml(t, 1, nullptr); },
         "[base_calibration]  # pose\nheading_trim_deg = 1.000\n[other]\n", trim},
        {"trim added after a value over several lines, before a sub-table",
         "[base_calibration]\npos_xyz = [\n  0.1,\n  0.2, 0.3,\n]  # m\n# end\n[base_calibration.more]\nx = 1\n",
         [](QString* t) { return setHeadingTrimDegInToml(t, 1, nullptr); },
         "[base_calibration]\npos_xyz = [\n  0.1,\n  0.2, 0.3,\n]  # m\nheading_trim_deg = 1.000\n# end\n"
         "[base_calibration.more]\nx = 1\n",
         trim},
        {"trim added after a dotted key of the section", "[base_calibration]\nmeta.note = \"x\"\nrot_rpy = [0, 0, 0]\n",
         [](QString* t) { return setHeadingTrimDegInToml(t, 1, nullptr); },
         "[base_calibration]\nmeta.note = \"x\"\nrot_rpy = [0, 0, 0]\nheading_trim_deg = 1.000\n", trim},
        {"trim added to a CR LF document ends CR LF", "[base_calibration]\r\nrot_rpy = [0, 0, 0]\r\n[other]\r\n",
         [](QString* t) { return setHeadingTrimDegInToml(t, 1, nullptr); },
         "[base_calibration]\r\nrot_rpy = [0, 0, 0]\r\nheading_trim_deg = 1.000\r\n[other]\r\n", trim},
        {"trim added to a CR LF document without a final line break", "[base_calibration]\r\nrot_rpy = [0, 0, 0]",
         [](QString* t) { return setHeadingTrimDegInToml(t, 1, nullptr); },
         "[base_calibration]\r\nrot_rpy = [0, 0, 0]\r\nheading_trim_deg = 1.000\r\n", trim},
        {"trim replaced and clamped, CR LF kept",
         "[base_calibration]\r\nrot_rpy = [0, 0, 0]\r\npos_xyz = [0, 0, 0]\r\nheading_trim_deg = 1  # yaw\r\n",
         [](QString* t) { return setHeadingTrimDegInToml(t, 20, nullptr); },
         "[base_calibration]\r\nrot_rpy = [0, 0, 0]\r\npos_xyz = [0, 0, 0]\r\nheading_trim_deg = 15.000  # yaw\r\n", trim},
        {"not-finite trim written as 0", "[base_calibration]\nheading_trim_deg = 4\n",
         [](QString* t) { return setHeadingTrimDegInToml(t, std::nan(""), nullptr); },
         "[base_calibration]\nheading_trim_deg = 0.000\n", trim},
        // A hand-edited trim that is TOML but no plain decimal is replaced whole.
        {"trim of nan", "[base_calibration]\nheading_trim_deg = nan\n",
         [](QString* t) { return setHeadingTrimDegInToml(t, 2.5, nullptr); },
         "[base_calibration]\nheading_trim_deg = 2.500\n", trim},
        {"trim of +inf, comment kept", "[base_calibration]\nheading_trim_deg = +inf  # x\r\n",
         [](QString* t) { return setHeadingTrimDegInToml(t, -1, nullptr); },
         "[base_calibration]\nheading_trim_deg = -1.000  # x\r\n", trim},
        {"trim with an underscore", "[base_calibration]\nheading_trim_deg = 1_0.5\nrot_rpy = [0, 0, 0]\n",
         [](QString* t) { return setHeadingTrimDegInToml(t, 3, nullptr); },
         "[base_calibration]\nheading_trim_deg = 3.000\nrot_rpy = [0, 0, 0]\n", trim},
        {"hexadecimal trim", "[base_calibration]\nheading_trim_deg = 0x0A", [](QString* t) {
             // The value here is the last thing in the text. Replacing it adds no line break,
             // unlike adding a trim line, which ends in one even where the text had none.
             return setHeadingTrimDegInToml(t, 4, nullptr);
         },
         "[base_calibration]\nheading_trim_deg = 4.000", trim},
        {"trim in another section's key untouched",
         "[other]\nheading_trim_deg = 9\n[base_calibration]\nrot_rpy = [0, 0, 0]\n",
         [](QString* t) { return setHeadingTrimDegInToml(t, 1, nullptr); },
         "[other]\nheading_trim_deg = 9\n[base_calibration]\nrot_rpy = [0, 0, 0]\nheading_trim_deg = 1.000\n", trim},
        // toml++ counts columns in code points after a leading byte order mark; the text holds
        // the mark, and a character beyond the BMP takes two.
        {"trim in an inline table after a byte order mark and wide characters",
         bom + "base_calibration = { \"备注😀\" = \"左手\", rot_rpy = [0, 0, 0], heading_trim_deg = 3 }  # 注\n",
         saveTrim4,
         bom + "base_calibration = { \"备注😀\" = \"左手\", rot_rpy = [0, 0, 0], heading_trim_deg = 4.000 }  # 注\n",
         trim},
        {"whole value replaced", "[bone_lengths.index]\nmcp_to_pip = 4_0.5 # hand edit\n",
         [](QString* t) { return replaceTomlNumber(t, "bone_lengths.index", "mcp_to_pip", 41); },
         "[bone_lengths.index]\nmcp_to_pip = 41.000 # hand edit\n", {"bone_lengths.index.mcp_to_pip"}},
        {"a value already equal stays as written", "x = 0x0A\n", [](QString* t) { return replaceTomlNumber(t, "", "x", 10); },
         "x = 0x0A\n", {}},
        // A bone-length edit keeps what the hand IK reads in every field it does not change, and
        // refuses a document with a field that is no number.
        {"bone edit keeps a trim of 1_0.5", seedWithTrim("1_0.5"), editIndexPip, indexPipEdited(seedWithTrim("1_0.5")),
         indexPip},
        {"bone edit keeps a trim of 0x0A", seedWithTrim("0x0A"), editIndexPip, indexPipEdited(seedWithTrim("0x0A")),
         indexPip},
        {"bone edit keeps a trim of 0b11", seedWithTrim("0b11"), editIndexPip, indexPipEdited(seedWithTrim("0b11")),
         indexPip},
        {"bone edit refuses a trim that is a date", seedWithTrim("1979-05-27"), editIndexPip, "", {}},
        {"bone edit keeps another bone of 4_0.5", indexMcpAs("4_0.5", seedWithTrim("2.5")), editIndexPip,
         indexPipEdited(indexMcpAs("4_0.5", seedWithTrim("2.5"))), indexPip},
        // Hand edits that toml++ reads as the hand IK library does, and patterns of text did not:
        // what looks like a header or a key in a comment or a string is none, a key may be quoted,
        // and a header may be indented or follow a byte order mark.
        {"comment above the base section naming it",
         seedWithBase("heading_trim_deg = 3\n").replace("[base_calibration]\n",
                                                        "# [base_calibration] holds the base pose\n[base_calibration]\n"),
         editIndexPip,
         indexPipEdited(seedWithBase("heading_trim_deg = 3\n")
                            .replace("[base_calibration]\n", "# [base_calibration] holds the base pose\n[base_calibration]\n")),
         indexPip},
        {"quoted trim key kept by a bone edit", seedWithBase("\"heading_trim_deg\" = 3\n"), editIndexPip,
         indexPipEdited(seedWithBase("\"heading_trim_deg\" = 3\n")), indexPip},
        {"literal-quoted trim key kept by a trim save", seedWithBase("'heading_trim_deg' = 3\n"), saveTrim4,
         seedWithBase("'heading_trim_deg' = 4.000\n"), trim},
        {"pos_xyz in a comment before the real line",
         seedDocument().replace("pos_xyz = [0.00407", "# old pos_xyz = [0, 0, 0]\npos_xyz = [0.00407"), saveTrim4,
         seedDocument().replace("pos_xyz = [0.00407", "# old pos_xyz = [0, 0, 0]\npos_xyz = [0.00407")
             .replace("(meters)\n", "(meters)\nheading_trim_deg = 4.000\n"),
         trim},
        {"index section named in a comment of the thumb's",
         seedWithTrim("3").replace("[bone_lengths.thumb]\n", "[bone_lengths.thumb]\n# same keys as [bone_lengths.index]\n"),
         editIndexPip,
         indexPipEdited(seedWithTrim("3").replace("[bone_lengths.thumb]\n",
                                                  "[bone_lengths.thumb]\n# same keys as [bone_lengths.index]\n")),
         indexPip},
        {"trim line inside a multi-line string before the real key",
         seedWithBase("note = \"\"\"\nheading_trim_deg = 9\n\"\"\"\nheading_trim_deg = 3\n"), saveTrim4,
         seedWithBase("note = \"\"\"\nheading_trim_deg = 9\n\"\"\"\nheading_trim_deg = 4.000\n"), trim},
        {"quoted bone key", seedWithTrim("3").replace("mcp_to_pip = 39.622", "\"mcp_to_pip\" = 39.622"),
         [](QString* t) { return editBone(t, kIndexMcp); },
         seedWithTrim("3").replace("mcp_to_pip = 39.622", "\"mcp_to_pip\" = 40.622"), {"bone_lengths.index.mcp_to_pip"}},
        {"indented base header", seedDocument().replace("[base_calibration]", "  [base_calibration]"), saveTrim4,
         seedDocument().replace("[base_calibration]", "  [base_calibration]")
             .replace("(meters)\n", "(meters)\nheading_trim_deg = 4.000\n"),
         trim},
        {"byte order mark before the base header", bom + sectionsOnly, saveTrim4,
         bom + QString(sectionsOnly).replace("(meters)\n", "(meters)\nheading_trim_deg = 4.000\n"), trim},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        QString text = c.before;
        // For a refused edit both halves matter: the call returns false, and the text is the same
        // as before, so no partial change is left behind.
        if (c.after.isEmpty()) {
            EXPECT_FALSE(c.edit(&text));
            EXPECT_EQ(text, c.before);
            continue;
        }
        EXPECT_TRUE(c.edit(&text));
        // Compared as std::string so that a failure prints readable UTF-8 text.
        EXPECT_EQ(text.toStdString(), c.after.toStdString());
        // The edited paths are left out on both sides, which also lets an added trim be compared
        // with a text that had none. For a new trim beside rot_rpy and pos_xyz, those two must
        // still read the same. valuesOf also fails the row if the edited text is no longer TOML.
        EXPECT_EQ(valuesOf(text, c.edited), valuesOf(c.before, c.edited));
    }
}

// The rows above as the application reads them, the same as toml++.
TEST(CalibDocumentEditTest, HandEditedDocumentsReadAsTomlReadsThem)
{
    // The defaults are the left seed's own numbers, with 0 for a trim that is not there, so a row
    // states just what its hand edit changes. The rows that alter the layout of pos_xyz or the
    // spelling of a key expect the seed's values unchanged.
    struct Case {
        const char* name;
        QString text;
        double trimDeg = 0;
        std::array<double, 3> posXyz{0.00407, 0.03102, 0.07000};
        double thumbMcpMm = 39.663;
        double indexMcpMm = 39.622;
    } const kCases[] = {
        {"comment above the base section naming it",
         seedWithBase("heading_trim_deg = 3\n").replace("[base_calibration]\n",
                                                        "# [base_calibration] holds the base pose\n[base_calibration]\n"),
         3},
        {"quoted trim key", seedWithBase("\"heading_trim_deg\" = 3\n"), 3},
        {"literal-quoted trim key", seedWithBase("'heading_trim_deg' = 3\n"), 3},
        {"pos_xyz in a comment before the real line",
         seedDocument().replace("pos_xyz = [0.00407", "# old pos_xyz = [0, 0, 0]\npos_xyz = [0.00407")},
        {"pos_xyz over several lines", seedDocument().replace("pos_xyz = [0.00407, 0.03102, 0.07000]",
                                                              "pos_xyz = [\n  0.00407,\n  0.03102,\n  0.07000,\n]")},
        {"pos_xyz with a fourth number", seedDocument().replace("pos_xyz = [0.00407, 0.03102, 0.07000]",
                                                                "pos_xyz = [0.00407, 0.03102, 0.07000, 9]")},
        {"index section named in a comment of the thumb's",
         seedDocument().replace("[bone_lengths.thumb]\n", "[bone_lengths.thumb]\n# same keys as [bone_lengths.index]\n")},
        {"trim line inside a multi-line string before the real key",
         seedWithBase("note = \"\"\"\nheading_trim_deg = 9\n\"\"\"\nheading_trim_deg = 3\n"), 3},
        {"quoted bone key", seedDocument().replace("mcp_to_pip = 39.622", "\"mcp_to_pip\" = 39.622")},
        {"indented base header", seedWithBase("heading_trim_deg = 3\n").replace("[base_calibration]", "  [base_calibration]"),
         3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // toml++ is asked first, to prove the row's own expectation before the application is
        // judged by it. A trim that is absent comes out as 0 through value_or, matching the
        // default above.
        const toml::table doc = parsed(c.text);
        ASSERT_EQ(doc["base_calibration"]["heading_trim_deg"].value_or(0.0), c.trimDeg);
        ASSERT_EQ(doc["bone_lengths"]["index"]["mcp_to_pip"].value_or(0.0), c.indexMcpMm);
        // Starts at 99, outside the range a trim is clamped to, so a reader that reports success
        // without storing a result is caught.
        double trimDeg = 99;
        EXPECT_TRUE(readHeadingTrimDeg(c.text, &trimDeg, nullptr));
        EXPECT_EQ(trimDeg, c.trimDeg);
        BaseCalibration base;
        EXPECT_TRUE(parseBaseCalibration(c.text, &base, nullptr));
        // The row whose list has a fourth number, 9, expects the first three and no error: further
        // elements are ignored. A list of two is refused, as a later test shows.
        EXPECT_EQ(base.posXyz, c.posXyz);
        EXPECT_EQ(base.headingTrimDeg, c.trimDeg);
        BoneLengths lengths;
        EXPECT_TRUE(parseBoneLengths(c.text, &lengths, nullptr, nullptr));
        EXPECT_EQ(lengths.mm[0], c.thumbMcpMm);
        EXPECT_EQ(lengths.mm[kIndexMcp], c.indexMcpMm);
    }
}

// Every reader and editor refuses the text with this reason, and leaves it as it was.
void expectRefusedEverywhere(const QString& text, const QString& refusal)
{
    const QString seed = seedDocument();
    // Every call returns true when something went wrong. The readers return their success; the
    // editors work on a copy and also return true if the copy differs from the text, so a single
    // EXPECT_FALSE checks both the refusal and the unchanged text. The seed passed to
    // copySeedSections is a good one, so the refusal has to come from the text.
    const std::function<bool(QString*)> kCalls[] = {
        [&](QString* e) { BaseCalibration base; return parseBaseCalibration(text, &base, e); },
        [&](QString* e) { double deg = 0; return readHeadingTrimDeg(text, &deg, e); },
        [&](QString* e) { BoneLengths lengths; return parseBoneLengths(text, &lengths, nullptr, e); },
        [&](QString* e) { QString t = text; return setHeadingTrimDegInToml(&t, 1, e) || t != text; },
        [&](QString* e) { QString t = text; return setBoneLengthsInToml(&t, BoneLengths{}, e) || t != text; },
        [&](QString* e) { QString t = text; return copySeedSections(&t, seed, e) || t != text; },
    };
    for (const auto& call : kCalls) {
        // A new string for each call, so a message left by the call before cannot stand in for one
        // that was not set.
        QString error;
        EXPECT_FALSE(call(&error));
        EXPECT_EQ(error, refusal);
    }
    // Tested apart from the others because replaceTomlNumber takes no error string: it can be
    // checked just for returning false and leaving the text alone.
    QString t = text;
    EXPECT_FALSE(replaceTomlNumber(&t, "base_calibration", "heading_trim_deg", 1));
    EXPECT_EQ(t, text);
}

// A text toml++ refuses is refused by every reader and editor, with toml++'s reason and line,
// and left as it was.
TEST(CalibDocumentEditTest, TextsTomlRefusesAreRefusedWithItsReasonAndLine)
{
    const struct {
        const char* name;
        QString text;
    } kTexts[] = {
        {"value on the line after its key", seedWithBase("heading_trim_deg =\n3\n")},
        {"key written twice", seedWithBase("heading_trim_deg = 3\nheading_trim_deg = 4\n")},
        {"two words", seedWithBase("heading_trim_deg = 1 2\n")},
        {"no value", seedWithBase("heading_trim_deg =\n")},
        {"section written twice", seedDocument().replace("[bone_lengths.ring]", "[bone_lengths.index]")},
    };
    for (const auto& row : kTexts) {
        SCOPED_TRACE(row.name);
        const QString refusal = tomlRefusal(row.text);
        // tomlRefusal returns an empty string when toml++ reads the text after all. Stopping here
        // keeps such a row from being compared with an empty message.
        ASSERT_FALSE(refusal.isEmpty());
        expectRefusedEverywhere(row.text, refusal);
    }
}

// A document nested far deeper than toml++'s recursion survives is refused on its line before
// toml++ sees it, by every reader and editor and by the hand IK, each way TOML nests.
TEST(CalibDocumentEditTest, DeepDocumentsAreRefusedOnTheirLine)
{
    // Far above the limit of 100 levels named in the expected message. The rows must not go
    // through tomlRefusal or valuesOf, since those hand the text to toml++, whose recursion such
    // depth would exhaust.
    constexpr int kLevels = 50000;
    // One name followed by 49999 more after dots, so the key has exactly kLevels parts.
    const QString deepKey = "a" + QString(".a").repeated(kLevels - 1);
    const struct {
        const char* name;
        QString text;
        int line;
    } kTexts[] = {
        {"dotted key", seedWithBase(deepKey + " = 1\n"), 5},
        {"table header", "x = 1\n[" + deepKey + "]\n", 2},
        {"array of tables", "[[" + deepKey + "]]\n", 1},
        {"nested arrays", seedWithBase("pos_xyz = " + QString("[").repeated(kLevels)), 5},
        {"inline tables", "x = 1\ny = " + QString("{a = ").repeated(kLevels) + "1" + QString("}").repeated(kLevels), 2},
    };
    for (const auto& row : kTexts) {
        SCOPED_TRACE(row.name);
        // The message is the application's own and not toml++'s. The row of nested arrays leaves
        // its brackets open, yet it too must be refused for its depth, which shows that the depth
        // check comes before any complaint about syntax.
        expectRefusedEverywhere(row.text, QStringLiteral("标定文档第 %1 行嵌套超过 100 层").arg(row.line));
        EXPECT_FALSE(handIkAccepts(HandId::Left, row.text));
    }
}

// Covers documents that are valid TOML but cannot be used: a trim that cannot be written, bone
// lengths or distal limits that are absent or not numbers, and a base pose that is incomplete or
// out of range. The message has to name the section or key concerned, so that a person can find it
// in the file.
TEST(CalibDocumentEditTest, RefusedEditsAndReadsNameWhatIsMissing)
{
    // A trim value that is no number is not guessed at, and a trim is not added to a section that
    // has no lines of its own.
    const QString kUnwritable[] = {
        "[base_calibration]\nheading_trim_deg = \"1\"\n",
        "[base_calibration]\nheading_trim_deg = [1]\n",
        "[base_calibration]\nheading_trim_deg = 1979-05-27\n",
        "base_calibration = { rot_rpy = [0, 0, 0] }\n",
        "base_calibration.rot_rpy = [0, 0, 0]\n",
        "x = 1\nbase_calibration.rot_rpy = [\n  0, 0, 0]\n[other]\n",
    };
    QString error;
    for (const QString& before : kUnwritable) {
        SCOPED_TRACE(before.toStdString());
        QString text = before;
        // All these rows expect the same message, so one left over from the row before would hide
        // a call that set none.
        error.clear();
        EXPECT_FALSE(setHeadingTrimDegInToml(&text, 1, &error));
        EXPECT_EQ(error, "无法改写 base_calibration.heading_trim_deg");
        EXPECT_EQ(text, before);
    }

    QString seed = seedDocument();
    // The section header is part of the search text, so that just the index finger's pip_to_dip
    // becomes a comment; the same key in other fingers' sections stays. The edit must then name
    // this finger's key.
    seed.replace("[bone_lengths.index]\nmcp_to_pip = 39.622\npip_to_dip", "[bone_lengths.index]\nmcp_to_pip = 39.622\n# pip_to_dip");
    BoneLengths lengths;
    EXPECT_FALSE(setBoneLengthsInToml(&seed, lengths, &error));
    EXPECT_EQ(error, "无法改写 bone_lengths.index.pip_to_dip");

    // The wording follows the case. An absent bone section is named by its header and an absent
    // bone key by its full path, while the coil and pad limits use one form for both: the coil row
    // renames the section, the pad row renames the key. A value that is there but is no usable
    // number gets a message of its own.
    struct Case {
        const char* name;
        QString from, to;  // changes to the seed document
        QString error;
    } const kCases[] = {
        {"bone section", "[bone_lengths.ring]", "[bone_lengths.rink]", "缺少 [bone_lengths.ring]"},
        {"bone key", "dip_to_tip = 30.510", "dip_to_tipx = 30.510", "缺少 bone_lengths.thumb.dip_to_tip"},
        {"coil limit", "[coil_geometry.index]", "[coil_geometry.idx]", "缺少 [coil_geometry.index].along_bone_mm"},
        {"pad limit", "[pad_geometry.pinky]\nalong_bone_mm", "[pad_geometry.pinky]\nalong_mm",
         "缺少 [pad_geometry.pinky].along_bone_mm"},
        {"bone that is a date", "mcp_to_pip = 39.622", "mcp_to_pip = 1979-05-27", "bone_lengths.index.mcp_to_pip 不是数字"},
        {"coil limit that is text", "[coil_geometry.index]\nalong_bone_mm = 13.0",
         "[coil_geometry.index]\nalong_bone_mm = \"13\"", "coil_geometry.index.along_bone_mm 不是数字"},
        // TOML's nan is read as the hand IK reads it, and is no length.
        {"bone that is nan", "mcp_to_pip = 39.622", "mcp_to_pip = nan", "bone_lengths.index.mcp_to_pip 不是数字"},
        {"pad limit that is nan", "[pad_geometry.ring]\nalong_bone_mm = 5.00", "[pad_geometry.ring]\nalong_bone_mm = -nan",
         "pad_geometry.ring.along_bone_mm 不是数字"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        QString doc = seedDocument();
        // QString::replace does nothing when it finds no match, and the row would then test the
        // plain seed. This stops the test if the seed's wording changes.
        ASSERT_TRUE(doc.contains(c.from));
        doc.replace(c.from, c.to);
        DistalLimits limits;
        EXPECT_FALSE(parseBoneLengths(doc, &lengths, &limits, &error));
        EXPECT_EQ(error, c.error);
    }

    // Each of rot_rpy and pos_xyz needs three finite numbers that fit a float. The largest float
    // is about 3.4e38, so 1e39 is refused although a double holds it. The last row shows that
    // reading the pose checks the trim as well, even where both triples are good.
    struct BaseCase {
        const char* name;
        QString text;
        QString error;
    } const kBaseCases[] = {
        {"no section", "[base]\nrot_rpy = [1, 2, 3]\n", "缺少 [base_calibration]"},
        {"two numbers", "[base_calibration]\nrot_rpy = [1, 2]\npos_xyz = [0, 0, 0]\n",
         "缺少或无法解析 base_calibration.rot_rpy"},
        {"text in the triple", "[base_calibration]\nrot_rpy = [1, 2, 3]\npos_xyz = [0, \"a\", 0]\n",
         "缺少或无法解析 base_calibration.pos_xyz"},
        // TOML's own spellings of numbers that are not finite, and one no float holds: the glove
        // worker shows the pose as floats.
        {"rotation not a number", "[base_calibration]\nrot_rpy = [nan, 2, 3]\npos_xyz = [0, 0, 0]\n",
         "缺少或无法解析 base_calibration.rot_rpy"},
        {"infinite position", "[base_calibration]\nrot_rpy = [1, 2, 3]\npos_xyz = [0, -inf, 0]\n",
         "缺少或无法解析 base_calibration.pos_xyz"},
        {"position beyond a float", "[base_calibration]\nrot_rpy = [1, 2, 3]\npos_xyz = [0, 0, 1e39]\n",
         "缺少或无法解析 base_calibration.pos_xyz"},
        {"trim that is a date", "[base_calibration]\nrot_rpy = [1, 2, 3]\npos_xyz = [0, 0, 0]\nheading_trim_deg = 1979-05-27\n",
         "base_calibration.heading_trim_deg 不是数字"},
    };
    for (const BaseCase& c : kBaseCases) {
        SCOPED_TRACE(c.name);
        BaseCalibration base;
        EXPECT_FALSE(parseBaseCalibration(c.text, &base, &error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(CalibDocumentEditTest, HeadingTrimReadsClamped)
{
    // The trim is limited to 15 degrees either way: 20 reads as 15, -40 as -15, and 2.25 passes
    // through unchanged. The empty line stands for a section without a trim, which reads as 0 and
    // is no error.
    struct Case {
        QString line;
        double trimDeg;
    } const kCases[] = {{"heading_trim_deg = 20", 15}, {"heading_trim_deg = -40", -15}, {"", 0}, {"heading_trim_deg = 2.25", 2.25}};
    for (const Case& c : kCases) {
        const QString text = "[base_calibration]\nrot_rpy = [0, 0, 0]\npos_xyz = [0, 0, 0]\n" + c.line + "\n";
        double trim = 99;
        ASSERT_TRUE(readHeadingTrimDeg(text, &trim, nullptr)) << c.line.toStdString();
        EXPECT_EQ(trim, c.trimDeg) << c.line.toStdString();
        BaseCalibration base;
        // The pose reader gets the same text as readHeadingTrimDeg and must give the same clamped
        // trim, so the two cannot drift apart.
        ASSERT_TRUE(parseBaseCalibration(text, &base, nullptr));
        EXPECT_EQ(base.headingTrimDeg, c.trimDeg);
    }
    double trim = 0;
    QString error;
    // A missing trim key is fine, but a missing section is an error.
    EXPECT_FALSE(readHeadingTrimDeg("[bone_lengths.thumb]\n", &trim, &error));
    EXPECT_EQ(error, "缺少 [base_calibration]");
}

TEST(CalibDocumentEditTest, BoneLengthsValidateAgainstTheDistalLimits)
{
    BoneLengths lengths;
    DistalLimits limits;
    ASSERT_TRUE(parseBoneLengths(seedDocument(), &lengths, &limits, nullptr));
    // The ring finger shows the choice: its pad value in the seed is 5.00, while its limit is 13.
    EXPECT_EQ(limits.mm, (std::array<double, 5>{16, 13, 13, 13, 13}));  // larger of coil and pad
    EXPECT_DOUBLE_EQ(lengths.mm[3 * 1 + 1], 26.415);
    // The index finger's limit is raised to a round 30 so that the rows can place a length just
    // above or just below it.
    limits.mm[1] = 30.0;

    constexpr int kIndexDip = 3 * 1 + 2;
    constexpr int kIndexPip = 3 * 1 + 1;
    // A distal length may fall short of its limit by a tiny slack: 1e-10 below 30 passes, 2e-9
    // below does not. The message adds decimals until the two numbers differ: 29.9996 would show
    // as 30.000 with three, so it gets four, and 29.999999998 needs nine. Zero and negative
    // lengths have their own message; 0.0004 is positive but would be written as 0.000, so it
    // fails the range from 0.001 to 200.
    struct Case {
        const char* name;
        int at;
        double value;
        QString error;  // empty: passes
    } const kCases[] = {
        {"within the slack", kIndexDip, 29.9999999999, ""},
        {"distal too short", kIndexDip, 29.99, "食指 远节(dip_to_tip)=29.990 mm < coil/pad along 下限 30.000 mm"},
        {"short by less than three decimals show", kIndexDip, 29.9996,
         "食指 远节(dip_to_tip)=29.9996 mm < coil/pad along 下限 30.0000 mm"},
        {"short by a hair", kIndexDip, 29.999999998,
         "食指 远节(dip_to_tip)=29.999999998 mm < coil/pad along 下限 30.000000000 mm"},
        {"zero segment", kIndexPip, 0.0, "食指 中节(pip_to_dip) 节长必须 > 0"},
        {"negative first segment", kIndexPip - 1, -1.0, "食指 近节(mcp_to_pip) 节长必须 > 0"},
        {"not a number", kIndexPip, std::numeric_limits<double>::quiet_NaN(), "食指 中节(pip_to_dip) 不是数字"},
        {"infinite segment", kIndexPip, std::numeric_limits<double>::infinity(),
         "食指 中节(pip_to_dip) 节长必须在 0.001 mm 到 200.000 mm 之间"},
        {"longer than the editor allows", kIndexDip, 200.5, "食指 远节(dip_to_tip) 节长必须在 0.001 mm 到 200.000 mm 之间"},
        {"written as 0.000", kIndexPip, 0.0004, "食指 中节(pip_to_dip) 节长必须在 0.001 mm 到 200.000 mm 之间"},
        {"shortest that three decimals hold", kIndexPip, 0.001, ""},
        {"longest", kIndexPip, 200.0, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BoneLengths edited = lengths;
        // The distal segment is first put exactly at its limit, so that the row's value is what
        // decides the outcome. The order matters: for rows that test the distal segment itself,
        // the next line must overwrite this one.
        edited.mm[kIndexDip] = 30.0;
        edited.mm[c.at] = c.value;
        QString error;
        EXPECT_EQ(validateBoneLengths(edited, limits, &error), c.error.isEmpty());
        // Checked for passing rows too: an accepted set of lengths must leave the message empty.
        EXPECT_EQ(error, c.error);
    }
}

TEST(CalibDocumentEditTest, RewrittenDocumentsHoldTheNewValues)
{
    const QString seed = seedDocument(HandId::Right);
    BoneLengths lengths;
    ASSERT_TRUE(parseBoneLengths(seed, &lengths, nullptr, nullptr));
    for (std::size_t i = 0; i < lengths.mm.size(); ++i) {
        // Every length gets a different value, so one written to the wrong finger or segment shows
        // up. The extra 0.0004 is lost in rounding to three decimals: entry 4 is 24.0004, is
        // written as 24.000, and is expected below as 20 + 1 * 3 + 1.
        lengths.mm[i] = 20.0 + static_cast<double>(i) + 0.0004;
    }
    QString text = seed;
    ASSERT_TRUE(setBoneLengthsInToml(&text, lengths, nullptr));
    ASSERT_TRUE(setHeadingTrimDegInToml(&text, -7.25, nullptr));
    const toml::table doc = parsed(text);
    for (int f = 0; f < kBoneFingers; ++f) {
        for (int s = 0; s < kBoneSegments; ++s) {
            EXPECT_DOUBLE_EQ(doc["bone_lengths"][kFingerKeys[f]][kBoneSegmentKeys[s]].value_or(0.0),
                             20.0 + f * 3 + s) << kFingerKeys[f] << kBoneSegmentKeys[s];
        }
    }
    // Compared exactly, which works because -7.25 has an exact binary form and three decimals hold
    // it in full.
    EXPECT_EQ(doc["base_calibration"]["heading_trim_deg"].value_or(0.0), -7.25);
    // Every other line is the seed's.
    EXPECT_EQ(text.count('\n'), seed.count('\n') + 1);
}

// copySeedSections brings the bone lengths, coil offsets and coil transmit bias back to the
// seed's. The text is prepared with changed values and a removed section among these, and with
// additions elsewhere that must survive: a trim, a section of its own and a last line.
TEST(CalibDocumentEditTest, SeedSectionsReplaceOrAppendAndLeaveTheRest)
{
    const QString seed = seedDocument();
    QString text = seed;
    text.replace("[coil_offsets.index]\nrot_rpy = [25.773, -9.278, -12.116]",
                 "[coil_offsets.index]\nrot_rpy = [1.0, 2.0, 3.0]");
    text.replace("mcp_to_pip = 39.663", "mcp_to_pip = 41.000");
    const int pinkyBias = static_cast<int>(text.indexOf("[coil_tx_bias.pinky]"));
    const int pinkyBiasEnd = static_cast<int>(text.indexOf("[bone_lengths.thumb]"));
    // Cuts the section out whole, from its header up to the next one, so that the copy has to add
    // it again.
    text.remove(pinkyBias, pinkyBiasEnd - pinkyBias);
    text.replace("[base_calibration]\n", "[base_calibration]\nheading_trim_deg = 4.000\n");
    text.replace("\n\n# Knuckle", "\n\n[extra]\nkept = 1\n\n# Knuckle");
    const QString lastLine = "note = 1";
    // Without a line break at the end, an appended header would land on the same line as this key.
    // The copy must end the line first, as the expected ending below shows.
    text += lastLine;  // no final line break

    const QString before = text;
    ASSERT_TRUE(copySeedSections(&text, seed, nullptr));
    const toml::table doc = parsed(text);
    EXPECT_EQ(doc["coil_offsets"]["index"]["rot_rpy"][0].value_or(0.0), 25.773);
    EXPECT_EQ(doc["bone_lengths"]["thumb"]["mcp_to_pip"].value_or(0.0), 39.663);
    EXPECT_EQ(doc["coil_tx_bias"]["pinky"]["pos_xyz"][1].value_or(0.0), 0.00129);
    EXPECT_TRUE(text.endsWith(lastLine + "\n[coil_tx_bias.pinky]\npos_xyz = [-0.00034, 0.00129, 0.00000]  # mag-frame "
                                         "origin bias (m)\n\n"));
    // The three tables the copy may change are left out on both sides. Everything else, such as
    // the trim of 4.000, must read as it did before the copy.
    const Paths copied{"bone_lengths", "coil_offsets", "coil_tx_bias"};
    EXPECT_EQ(valuesOf(text, copied), valuesOf(before, copied));
    // The comparison above would also hold if the section had never been put in, so its value is
    // checked directly.
    EXPECT_EQ(valuesOf(text).at("extra.kept"), "integer 1");

    QString error;
    QString seedless = seed;
    // A seed that lacks one of the sections to copy is refused, and the message says that the
    // seed, not the document, is at fault.
    seedless.replace("[coil_tx_bias.ring]", "[coil_tx_bias.rings]");
    EXPECT_FALSE(copySeedSections(&text, seedless, &error));
    EXPECT_EQ(error, "种子缺少 [coil_tx_bias.ring]");

    // A section written inline has no lines of its own to replace.
    QString inlined = seed;
    inlined.replace("[coil_offsets.index]\nrot_rpy = [25.773, -9.278, -12.116]\npos_xyz = [0.000, 0.000, 0.000]\n",
                    "[coil_offsets]\nindex = { rot_rpy = [1, 2, 3], pos_xyz = [0, 0, 0] }\n");
    const QString inlinedBefore = inlined;
    EXPECT_FALSE(copySeedSections(&inlined, seed, &error));
    EXPECT_EQ(error, "无法改写 coil_offsets.index");
    EXPECT_EQ(valuesOf(inlined), valuesOf(inlinedBefore)) << "the sections before it are the seed's already";

    // Sections replaced and added in a document of CR LF lines end their lines so too.
    QString crlf = QString(seed).replace("\n", "\r\n");
    // The same section is removed as above and one length changed, so this copy has to append a
    // section and replace another, both taken from a seed with LF line ends.
    crlf.remove(crlf.indexOf("[coil_tx_bias.pinky]"), crlf.indexOf("[bone_lengths.thumb]") - crlf.indexOf("[coil_tx_bias.pinky]"));
    crlf.replace("mcp_to_pip = 39.663", "mcp_to_pip = 41.000");
    ASSERT_TRUE(copySeedSections(&crlf, seed, nullptr));
    // Equal counts mean that no line feed stands without its carriage return. A section copied as
    // it is in the seed would raise just the second count.
    EXPECT_EQ(crlf.count("\r\n"), crlf.count('\n'));
    EXPECT_EQ(valuesOf(crlf), valuesOf(seed));
}

TEST(CalibDocumentEditTest, SectionLookupsFindTheHeadersTomlReads)
{
    // The text mixes real headers with lookalikes: [t] stands inside a multi-line string and in a
    // comment before its true header. That header is the one that ends in CR LF, which lets the
    // test find its position by searching for "[t]\r\n".
    const QString text = "a = 1\n"
                         "  [s]  # indented\n"
                         "x = 1\n"
                         "doc = '''\n[t]\nx = 9\n'''\n"
                         "# [t] in a comment\n"
                         "[t]\r\n"
                         "y = [1, 2 ,3 ]\r\n"
                         "[v.w]\n"
                         "q = 1\n"
                         "[s.sub]\n"
                         "d.e = 2\n"
                         "[u]\n"
                         "z = 3";
    int start = -1;
    int end = -1;
    ASSERT_TRUE(tomlSectionRange(text, "s", &start, &end));
    // The range starts at the bracket, not at the indentation before it, and ends where the next
    // header starts. The body leaves out the header line with its comment but keeps the string and
    // the comment that merely look like headers.
    EXPECT_EQ(start, text.indexOf("[s]"));
    EXPECT_EQ(end, text.indexOf("[t]\r\n"));
    EXPECT_EQ(tomlSectionBody(text, "s"), "x = 1\ndoc = '''\n[t]\nx = 9\n'''\n# [t] in a comment\n");
    EXPECT_EQ(tomlSectionBody(text, "t"), "y = [1, 2 ,3 ]\r\n");
    EXPECT_EQ(tomlSectionBody(text, "v.w"), "q = 1\n");
    EXPECT_EQ(tomlSectionBody(text, "s.sub"), "d.e = 2\n");
    ASSERT_TRUE(tomlSectionRange(text, "u", &start, &end));
    // With no header after it, a section runs to the end of the text, here without a final line
    // break.
    EXPECT_EQ(end, text.size());
    EXPECT_EQ(tomlSectionBody(text, "u"), "z = 3");
    // Made by a sub-table's header, by dotted keys, or not at all: no header of its own.
    for (const char* name : {"v", "s.sub.d", "missing"}) {
        EXPECT_FALSE(tomlSectionRange(text, name, &start, &end)) << name;
        EXPECT_EQ(tomlSectionBody(text, name), "") << name;
    }
    // Section t itself is in order; the second [u] makes the whole text unreadable, and so every
    // lookup in it fails. The leading line break is needed to end the line z = 3.
    EXPECT_FALSE(tomlSectionRange(text + "\n[u]\n", "t", &start, &end)) << "toml++ refuses a table defined twice";

    double a = 0;
    double b = 0;
    double c = 0;
    ASSERT_TRUE(readTomlTriple(text, "t", "y", &a, &b, &c));
    EXPECT_EQ((std::array<double, 3>{a, b, c}), (std::array<double, 3>{1, 2, 3}));
    double x = 0;
    // s.sub.d exists through the dotted key d.e. A value in it can be read by path, although the
    // lookup above finds no header for it.
    EXPECT_TRUE(readTomlNumber(text, "s.sub.d", "e", &x));
    EXPECT_EQ(x, 2);
    // An empty section name means the keys at the top of the document.
    EXPECT_TRUE(readTomlNumber(text, "", "a", &x));
    EXPECT_EQ(x, 1);
    EXPECT_FALSE(readTomlNumber("# x = 1\n", "", "x", &x));
    EXPECT_FALSE(tomlKeyPresent("# x = 1\n", "", "x"));
}

// A value is read whole, in TOML's number syntax as the hand IK library reads it, or not at all:
// never its leading digits.
TEST(CalibDocumentEditTest, NumbersReadWholeAsTomlReadsThem)
{
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // A row without a number expects the read to fail. Presence is a separate question: a date, a
    // string or a list is there but is no number, while 1 2 spoils the whole text, so the key is
    // not present either. The integer of twenty nines goes beyond 64 bits, and toml++ refuses it.
    struct Case {
        const char* value;
        std::optional<double> number;
        bool toml = true;  // the text is TOML
    } const kCases[] = {
        {"45.0  # note", 45.0}, {"-7", -7.0}, {"+1e2", 100.0}, {"1_0.5", 10.5}, {"0x0A", 10.0}, {"0o17", 15.0},
        {"0b11", 3.0}, {"-inf", -kInf}, {"1979-05-27", std::nullopt}, {"07:32:00", std::nullopt},
        {".5e1", std::nullopt, false}, {"1.", std::nullopt, false}, {"1 2", std::nullopt, false},
        {"\"1\"", std::nullopt}, {"true", std::nullopt}, {"[1]", std::nullopt}, {"", std::nullopt, false},
        {"99999999999999999999", std::nullopt, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value);
        // The second key follows so that the row with an empty value has a next line to read from
        // by mistake; it must count as no value instead.
        const QString text = QStringLiteral("x = %1\ny = 2\n").arg(QLatin1String(c.value));
        EXPECT_EQ(tomlKeyPresent(text, "", "x"), c.toml);
        double x = 99;
        ASSERT_EQ(readTomlNumber(text, "", "x", &x), c.number.has_value());
        if (c.number) {
            EXPECT_EQ(x, *c.number);
        }
    }
    // nan is tested apart because it equals nothing, itself included, so the comparison in the
    // loop could not pass. This plain reader hands it on, as it does -inf; refusing such values is
    // left to the readers of bone lengths and pose.
    double x = 0;
    ASSERT_TRUE(readTomlNumber("x = nan\n", "", "x", &x));
    EXPECT_TRUE(std::isnan(x));
}

}  // namespace
}  // namespace tav
