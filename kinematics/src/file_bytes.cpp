#include "kinematics/file_bytes.h"

#include <fstream>

namespace kin {

FileRead readFileBytes(const std::string& path, std::string* bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return FileRead::CannotOpen;
    }
    // Read through the stream, whose state records a failed read (copying its buffer would not).
    std::string text;
    for (char chunk[65536]; in.read(chunk, sizeof chunk) || in.gcount() > 0;) {
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) {
        return FileRead::CannotRead;
    }
    *bytes = std::move(text);
    return FileRead::Done;
}

} // namespace kin
