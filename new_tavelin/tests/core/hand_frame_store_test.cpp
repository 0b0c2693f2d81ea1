#include "core/app_metatypes.h"
#include "core/controller/meta_type_registration.h"
#include "core/hand_frame_store.h"

#include <QDebug>
#include <QMetaType>
#include <QVariant>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

namespace tav {
namespace {

// Every field follows from runtimeSeq, so any mix of two frames is visible.
HandFrameSnapshot frameFromSeq(std::int32_t seq, HandId hand = HandId::Right)
{
    HandFrameSnapshot s;
    s.hand = hand;
    s.runtimeSeq = seq;
    s.hostTimeNs = std::int64_t{seq} * 1000;
    s.deviceTimeUs = -std::int64_t{seq};
    auto* bytes = reinterpret_cast<unsigned char*>(&s);
    for (std::size_t i = offsetof(HandFrameSnapshot, channelPos); i < sizeof(s); ++i) {
        bytes[i] = static_cast<unsigned char>(seq * 31 + i);
    }
    return s;
}

bool sameBytes(const HandFrameSnapshot& a, const HandFrameSnapshot& b)
{
    return std::memcmp(&a, &b, sizeof(HandFrameSnapshot)) == 0;
}

// A frame no single write produced shows as a mismatch with the frame its own runtimeSeq
// names.
bool whole(const HandFrameSnapshot& frame)
{
    return sameBytes(frame, frameFromSeq(frame.runtimeSeq, frame.hand));
}

// The words of one half of a frame, copied with relaxed atomics as the store copies slots,
// so that a test can stop a copy in its middle.
enum class Half { First, Second };
void copyHalf(const HandFrameSnapshot& from, HandFrameSnapshot* to, Half half)
{
    using Word = std::uint64_t __attribute__((may_alias));
    constexpr std::size_t kWords = sizeof(HandFrameSnapshot) / sizeof(Word);
    const auto* source = reinterpret_cast<const Word*>(&from);
    auto* target = reinterpret_cast<Word*>(to);
    const std::size_t begin = half == Half::First ? 0 : kWords / 2;
    const std::size_t end = half == Half::First ? kWords / 2 : kWords;
    for (std::size_t i = begin; i < end; ++i) {
        __atomic_store_n(&target[i], __atomic_load_n(&source[i], __ATOMIC_RELAXED), __ATOMIC_RELAXED);
    }
}

TEST(HandFrameSnapshotTest, DefaultIsRightHandIdentityFullConfidenceForearmLive)
{
    const HandFrameSnapshot s;
    EXPECT_EQ(s.hand, HandId::Right);
    EXPECT_EQ(s.forearmDataLive, 1);
    const float identity[4] = {1, 0, 0, 0};
    for (int c = 0; c < kSnapshotChannels; ++c) {
        EXPECT_EQ(s.channelConfidence[c], 1.0f);
        EXPECT_EQ(std::memcmp(s.channelQuat[c], identity, sizeof identity), 0);
        EXPECT_EQ(s.channelValid[c], 0);
    }
    for (const auto& q : s.skeletonQuat) {
        EXPECT_EQ(std::memcmp(q, identity, sizeof identity), 0);
    }
    for (int f = 0; f < kSnapshotFingers; ++f) {
        EXPECT_EQ(std::memcmp(s.modelCoilQuat[f], identity, sizeof identity), 0);
        EXPECT_EQ(std::memcmp(s.coilTargetQuat[f], identity, sizeof identity), 0);
    }
    for (const float* q : {s.sourceAttitude, s.forearmQuat, s.coilRootQuat}) {
        EXPECT_EQ(std::memcmp(q, identity, sizeof identity), 0);
    }
    EXPECT_EQ(s.runtimeSeq, 0);
    EXPECT_EQ(s.ikStatus, 0);
    EXPECT_EQ(s.batteryPercent, 0.0f);
    EXPECT_EQ(s.skeletonPos[20][2], 0.0f);
    // An array form default-constructs each record.
    HandFrameSnapshot many[3];
    EXPECT_EQ(many[2].channelConfidence[5], 1.0f);
}

TEST(HandFrameSnapshotTest, LeftHandMirroringFlipsIkFieldsOnly)
{
    HandFrameSnapshot s;
    const float pos[3] = {0.01f, 0.02f, 0.03f};
    const float quat[4] = {0.9f, 0.1f, 0.2f, 0.3f};
    const float mirroredPos[3] = {-0.01f, 0.02f, 0.03f};
    const float mirroredQuat[4] = {0.9f, 0.1f, -0.2f, -0.3f};
    std::vector<float*> positions = {s.forearmPos, s.skeletonPos[0], s.skeletonPos[20], s.modelCoilPos[4],
                                     s.coilTargetPos[0]};
    std::vector<float*> quats = {s.forearmQuat, s.skeletonQuat[0], s.skeletonQuat[20], s.modelCoilQuat[4],
                                 s.coilTargetQuat[0]};
    for (float* p : positions) std::memcpy(p, pos, sizeof pos);
    for (float* q : quats) std::memcpy(q, quat, sizeof quat);
    std::memcpy(s.channelPos[0], pos, sizeof pos);
    std::memcpy(s.coilRootPos, pos, sizeof pos);
    std::memcpy(s.coilRootQuat, quat, sizeof quat);

    mirrorLeftHandIkResult(&s);

    for (float* p : positions) EXPECT_EQ(std::memcmp(p, mirroredPos, sizeof pos), 0);
    for (float* q : quats) EXPECT_EQ(std::memcmp(q, mirroredQuat, sizeof quat), 0);
    // Channel and coil-root poses are not IK results.
    EXPECT_EQ(std::memcmp(s.channelPos[0], pos, sizeof pos), 0);
    EXPECT_EQ(std::memcmp(s.coilRootPos, pos, sizeof pos), 0);
    EXPECT_EQ(std::memcmp(s.coilRootQuat, quat, sizeof quat), 0);
}

TEST(HandFrameStoreTest, EntryChosenByHandAndNothingNewUntilNextWrite)
{
    HandFrameStore store;
    HandFrameSnapshot out;
    std::uint64_t seen = 0;
    EXPECT_FALSE(store.read(HandId::Right, &out, &seen)) << "nothing written yet";

    store.write(frameFromSeq(7, static_cast<HandId>(5)));
    EXPECT_EQ(store.seq(HandId::Left), 0u);
    EXPECT_EQ(store.seq(HandId::Right), 1u);
    EXPECT_TRUE(store.hasNew(HandId::Right, seen));
    EXPECT_FALSE(store.hasNew(HandId::Left, seen));
    ASSERT_TRUE(store.read(static_cast<HandId>(9), &out, &seen));
    EXPECT_EQ(seen, 1u);
    EXPECT_TRUE(sameBytes(out, frameFromSeq(7, static_cast<HandId>(5))));
    EXPECT_FALSE(store.read(HandId::Right, &out, &seen)) << "already seen";
    EXPECT_FALSE(store.hasNew(HandId::Right, seen));

    // Readers without a last-seen counter get the newest frame each time.
    HandFrameSnapshot newest;
    EXPECT_TRUE(store.read(HandId::Right, &newest));
    EXPECT_TRUE(store.read(HandId::Right, &newest));

    store.write(frameFromSeq(8, HandId::Left));
    store.write(frameFromSeq(9, HandId::Left));
    std::uint64_t seenLeft = 0;
    ASSERT_TRUE(store.read(HandId::Left, &out, &seenLeft));
    EXPECT_EQ(out.runtimeSeq, 9);

    // Adopting takes the counter without the frame.
    std::uint64_t adopted = 0;
    EXPECT_TRUE(store.adopt(HandId::Left, &adopted));
    EXPECT_EQ(adopted, 2u);
    EXPECT_FALSE(store.adopt(HandId::Left, &adopted));
}

TEST(HandFrameStoreTest, ResetLeavesNothingNewForAnyReader)
{
    HandFrameStore store;
    store.write(frameFromSeq(1));
    store.write(frameFromSeq(2, HandId::Left));
    std::uint64_t seen = 0;
    HandFrameSnapshot out;
    ASSERT_TRUE(store.read(HandId::Right, &out, &seen));

    store.reset();
    for (HandId hand : {HandId::Left, HandId::Right}) {
        std::uint64_t fresh = 0;
        EXPECT_EQ(store.seq(hand), 0u);
        EXPECT_FALSE(store.read(hand, &out, &fresh));
        EXPECT_FALSE(store.read(hand, &out));
        EXPECT_FALSE(store.adopt(hand, &fresh));
        EXPECT_FALSE(store.hasNew(hand, fresh));
    }
    EXPECT_FALSE(store.read(HandId::Right, &out, &seen));
    EXPECT_EQ(out.runtimeSeq, 1) << "a reader keeps its frame";
    EXPECT_NE(store.seq(HandId::Right), seen);
    EXPECT_FALSE(store.hasNew(HandId::Right, seen)) << "an empty hand has nothing new, whatever was seen";

    store.write(frameFromSeq(3));
    EXPECT_TRUE(store.hasNew(HandId::Right, seen));
    std::uint64_t fresh = 0;
    ASSERT_TRUE(store.read(HandId::Right, &out, &fresh));
    EXPECT_EQ(out.runtimeSeq, 3);
}

TEST(HandFrameStoreTest, WriterMovingOnDuringEveryCopyGivesUpAfterThreeAttempts)
{
    HandFrameStore store;
    store.write(frameFromSeq(1));
    std::uint64_t seen = 0;
    int attempts = 0;
    HandFrameSnapshot scratch;
    const bool accepted = store.readWith(HandId::Right, &seen, [&](const HandFrameSnapshot& slot) {
        ++attempts;
        HandFrameStore::loadSlot(slot, &scratch);
        store.write(frameFromSeq(100 + attempts));
    });
    EXPECT_FALSE(accepted);
    EXPECT_EQ(attempts, HandFrameStore::kReadAttempts);
    EXPECT_EQ(seen, 0u);

    // One write during the first copy only: the second attempt succeeds.
    attempts = 0;
    EXPECT_TRUE(store.readWith(HandId::Right, &seen, [&](const HandFrameSnapshot& slot) {
        HandFrameStore::loadSlot(slot, &scratch);
        if (++attempts == 1) store.write(frameFromSeq(200));
    }));
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(scratch.runtimeSeq, 200);
    EXPECT_EQ(seen, store.seq(HandId::Right));
}

// A reader inside its copy while a reset and one new write happen must not take half of each
// frame; a reader that saw a frame before the reset must see the first one after it.
TEST(HandFrameStoreTest, ResetAndOneWriteDuringACopyNeverYieldAMixedFrame)
{
    HandFrameStore store;
    store.write(frameFromSeq(1));
    HandFrameSnapshot copy;
    int attempts = 0;
    const bool accepted = store.readWith(HandId::Right, nullptr, [&](const HandFrameSnapshot& slot) {
        HandFrameStore::loadSlot(slot, &copy);
        if (++attempts == 1) {
            store.reset();
            store.write(frameFromSeq(2));
            HandFrameSnapshot now;
            HandFrameStore::loadSlot(slot, &now);
            copyHalf(now, &copy, Half::Second);
        }
    });
    ASSERT_TRUE(accepted);
    EXPECT_TRUE(whole(copy)) << "accepted a frame starting as #" << copy.runtimeSeq << " and ending otherwise";
    EXPECT_EQ(copy.runtimeSeq, 2);

    std::uint64_t seen = 0;
    HandFrameSnapshot out;
    ASSERT_TRUE(store.read(HandId::Right, &out, &seen));
    store.reset();
    store.write(frameFromSeq(3));
    EXPECT_TRUE(store.read(HandId::Right, &out, &seen)) << "the frame after the reset counted as seen";
    EXPECT_EQ(out.runtimeSeq, 3);
}

// Playback starts while a live worker is inside a write: that worker passed the playback flag
// before it was set, so two writers meet at the store. One write is held in the middle of its
// copy while the other steps run beside it; the reader must then get one whole frame, the
// playback frame, and never a slot two writes filled together.
TEST(HandFrameStoreTest, TwoWritersMeetingAtAPlaybackStartLeaveOneWholeFrame)
{
    constexpr std::int32_t kLive = 3;
    constexpr std::int32_t kPlayback = 1001;
    struct Case {
        const char* name;
        std::int32_t heldWrite;
        bool resetBeside;  // else the reset came before the held write
        std::int32_t besideWrite;
    } const kCases[] = {
        {"live write held while the reset and the first playback write run", kLive, true, kPlayback},
        {"late live write beside a held playback write", kPlayback, false, kLive},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        HandFrameStore store;
        store.write(frameFromSeq(1));
        store.write(frameFromSeq(2));
        if (!c.resetBeside) {
            store.reset();
        }
        std::atomic<bool> held{false};
        std::atomic<bool> release{false};
        std::thread heldWriter([&] {
            const HandFrameSnapshot frame = frameFromSeq(c.heldWrite);
            store.writeWith(HandId::Right, [&](HandFrameSnapshot* slot) {
                copyHalf(frame, slot, Half::First);
                held = true;
                while (!release) {
                    std::this_thread::yield();
                }
                copyHalf(frame, slot, Half::Second);
            });
        });
        while (!held) {
            std::this_thread::yield();
        }
        auto beside = std::async(std::launch::async, [&] {
            if (c.resetBeside) {
                store.reset();
            }
            store.write(frameFromSeq(c.besideWrite));
        });
        // A reset waits for the held write to end; a write never waits (it is dropped instead).
        // The held write is let go once the other side had time to finish or to show it waits.
        const auto limit = c.resetBeside ? std::chrono::milliseconds(200) : std::chrono::milliseconds(10000);
        const bool besideFinished = beside.wait_for(limit) == std::future_status::ready;
        EXPECT_EQ(besideFinished, !c.resetBeside)
            << (c.resetBeside ? "the reset ended while a write was held" : "the write waited for the held one");
        release = true;
        heldWriter.join();
        beside.get();

        HandFrameSnapshot out;
        ASSERT_TRUE(store.read(HandId::Right, &out));
        EXPECT_TRUE(whole(out)) << "accepted a frame starting as #" << out.runtimeSeq << " and ending otherwise";
        EXPECT_EQ(out.runtimeSeq, kPlayback);
    }
}

// One writer well above the glove rate and three readers: a copy is either a whole frame or
// rejected, and what a reader sees only moves forward.
TEST(HandFrameStoreTest, StressWriterAndThreeReadersNeverAcceptATornCopy)
{
    HandFrameStore store;
    std::atomic<bool> stop{false};
    std::atomic<std::int32_t> written{0};

    std::thread writer([&] {
        using Clock = std::chrono::steady_clock;
        auto next = Clock::now();
        for (std::int32_t seq = 1; !stop.load(std::memory_order_relaxed); ++seq) {
            store.write(frameFromSeq(seq));
            written.store(seq, std::memory_order_relaxed);
            next += std::chrono::microseconds(50);  // 20 kHz
            while (Clock::now() < next) {
            }
        }
    });

    struct ReaderResult {
        std::atomic<int> accepted{0};
        int torn = 0;
        int backwards = 0;
        int changedOnFailure = 0;
    };
    std::vector<ReaderResult> results(3);
    std::vector<std::thread> readers;
    for (auto& result : results) {
        readers.emplace_back([&store, &stop, &result] {
            HandFrameSnapshot frame;
            HandFrameSnapshot before;
            std::uint64_t seen = 0;
            std::int32_t lastSeq = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                const std::uint64_t seenBefore = seen;
                std::memcpy(static_cast<void*>(&before), &frame, sizeof frame);
                if (!store.read(HandId::Right, &frame, &seen)) {
                    if (!sameBytes(before, frame)) ++result.changedOnFailure;
                    continue;
                }
                ++result.accepted;
                if (!sameBytes(frame, frameFromSeq(frame.runtimeSeq))) ++result.torn;
                if (frame.runtimeSeq <= lastSeq || seen <= seenBefore) ++result.backwards;
                lastSeq = frame.runtimeSeq;
            }
        });
    }

    // Two seconds at least; on a loaded machine longer, until every reader has taken enough
    // frames to mean something.
    constexpr int kMinAccepted = 100;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto enough = [&] {
        for (const auto& result : results) {
            if (result.accepted.load() < kMinAccepted) return false;
        }
        return true;
    };
    while (!enough() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop = true;
    writer.join();
    for (auto& reader : readers) reader.join();

    EXPECT_GT(written.load(), 2000);
    for (const auto& result : results) {
        EXPECT_GE(result.accepted.load(), kMinAccepted);
        EXPECT_EQ(result.torn, 0);
        EXPECT_EQ(result.backwards, 0);
        EXPECT_EQ(result.changedOnFailure, 0);
    }
}

// Entering playback resets the store while a live worker may still be inside a write. Rounds of
// a writing thread under repeated resets, then a few quiet writes: the reader must get the
// newest of them every time, never a hand that stays unreadable.
TEST(HandFrameStoreTest, ResetsRacingAWriterNeverLeaveTheHandUnreadable)
{
    constexpr int kRounds = 1000;
    constexpr int kResetsPerRound = 200;
    constexpr int kQuietWrites = 4;
    HandFrameStore store;
    std::atomic<int> writingRound{0};  // the round the writer should write in; -1 ends it
    std::atomic<int> startedRound{0};
    std::atomic<int> idleAfterRound{0};
    std::thread writer([&] {
        std::int32_t seq = 1;
        for (int round = 1;; ++round) {
            int wanted = 0;
            while ((wanted = writingRound.load()) != round && wanted != -1) {
                std::this_thread::yield();
            }
            if (wanted == -1) return;
            do {
                store.write(frameFromSeq(seq++));
                startedRound.store(round, std::memory_order_relaxed);
            } while (writingRound.load(std::memory_order_relaxed) == round);
            idleAfterRound.store(round);
        }
    });

    int unreadable = 0;
    int stale = 0;
    for (int round = 1; round <= kRounds; ++round) {
        writingRound.store(round);
        while (startedRound.load(std::memory_order_relaxed) != round) {
            std::this_thread::yield();
        }
        for (int i = 0; i < kResetsPerRound; ++i) {
            store.reset();
        }
        writingRound.store(0);
        while (idleAfterRound.load() != round) {
            std::this_thread::yield();
        }
        const std::int32_t newest = -round;
        for (int i = kQuietWrites - 1; i >= 0; --i) {
            store.write(frameFromSeq(newest - 100000 * i));
        }
        HandFrameSnapshot out;
        std::uint64_t seen = 0;
        if (!store.read(HandId::Right, &out, &seen)) {
            ++unreadable;
        } else if (out.runtimeSeq != newest) {
            ++stale;
        }
    }
    writingRound.store(-1);
    writer.join();
    EXPECT_EQ(unreadable, 0) << "of " << kRounds << " rounds";
    EXPECT_EQ(stale, 0) << "of " << kRounds << " rounds";
}

TEST(AppMetaTypesTest, SharedTypesAreRegisteredUnderTheirNames)
{
    registerAppMetaTypes();
    registerAppMetaTypes();
    const QMetaType handId = QMetaType::fromName("tav::HandId");
    ASSERT_TRUE(handId.isValid());
    EXPECT_EQ(handId.id(), QMetaType::fromType<HandId>().id());
    for (const char* name : {"tav::HandFrameSnapshot", "tav::HardwareDeviceInfo", "tav::TrackerSource", "tav::AppState"}) {
        EXPECT_TRUE(QMetaType::fromName(name).isValid()) << name;
    }
    const QVariant copied = QVariant::fromValue(frameFromSeq(4));
    EXPECT_EQ(copied.value<HandFrameSnapshot>().runtimeSeq, 4);
    EXPECT_EQ(QMetaType::fromName("tav::HandFrameSnapshot").sizeOf(), int(sizeof(HandFrameSnapshot)));

    QString printed;
    QDebug(&printed) << TrackerSource::Pico << TrackerSource::Vive;
    EXPECT_TRUE(printed.contains("Pico") && printed.contains("Vive")) << printed.toStdString();
    EXPECT_EQ(static_cast<int>(TrackerSource::Vive), 0);
    EXPECT_EQ(static_cast<int>(TrackerSource::Pico), 1);
}

}  // namespace
}  // namespace tav
