// Arbitrary bytes through the skinned GLB loader, three ways: as the whole file; as a
// patch over a generated hand or robot body (so parsing succeeds and the checks after it
// are reached); and as numbers written into the generated file's JSON (indices, counts,
// offsets, strides, component types, and transforms of any magnitude, past float's range
// too). A loaded model must hold the invariants drawing relies on, finite rest and inverse
// bind matrices among them, and must pose and warp without fault. A body is read once, the
// way the view reads it (as the avatar), and posed once, with or without stretching as the
// input picks; the same input bit picks, for a hand, the one shaped as exporters write it
// (node matrices, helper bones, a centimetre skeleton over a metre mesh). Each input costs
// one parse and one frame, so the target runs fast enough to grow.
#include "skinned_glb_fixture.h"
#include "view/body_avatar.h"
#include "view/hand_skin_pose.h"
#include "view/skinned_glb_loader.h"

#include <nlohmann/json.hpp>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

void collectNumbers(nlohmann::json& node, std::vector<nlohmann::json*>& out)
{
    if (node.is_number()) {
        out.push_back(&node);
    } else if (node.is_structured()) {
        for (auto& child : node) {
            collectNumbers(child, out);
        }
    }
}

struct Source {
    std::string glb;
    nlohmann::json json;
    std::vector<nlohmann::json*> numbers;  // into json, which inputs edit and then restore
    std::string bin;

    explicit Source(const tinygltf::Model& model)
    {
        glb = tav::fixture::glbBytes(model);
        std::uint32_t jsonLength = 0;
        std::memcpy(&jsonLength, glb.data() + 12, 4);
        json = nlohmann::json::parse(glb.substr(20, jsonLength));
        collectNumbers(json, numbers);
        bin = glb.substr(20 + jsonLength + 8);
    }
};

tinygltf::Model smallHand()
{
    tav::fixture::HandGlbOptions options;
    options.ringsPerBone = 2;
    options.ringVertices = 4;
    options.palmGrid = 2;
    options.extraPrimitives = 1;
    return tav::fixture::makeHandGltf(options);
}

tinygltf::Model smallExportedHand()
{
    tav::fixture::HandGlbOptions options;
    options.ringsPerBone = 2;
    options.ringVertices = 4;
    options.palmGrid = 2;
    options.matrixNodes = true;
    options.meshThroughRootScale = true;
    options.helperBones = 3;
    options.helperSkinsVertex = true;
    return tav::fixture::makeHandGltf(options);
}

tinygltf::Model smallBody()
{
    tav::fixture::BodyGlbOptions options;
    options.ringsPerBone = 1;
    return tav::fixture::makeBodyGltf(options);
}

struct Base {
    Source hand{smallHand()};
    Source exportedHand{smallExportedHand()};
    Source body{smallBody()};
    int fd = -1;
    QString path;

    Base()
    {
        // The loader reads a path; an anonymous in-memory file keeps the disk out of it.
        fd = memfd_create("skinned_glb_fuzz", 0);
        path = QStringLiteral("/proc/self/fd/%1").arg(fd);
    }
    Source& source(tav::SkinLoadMode mode, bool variant)
    {
        return mode == tav::SkinLoadMode::Body ? body : variant ? exportedHand : hand;
    }
};

Base& base()
{
    static Base b;
    return b;
}

void appendU32(std::string& out, std::uint32_t v)
{
    out.append(reinterpret_cast<const char*>(&v), 4);
}

std::string makeGlb(std::string json, const std::string& bin)
{
    while (json.size() % 4 != 0) {
        json.push_back(' ');
    }
    std::string out = "glTF";
    appendU32(out, 2);
    appendU32(out, std::uint32_t(12 + 8 + json.size() + 8 + bin.size()));
    appendU32(out, std::uint32_t(json.size()));
    appendU32(out, 0x4E4F534A);
    out += json;
    appendU32(out, std::uint32_t(bin.size()));
    appendU32(out, 0x004E4942);
    out += bin;
    return out;
}

void check(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}

void loadAndUse(const std::string& bytes, tav::SkinLoadMode mode, bool stretch)
{
    Base& b = base();
    if (ftruncate(b.fd, 0) != 0 || pwrite(b.fd, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) {
        return;
    }
    const bool hand = mode == tav::SkinLoadMode::Hand;
    tav::SkinnedModel handModel;
    tav::BodyAvatar avatar;
    const bool ok = hand ? tav::loadSkinnedGlb(b.path, mode, handModel) : avatar.load(b.path);
    const tav::SkinnedModel& model = hand ? handModel : avatar.model();
    check(ok == model.loaded && (hand || ok == avatar.isLoaded()));
    check(ok || !model.error.empty());
    if (!ok) {
        return;
    }
    check(model.inverseBindMatrices.size() == model.skinJoints.size());
    check(tav::firstNonFiniteMatrix(model.restWorldMatrices()) < 0 &&
          tav::firstNonFiniteMatrix(model.inverseBindMatrices) < 0);
    check(model.texturePixels.size() == std::size_t(model.textureWidth) * std::size_t(model.textureHeight) * 4);
    check(hand || model.skinJoints.size() <= std::size_t(tav::kSkinPaletteSize));
    for (const tav::SkinnedPrimitive& prim : model.primitives) {
        const std::size_t n = prim.positions.size() / 3;
        check(n > 0 && prim.normals.size() == 3 * n && prim.texcoords.size() == 2 * n);
        check(prim.joints.size() == 4 * n && prim.weights.size() == 4 * n);
        check(prim.palmRegion.empty() || prim.palmRegion.size() == n);
        for (const std::uint32_t index : prim.indices) {
            check(index < n);
        }
    }
    if (hand) {
        // The posing indexes its working arrays through these.
        check(model.poseSlot.size() == model.joints.size());
        for (std::size_t s = 0; s < model.poseJoints.size(); ++s) {
            const int joint = model.poseJoints[s];
            check(joint >= 0 && std::size_t(joint) < model.joints.size() && model.poseSlot[std::size_t(joint)] == int(s));
            const int parent = model.joints[std::size_t(joint)].parent;
            check(parent < 0 || (model.poseSlot[std::size_t(parent)] >= 0 && model.poseSlot[std::size_t(parent)] < int(s)));
        }
        tav::HandTargets targets = tav::fixture::handRestPositionsM();
        targets[7] += QVector3D(0.0f, 0.0f, 0.01f);
        tav::BonePalette palette;
        tav::poseHandSkin(model, targets, palette);
        for (const tav::SkinnedPrimitive& prim : model.primitives) {
            std::vector<float> out = prim.positions;
            tav::warpHandPalm(model, targets, prim, &out);
        }
        return;
    }
    check(tav::firstNonFiniteMatrix(avatar.inverseBind()) < 0);
    tav::BodyJointSet set = tav::fixture::bodyJointsFromAvatar(avatar);
    for (std::size_t r = 0; r < set.positions.size(); ++r) {
        set.positions[r][r % 3] += 0.02f * float(r % 5);  // limbs stretch, palms refit
    }
    tav::BonePalette palette;
    avatar.applyBodyJoints(set, stretch ? 0.8f : 0.0f);
    avatar.computePalette(palette);
    for (std::size_t p = 0; p < model.primitives.size(); ++p) {
        const std::vector<float>& shown = avatar.deformedPositions(int(p));
        check(shown.empty() || shown.size() == model.primitives[p].positions.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    Base& b = base();
    const std::uint8_t selector = data[0];
    const tav::SkinLoadMode mode = (selector & 0x80) != 0 ? tav::SkinLoadMode::Body : tav::SkinLoadMode::Hand;
    const bool variant = (selector & 0x40) != 0;
    ++data;
    --size;
    switch (selector % 3) {
    case 0:
        loadAndUse(std::string(reinterpret_cast<const char*>(data), size), mode, variant);
        break;
    case 1: {
        if (size < 4) {
            return 0;
        }
        std::uint32_t offset = 0;
        std::memcpy(&offset, data, 4);
        std::string patched = b.source(mode, variant).glb;
        offset %= std::uint32_t(patched.size());
        const std::size_t length = std::min(size - 4, patched.size() - offset);
        std::memcpy(&patched[offset], data + 4, length);
        loadAndUse(patched, mode, variant);
        break;
    }
    default: {
        Source& source = b.source(mode, variant);
        std::vector<std::pair<nlohmann::json*, nlohmann::json>> replaced;
        for (std::size_t i = 0; i + 6 <= size; i += 6) {
            std::uint16_t which = 0;
            std::int32_t value = 0;
            std::memcpy(&which, data + i, 2);
            std::memcpy(&value, data + i + 2, 4);
            // which's top bit writes a real number: value's upper 24 bits times two to the
            // power of its low byte less 128.
            const nlohmann::json written = (which & 0x8000) != 0
                                               ? nlohmann::json(std::ldexp(double(value / 256), (value & 0xff) - 128))
                                               : nlohmann::json(value);
            nlohmann::json* number = source.numbers[(which & 0x7fff) % source.numbers.size()];
            replaced.emplace_back(number, std::exchange(*number, written));
        }
        const std::string glb = makeGlb(source.json.dump(), source.bin);
        for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) {
            *it->first = std::move(it->second);
        }
        loadAndUse(glb, mode, variant);
        break;
    }
    }
    return 0;
}
