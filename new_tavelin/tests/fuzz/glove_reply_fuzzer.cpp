// Arbitrary bytes from a glove: the reply reader in uneven pieces, the device
// information parser, the axis-map reader.
#include "glove/axis_map.h"
#include "glove/device_info.h"
#include "glove/reply_frame_scanner.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    // Low byte first: 0x34 then 0x12 gives 0x1234.
    const std::uint16_t expectedCode = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
    const auto* bytes = reinterpret_cast<const char*>(data + 2);
    const std::size_t length = size - 2;

    tav::ReplyFrameScanner scanner(expectedCode);
    std::size_t offset = 0;
    std::size_t piece = 1;
    while (offset < length) {
        const std::size_t take = piece < length - offset ? piece : length - offset;
        const QByteArray frame = scanner.feed(bytes + offset, static_cast<qsizetype>(take));
        if (!frame.isEmpty() && frame.size() < tav::ReplyFrameScanner::kFrameOverheadBytes) {
            __builtin_trap();
        }
        offset += take;
        // Sizes run 1, 4, 13, 40, 24, 73 and so on, staying within 1 to 97; never zero, so the
        // loop always advances.
        piece = piece * 3 % 97 + 1;
    }

    // Both parsers take the whole input, the two code bytes included. Their results are not
    // checked, so only a fault inside them stops the run.
    tav::DeviceInfoReply reply;
    tav::parseDeviceInfo(data, size, &reply);

    QString error;
    tav::parseAxisMap(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)), &error);
    return 0;
}
