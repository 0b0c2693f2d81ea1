#include "core/calib_document_edit.h"
#include "core/hand_profile.h"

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
    const QByteArray bytes = text.toUtf8();
    return toml::parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

QString seedDocument(HandId hand = HandId::Left)
{
    QString seed;
    EXPECT_TRUE(defaultCalibToml(hand, &seed, nullptr));
    return seed;
}

// The left seed with a heading trim written by hand.
QString seedWithTrim(const QString& value)
{
    return seedDocument().replace("[base_calibration]\n", "[base_calibration]\nheading_trim_deg = " + value + "\n");
}

// What a bone-length edit does to a profile: the baseline read as the controller reads it, the
// index finger's pip_to_dip made 1 mm longer, then every length and the trim written back.
bool editIndexPip(QString* text)
{
    BoneLengths lengths;
    double trimDeg = 0.0;
    if (!parseBoneLengths(*text, &lengths, nullptr, nullptr) || !readHeadingTrimDeg(*text, &trimDeg, nullptr)) {
        return false;
    }
    lengths.mm[3 * 1 + 1] += 1.0;
    return setBoneLengthsInToml(text, lengths, nullptr) && setHeadingTrimDegInToml(text, trimDeg, nullptr);
}

QString indexMcpAs(const QString& value, QString text) { return text.replace("mcp_to_pip = 39.622", "mcp_to_pip = " + value); }

QString indexPipEdited(QString text) { return text.replace("pip_to_dip = 26.415", "pip_to_dip = 27.415"); }

TEST(CalibDocumentEditTest, EditsChangeOnlyTheNumberAndKeepTheRestByteForByte)
{
    struct Case {
        const char* name;
        QString before;
        std::function<bool(QString*)> edit;
        QString after;  // empty: the edit is refused and the text stays as it was
        bool toml = true;  // the result must parse as TOML
    } const kCases[] = {
        {"comment and spacing kept", "[bone_lengths.index]\nmcp_to_pip = 45.0  # note\n",
         [](QString* t) { return replaceTomlNumber(t, "mcp_to_pip", 44.12345); },
         "[bone_lengths.index]\nmcp_to_pip = 44.123  # note\n"},
        {"value on the next line", "x =\n   7\n", [](QString* t) { return replaceTomlNumber(t, "x", -1.5); },
         "x =\n   -1.500\n", false},
        {"key with a regex character", "a.b = 1\naxb = 2\n", [](QString* t) { return replaceTomlNumber(t, "a.b", 3); },
         "a.b = 3.000\naxb = 2\n"},
        {"trim added before the next header",
         "[base_calibration]\nrot_rpy = [0, 0, 0]\npos_xyz = [0, 0, 0]\n\n[bone_lengths.thumb]\nmcp_to_pip = 1\n",
         [](QString* t) { return setHeadingTrimDegInToml(t, 2.5, nullptr); },
         "[base_calibration]\nrot_rpy = [0, 0, 0]\npos_xyz = [0, 0, 0]\n\nheading_trim_deg = 2.500\n"
         "[bone_lengths.thumb]\nmcp_to_pip = 1\n"},
        {"trim added to a last section without a final line break",
         "[base_calibration]\nrot_rpy = [0, 0, 0]\npos_xyz = [0, 0, 0]",
         [](QString* t) { return setHeadingTrimDegInToml(t, -3, nullptr); },
         "[base_calibration]\nrot_rpy = [0, 0, 0]\npos_xyz = [0, 0, 0]\nheading_trim_deg = -3.000\n"},
        {"trim replaced and clamped, CR LF kept",
         "[base_calibration]\r\nrot_rpy = [0, 0, 0]\r\npos_xyz = [0, 0, 0]\r\nheading_trim_deg = 1  # yaw\r\n",
         [](QString* t) { return setHeadingTrimDegInToml(t, 20, nullptr); },
         "[base_calibration]\r\nrot_rpy = [0, 0, 0]\r\npos_xyz = [0, 0, 0]\r\nheading_trim_deg = 15.000  # yaw\r\n"},
        {"not-finite trim written as 0", "[base_calibration]\nheading_trim_deg = 4\n",
         [](QString* t) { return setHeadingTrimDegInToml(t, std::nan(""), nullptr); },
         "[base_calibration]\nheading_trim_deg = 0.000\n"},
        // A hand-edited trim that is TOML but no plain decimal is replaced whole.
        {"trim of nan", "[base_calibration]\nheading_trim_deg = nan\n",
         [](QString* t) { return setHeadingTrimDegInToml(t, 2.5, nullptr); },
         "[base_calibration]\nheading_trim_deg = 2.500\n"},
        {"trim of +inf, comment kept", "[base_calibration]\nheading_trim_deg = +inf  # x\r\n",
         [](QString* t) { return setHeadingTrimDegInToml(t, -1, nullptr); },
         "[base_calibration]\nheading_trim_deg = -1.000  # x\r\n"},
        {"trim with an underscore", "[base_calibration]\nheading_trim_deg = 1_0.5\nrot_rpy = [0, 0, 0]\n",
         [](QString* t) { return setHeadingTrimDegInToml(t, 3, nullptr); },
         "[base_calibration]\nheading_trim_deg = 3.000\nrot_rpy = [0, 0, 0]\n"},
        {"hexadecimal trim", "[base_calibration]\nheading_trim_deg = 0x0A", [](QString* t) {
             return setHeadingTrimDegInToml(t, 4, nullptr);
         },
         "[base_calibration]\nheading_trim_deg = 4.000"},
        {"trim in another section's key untouched",
         "[other]\nheading_trim_deg = 9\n[base_calibration]\nrot_rpy = [0, 0, 0]\n",
         [](QString* t) { return setHeadingTrimDegInToml(t, 1, nullptr); },
         "[other]\nheading_trim_deg = 9\n[base_calibration]\nrot_rpy = [0, 0, 0]\nheading_trim_deg = 1.000\n"},
        {"whole value replaced", "[bone_lengths.index]\nmcp_to_pip = 4_0.5 # hand edit\n",
         [](QString* t) { return replaceTomlNumber(t, "mcp_to_pip", 41); },
         "[bone_lengths.index]\nmcp_to_pip = 41.000 # hand edit\n"},
        {"a value already equal stays as written", "x = 0x0A\n", [](QString* t) { return replaceTomlNumber(t, "x", 10); },
         "x = 0x0A\n"},
        // A bone-length edit keeps what the hand IK reads in every field it does not change, and
        // refuses a document with a field that is no number.
        {"bone edit keeps a trim of 1_0.5", seedWithTrim("1_0.5"), editIndexPip, indexPipEdited(seedWithTrim("1_0.5"))},
        {"bone edit keeps a trim of 0x0A", seedWithTrim("0x0A"), editIndexPip, indexPipEdited(seedWithTrim("0x0A"))},
        {"bone edit keeps a trim of 0b11", seedWithTrim("0b11"), editIndexPip, indexPipEdited(seedWithTrim("0b11"))},
        {"bone edit refuses a trim that is a date", seedWithTrim("1979-05-27"), editIndexPip, ""},
        {"bone edit keeps another bone of 4_0.5", indexMcpAs("4_0.5", seedWithTrim("2.5")), editIndexPip,
         indexPipEdited(indexMcpAs("4_0.5", seedWithTrim("2.5")))},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        QString text = c.before;
        if (c.after.isEmpty()) {
            EXPECT_FALSE(c.edit(&text));
            EXPECT_EQ(text, c.before);
            continue;
        }
        ASSERT_TRUE(c.edit(&text));
        EXPECT_EQ(text.toStdString(), c.after.toStdString());
        if (c.toml) {
            EXPECT_NO_THROW(parsed(text));
        }
    }
}

TEST(CalibDocumentEditTest, RefusedEditsAndReadsNameWhatIsMissing)
{
    const QString indentedBase = " [base_calibration]\nrot_rpy = [1, 2, 3]\npos_xyz = [0.1, 0.2, 0.3]\n";
    BaseCalibration base;
    ASSERT_TRUE(parseBaseCalibration(indentedBase, &base, nullptr));
    EXPECT_EQ(base.rotRpyDeg, (std::array<double, 3>{1, 2, 3}));
    QString text = indentedBase;
    QString error;
    EXPECT_FALSE(setHeadingTrimDegInToml(&text, 1, &error));
    EXPECT_EQ(error, "缺少 [base_calibration]");

    // A trim value that is no single word is not guessed at.
    for (const QString& value : {QStringLiteral("\"1\""), QStringLiteral("[1]"), QStringLiteral("1 2"), QString()}) {
        QString trimmed = "[base_calibration]\nheading_trim_deg = " + value + "\n";
        const QString before = trimmed;
        error.clear();
        EXPECT_FALSE(setHeadingTrimDegInToml(&trimmed, 1, &error)) << value.toStdString();
        EXPECT_EQ(error, "无法改写 base_calibration.heading_trim_deg");
        EXPECT_EQ(trimmed, before);
    }

    QString seed = seedDocument();
    seed.replace("[bone_lengths.index]\nmcp_to_pip = 39.622\npip_to_dip", "[bone_lengths.index]\nmcp_to_pip = 39.622\n# pip_to_dip");
    BoneLengths lengths;
    EXPECT_FALSE(setBoneLengthsInToml(&seed, lengths, &error));
    EXPECT_EQ(error, "无法改写 bone_lengths.index.pip_to_dip");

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
        ASSERT_TRUE(doc.contains(c.from));
        doc.replace(c.from, c.to);
        DistalLimits limits;
        EXPECT_FALSE(parseBoneLengths(doc, &lengths, &limits, &error));
        EXPECT_EQ(error, c.error);
    }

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
        EXPECT_FALSE(parseBaseCalibration(c.text, &base, &error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(CalibDocumentEditTest, HeadingTrimReadsClamped)
{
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
        ASSERT_TRUE(parseBaseCalibration(text, &base, nullptr));
        EXPECT_EQ(base.headingTrimDeg, c.trimDeg);
    }
    double trim = 0;
    QString error;
    EXPECT_FALSE(readHeadingTrimDeg("[bone_lengths.thumb]\n", &trim, &error));
    EXPECT_EQ(error, "缺少 [base_calibration]");
}

TEST(CalibDocumentEditTest, BoneLengthsValidateAgainstTheDistalLimits)
{
    BoneLengths lengths;
    DistalLimits limits;
    ASSERT_TRUE(parseBoneLengths(seedDocument(), &lengths, &limits, nullptr));
    EXPECT_EQ(limits.mm, (std::array<double, 5>{16, 13, 13, 13, 13}));  // larger of coil and pad
    EXPECT_DOUBLE_EQ(lengths.mm[3 * 1 + 1], 26.415);
    limits.mm[1] = 30.0;

    constexpr int kIndexDip = 3 * 1 + 2;
    constexpr int kIndexPip = 3 * 1 + 1;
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
        edited.mm[kIndexDip] = 30.0;
        edited.mm[c.at] = c.value;
        QString error;
        EXPECT_EQ(validateBoneLengths(edited, limits, &error), c.error.isEmpty());
        EXPECT_EQ(error, c.error);
    }
}

TEST(CalibDocumentEditTest, RewrittenDocumentsHoldTheNewValues)
{
    const QString seed = seedDocument(HandId::Right);
    BoneLengths lengths;
    ASSERT_TRUE(parseBoneLengths(seed, &lengths, nullptr, nullptr));
    for (std::size_t i = 0; i < lengths.mm.size(); ++i) {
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
    EXPECT_EQ(doc["base_calibration"]["heading_trim_deg"].value_or(0.0), -7.25);
    // Every other line is the seed's.
    EXPECT_EQ(text.count('\n'), seed.count('\n') + 1);
}

TEST(CalibDocumentEditTest, SeedSectionsReplaceOrAppendAndLeaveTheRest)
{
    const QString seed = seedDocument();
    QString text = seed;
    text.replace("[coil_offsets.index]\nrot_rpy = [25.773, -9.278, -12.116]",
                 "[coil_offsets.index]\nrot_rpy = [1.0, 2.0, 3.0]");
    text.replace("mcp_to_pip = 39.663", "mcp_to_pip = 41.000");
    const int pinkyBias = static_cast<int>(text.indexOf("[coil_tx_bias.pinky]"));
    const int pinkyBiasEnd = static_cast<int>(text.indexOf("[bone_lengths.thumb]"));
    text.remove(pinkyBias, pinkyBiasEnd - pinkyBias);
    text.replace("[base_calibration]\n", "[base_calibration]\nheading_trim_deg = 4.000\n");
    text.replace("\n\n# Knuckle", "\n\n[extra]\nkept = 1\n\n# Knuckle");
    const QString lastLine = "note = 1";
    text += lastLine;  // no final line break

    ASSERT_TRUE(copySeedSections(&text, seed, nullptr));
    const toml::table doc = parsed(text);
    EXPECT_EQ(doc["coil_offsets"]["index"]["rot_rpy"][0].value_or(0.0), 25.773);
    EXPECT_EQ(doc["bone_lengths"]["thumb"]["mcp_to_pip"].value_or(0.0), 39.663);
    EXPECT_EQ(doc["coil_tx_bias"]["pinky"]["pos_xyz"][1].value_or(0.0), 0.00129);
    EXPECT_EQ(doc["base_calibration"]["heading_trim_deg"].value_or(0.0), 4.0);
    EXPECT_EQ(doc["extra"]["kept"].value_or(0), 1);
    EXPECT_TRUE(text.endsWith(lastLine + "\n[coil_tx_bias.pinky]\npos_xyz = [-0.00034, 0.00129, 0.00000]  # mag-frame "
                                         "origin bias (m)\n\n"));

    QString error;
    QString seedless = seed;
    seedless.replace("[coil_tx_bias.ring]", "[coil_tx_bias.rings]");
    EXPECT_FALSE(copySeedSections(&text, seedless, &error));
    EXPECT_EQ(error, "种子缺少 [coil_tx_bias.ring]");
}

TEST(CalibDocumentEditTest, SectionLookupsFindTheHeaderTheyShould)
{
    const QString text = "a = 1\n  [s]\nx = 1\n[t]\r\ny = [1, 2 ,3 ]\n[s]\nx = 2\n[u] z = 3\n";
    EXPECT_EQ(tomlSectionBody(text, "s"), "x = 1\n");
    EXPECT_EQ(tomlSectionBody(text, "t"), "y = [1, 2 ,3 ]\n");
    EXPECT_EQ(tomlSectionBody(text, "missing"), "");
    int start = -1;
    int end = -1;
    ASSERT_TRUE(tomlSectionRange(text, "s", &start, &end));  // the indented one is skipped
    EXPECT_EQ(text.mid(start, end - start), "[s]\nx = 2\n");
    ASSERT_TRUE(tomlSectionRange(text, "u", &start, &end));
    EXPECT_EQ(end, text.size());
    EXPECT_FALSE(tomlSectionRange(text, "missing", &start, &end));
    double a = 0;
    double b = 0;
    double c = 0;
    ASSERT_TRUE(readTomlTriple(tomlSectionBody(text, "t"), "y", &a, &b, &c));
    EXPECT_EQ((std::array<double, 3>{a, b, c}), (std::array<double, 3>{1, 2, 3}));
    double x = 0;
    EXPECT_FALSE(readTomlNumber("# x = 1\n", "x", &x));
    EXPECT_FALSE(tomlKeyPresent("# x = 1\n", "x"));
}

// A value is read whole, in TOML's number syntax as the hand IK library reads it, or not at all:
// never its leading digits.
TEST(CalibDocumentEditTest, NumbersReadWholeAsTomlReadsThem)
{
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* value;
        std::optional<double> number;
    } const kCases[] = {
        {"45.0  # note", 45.0}, {"-7", -7.0}, {"+1e2", 100.0}, {"1_0.5", 10.5}, {"0x0A", 10.0}, {"0o17", 15.0},
        {"0b11", 3.0}, {"-inf", -kInf}, {"1979-05-27", std::nullopt}, {"07:32:00", std::nullopt},
        {".5e1", std::nullopt}, {"1.", std::nullopt}, {"1 2", std::nullopt}, {"\"1\"", std::nullopt},
        {"true", std::nullopt}, {"[1]", std::nullopt}, {"", std::nullopt}, {"99999999999999999999", std::nullopt},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value);
        const QString body = QStringLiteral("x = %1\ny = 2\n").arg(QLatin1String(c.value));
        EXPECT_TRUE(tomlKeyPresent(body, "x"));
        double x = 99;
        ASSERT_EQ(readTomlNumber(body, "x", &x), c.number.has_value());
        if (c.number) {
            EXPECT_EQ(x, *c.number);
        }
    }
    double x = 0;
    ASSERT_TRUE(readTomlNumber("x = nan\n", "x", &x));
    EXPECT_TRUE(std::isnan(x));
}

}  // namespace
}  // namespace tav
