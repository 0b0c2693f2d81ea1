// Arbitrary bytes as the transmitter tilt file beside a calibration file: a matrix read from it
// holds only finite numbers, and the tilt put to use is always a finite matrix (the identity
// when the file is refused).
#include "api/tx_tilt_file.h"
#include "fuzz_temp_folder.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace tavelin_magsensor;

namespace {

const std::string& folder()
{
    static const tav_fuzz::TempFolder folder("tav_tx_tilt_fuzz");
    return folder.path();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string file = folder() + "/Ric_tx_tilt.csv";
    if (!tav_fuzz::writeWholeFile(file, data, size)) {
        return 0;
    }
    const std::optional<Eigen::Matrix3d> read = readTiltMatrix(file);
    if (read && !read->allFinite()) {
        __builtin_trap();
    }
    if (!loadTxTiltFile(folder() + "/calib.txt").allFinite()) {
        __builtin_trap();
    }
    return 0;
}
