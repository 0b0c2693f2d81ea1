/*
 * The tests drive one capture buffer through its cycle: arm sets capacity and phase, append stores
 * complete frames, copyLast reads the newest ones, and disarm or takeAll ends the step. Frames
 * come from the runtimeFrame fixture, whose running number becomes the record's seq, so order and
 * gaps can be read from that field. The return value of append is not a sign of storage: it is
 * false only for the frame that finds the buffer full, and true for dropped or ignored frames.
 */
#include "calibration/calib_capture_buffer.h"

#include "alloc_counter/alloc_counter.h"
#include "calibration/hold_check.h"
#include "capture_fixtures.h"

#include <gtest/gtest.h>

namespace tav {
namespace {

using test::runtimeFrame;

// Every field of a stored record against the runtime frame it came from.
void expectRecordOf(const CalibCaptureFrame& r, const tavelin_magsensor::Frame& f, std::int64_t t, std::int32_t phase)
{
    EXPECT_EQ(r.seq, static_cast<std::int64_t>(f.frameIndex));
    EXPECT_EQ(r.monotonic_ns, t);
    EXPECT_EQ(r.phase_id, phase);
    // Only the capture channels are compared; the runtime frame also has a forearm channel at
    // index 5, which a record does not hold.
    for (int c = 0; c < kCaptureChannels; ++c) {
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(r.coil_pos_mm[c][a], f.channels[c].position[a]);
            EXPECT_EQ(r.imu_acc_g[c][a], f.imu[c].acc[a]);
            EXPECT_EQ(r.imu_gyro_dps[c][a], f.imu[c].gyro[a]);
        }
        for (int q = 0; q < 4; ++q) {
            EXPECT_EQ(r.coil_quat_xyzw[c][q], f.channels[c].quat[q]);
        }
        for (int w = 0; w < 7; ++w) {
            EXPECT_EQ(r.imu_raw[c][w], f.imu[c].raw[w]);
        }
        // The flags are compared with 1 and not with the source, because a frame with a cleared
        // flag is never stored.
        EXPECT_EQ(r.coil_valid[c], 1);
        EXPECT_EQ(r.imu_valid[c], 1);
    }
    for (int q = 0; q < 4; ++q) {
        EXPECT_EQ(r.tx_ahrs_quat_xyzw[q], f.txQuat[q]);
    }
    EXPECT_EQ(r.tx_ahrs_valid, 1);
}

TEST(CalibCaptureBuffer, StoresEveryFieldOfACompleteFrameWithTheReadTime)
{
    CalibCaptureBuffer buffer;
    buffer.arm(4, 7);
    // A negative running number is sign-extended; two frames of one read share its time.
    const tavelin_magsensor::Frame a = runtimeFrame(-5);
    const tavelin_magsensor::Frame b = runtimeFrame(2147483647);
    EXPECT_TRUE(buffer.append(a, 123456789012345));
    EXPECT_TRUE(buffer.append(b, 123456789012345));
    ASSERT_EQ(buffer.count(), 2u);
    const std::vector<CalibCaptureFrame> taken = buffer.takeAll();
    ASSERT_EQ(taken.size(), 2u);
    expectRecordOf(taken[0], a, 123456789012345, 7);
    expectRecordOf(taken[1], b, 123456789012345, 7);
    // Stated as a plain number as well, since a conversion through an unsigned type would give
    // 4294967291.
    EXPECT_EQ(taken[0].seq, -5);
}

TEST(CalibCaptureBuffer, DropsIncompleteFramesSilently)
{
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*spoil)(tavelin_magsensor::Frame&);
        bool stored;
    } const kCases[] = {
        {"thumb pose invalid", [](tavelin_magsensor::Frame& f) { f.channels[0].valid = 0; }, false},
        {"little pose invalid", [](tavelin_magsensor::Frame& f) { f.channels[4].valid = 0; }, false},
        {"index inertial invalid", [](tavelin_magsensor::Frame& f) { f.imu[1].present = 0; }, false},
        {"little inertial invalid", [](tavelin_magsensor::Frame& f) { f.imu[4].present = 0; }, false},
        {"transmitter attitude invalid", [](tavelin_magsensor::Frame& f) { f.txQuatValid = 0; }, false},
        {"forearm invalid is not looked at",
         [](tavelin_magsensor::Frame& f) {
             f.channels[5].valid = 0;
             f.imu[5].present = 0;
         },
         true},
        {"a disturbed pose still counts as valid", [](tavelin_magsensor::Frame& f) { f.channels[2].disturbed = 1; },
         true},
    };
    for (const Case& c : kCases) {
        CalibCaptureBuffer buffer;
        buffer.arm(2, 1);
        tavelin_magsensor::Frame f = runtimeFrame(9);
        c.spoil(f);
        // An incomplete frame is no error: append returns true, and only the count shows that
        // nothing was stored.
        EXPECT_TRUE(buffer.append(f, 1)) << c.name;
        EXPECT_EQ(buffer.count(), c.stored ? 1u : 0u) << c.name;
        EXPECT_FALSE(buffer.overflowed()) << c.name;
    }
}

TEST(CalibCaptureBuffer, FullBufferRefusesOnceThenStoresNothingUntilRearmed)
{
    constexpr std::size_t kCapacity = 814;  // a 5-second step: ceil(5 x 150) + 64
    CalibCaptureBuffer buffer;
    buffer.arm(kCapacity, 3);
    for (std::size_t i = 0; i < kCapacity; ++i) {
        ASSERT_TRUE(buffer.append(runtimeFrame(static_cast<std::int32_t>(i)), 10));
    }
    EXPECT_FALSE(buffer.overflowed());
    // The 815th frame is the one that returns false. It also ends accepting, so the next append
    // returns true again and the caller hears of the overflow once.
    EXPECT_FALSE(buffer.append(runtimeFrame(9999), 11));
    EXPECT_TRUE(buffer.overflowed());
    EXPECT_FALSE(buffer.accepting());
    EXPECT_TRUE(buffer.append(runtimeFrame(10000), 12));
    EXPECT_EQ(buffer.count(), kCapacity);

    std::vector<CalibCaptureFrame> last;
    ASSERT_TRUE(buffer.copyLast(1, &last));
    // The newest record is still number 813, so the refused frames have not overwritten anything.
    EXPECT_EQ(last[0].seq, static_cast<std::int64_t>(kCapacity - 1));

    // Arming again clears the overflow and the old records and takes over the new capacity and
    // phase.
    buffer.arm(2, 5);
    EXPECT_FALSE(buffer.overflowed());
    EXPECT_EQ(buffer.count(), 0u);
    EXPECT_EQ(buffer.capacity(), 2u);
    EXPECT_TRUE(buffer.append(runtimeFrame(1), 13));
    ASSERT_TRUE(buffer.copyLast(1, &last));
    EXPECT_EQ(last[0].phase_id, 5);
}

TEST(CalibCaptureBuffer, CopyLastGivesTheNewestRecordsInOrderOrNothing)
{
    CalibCaptureBuffer buffer;
    std::vector<CalibCaptureFrame> out;
    EXPECT_FALSE(buffer.copyLast(1, &out)) << "never armed";
    buffer.arm(200, 2);
    for (int i = 0; i < 59; ++i) {
        buffer.append(runtimeFrame(i), i);
    }
    // With 59 records a request for 60 gives nothing at all instead of a shorter copy; one more
    // frame makes it succeed.
    EXPECT_FALSE(buffer.copyLast(60, &out));
    EXPECT_FALSE(buffer.copyLast(0, &out));
    buffer.append(runtimeFrame(59), 59);
    ASSERT_TRUE(buffer.copyLast(60, &out));
    ASSERT_EQ(out.size(), 60u);
    EXPECT_EQ(out.front().seq, 0);
    for (int i = 60; i < 150; ++i) {
        buffer.append(runtimeFrame(i), i);
    }
    ASSERT_TRUE(buffer.copyLast(60, &out));
    ASSERT_EQ(out.size(), 60u);
    for (std::size_t k = 0; k < out.size(); ++k) {
        // Of 150 records the last 60 start at 150 - 60 = 90.
        EXPECT_EQ(out[k].seq, static_cast<std::int64_t>(90 + k));
    }
    EXPECT_EQ(buffer.count(), 150u);
}

TEST(CalibCaptureBuffer, DisarmAndTakeAllEndTheStep)
{
    CalibCaptureBuffer buffer;
    EXPECT_TRUE(buffer.takeAll().empty()) << "never armed";
    EXPECT_TRUE(buffer.append(runtimeFrame(1), 1)) << "not accepting";
    EXPECT_EQ(buffer.count(), 0u);

    buffer.arm(10, 1);
    buffer.append(runtimeFrame(1), 1);
    // Disarming stops storage but keeps what is there: the second frame is ignored and the count
    // stays at 1.
    buffer.disarm();
    EXPECT_TRUE(buffer.append(runtimeFrame(2), 2));
    EXPECT_EQ(buffer.count(), 1u);

    // Arming discards the record left from before, so the three frames below are the whole result.
    buffer.arm(10, 1);
    for (int i = 0; i < 3; ++i) {
        buffer.append(runtimeFrame(i), i);
    }
    const std::vector<CalibCaptureFrame> taken = buffer.takeAll();
    ASSERT_EQ(taken.size(), 3u);
    // The result is trimmed to its 3 records although 10 places were armed, and the buffer itself
    // is left with no storage.
    EXPECT_EQ(taken.capacity(), 3u);
    EXPECT_EQ(taken[2].seq, 2);
    EXPECT_EQ(buffer.count(), 0u);
    EXPECT_EQ(buffer.capacity(), 0u);
    EXPECT_TRUE(buffer.append(runtimeFrame(5), 5));
    EXPECT_EQ(buffer.count(), 0u);
    EXPECT_FALSE(buffer.overflowed());
    EXPECT_TRUE(buffer.takeAll().empty());
}

TEST(CalibCaptureBuffer, GloveAndGuiThreadPathsAllocateNothing)
{
    CalibCaptureBuffer buffer;
    buffer.arm(90, 6);
    // Sized beforehand so that copyLast has no need to grow it. The frames and the held records
    // are likewise built before the counter exists.
    std::vector<CalibCaptureFrame> last(60);
    tavelin_magsensor::Frame incomplete = runtimeFrame(0);
    incomplete.imu[3].present = 0;
    const tavelin_magsensor::Frame complete = runtimeFrame(1);
    const std::vector<CalibCaptureFrame> held = test::stillHand(60, 1);

    testing::AllocationCounter counter;
    bool ok = true;
    // Every third frame is incomplete, which leaves 100 complete ones for 90 places. The 91st
    // complete frame, at i = 136, is the one refused.
    for (int i = 0; i < 150; ++i) {  // fills, overflows, then refuses
        // The append stands on the left of the &&, so it still runs after ok has turned false.
        ok = buffer.append(i % 3 == 0 ? incomplete : complete, i) && ok;
        buffer.copyLast(60, &last);
    }
    const bool held1 = checkHoldFrames(held, 1);
    EXPECT_EQ(counter.count(), 0);
    // Confirms that the overflow path was really taken while allocations were being counted.
    EXPECT_FALSE(ok);
    EXPECT_TRUE(held1);
    EXPECT_TRUE(buffer.overflowed());
}

}  // namespace
}  // namespace tav
