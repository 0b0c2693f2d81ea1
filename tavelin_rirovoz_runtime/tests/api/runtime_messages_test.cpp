/*
 * Tests the channels through which the runtime tells the outside what happened: queued status
 * texts, a ring of attitude samples, message lists and a log file. The queue and the ring are
 * bounded and drop their oldest entries when nobody reads them, and reading empties them. The
 * queue also suppresses repeats, using the text last posted and the frame number. The log tests
 * change environment variables and write real files, so they restore or remove what they touched.
 */
#include "api/attitude_sample_ring.h"
#include "api/runtime_log.h"
#include "api/status_queue.h"

#include "platform/executable_path.h"
#include "temp_folder/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include <unistd.h>

using namespace tavelin_magsensor;

// A text is compared with the last one only, so A, B, A all pass. An unthrottled repeat is dropped
// within the same frame; a throttled one needs a longer gap. From frame 10, frame 100 is 90 later
// and dropped, while 250 is 240 later and queued. Unsigned subtraction carries this over the wrap:
// 5 is 21 frames after 0xFFFFFFF0, and 300 is 316 after it.
TEST(StatusQueue, RepeatRule)
{
    struct Post {
        const char* text;
        bool throttled;
        std::uint32_t frame;
    };
    struct Case {
        const char* name;
        std::vector<Post> posts;
        std::vector<std::string> queued;
    } const kCases[] = {
        {"same text twice in one frame", {{"a", false, 3}, {"a", false, 3}}, {"a"}},
        {"same text in the next frame", {{"a", false, 3}, {"a", false, 4}}, {"a", "a"}},
        {"throttled in frames 10, 100, 250", {{"t", true, 10}, {"t", true, 100}, {"t", true, 250}}, {"t", "t"}},
        {"A, B, A in one frame", {{"A", false, 1}, {"B", false, 1}, {"A", false, 1}}, {"A", "B", "A"}},
        {"empty text", {{"", false, 1}}, {}},
        {"frame numbers wrap", {{"w", true, 0xFFFFFFF0u}, {"w", true, 5}, {"w", true, 300}}, {"w", "w"}},
    };
    for (const auto& c : kCases) {
        StatusQueue queue;
        for (const Post& p : c.posts) {
            queue.post(p.text, p.throttled, p.frame);
        }
        EXPECT_EQ(queue.takeAll(), c.queued) << c.name;
    }
}

TEST(StatusQueue, PollEmptiesButTheRepeatRuleHoldsAcrossIt)
{
    StatusQueue queue;
    queue.post("x", false, 1);
    EXPECT_EQ(queue.takeAll().size(), 1u);
    EXPECT_TRUE(queue.takeAll().empty());
    // Taking the texts does not forget the last one, so a poll in the middle of a frame cannot let
    // a repeat through. The return value tells whether the text was queued.
    EXPECT_FALSE(queue.post("x", false, 1));
    queue.forgetLastText();
    EXPECT_TRUE(queue.post("x", false, 1));
}

TEST(StatusQueue, KeepsTheNewestWhenNobodyPolls)
{
    StatusQueue queue;
    const std::size_t posted = StatusQueue::kCapacity + 100;
    for (std::size_t i = 0; i < posted; ++i) {
        queue.post("line " + std::to_string(i), false, static_cast<std::uint32_t>(i));
    }
    EXPECT_EQ(queue.size(), StatusQueue::kCapacity);
    const auto texts = queue.takeAll();
    EXPECT_EQ(texts.front(), "line 100");
    EXPECT_EQ(texts.back(), "line " + std::to_string(posted - 1));
}

TEST(AttitudeSampleRing, KeepsTheNewest4096EvenAcrossCounterWrap)
{
    // The second start value lies 256 below the 32-bit limit, so the ring's counter wraps early in
    // the 5000 pushes. The oldest 904 samples are overwritten either way, and the first one
    // drained is number 904.
    for (const std::uint32_t first : {0u, 0xFFFFFF00u}) {
        AttitudeSampleRing ring(first);
        AttitudeSourceSample sample{};
        for (int i = 0; i < 5000; ++i) {
            sample.sampleCounter = i;
            ring.push(sample);
        }
        EXPECT_EQ(ring.unread(), 4096u) << first;
        const auto drained = ring.drain();
        ASSERT_EQ(drained.size(), 4096u) << first;
        EXPECT_EQ(drained.front().sampleCounter, 5000 - 4096) << first;
        EXPECT_EQ(drained.back().sampleCounter, 4999) << first;
        EXPECT_TRUE(ring.drain().empty()) << first;

        sample.sampleCounter = 7;
        ring.push(sample);
        ASSERT_EQ(ring.drain().size(), 1u);
        // Clearing must discard a sample that was pushed but not yet read.
        ring.push(sample);
        ring.clear();
        EXPECT_TRUE(ring.drain().empty());
    }
}

TEST(RuntimeLog, MessageListsIgnoreNull)
{
    appendMessage(nullptr, "x");
    clearMessages(nullptr);
    std::vector<std::string> list{"old"};
    appendMessage(&list, "new");
    EXPECT_EQ(list, (std::vector<std::string>{"old", "new"}));
    clearMessages(&list);
    EXPECT_TRUE(list.empty());
}

// Beside the executable, else in the user's cache; never in the working directory, where
// anyone who chose it could have planted a link under the log's name.
TEST(RuntimeLog, FileLivesBesideTheExecutableOrInTheUserCache)
{
    EXPECT_EQ(runtimeLogPath(std::filesystem::path("/opt/tav/bin/host")),
              std::filesystem::path("/opt/tav/bin/tavelin_runtime.log"));
    struct Case {
        const char* name;
        const char* cache;  // nullptr: unset
        const char* home;
        std::optional<std::filesystem::path> expected;
    } const kCases[] = {
        {"cache folder", "/var/cache/u", "/home/u", std::filesystem::path("/var/cache/u/tavelin_runtime.log")},
        {"home's cache", nullptr, "/home/u", std::filesystem::path("/home/u/.cache/tavelin_runtime.log")},
        {"relative cache skipped", "cache", "/home/u", std::filesystem::path("/home/u/.cache/tavelin_runtime.log")},
        {"nothing known", nullptr, "relative", std::nullopt},
    };
    // Copied into strings because setenv and unsetenv may invalidate the pointer that getenv
    // returned.
    const std::string oldCache = std::getenv("XDG_CACHE_HOME") ? std::getenv("XDG_CACHE_HOME") : "";
    const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        c.cache ? ::setenv("XDG_CACHE_HOME", c.cache, 1) : ::unsetenv("XDG_CACHE_HOME");
        ::setenv("HOME", c.home, 1);
        // No value here means that the executable's path is unknown, which is what brings the
        // cache folders into play.
        EXPECT_EQ(runtimeLogPath(std::nullopt), c.expected);
    }
    // An empty saved value stands for a variable that was unset, so it is unset again.
    oldCache.empty() ? ::unsetenv("XDG_CACHE_HOME") : ::setenv("XDG_CACHE_HOME", oldCache.c_str(), 1);
    ::setenv("HOME", oldHome.c_str(), 1);
    const auto exe = platform::executablePath();
    ASSERT_TRUE(exe.has_value());
    // Ties the test to the name of its binary; renaming that target requires a change here.
    EXPECT_EQ(exe->filename(), "runtime_api_tests");
}

TEST(RuntimeLog, LinesAreAppended)
{
    const tav::test::TempFolder folder("tav_log_test");
    const std::filesystem::path dir = folder.path();
    const auto file = dir / kRuntimeLogFileName;
    appendLogLine(file, "first");
    appendLogLine(file, "second");
    // The log writer does not create missing folders, and the failure must not throw.
    appendLogLine(dir / "missing" / kRuntimeLogFileName, "lost"); // silently skipped
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "first\nsecond\n");
}

TEST(RuntimeLog, WriteGoesBesideTheTestExecutable)
{
    const auto file = *runtimeLogPath(platform::executablePath());
    // Remembered before writing, so that a log which was already there is not deleted at the end.
    const bool existed = std::filesystem::exists(file);
    // The process id tells this line apart from those of other test processes running at the same
    // time.
    const std::string line = "runtime log test line " + std::to_string(::getpid());
    writeRuntimeLog(line);
    // Other test processes append to the same file at the same time: look for our own line.
    std::ifstream in(file);
    bool found = false;
    for (std::string l; std::getline(in, l);) {
        found = found || l == line;
    }
    EXPECT_TRUE(found);
    if (!existed) {
        std::filesystem::remove(file);
    }
}
