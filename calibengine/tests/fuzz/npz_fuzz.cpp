// Arbitrary bytes as a capture archive, and as one NPY member: no crash, no sanitizer report,
// and every accepted array holds exactly element count x item size bytes.
#include "frontend/npz_reader.h"

#include <cstdlib>
#include <stdexcept>

using namespace calibengine;

namespace {

void check(const NpyArray& array)
{
    if (array.itemsize < 0 || npy_element_count(array) * static_cast<std::uint64_t>(array.itemsize) != array.data.size()) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Bytes bytes(data, data + size);
    try {
        NpyMap map;
        if (load_npz_bytes(bytes, &map, nullptr)) {
            for (const auto& [name, array] : map) {
                check(array);
            }
        }
    } catch (const std::invalid_argument&) {
        // A header number that does not parse is reported by exception.
    } catch (const std::out_of_range&) {
    }
    try {
        NpyArray array;
        if (parse_npy(bytes, &array, nullptr)) {
            check(array);
        }
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
    return 0;
}
