// Arbitrary bytes as a user's hand profile file, read as the application reads it and handed to
// every reader and editor of the document that the application runs on a profile. The first
// byte chooses: the rest written as the file itself, or as a document that the product's writer
// wraps in its signed container. A refused file or document says why; a profile the writer
// made reads back as its text; accepted numbers are finite and within their limits; an edit
// reads back as made, through the application's reader and through toml++ itself, which reads
// every other value as before.
#include "../core/toml_values.h"
#include "core/calib_document_edit.h"
#include "core/hand_profile.h"
#include "fuzz_temp_folder.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace {

const std::string& profilePath()
{
    static const tav_fuzz::TempFolder folder("tav_hand_profile_fuzz");
    static const std::string path = folder.path() + "/hand_profile_left.bin";
    return path;
}

// The default document, and its bone lengths as a bone-length edit writes them.
struct Seed {
    QString toml;
    tav::BoneLengths lengths;

    Seed()
    {
        if (!tav::defaultCalibToml(tav::HandId::Left, &toml, nullptr) ||
            !tav::parseBoneLengths(toml, &lengths, nullptr, nullptr)) {
            __builtin_trap();
        }
    }
};

const Seed& seed()
{
    static const Seed s;
    return s;
}

void check(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}

// A failure names its reason.
void checkRefusal(bool ok, const QString& error) { check(ok || !error.isEmpty()); }

// toml++ reads every value of the edited text as in the document, but those at or below the
// paths the edit writes.
void checkOthersKept(const QString& document, const QString& edited, const tav::test::TomlPaths& written)
{
    const std::optional<tav::test::TomlValues> before = tav::test::tomlValues(document, written);
    const std::optional<tav::test::TomlValues> after = tav::test::tomlValues(edited, written);
    check(before && after && *before == *after);
}

std::string fingerPath(const char* group, int finger) { return std::string(group) + "." + tav::kFingerKeys[finger]; }

// The values a bone-length edit and a trim save write.
const tav::test::TomlPaths& boneAndTrimPaths()
{
    static const tav::test::TomlPaths paths = [] {
        tav::test::TomlPaths made{"base_calibration.heading_trim_deg"};
        for (int finger = 0; finger < tav::kBoneFingers; ++finger) {
            for (const char* segment : tav::kBoneSegmentKeys) {
                made.insert(fingerPath("bone_lengths", finger) + "." + segment);
            }
        }
        return made;
    }();
    return paths;
}

// toml++ reads the lengths and the trim the edit wrote, as the hand IK reads numbers.
void checkBonesAndTrimAsWritten(const QString& edited, double trimDeg)
{
    const std::optional<toml::table> root = tav::test::tomlTable(edited);
    check(root.has_value());
    check(root->at_path("base_calibration.heading_trim_deg").value<double>() == trimDeg);
    for (int finger = 0; finger < tav::kBoneFingers; ++finger) {
        for (int segment = 0; segment < tav::kBoneSegments; ++segment) {
            const std::string path = fingerPath("bone_lengths", finger) + "." + tav::kBoneSegmentKeys[segment];
            check(root->at_path(path).value<double>() ==
                  seed().lengths.mm[std::size_t(finger * tav::kBoneSegments + segment)]);
        }
    }
}

// The sections a restore copies from the default document.
const tav::test::TomlPaths& seedSectionPaths()
{
    static const tav::test::TomlPaths paths = [] {
        tav::test::TomlPaths made;
        for (const char* group : {"bone_lengths", "coil_offsets", "coil_tx_bias"}) {
            for (int finger = 0; finger < tav::kBoneFingers; ++finger) {
                made.insert(fingerPath(group, finger));
            }
        }
        return made;
    }();
    return paths;
}

bool fitsFloat(double value) { return std::fabs(value) <= double(FLT_MAX); }

bool withinTrim(double degrees) { return std::isfinite(degrees) && std::fabs(degrees) <= tav::kHeadingTrimLimitDeg; }

void readDocument(const QString& toml)
{
    QString error;
    tav::BaseCalibration base;
    bool ok = tav::parseBaseCalibration(toml, &base, &error);
    checkRefusal(ok, error);
    if (ok) {
        // The glove worker turns the pose into floats.
        for (int i = 0; i < 3; ++i) {
            check(fitsFloat(base.rotRpyDeg[std::size_t(i)]) && fitsFloat(base.posXyz[std::size_t(i)]));
        }
        check(withinTrim(base.headingTrimDeg));
    }

    double trimDeg = 0.0;
    error.clear();
    ok = tav::readHeadingTrimDeg(toml, &trimDeg, &error);
    checkRefusal(ok, error);
    check(!ok || withinTrim(trimDeg));

    tav::BoneLengths lengths;
    tav::DistalLimits limits;
    error.clear();
    ok = tav::parseBoneLengths(toml, &lengths, &limits, &error);
    checkRefusal(ok, error);
    if (ok) {
        error.clear();
        const bool valid = tav::validateBoneLengths(lengths, limits, &error);
        checkRefusal(valid, error);
        for (int k = 0; valid && k < tav::kBoneFingers * tav::kBoneSegments; ++k) {
            check(std::isfinite(lengths.mm[std::size_t(k)]) && lengths.mm[std::size_t(k)] > 0.0);
        }
    }

    // The edits the application makes to a profile it read: bone lengths and trim, and a
    // restore of the default sections. An edited document reads back as edited.
    QString edited = toml;
    error.clear();
    ok = tav::setBoneLengthsInToml(&edited, seed().lengths, &error) &&
         tav::setHeadingTrimDegInToml(&edited, -7.5, &error);
    checkRefusal(ok, error);
    if (ok) {
        check(tav::parseBoneLengths(edited, &lengths, nullptr, nullptr) && lengths.mm == seed().lengths.mm);
        check(tav::readHeadingTrimDeg(edited, &trimDeg, nullptr) && trimDeg == -7.5);
        checkBonesAndTrimAsWritten(edited, -7.5);
        checkOthersKept(toml, edited, boneAndTrimPaths());
    }
    QString restored = toml;
    error.clear();
    ok = tav::copySeedSections(&restored, seed().toml, &error);
    checkRefusal(ok, error);
    if (ok) {
        checkOthersKept(toml, restored, seedSectionPaths());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const QString path = QString::fromStdString(profilePath());
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    QString written;
    if ((data[0] & 1) != 0) {
        // The writer takes a C string: the document ends at the first zero byte.
        const qsizetype end = rest.indexOf('\0');
        written = QString::fromUtf8(end < 0 ? rest : rest.left(end));
        QString error;
        const bool ok = tav::writeHandProfile(path, written, &error);
        checkRefusal(ok, error);
        if (!ok) {
            return 0;
        }
    } else {
        if (!tav_fuzz::writeWholeFile(profilePath(), rest.constData(), std::size_t(rest.size()))) {
            return 0;
        }
    }
    QString toml;
    QString error;
    const bool read = tav::readHandProfileToml(path, &toml, &error);
    checkRefusal(read, error);
    if ((data[0] & 1) != 0) {
        check(read && toml == written);
    }
    if (read) {
        readDocument(toml);
    }
    return 0;
}
