#pragma once

#include <cstdint>
#include <string>

namespace tav {

// Appends v as printf's "%.*f" would write it, without printf's cost: recordings format
// hundreds of numbers per row. Same text for every float, "nan" and "inf" included.
void appendFixed(std::string& out, float v, int decimals);
void appendUnsigned(std::string& out, std::uint64_t v);
void appendInt(std::string& out, std::int64_t v);

}  // namespace tav
