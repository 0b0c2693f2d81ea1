#pragma once

#include <string>

namespace calibengine {

// Writes `text` to *err when err is set; returns false so a check can `return fail(err, ...)`.
inline bool fail(std::string* err, std::string text)
{
    if (err != nullptr) {
        *err = std::move(text);
    }
    return false;
}

} // namespace calibengine
