/*
 * Provides the helpers with which the calibration tests write files, build scrambled bundles and
 * switch the process locale. Bundle text is put together from sections, scrambled with a key
 * stream and written like any other file. The locale helper changes the C and the C++ locale
 * together and puts both back when it goes out of scope.
 */
#include "calib_test_files.h"

#include <clocale>
#include <cstdint>
#include <fstream>
#include <locale>
#include <stdexcept>

namespace calib_test {

namespace fs = std::filesystem;

std::string TempDir::write(const std::string& name, std::string_view bytes) const
{
    // A name may contain a subfolder, which must already exist, because opening a stream does not
    // create folders.
    const fs::path file = path_ / name;
    // Binary mode keeps line ends and scrambled bytes as they are on each platform.
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
    return file.u8string();
}

std::string TempDir::writeLines(const std::string& name, const std::vector<std::string>& lines) const
{
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    return write(name, text);
}

std::string TempDir::writeBundle(const std::string& name, std::string_view text,
                                 const tavelin_magsensor::ParamBundleConfig& config) const
{
    return write(name, scrambleBundle(text, config));
}

std::string scrambleBundle(std::string_view text, const tavelin_magsensor::ParamBundleConfig& config)
{
    std::uint32_t seed = 5381u;
    // The hash wraps modulo 2^32, and the key "a" gives 5381 * 33 + 97 = 177670.
    for (const unsigned char c : config.key) {
        seed = seed * 33u + c;
    }
    // A zero word would stay zero through every shift and XOR below and leave the text
    // unscrambled, so the fallback takes its place.
    std::uint32_t word = seed != 0 ? seed : config.fallbackSeed;
    std::string bundle = "MPB1";
    for (std::size_t start = 0; start < text.size(); start += 4) {
        word ^= word << 13;
        word ^= word >> 17;
        word ^= word << 5;
        if (word == 0) {
            word = config.fallbackSeed;
        }
        // Each word covers four bytes, lowest byte first. A 6-byte text uses all of the first word
        // and the two low bytes of the second.
        for (std::size_t k = 0; k < 4 && start + k < text.size(); ++k) {
            bundle.push_back(static_cast<char>(static_cast<unsigned char>(text[start + k]) ^ (word >> (8 * k))));
        }
    }
    return bundle;
}

std::string bundleSection(int channel, const std::vector<std::string>& lines,
                          const tavelin_magsensor::ParamBundleConfig& config)
{
    std::string text = config.sectionPrefix + std::to_string(channel) + "\n";
    for (const auto& line : lines) {
        text += line + "\n";
    }
    return text + config.sectionTerminator + "\n";
}

ScopedProcessLocale::ScopedProcessLocale(const char* name)
    : previousC_(std::setlocale(LC_ALL, nullptr))
{
    // A null result means the locale is not installed and nothing was changed, so active_ stays
    // false.
    if (std::setlocale(LC_ALL, name) == nullptr) {
        return;
    }
    try {
        std::locale::global(std::locale(name));
        active_ = true;
    } catch (const std::runtime_error&) {
        // The C locale was already switched when the C++ one failed, so it is put back to keep the
        // two in step.
        std::setlocale(LC_ALL, previousC_.c_str());
    }
}

ScopedProcessLocale::~ScopedProcessLocale()
{
    if (active_) {
        // Setting the global C++ locale can also change the C locale, so the saved C setting is
        // restored last.
        std::locale::global(previousCpp_);
        std::setlocale(LC_ALL, previousC_.c_str());
    }
}

} // namespace calib_test
