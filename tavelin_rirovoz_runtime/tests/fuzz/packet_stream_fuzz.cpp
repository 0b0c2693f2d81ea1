// Feeds arbitrary bytes, and valid frames around arbitrary payloads, to the frame loop,
// once whole and once in input-chosen chunks: both must survive and agree.

#include "api/runtime_impl.h"

#include "glove_stream/glove_packet_encoder.h"

#include <cstdlib>
#include <vector>

using namespace tavelin_magsensor;

namespace {

RuntimeImpl& streamingRuntime(int which)
{
    static RuntimeImpl* runtimes[2] = {nullptr, nullptr};
    if (runtimes[which] == nullptr) {
        runtimes[which] = new RuntimeImpl;
        runtimes[which]->beginInitialisation(120.0, Right);
        runtimes[which]->completeInitialisation();
    }
    runtimes[which]->reset();
    return *runtimes[which];
}

// Segments of the input: a control byte, then up to 63 bytes that go in raw or,
// framed with a good CRC, as the payload of one of the accepted types.
std::vector<std::uint8_t> buildStream(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> stream;
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t control = data[i++];
        const std::size_t n = std::min<std::size_t>(control & 0x3F, size - i);
        const std::vector<std::uint8_t> piece(data + i, data + i + n);
        i += n;
        if (control & 0x80) {
            const std::uint16_t type = glove_stream::kPacketTypes[control % glove_stream::kPacketTypes.size()];
            std::vector<std::uint8_t> payload = piece;
            payload.resize(glove_stream::payloadBytes(type), static_cast<std::uint8_t>(control));
            glove_stream::appendFramed(stream, type, payload);
        } else {
            stream.insert(stream.end(), piece.begin(), piece.end());
        }
    }
    return stream;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::uint8_t> stream = buildStream(data, size);
    std::vector<Frame> whole;
    streamingRuntime(0).processBytes(stream.data(), stream.size(), &whole, nullptr);

    std::vector<Frame> chunked;
    RuntimeImpl& runtime = streamingRuntime(1);
    std::size_t offset = 0;
    for (std::size_t k = 0; offset < stream.size(); ++k) {
        const std::size_t n = std::min<std::size_t>(1 + (size ? data[k % size] : 0), stream.size() - offset);
        runtime.processBytes(stream.data() + offset, n, &chunked, nullptr);
        offset += n;
    }

    if (whole.size() != chunked.size()) {
        std::abort();
    }
    for (std::size_t f = 0; f < whole.size(); ++f) {
        if (whole[f].frameIndex != static_cast<int>(f + 1) || whole[f].sampleCounter != chunked[f].sampleCounter ||
            whole[f].batteryPercent != chunked[f].batteryPercent) {
            std::abort();
        }
    }
    return 0;
}
