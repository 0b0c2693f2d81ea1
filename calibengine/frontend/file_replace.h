#pragma once

// Files the calibration library writes go to "<target>.tmp" first, are synced, and then replace
// the target in one rename, so a reader sees the old file or the whole new one.

#include <string>

namespace calibengine {

enum class TempWrite { kOk, kOpenFailed, kWriteFailed };

// Removes whatever stands at `path` (a link itself, never its target), creates the file
// exclusively without following links, writes every byte and syncs it. A short write (zero
// included) is a failure, and a failed write removes the file it created.
TempWrite write_file_synced(const std::string& path, const std::string& bytes);

// Renames `temp` over `target` and syncs the folder; on failure `temp` is removed.
bool move_into_place(const std::string& temp, const std::string& target);

// Strict UTF-8: no overlong forms, surrogates or code points above U+10FFFF.
bool is_valid_utf8(const std::string& text);

// The report's replacement: both paths must be valid UTF-8 (else the target is left alone and
// `temp` removed), then move_into_place.
bool replace_file(const std::string& target, const std::string& temp);

} // namespace calibengine
