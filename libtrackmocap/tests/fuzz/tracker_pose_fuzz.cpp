// Arbitrary bytes as a run of calls on one new MocapPicoApi: tracker payloads of a standing
// body edited with extreme finite numbers (the largest, smallest and denormal floats, quaternions
// far from unit length), hand frames and glove data likewise, mode switches and resets. Every
// payload passes through the filters, the wrist choice and the arm solve. Every motion frame
// holds only finite numbers, and the chosen wrist trackers are trackers.
// Each input starts from a new object and steps its own clock, so a finding replays alone;
// only a glove's freshness reads the real clock.
#include "support/tracker_scene.h"
#include "trackmocap/mocap_pico_api.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

using namespace kst;

// Frames enough for the wrist choice, played before the input's own calls.
constexpr int kWarmUpFrames = 12;
// Bounds one input's cost: each frame may run the arm solve.
constexpr int kMaxFrames = 200;

constexpr float kExtremes[] = {0.0f,
                               -0.0f,
                               1.0f,
                               -1.0f,
                               0.5f,
                               FLT_MAX,
                               -FLT_MAX,
                               FLT_MIN,
                               -FLT_MIN,
                               std::numeric_limits<float>::denorm_min(),
                               -std::numeric_limits<float>::denorm_min(),
                               1e-30f,
                               1e30f,
                               -1e30f,
                               1e19f,
                               -1e19f,
                               1e10f,
                               1e-10f,
                               3e38f,
                               -3e38f,
                               std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::infinity()};
constexpr std::size_t kExtremeCount = sizeof kExtremes / sizeof kExtremes[0];

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool more() const { return at_ < size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t u32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            v |= uint32_t(byte()) << (8 * i);
        }
        return v;
    }
    int16_t i16()
    {
        const uint8_t low = byte();
        return static_cast<int16_t>(low | (byte() << 8));
    }
    // A table value, or the next four bytes as a float.
    float number()
    {
        const uint8_t pick = byte();
        if (pick < 2 * kExtremeCount) {
            return kExtremes[pick % kExtremeCount];
        }
        const uint32_t bits = u32();
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

void check(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}

void checkOutputs(mocap::MocapPicoApi& api)
{
    const protocol::MocapFrame frame = api.get_motion_frame();
    for (int joint = 0; joint < 64; ++joint) {
        float values[7];
        std::memcpy(values, frame.body + 8 + 28 * joint, sizeof values);
        for (const float v : values) {
            check(std::isfinite(v));
        }
    }
    int left = 0;
    int right = 0;
    if (api.get_wrist_tracker_indices(left, right)) {
        check(left >= 1 && left <= 5 && right >= 1 && right <= 5 && left != right);
    }
}

protocol::TavelinPayload restingHand()
{
    protocol::TavelinPayload hand{};
    for (auto& joint : hand.joints) {
        joint.orientationWxyz[0] = 1.0f;
    }
    return hand;
}

protocol::Glove2DataPayload restingGlove()
{
    protocol::Glove2DataPayload glove{};
    for (auto& sensor : glove.sensors) {
        sensor.w = 10000;
        sensor.status = 1000;
    }
    glove.joystickXRaw = glove.joystickYRaw = 1650;
    return glove;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mocap::MocapPicoApi api;
    protocol::TrackerPayload payload = mocap::testing::TrackerScene::standing().encode();
    protocol::TavelinPayload hands[2] = {restingHand(), restingHand()};
    protocol::Glove2DataPayload gloves[2] = {restingGlove(), restingGlove()};
    uint32_t timeMs = payload.timeMs;
    uint32_t sentMs = timeMs;
    const auto sendPayload = [&] {
        payload.timeMs = sentMs = timeMs;
        api.set_tracker_pose(payload);
        checkOutputs(api);
    };
    for (int i = 0; i < kWarmUpFrames; ++i, timeMs += 11) {
        sendPayload();
    }

    Input in(data, size);
    int frames = 0;
    while (in.more() && frames < kMaxFrames) {
        switch (in.byte() % 10) {
        case 0:
        case 1:
            // The next payload, 1 to 256 ms after the last.
            timeMs += 1 + in.byte();
            timeMs += timeMs == 0 ? 1 : 0;
            sendPayload();
            ++frames;
            break;
        case 2: {
            // One number of one entry: position, quaternion x, y, z, w, tracked markers.
            const uint8_t entry = in.byte() % 30;
            const uint8_t field = in.byte() % 9;
            payload.entries[entry][field] = in.number();
            break;
        }
        case 3: {
            // One entry's quaternion scaled, as a source that does not normalise sends it.
            float* q = payload.entries[in.byte() % 30] + 3;
            const float factor = in.number();
            for (int k = 0; k < 4; ++k) {
                q[k] *= factor;
            }
            break;
        }
        case 4: {
            // One entry moved far on every axis.
            float* p = payload.entries[in.byte() % 30];
            const float offset = in.number();
            for (int k = 0; k < 3; ++k) {
                p[k] += offset;
            }
            break;
        }
        case 5:
            api.set_hmd_in_head((in.byte() & 1) != 0);
            checkOutputs(api);
            break;
        case 6: {
            const int side = in.byte() & 1;
            protocol::TavelinJoint& joint = hands[side].joints[in.byte() % 22];
            const uint8_t field = in.byte() % 7;
            const float value = in.number();
            (field < 3 ? joint.positionM[field] : joint.orientationWxyz[field - 3]) = value;
            side == 0 ? api.set_left_tavelin_frame(hands[0]) : api.set_right_tavelin_frame(hands[1]);
            checkOutputs(api);
            break;
        }
        case 7: {
            // One glove sensor's raw numbers (quaternion x 10 000 and status), or the buttons.
            const int side = in.byte() & 1;
            const uint8_t sensor = in.byte() % 18;
            int16_t values[4];
            for (int16_t& v : values) {
                v = in.i16();
            }
            if (sensor < 17) {
                protocol::GloveSensor& s = gloves[side].sensors[sensor];
                s = {values[0], values[1], values[2], values[3], in.i16(), 0};
            } else {
                gloves[side].firstButton = values[0];
                gloves[side].secondButton = values[1];
                gloves[side].joystickXRaw = values[2];
                gloves[side].joystickYRaw = values[3];
            }
            side == 0 ? api.set_left_glove_orientation(gloves[0]) : api.set_right_glove_orientation(gloves[1]);
            checkOutputs(api);
            break;
        }
        case 8: {
            // A long gap, well below 2^31 ms: the payload's own time stays the later one, so the
            // library never stamps it from the real clock.
            timeMs = sentMs + (in.u32() & 0x3FFFFFFFu);
            timeMs += timeMs == 0 ? 1 : 0;
            break;
        }
        default:
            api.reset();
            checkOutputs(api);
            break;
        }
    }
    return 0;
}
