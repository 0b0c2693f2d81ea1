/*
 * Turns one path into a CalibSelection that says which file feeds which channel and whether a gold
 * file goes with it. discoverCalibFiles wraps discover, which checks what the path is and moves a
 * half-filled selection into one handler for a folder, a bundle, a channel file or a gold file.
 * The handlers share setChannel to fill the per-channel arrays, and the ones that list a folder
 * read the channel from each name with calibChannelIndex. File-system errors travel as failed
 * results, while an input that is merely not recognised gives a successful, empty selection.
 */
#include "api/calib_discovery.h"

#include <algorithm>

namespace tavelin_magsensor {

namespace fs = std::filesystem;

namespace {

constexpr const char* kGoldFileName = "unified_gold.csv";

using Result = LoadResult<CalibSelection>;

// Changes only the bytes 'A' to 'Z', so multi-byte UTF-8 characters pass through intact and the
// result does not depend on the locale.
std::string asciiLower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

// With six channels this accepts '0' to '5'; '6' to '9' are digits but not channels.
bool isChannelDigit(char c) { return c >= '0' && c < '0' + kCalibChannelCount; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The filesystem_error is built only for its message, which joins operation, path and system
// error; it is not thrown.
Result fileSystemFailure(const char* operation, const fs::path& path, std::error_code ec)
{
    return Result::failure(fs::filesystem_error(operation, path, ec).what());
}

// Status following links; a path that does not exist is not an error.
bool queryStatus(const fs::path& path, fs::file_status& status, std::error_code& ec)
{
    status = fs::status(path, ec);
    // fs::status may set the error code for a missing path too, so it is cleared here; a dangling
    // link also counts as missing. Other errors stay in ec and make the result false.
    if (status.type() == fs::file_type::not_found) {
        ec.clear();
    }
    return !ec;
}

// Calls visit(entry path, lower-cased file name) for each regular file of a folder.
template <typename Visit>
Result forEachRegularFile(const fs::path& folder, Visit&& visit)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        return fileSystemFailure("directory_iterator::directory_iterator", folder, ec);
    }
    // A failing increment sets ec and turns the iterator into the end iterator, so the loop stops
    // as if the folder were done; only the check after the loop tells the two cases apart.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        fs::file_status status;
        if (!queryStatus(it->path(), status, ec)) {
            return fileSystemFailure("status", it->path(), ec);
        }
        if (status.type() == fs::file_type::regular) {
            visit(it->path(), asciiLower(it->path().filename().u8string()));
        }
    }
    if (ec) {
        return fileSystemFailure("directory_iterator::operator++", folder, ec);
    }
    return Result::success({});
}

// Does no range check, so the channel must be 0 to 5. A second file for the same channel replaces
// the first: with "rx_2.csv" and "thumb2.csv" in one folder the one listed last wins, and
// directory order is unspecified.
void setChannel(CalibSelection& selection, int channel, const fs::path& rx, const std::string& goldUtf8)
{
    selection.present[channel] = true;
    selection.rxPath[channel] = rx.u8string();
    selection.goldPath[channel] = goldUtf8;
}

Result discoverInFolder(CalibSelection selection)
{
    const fs::path gold = selection.path / kGoldFileName;
    fs::file_status goldStatus;
    std::error_code ec;
    if (!queryStatus(gold, goldStatus, ec)) {
        return fileSystemFailure("status", gold, ec);
    }
    // From here on an empty string stands for "no gold", the convention hasGold relies on.
    const std::string goldUtf8 = fs::exists(goldStatus) ? gold.u8string() : std::string();
    const Result listed = forEachRegularFile(selection.path, [&](const fs::path& entry, const std::string& name) {
        if (name.size() < 4 || name.find(".csv") == std::string::npos) {
            return;
        }
        // The gold file reaches this point as well, but its stem ends in 'd', so it yields -1 and
        // is not taken for a channel.
        if (const int channel = calibChannelIndex(entry.u8string()); channel >= 0) {
            setChannel(selection, channel, entry, goldUtf8);
        }
    });
    if (!listed.ok) {
        return listed;
    }
    // Decoupled needs both the gold file and at least one channel to combine it with.
    selection.kind = !goldUtf8.empty() && selection.hasAnyChannel() ? CalibSelection::Kind::Decoupled
                                                                    : CalibSelection::Kind::JointCsv;
    return Result::success(std::move(selection));
}

Result discoverFromBundle(CalibSelection selection, const ParamBundleConfig& bundleConfig)
{
    const auto channels = bundleChannels(selection.path.u8string(), bundleConfig);
    if (!channels.ok) {
        return Result::failure(channels.error);
    }
    for (const int channel : channels.value) {
        // The bundle may name channels outside the range; they are dropped so that setChannel
        // stays inside its arrays.
        if (channel >= 0 && channel < kCalibChannelCount) {
            setChannel(selection, channel, selection.path, {});
        }
    }
    if (!selection.hasAnyChannel()) {
        return Result::success({});
    }
    selection.kind = CalibSelection::Kind::JointBundle;
    return Result::success(std::move(selection));
}

// Selects this one channel even when files for other channels lie beside it; only the gold file is
// looked up in the same folder.
Result discoverFromChannelFile(CalibSelection selection, int channel)
{
    const fs::path gold = selection.path.parent_path() / kGoldFileName;
    fs::file_status goldStatus;
    std::error_code ec;
    if (!queryStatus(gold, goldStatus, ec)) {
        return fileSystemFailure("status", gold, ec);
    }
    const bool haveGold = fs::exists(goldStatus);
    setChannel(selection, channel, selection.path, haveGold ? gold.u8string() : std::string());
    selection.kind = haveGold ? CalibSelection::Kind::Decoupled : CalibSelection::Kind::JointCsv;
    return Result::success(std::move(selection));
}

// The input is a gold file: its folder's "rx_*" files are the channels.
Result discoverFromGoldFile(CalibSelection selection)
{
    const fs::path folder = selection.path.parent_path();
    fs::file_status folderStatus;
    std::error_code ec;
    if (!queryStatus(folder, folderStatus, ec)) {
        return fileSystemFailure("status", folder, ec);
    }
    if (!fs::is_directory(folderStatus)) {
        return Result::success({});
    }
    const std::string goldUtf8 = selection.path.u8string();
    const Result listed = forEachRegularFile(folder, [&](const fs::path& entry, const std::string& name) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        if (name.rfind("rx_", 0) != 0) {
            return;
        }
        if (const int channel = calibChannelIndex(entry.u8string()); channel >= 0) {
            setChannel(selection, channel, entry, goldUtf8);
        }
    });
    if (!listed.ok) {
        return listed;
    }
    if (!selection.hasAnyChannel()) {
        return Result::success({});
    }
    selection.kind = CalibSelection::Kind::Decoupled;
    return Result::success(std::move(selection));
}

Result discover(const std::string& pathUtf8, const ParamBundleConfig& bundleConfig)
{
    if (pathUtf8.empty()) {
        return Result::success({});
    }
    CalibSelection selection;
    selection.path = fs::u8path(pathUtf8);
    fs::file_status status;
    std::error_code ec;
    if (!queryStatus(selection.path, status, ec)) {
        return fileSystemFailure("status", selection.path, ec);
    }
    // A missing path is still a success: the selection keeps the path but has no channel and kind
    // None.
    if (!fs::exists(status)) {
        return Result::success(std::move(selection));
    }
    if (fs::is_directory(status)) {
        return discoverInFolder(std::move(selection));
    }
    const std::string extension = asciiLower(selection.path.extension().u8string());
    if (extension == ".param") {
        return discoverFromBundle(std::move(selection), bundleConfig);
    }
    if (extension != ".csv") {
        return Result::success({});
    }
    // The channel test comes before the gold test, so "gold_2.csv" is taken as channel 2, while
    // "unified_gold.csv" has no final digit and goes on to the gold branch.
    if (const int channel = calibChannelIndex(pathUtf8); channel >= 0) {
        return discoverFromChannelFile(std::move(selection), channel);
    }
    if (asciiLower(selection.path.filename().u8string()).find("gold") != std::string::npos) {
        return discoverFromGoldFile(std::move(selection));
    }
    return Result::success({});
}

} // namespace

bool CalibSelection::hasAnyChannel() const
{
    return std::any_of(present.begin(), present.end(), [](bool p) { return p; });
}

bool CalibSelection::hasGold(int channel) const
{
    return channel >= 0 && channel < kCalibChannelCount && !goldPath[channel].empty();
}

int calibChannelIndex(const std::string& pathUtf8)
{
    // Both separators are accepted on every platform, since the path is handled here as plain
    // text.
    const std::size_t separator = pathUtf8.find_last_of("\\/");
    const std::string name = asciiLower(separator == std::string::npos ? pathUtf8 : pathUtf8.substr(separator + 1));

    // "calib_parameters_<d>.csv"
    constexpr std::string_view kPrefix = "calib_parameters_";
    constexpr std::string_view kSuffix = ".csv";
    // The exact length, 17 + 1 + 4 = 22, is tested first, which keeps the index of the digit
    // inside the name.
    if (name.size() == kPrefix.size() + 1 + kSuffix.size() && name.compare(0, kPrefix.size(), kPrefix) == 0
        && isChannelDigit(name[kPrefix.size()]) && name.compare(kPrefix.size() + 1, kSuffix.size(), kSuffix) == 0) {
        return name[kPrefix.size()] - '0';
    }

    // Otherwise the stem's last character, when it is a lone final digit.
    const std::string stem = fs::path(name).stem().u8string();
    if (stem.empty() || !isChannelDigit(stem.back())) {
        return -1;
    }
    // "rx_4.csv" gives 4, but "rx_14.csv" gives -1 instead of 4; "rx_7.csv" has already failed the
    // range test above.
    if (stem.size() >= 2 && isDigit(stem[stem.size() - 2])) {
        return -1;
    }
    return stem.back() - '0';
}

LoadResult<CalibSelection> discoverCalibFiles(const std::string& pathUtf8, const ParamBundleConfig& bundleConfig)
{
    try {
        return discover(pathUtf8, bundleConfig);
    } catch (const std::exception& e) {
        return Result::failure(std::string("Calibration discovery failed: ") + e.what());
    } catch (...) {
        return Result::failure("Calibration discovery failed: " + pathUtf8);
    }
}

} // namespace tavelin_magsensor
