// Arbitrary bytes as a recorded CSV session: the input split at zero bytes gives
// session.json, joints_position.csv and, when present, joints_orientation.csv and
// tips_trajectory.csv. An opened session plays exactly the frames it announced, and no
// position or orientation that is not finite reaches a snapshot.
#include "fuzz_temp_folder.h"
#include "output/csv_session_reader.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// The order matters: the input's pieces go to these names in turn, so an input with one zero byte
// fills only the first two.
const char* const kFiles[] = {"session.json", "joints_position.csv", "joints_orientation.csv", "tips_trajectory.csv"};

const std::string& folder()
{
    // Made on the first call and kept for the whole process, so every input reuses the same paths.
    static const tav_fuzz::TempFolder folder("tav_csv_playback_fuzz");
    return folder.path();
}

void check(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}

void checkFinite(const tav::HandFrameSnapshot& s)
{
    for (int j = 0; j < 21; ++j) {
        for (int a = 0; a < 3; ++a) {
            check(std::isfinite(s.skeletonPos[j][a]));
        }
        for (int a = 0; a < 4; ++a) {
            check(std::isfinite(s.skeletonQuat[j][a]));
        }
    }
    for (int c = 0; c < tav::kSnapshotChannels; ++c) {
        for (int a = 0; a < 3; ++a) {
            check(std::isfinite(s.channelPos[c][a]));
        }
        for (int a = 0; a < 4; ++a) {
            check(std::isfinite(s.channelQuat[c][a]));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t from = 0;
    for (const char* name : kFiles) {
        const std::string path = folder() + "/" + name;
        // Without this, a file that the current input does not supply would still be there from an
        // earlier one.
        std::remove(path.c_str());
        if (from > input.size()) {
            continue;
        }
        // With no further zero byte, find returns npos and the piece runs to the input's end. For
        // "ab", a zero byte and "cd" (size 5), the pieces are 0 to 2 and 3 to 5; from then becomes
        // 6, past the size, and the other files stay absent. An input ending in a zero byte gives
        // an empty last file.
        const std::size_t end = std::min(input.find('\0', from), input.size());
        tav_fuzz::writeWholeFile(path, input.data() + from, end - from);
        from = end + 1;
    }
    tav::CsvSessionReader reader;
    if (!reader.open(QString::fromStdString(folder())).isEmpty()) {
        check(!reader.isValid());
        return 0;
    }
    check(reader.frameCount() > 0);
    // The second pass shows that a rewound reader plays the same number of frames again.
    for (int pass = 0; pass < 2; ++pass) {
        tav::PlaybackFrame frame;
        int played = 0;
        // The bound allows one frame more than announced, so a reader that yields too many fails
        // the count check below instead of looping on.
        while (played <= reader.frameCount() && reader.readFrame(&frame)) {
            ++played;
            for (int hand = 0; hand < 2; ++hand) {
                checkFinite(tav::toPlaybackSnapshot(frame, hand, reader.info().coordFrame));
            }
        }
        check(played == reader.frameCount());
        check(reader.rewind());
    }
    return 0;
}
