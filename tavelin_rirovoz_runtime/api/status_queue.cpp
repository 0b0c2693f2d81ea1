#include "api/status_queue.h"

#include <iterator>

namespace tavelin_magsensor {

bool StatusQueue::post(const std::string& text, bool throttled, std::uint32_t frameCounter)
{
    if (text.empty()) {
        return false;
    }
    if (text == lastText_) {
        // Frame numbers wrap; their difference is read as a signed 32-bit value.
        const auto framesSince = static_cast<std::int32_t>(frameCounter - lastFrame_);
        if (framesSince == 0 || (throttled && framesSince < kThrottleFrames)) {
            return false;
        }
    }
    lastText_ = text;
    lastFrame_ = frameCounter;
    if (queue_.size() >= kCapacity) {
        queue_.pop_front();
    }
    queue_.push_back(text);
    return true;
}

std::vector<std::string> StatusQueue::takeAll()
{
    std::vector<std::string> out(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.clear();
    return out;
}

void StatusQueue::forgetLastText()
{
    lastText_.clear();
    lastFrame_ = static_cast<std::uint32_t>(-1);
}

} // namespace tavelin_magsensor
