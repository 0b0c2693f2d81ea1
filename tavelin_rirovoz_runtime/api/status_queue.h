#pragma once

// Status texts waiting for the host's poll, with the repeat rule that keeps one text
// from flooding the queue.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace tavelin_magsensor {

class StatusQueue {
public:
    // A host that never polls (the desktop application does not) must not make the queue
    // grow for ever: some texts arrive on nearly every frame. 1024 texts hold several
    // seconds of such posting at 120 Hz; beyond that the oldest give way to the newest.
    static constexpr std::size_t kCapacity = 1024;
    // A throttled text repeats at most once per this many frames.
    static constexpr std::int32_t kThrottleFrames = 240;

    // Queues the text unless it is empty or repeats the last queued text within the same
    // frame (or, when throttled, within kThrottleFrames). Returns whether it was queued.
    bool post(const std::string& text, bool throttled, std::uint32_t frameCounter);

    // The whole queue, oldest first; the queue is empty afterwards. The last queued
    // text is still remembered, so the repeat rule holds across a poll.
    std::vector<std::string> takeAll();

    void clear() { queue_.clear(); }
    void forgetLastText();
    std::size_t size() const { return queue_.size(); }

private:
    std::deque<std::string> queue_;
    std::string lastText_;
    std::uint32_t lastFrame_ = static_cast<std::uint32_t>(-1);
};

} // namespace tavelin_magsensor
