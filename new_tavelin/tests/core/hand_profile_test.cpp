#include "core/app_paths.h"
#include "core/core_texts.h"
#include "core/hand_profile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace tav {
namespace {

TEST(HandProfileTest, BaseCalibrationNeedsTheTableAndBothTriples)
{
    struct Case {
        const char* name;
        const char* toml;
        bool ok;
    };
    const Case cases[] = {
        {"complete", "[base_calibration]\nrot_rpy = [1, 2.5, -3]\npos_xyz = [0.1, 0.2, 0.3]\nheading_trim_deg = 4\n", true},
        {"no trim", "[base_calibration]\nrot_rpy = [1, 2, 3]\npos_xyz = [0, 0, 0]\n", true},
        {"no table", "rot_rpy = [1, 2, 3]\npos_xyz = [0, 0, 0]\n", false},
        {"short array", "[base_calibration]\nrot_rpy = [1, 2]\npos_xyz = [0, 0, 0]\n", false},
        {"text in array", "[base_calibration]\nrot_rpy = [1, 2, \"x\"]\npos_xyz = [0, 0, 0]\n", false},
        {"no position", "[base_calibration]\nrot_rpy = [1, 2, 3]\n", false},
        {"not toml", "[base_calibration\n", false},
    };
    for (const Case& c : cases) {
        BaseCalibration base;
        QString error;
        EXPECT_EQ(parseBaseCalibration(c.toml, &base, &error), c.ok) << c.name;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(base.rotRpyDeg[0], 1.0) << c.name;
            EXPECT_DOUBLE_EQ(base.rotRpyDeg[2], 3.0 * (std::string(c.name) == "complete" ? -1 : 1)) << c.name;
        } else {
            EXPECT_FALSE(error.isEmpty()) << c.name;
        }
    }
    // The seed documents carry one.
    for (HandId hand : {HandId::Left, HandId::Right}) {
        QByteArray seed;
        ASSERT_TRUE(defaultCalibToml(hand, &seed, nullptr));
        EXPECT_TRUE(parseBaseCalibration(seed, nullptr, nullptr));
    }
}

TEST(HandProfileTest, CalibrationDocumentBecomesTheProfileAndReadsBack)
{
    QTemporaryDir root;
    qputenv("TAVELIN_DATA_ROOT", root.path().toUtf8());
    QByteArray seed;
    ASSERT_TRUE(defaultCalibToml(HandId::Right, &seed, nullptr));
    const QString document = calibTomlPath(HandId::Right, "ann");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(document).path()));
    QFile file(document);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(seed);
    file.close();

    QString error;
    EXPECT_TRUE(syncUserHandProfile(HandId::Right, "ann", &error)) << error.toStdString();
    EXPECT_FALSE(QFile::exists(document));
    const QString profile = existingHandProfilePath(HandId::Right, "ann");
    ASSERT_FALSE(profile.isEmpty());
    QByteArray toml;
    ASSERT_TRUE(readHandProfileToml(profile, &toml, &error)) << error.toStdString();
    EXPECT_EQ(toml, seed);
    EXPECT_TRUE(syncUserHandProfile(HandId::Right, "ann", &error));  // nothing left to do

    EXPECT_FALSE(readHandProfileToml(root.filePath("missing.toml"), &toml, &error));
    EXPECT_EQ(error, coreText(CoreText::CannotOpenFile).arg(QDir::toNativeSeparators(root.filePath("missing.toml"))));
    EXPECT_FALSE(readHandProfileToml(profile, nullptr, &error));
    EXPECT_EQ(error, coreText(CoreText::TomlMissingOutput));
    qunsetenv("TAVELIN_DATA_ROOT");
}

}  // namespace
}  // namespace tav

namespace tav {
namespace {

TEST(HandProfileTest, HeadingTrimReadAndSetInTheBaseSection)
{
    const struct Case {
        const char* name;
        const char* toml;
        double setDeg;
        bool setOk;
        const char* afterSet; // the whole text after setting
        double readDeg;       // read back from afterSet (or from toml when the set fails)
    } cases[] = {
        {"appended before the next header", "[base_calibration]\nrot_rpy = [0, 0, 0]\n[bone_lengths.thumb]\n", 2.5,
         true, "[base_calibration]\nrot_rpy = [0, 0, 0]\nheading_trim_deg = 2.500\n[bone_lengths.thumb]\n", 2.5},
        {"replaced in place, comment kept", "[base_calibration]\nheading_trim_deg = 1.0  # trim\n", -40.0, true,
         "[base_calibration]\nheading_trim_deg = -15.000  # trim\n", -15.0},
        {"indented header not set", " [base_calibration]\nheading_trim_deg = 20\n", 1.0, false, nullptr, 15.0},
        {"not finite written as zero", "[base_calibration]\nheading_trim_deg = 3\n", std::nan(""), true,
         "[base_calibration]\nheading_trim_deg = 0.000\n", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString text = QString::fromUtf8(c.toml);
        QString error;
        EXPECT_EQ(setHeadingTrimDegInToml(&text, c.setDeg, &error), c.setOk);
        if (c.setOk) {
            EXPECT_EQ(text, QString::fromUtf8(c.afterSet));
        } else {
            EXPECT_EQ(error, coreText(CoreText::MissingBaseCalibration));
            EXPECT_EQ(text, QString::fromUtf8(c.toml));
        }
        double deg = 99.0;
        EXPECT_TRUE(readHeadingTrimDeg(text, &deg, &error));
        EXPECT_DOUBLE_EQ(deg, c.readDeg);
    }
    double deg = 0.0;
    QString error;
    EXPECT_FALSE(readHeadingTrimDeg(QStringLiteral("[other]\nx = 1\n"), &deg, &error));
    EXPECT_EQ(error, coreText(CoreText::MissingBaseCalibration));
}

}  // namespace
}  // namespace tav
