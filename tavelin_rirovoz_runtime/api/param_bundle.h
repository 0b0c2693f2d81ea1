#pragma once

// Parameter bundles: calibration text stored scrambled behind the magic "MPB1".
// A joint bundle divides its text into channel sections: a header line
// (sectionPrefix + channel number), the channel's lines, then a sectionTerminator line.

#include "api/load_result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavelin_magsensor {

// The values a bundle writer and this reader must share. The defaults are this
// system's own; a caller may override each. The key is never logged or shown.
struct ParamBundleConfig {
    std::string key = "Tv7#rQ2m!Lx9@pW4$kZ8&nB3";
    std::uint32_t fallbackSeed = 0x9E3779B9u;
    std::string sectionPrefix = "#section";
    std::string sectionTerminator = "#endsection";
};

// The file opens and starts with "MPB1".
bool isParamBundle(const std::string& pathUtf8);
// The descrambled text of a bundle file.
LoadResult<std::string> readParamBundle(const std::string& pathUtf8,
                                        const ParamBundleConfig& config = {});
// The descrambled text of a bundle held in memory (magic included).
LoadResult<std::string> decodeParamBundle(std::string_view fileBytes,
                                          const ParamBundleConfig& config = {});

// Lines split at line feeds, one final carriage return removed from each, empty lines
// kept; a final line feed does not start another line.
std::vector<std::string> splitBundleLines(std::string_view text);
// Some line begins with the section prefix.
bool bundleHasSections(std::string_view text, const ParamBundleConfig& config = {});
// The channel numbers of the section headers in text order, unfiltered. Fails on a
// header whose number part does not start with an integer or leaves the 32-bit range.
LoadResult<std::vector<int>> bundleChannelsInText(std::string_view text,
                                                  const ParamBundleConfig& config = {});
// The same for a file: empty when it is not a bundle; fails when it cannot be read.
LoadResult<std::vector<int>> bundleChannels(const std::string& pathUtf8,
                                            const ParamBundleConfig& config = {});
// A readable bundle with channel sections; never fails.
bool isJointBundle(const std::string& pathUtf8, const ParamBundleConfig& config = {});
// The lines of one channel's section (header repeats dropped, other lines kept). Fails
// when the text ends before the section's terminator.
LoadResult<std::vector<std::string>> bundleSectionLines(std::string_view text, int channel,
                                                        const ParamBundleConfig& config = {});

} // namespace tavelin_magsensor
