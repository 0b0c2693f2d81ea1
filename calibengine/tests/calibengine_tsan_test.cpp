// Run under ThreadSanitizer: the thumb and four-finger feeds at once on one handle, and a cancel
// from another thread while both wait in their stages, with a reader polling the error text.

#include "calibengine/calibengine.h"

#include "support/fake_stages.h"
#include "support/npz_writer.h"
#include "support/run_takes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace calibengine {
namespace {

namespace fs = std::filesystem;
using test::fake_stages;

// The input takes are written once for the suite, while each test gets its own handle that has
// already been fed stage 1/2 and the coil rotation.
class ConcurrentFeeds : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = test::temp_path("tsan");
        fs::create_directories(dir_);
        takes_ = test::write_run_takes(dir_, "right");
    }

    void SetUp() override
    {
        // The fakes are shared between tests, so a leftover `inside` of 2 would let the next
        // canceller fire before either stage had started.
        fake_stages().reset();
        h_ = calibengine_create_from_text("right", calibengine_embedded_seed_toml("right"),
                                          calibengine_embedded_axmap_json(), "");
        ASSERT_NE(h_, nullptr);
        ASSERT_EQ(calibengine_feed_stage12(h_, takes_.open.c_str(), takes_.fist.c_str(), 0, 0), 0);
        ASSERT_EQ(calibengine_feed_coil_rot(h_, takes_.repeatedFist.c_str(), 0), 0);
    }
    void TearDown() override { calibengine_destroy(h_); }

    // Feeds stages 3 and 4 on two threads at once; both fakes wait until the other has started.
    void feed_both(int* rc3, int* rc4)
    {
        // Both flags are set before the thread starts, so its creation orders these writes ahead
        // of the worker's reads. Without the rendezvous one feed could finish before the other
        // began.
        fake_stages().stage[3].rendezvous = true;
        fake_stages().stage[4].rendezvous = true;
        std::thread four([&] { *rc4 = calibengine_feed_stage4(h_, takes_.thumb.c_str(), 0); });
        *rc3 = calibengine_feed_stage3(h_, takes_.repeatedFist.c_str(), 2.5);
        // The join makes `*rc4` safe for the caller to read and keeps the by-reference captures
        // alive while the thread uses them.
        four.join();
    }

    static std::string dir_;
    static test::RunTakes takes_;
    CalibengineHandle* h_ = nullptr;
};

std::string ConcurrentFeeds::dir_;
test::RunTakes ConcurrentFeeds::takes_;

TEST_F(ConcurrentFeeds, StagesThreeAndFourTogether)
{
    // -1 matches neither 0 nor 4, so a result that was never written fails the checks.
    int rc3 = -1, rc4 = -1;
    feed_both(&rc3, &rc4);
    EXPECT_EQ(rc3, 0) << calibengine_last_error(h_);
    EXPECT_EQ(rc4, 0) << calibengine_last_error(h_);
    EXPECT_EQ(fake_stages().inside.load(), 2);
    EXPECT_EQ(calibengine_finalize(h_, nullptr), 0) << calibengine_last_error(h_);
    EXPECT_NE(calibengine_result_toml(h_), nullptr);
}

TEST_F(ConcurrentFeeds, CancelFromAnotherThreadStopsBoth)
{
    fake_stages().stage[3].waitForCancel = true;
    fake_stages().stage[4].waitForCancel = true;
    std::atomic<bool> done{false};
    std::atomic<int> badTexts{0};
    std::thread reader([&] {
        while (!done.load()) {
            const char* text = calibengine_last_error(h_);
            // Only the empty text or the complete cancel message is accepted, so a half-written
            // string counts as bad.
            if (std::strcmp(text, "") != 0 && std::strcmp(text, "已取消。") != 0) {
                badTexts.fetch_add(1);
            }
        }
    });
    std::thread canceller([&] {
        // Cancelling at a count of 0 or 1 would not test stopping both stages while they wait.
        while (fake_stages().inside.load() < 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        calibengine_cancel(h_);
    });
    int rc3 = -1, rc4 = -1;
    feed_both(&rc3, &rc4);
    canceller.join();
    // The reader loops until `done` is set, so this must come before its join; setting it after
    // the feeds return keeps the polling going throughout the cancel.
    done = true;
    reader.join();
    EXPECT_EQ(rc3, 4);
    EXPECT_EQ(rc4, 4);
    EXPECT_EQ(badTexts.load(), 0);
    EXPECT_STREQ(calibengine_last_error(h_), "已取消。");
}

} // namespace
} // namespace calibengine
