// One glove thread appending while the GUI thread copies the newest frames. Kept apart from
// the allocation-counting tests so that it also builds under ThreadSanitizer (command in
// the tests' CMakeLists.txt).

#include "calibration/calib_capture_buffer.h"

#include "capture_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace tav {
namespace {

using test::runtimeFrame;

// Frames whose number is a multiple of three are incomplete; the rest are stored.
bool storedInStress(std::int32_t index) { return index % 3 != 0; }

TEST(CalibCaptureBuffer, ReaderSeesOnlyWholeRecordsWhileTheGloveThreadAppends)
{
    constexpr std::int32_t kFrames = 200000;
    CalibCaptureBuffer buffer;
    buffer.arm(kFrames, 4);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (std::int32_t i = 0; i < kFrames; ++i) {
            tavelin_magsensor::Frame f = runtimeFrame(i);
            if (!storedInStress(i)) {
                f.channels[i % 5].valid = 0;
            }
            buffer.append(f, 1000 + i / 4);
        }
        done = true;
    });

    // Each copy must be 60 consecutive stored frames, each record exactly its source.
    std::vector<CalibCaptureFrame> last;
    last.reserve(60);
    int copies = 0;
    std::string fault;
    while (!done.load() && fault.empty()) {
        if (!buffer.copyLast(60, &last)) {
            continue;
        }
        ++copies;
        if (last.size() != 60) {
            fault = "copy of " + std::to_string(last.size());
        }
        for (std::size_t k = 0; k < last.size() && fault.empty(); ++k) {
            const auto index = static_cast<std::int32_t>(last[k].seq);
            const CalibCaptureFrame want = test::capturedFrame(index, 1000 + index / 4, 4);
            if (!storedInStress(index) || !test::sameRecord(want, last[k])) {
                fault = "torn or foreign record " + std::to_string(index);
            } else if (k > 0 && last[k - 1].seq + (storedInStress(index - 1) ? 1 : 2) != last[k].seq) {
                fault = "out of order at " + std::to_string(index);
            }
        }
    }
    writer.join();
    EXPECT_EQ(fault, "");
    EXPECT_GT(copies, 0);

    const std::vector<CalibCaptureFrame> taken = buffer.takeAll();
    std::size_t next = 0;
    for (std::int32_t i = 0; i < kFrames; ++i) {
        if (storedInStress(i)) {
            ASSERT_LT(next, taken.size());
            ASSERT_EQ(taken[next].seq, i);
            ++next;
        }
    }
    EXPECT_EQ(next, taken.size());
    EXPECT_FALSE(buffer.overflowed());
}

}  // namespace
}  // namespace tav
