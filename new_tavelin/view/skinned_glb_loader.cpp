/*
 * Turns a binary glTF file into a SkinnedModel: joints with rest transforms, inverse bind
 * matrices, vertex arrays, one texture and, for a hand, the lengths and palm regions measured from
 * its rest pose. loadSkinnedGlb clears the model and loadInto runs the steps in a fixed order,
 * each building on what earlier ones left in the model. Accessor data passes through viewAccessor,
 * which checks bounds before anything is copied. A step that fails leaves its reason in
 * model.error with loaded still false, whereas an unusable primitive or texture is merely skipped.
 * A hand's scales are settled before the world matrices are computed, since its bind matrices and
 * measurements come from them.
 */
#include "view/skinned_glb_loader.h"

#include "view/file_float.h"
#include "view/glb_file_reader.h"
#include "view/hand_skin_pose.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>

namespace tav {

namespace {

// Palette entries a body model may use; the hand posing poses at most 48 joints itself.
constexpr std::size_t kMaxBodySkinJoints = kSkinPaletteSize;
// Metallic and roughness both above this with a base-colour texture: an exporter default,
// drawn as a plain dielectric.
constexpr double kExportedMaterialLimit = 0.99;
constexpr float kDefaultRoughness = 0.5f;
// A root (or a root's child) scaled by 0.01 within this tolerance is an exporter's unit node.
constexpr float kRootScale = 0.01f;
// Accepts about 0.009 to 0.011, tested on each axis separately.
constexpr float kRootScaleTolerance = 0.001f;
// A measured length must exceed this to replace the rest length.
constexpr float kMinMeshLength = 1e-6f;
// Squared, so finger bases nearer than 1e-4 to the wrist make the palm data invalid.
constexpr float kMinBaseDistSq = 1e-8f;
// Squared as well: vectors up to 1e-6 long are not normalised.
constexpr float kMinDirectionSq = 1e-12f;

// Zero stands for an unknown type. viewAccessor does not reach this with one, because it first
// compares the type with the one its caller asked for.
int componentCount(int type)
{
    switch (type) {
    case TINYGLTF_TYPE_SCALAR: return 1;
    case TINYGLTF_TYPE_VEC2: return 2;
    case TINYGLTF_TYPE_VEC3: return 3;
    case TINYGLTF_TYPE_VEC4: return 4;
    case TINYGLTF_TYPE_MAT2: return 4;
    case TINYGLTF_TYPE_MAT3: return 9;
    case TINYGLTF_TYPE_MAT4: return 16;
    default: return 0;
    }
}

int componentBytes(int componentType)
{
    switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return 2;
    case TINYGLTF_COMPONENT_TYPE_INT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT: return 4;
    case TINYGLTF_COMPONENT_TYPE_DOUBLE: return 8;
    default: return 0;
    }
}

// One accessor's elements, located inside their buffer.
struct AccessorView {
    // Points into the tinygltf model's buffer, so the view is valid only while that model lives
    // and the buffer is not resized.
    const unsigned char* first = nullptr;
    std::size_t count = 0;
    // Bytes from the start of one element to the next; larger than the element itself when
    // attributes are interleaved.
    std::size_t stride = 0;
    int components = 0;
    int componentType = 0;

    // T must match componentType, and element and c must lie below count and components; nothing
    // is checked here, since viewAccessor has proved only that range to be inside the buffer.
    template <typename T>
    T component(std::size_t element, int c) const
    {
        T value;
        // File offsets need not be aligned for T, so the bytes are copied rather than read through
        // a cast pointer.
        std::memcpy(&value, first + element * stride + std::size_t(c) * sizeof(T), sizeof(T));
        return value;
    }
};

// Locates an accessor's data; false when it is not of the type asked, has no elements,
// or does not lie wholly inside its buffer (bounds in 64 bits, overflow-checked).
bool viewAccessor(const tinygltf::Model& gm, int index, int type, std::initializer_list<int> componentTypes,
                  AccessorView& view)
{
    if (index < 0 || std::size_t(index) >= gm.accessors.size()) {
        return false;
    }
    const tinygltf::Accessor& acc = gm.accessors[std::size_t(index)];
    if (acc.type != type || std::find(componentTypes.begin(), componentTypes.end(), acc.componentType) == componentTypes.end()) {
        return false;
    }
    // A count of zero has to be refused before count - 1 is formed below, where it would wrap to a
    // huge number.
    if (acc.count == 0 || acc.bufferView < 0 || std::size_t(acc.bufferView) >= gm.bufferViews.size()) {
        return false;
    }
    const tinygltf::BufferView& bv = gm.bufferViews[std::size_t(acc.bufferView)];
    if (bv.buffer < 0 || std::size_t(bv.buffer) >= gm.buffers.size()) {
        return false;
    }
    const std::vector<unsigned char>& data = gm.buffers[std::size_t(bv.buffer)].data;
    const std::uint64_t elementBytes = std::uint64_t(componentCount(acc.type)) * std::uint64_t(componentBytes(acc.componentType));
    // A byteStride of 0 means tightly packed: float VEC3 elements then lie 12 bytes apart.
    const std::uint64_t stride = bv.byteStride != 0 ? std::uint64_t(bv.byteStride) : elementBytes;
    std::uint64_t start = 0;
    std::uint64_t span = 0;
    std::uint64_t end = 0;
    // The last element needs only its own bytes, not a whole stride. Ten float VEC3s with stride
    // 32 starting at byte 100 end at 100 + 9 * 32 + 12 = 400, so a 400-byte buffer is just enough.
    if (__builtin_add_overflow(std::uint64_t(bv.byteOffset), std::uint64_t(acc.byteOffset), &start) ||
        __builtin_mul_overflow(std::uint64_t(acc.count - 1), stride, &span) ||
        __builtin_add_overflow(span, elementBytes, &span) || __builtin_add_overflow(start, span, &end) ||
        end > std::uint64_t(data.size())) {
        return false;
    }
    view.first = data.data() + start;
    view.count = acc.count;
    view.stride = std::size_t(stride);
    view.components = componentCount(acc.type);
    view.componentType = acc.componentType;
    return true;
}

// Takes 32-bit float components only. Component c of element e lands at e * components + c,
// without the gaps of the file's stride. On false, out is left as it was.
bool readFloats(const tinygltf::Model& gm, int index, int type, std::vector<float>& out)
{
    AccessorView view;
    if (!viewAccessor(gm, index, type, {TINYGLTF_COMPONENT_TYPE_FLOAT}, view)) {
        return false;
    }
    out.resize(view.count * std::size_t(view.components));
    for (std::size_t e = 0; e < view.count; ++e) {
        for (int c = 0; c < view.components; ++c) {
            out[e * std::size_t(view.components) + std::size_t(c)] = view.component<float>(e, c);
        }
    }
    return true;
}

// Float weights as they stand; byte and short weights scaled to 0..1.
bool readWeights(const tinygltf::Model& gm, int index, std::vector<float>& out)
{
    AccessorView view;
    if (!viewAccessor(gm, index, TINYGLTF_TYPE_VEC4,
                      {TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE,
                       TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT},
                      view)) {
        return false;
    }
    // The four weights need not add up to 1 here; kSkinVertex divides by the sum of those it uses.
    out.resize(view.count * 4);
    for (std::size_t e = 0; e < view.count; ++e) {
        for (int c = 0; c < 4; ++c) {
            float w = 0.0f;
            switch (view.componentType) {
            case TINYGLTF_COMPONENT_TYPE_FLOAT: w = view.component<float>(e, c); break;
            // 255 becomes 1 and 51 becomes 0.2.
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: w = float(view.component<std::uint8_t>(e, c)) / 255.0f; break;
            default: w = float(view.component<std::uint16_t>(e, c)) / 65535.0f; break;
            }
            out[e * 4 + std::size_t(c)] = w;
        }
    }
    return true;
}

// Unsigned integers of any accepted width.
bool readUnsigned(const tinygltf::Model& gm, int index, int type, std::initializer_list<int> componentTypes,
                  std::vector<std::uint32_t>& out)
{
    AccessorView view;
    if (!viewAccessor(gm, index, type, componentTypes, view)) {
        return false;
    }
    out.resize(view.count * std::size_t(view.components));
    for (std::size_t e = 0; e < view.count; ++e) {
        for (int c = 0; c < view.components; ++c) {
            std::uint32_t v = 0;
            switch (view.componentType) {
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: v = view.component<std::uint8_t>(e, c); break;
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: v = view.component<std::uint16_t>(e, c); break;
            // Any type other than the two above is read as 32 bits, so callers may list only
            // unsigned component types.
            default: v = view.component<std::uint32_t>(e, c); break;
            }
            out[e * std::size_t(view.components) + std::size_t(c)] = v;
        }
    }
    return true;
}

// An absent attribute gives -1, which is below every valid accessor index.
int attribute(const tinygltf::Primitive& prim, const char* name)
{
    const auto it = prim.attributes.find(name);
    return it == prim.attributes.end() ? -1 : it->second;
}

// The accepted primitive of a skinned mesh, or false when it lacks something it needs.
bool readPrimitive(const tinygltf::Model& gm, const tinygltf::Primitive& src, SkinnedPrimitive& prim)
{
    const int position = attribute(src, "POSITION");
    const int normal = attribute(src, "NORMAL");
    const int joints = attribute(src, "JOINTS_0");
    const int weights = attribute(src, "WEIGHTS_0");
    if (position < 0 || normal < 0 || joints < 0 || weights < 0 || src.indices < 0) {
        return false;
    }
    std::vector<std::uint32_t> jointValues;
    if (!readFloats(gm, position, TINYGLTF_TYPE_VEC3, prim.positions) ||
        !readFloats(gm, normal, TINYGLTF_TYPE_VEC3, prim.normals) || !readWeights(gm, weights, prim.weights) ||
        !readUnsigned(gm, joints, TINYGLTF_TYPE_VEC4,
                      {TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT}, jointValues) ||
        !readUnsigned(gm, src.indices, TINYGLTF_TYPE_SCALAR,
                      {TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                       TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT},
                      prim.indices)) {
        return false;
    }
    const std::size_t n = prim.positions.size() / 3;
    // One index addresses all vertex arrays, so each must describe exactly n vertices. The index
    // check below relies on this n as well.
    if (n == 0 || prim.normals.size() / 3 != n || jointValues.size() != 4 * n || prim.weights.size() != 4 * n) {
        return false;
    }
    // An index past the vertices would make the GPU read outside the vertex buffers.
    if (std::any_of(prim.indices.begin(), prim.indices.end(), [n](std::uint32_t i) { return i >= n; })) {
        return false;
    }
    const int texcoord = attribute(src, "TEXCOORD_0");
    // Texture coordinates are optional: missing, non-float or miscounted ones become zeros, so the
    // array still holds two values per vertex.
    if (texcoord < 0 || !readFloats(gm, texcoord, TINYGLTF_TYPE_VEC2, prim.texcoords) || prim.texcoords.size() != 2 * n) {
        prim.texcoords.assign(2 * n, 0.0f);
    }
    // These are positions in the skin's joint list, not node numbers. They are not compared with
    // the length of that list here, so later steps test each one before using it.
    prim.joints.assign(jointValues.begin(), jointValues.end());

    if (src.material >= 0 && std::size_t(src.material) < gm.materials.size()) {
        const tinygltf::PbrMetallicRoughness& pbr = gm.materials[std::size_t(src.material)].pbrMetallicRoughness;
        // A factor beyond float's range keeps its default.
        std::array<float, 3> color;
        // Only red, green and blue are taken; a fourth value, alpha, is ignored. The temporary
        // keeps baseColor whole if the conversion is refused.
        if (pbr.baseColorFactor.size() >= 3 && fileFloats(pbr.baseColorFactor.data(), 3, color.data())) {
            prim.baseColor = color;
        }
        prim.metallic = fileFloat(pbr.metallicFactor).value_or(prim.metallic);
        prim.roughness = fileFloat(pbr.roughnessFactor).value_or(prim.roughness);
        // glTF defines both factors as 1 when they are left out, so a textured material that names
        // neither also becomes metallic 0 with roughness 0.5.
        if (pbr.metallicFactor > kExportedMaterialLimit && pbr.roughnessFactor > kExportedMaterialLimit &&
            pbr.baseColorTexture.index >= 0) {
            prim.metallic = 0.0f;
            prim.roughness = kDefaultRoughness;
        }
    }
    return true;
}

// One image serves the whole model: the first material's base colour texture, else the first image
// with "BaseColor" in its name, else image 0. The texture's source is returned as the file gives
// it, so the caller must check its upper bound.
int chooseTextureImage(const tinygltf::Model& gm)
{
    if (!gm.materials.empty()) {
        const int texture = gm.materials.front().pbrMetallicRoughness.baseColorTexture.index;
        if (texture >= 0 && std::size_t(texture) < gm.textures.size() && gm.textures[std::size_t(texture)].source >= 0) {
            return gm.textures[std::size_t(texture)].source;
        }
    }
    for (std::size_t i = 0; i < gm.images.size(); ++i) {
        if (gm.images[i].name.find("BaseColor") != std::string::npos) {
            return int(i);
        }
    }
    return gm.images.empty() ? -1 : 0;
}

void readTexture(const tinygltf::Model& gm, SkinnedModel& model)
{
    const int index = chooseTextureImage(gm);
    if (index < 0 || std::size_t(index) >= gm.images.size()) {
        return;
    }
    const tinygltf::Image& image = gm.images[std::size_t(index)];
    if (image.width <= 0 || image.height <= 0 || image.image.empty()) {
        return;
    }
    // Widened before multiplying, because 65536 * 65536 does not fit in an int.
    const std::size_t pixels = std::size_t(image.width) * std::size_t(image.height);
    model.textureWidth = image.width;
    model.textureHeight = image.height;
    // Starts as transparent black, which is what remains, at the image's full size, when neither
    // layout below applies.
    model.texturePixels.assign(pixels * 4, 0);
    // 16-bit channels or short data would be read past their end or as garbage.
    if (image.component == 4 && image.bits == 8 && image.image.size() >= pixels * 4) {
        std::copy_n(image.image.begin(), pixels * 4, model.texturePixels.begin());
    } else if (image.component == 3 && image.image.size() >= pixels * 3) {
        for (std::size_t p = 0; p < pixels; ++p) {
            std::copy_n(image.image.begin() + std::ptrdiff_t(p * 3), 3, model.texturePixels.begin() + std::ptrdiff_t(p * 4));
            // RGB has no alpha, so the pixel is made opaque. Pixel 2, for example, moves from byte
            // 6 to byte 8, with its alpha at byte 11.
            model.texturePixels[p * 4 + 3] = 255;
        }
    }
}

// A joint's matrix (glTF's column-major) as the translation, rotation and scale it is made of;
// a mirroring matrix gets a negative z scale.
void takeMatrix(const std::array<float, 16>& matrix, SkinnedJoint& joint)
{
    QMatrix4x4 m;
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            // Element 4 * column + row: the translation is at 12, 13 and 14.
            m(row, column) = matrix[std::size_t(4 * column + row)];
        }
    }
    const QVector3D x = m.column(0).toVector3D();
    const QVector3D y = m.column(1).toVector3D();
    const QVector3D z = m.column(2).toVector3D();
    // A negative triple product means left-handed axes, which no rotation can produce. Columns (1,
    // 0, 0), (0, 1, 0), (0, 0, -1) give -1, and the scale becomes (1, 1, -1). Only the column
    // lengths are kept as scale, so shear is lost.
    const float mirror = QVector3D::dotProduct(x, QVector3D::crossProduct(y, z)) < 0.0f ? -1.0f : 1.0f;
    joint.translation = toFloat3(m.column(3).toVector3D());
    joint.rotation = jointRotationFromMatrix(m);
    joint.scale = {x.length(), y.length(), mirror * z.length()};
}

// The node's rest transform; false when one of its numbers lies beyond float's range.
bool readJointTransform(const tinygltf::Node& node, SkinnedJoint& joint)
{
    // glTF gives a node either a matrix or translation, rotation and scale.
    if (node.translation.empty() && node.rotation.empty() && node.scale.empty() && node.matrix.size() == 16) {
        std::array<float, 16> matrix;
        if (!fileFloats(node.matrix.data(), matrix.size(), matrix.data())) {
            return false;
        }
        takeMatrix(matrix, joint);
        return true;
    }
    // An array that is absent or of the wrong size leaves the joint's own default in place; only a
    // number that cannot be converted fails the load.
    if (node.translation.size() == 3 && !fileFloats(node.translation.data(), 3, joint.translation.data())) {
        return false;
    }
    if (node.scale.size() == 3 && !fileFloats(node.scale.data(), 3, joint.scale.data())) {
        return false;
    }
    if (node.rotation.size() == 4) {
        std::array<float, 4> rotation;  // x, y, z, w
        if (!fileFloats(node.rotation.data(), 4, rotation.data())) {
            return false;
        }
        // QQuaternion takes the scalar first, while glTF stores it last.
        joint.rotation = QQuaternion(rotation[3], rotation[0], rotation[1], rotation[2]);
    }
    return true;
}

bool readJoints(const tinygltf::Model& gm, SkinnedModel& model)
{
    // Every node becomes a joint at its own index, whether the skin uses it or not. Child and skin
    // lists can then index model.joints directly, and the transforms of ancestors outside the skin
    // are kept.
    model.joints.resize(gm.nodes.size());
    for (std::size_t i = 0; i < gm.nodes.size(); ++i) {
        SkinnedJoint& joint = model.joints[i];
        joint.name = gm.nodes[i].name;
        if (!readJointTransform(gm.nodes[i], joint)) {
            model.error = jointNotFiniteError(model, int(i), JointMatrix::RestTransform);
            return false;
        }
    }
    // glTF lists children, but the later steps walk from child to parent. If several nodes claim
    // the same child, the last one wins.
    for (std::size_t i = 0; i < gm.nodes.size(); ++i) {
        for (const int child : gm.nodes[i].children) {
            if (child >= 0 && std::size_t(child) < gm.nodes.size()) {
                model.joints[std::size_t(child)].parent = std::int32_t(i);
            }
        }
    }
    return true;
}

// Parents before children; joints on a parent cycle are never placed.
void orderJoints(SkinnedModel& model)
{
    // Each pass places the joints whose parent is already placed. If 0 hangs from 2, 1 hangs from
    // 0 and 2 is a root, the first pass places 2 and the second 0 and 1, giving the order 2, 0, 1.
    // A pass that places nothing ends the loop, so a cycle cannot keep it running.
    std::vector<bool> placed(model.joints.size(), false);
    bool progress = true;
    while (progress && model.jointOrder.size() < model.joints.size()) {
        progress = false;
        for (std::size_t j = 0; j < model.joints.size(); ++j) {
            const int parent = model.joints[j].parent;
            if (!placed[j] && (parent < 0 || placed[std::size_t(parent)])) {
                placed[j] = true;
                model.jointOrder.push_back(std::int32_t(j));
                progress = true;
            }
        }
    }
}

// The first joint in node order with a matching key wins. A bone without a match keeps the -1 set
// in loadSkinnedGlb, so every user of boneJoint has to test for it.
void matchHandBones(SkinnedModel& model)
{
    for (int k = 0; k < kHandBoneCount; ++k) {
        for (std::size_t j = 0; j < model.joints.size(); ++j) {
            if (skinBoneKey(model.joints[j].name) == kHandBoneNames[std::size_t(k)]) {
                model.boneJoint[std::size_t(k)] = std::int32_t(j);
                break;
            }
        }
    }
}

// Reads only the first skin, whose existence loadInto has checked. For a hand, matchHandBones must
// have run already, because boneJoint is turned into palette indices at the end.
bool readSkin(const tinygltf::Model& gm, SkinnedModel& model)
{
    const tinygltf::Skin& skin = gm.skins.front();
    if (skin.inverseBindMatrices < 0) {
        model.error = "skin missing inverseBindMatrices";
        return false;
    }
    if (std::size_t(skin.inverseBindMatrices) >= gm.accessors.size() ||
        gm.accessors[std::size_t(skin.inverseBindMatrices)].type != TINYGLTF_TYPE_MAT4 ||
        gm.accessors[std::size_t(skin.inverseBindMatrices)].componentType != TINYGLTF_COMPONENT_TYPE_FLOAT) {
        model.error = "bad inverseBindMatrices accessor";
        return false;
    }
    std::vector<float> values;
    // Requires exactly one matrix per skin joint, so that palette entry i and matrix i belong
    // together.
    if (!readFloats(gm, skin.inverseBindMatrices, TINYGLTF_TYPE_MAT4, values) || values.size() != 16 * skin.joints.size()) {
        model.error = "inverseBindMatrices count mismatch";
        return false;
    }
    model.inverseBindMatrices.reserve(skin.joints.size());
    for (std::size_t i = 0; i < skin.joints.size(); ++i) {
        // glTF is column-major like QMatrix4x4's storage; the constructor takes rows.
        model.inverseBindMatrices.emplace_back(&values[16 * i]);
        model.inverseBindMatrices.back() = model.inverseBindMatrices.back().transposed();
    }
    // Node numbers are copied without a range check, so code that follows them tests them against
    // the joint count.
    model.skinJoints.assign(skin.joints.begin(), skin.joints.end());
    for (int k = 0; k < kHandBoneCount; ++k) {
        if (model.boneJoint[std::size_t(k)] < 0) {
            continue;
        }
        // Vertices refer to joints by position in this list: with skin joints 7, 4, 9 and the
        // wrist at node 4, the wrist's palette index is 1. A matched bone outside the skin keeps
        // -1.
        const auto it = std::find(model.skinJoints.begin(), model.skinJoints.end(), model.boneJoint[std::size_t(k)]);
        if (it != model.skinJoints.end()) {
            model.bonePaletteIndex[std::size_t(k)] = std::int32_t(it - model.skinJoints.begin());
        }
    }
    return true;
}

// Walks nodes rather than meshes, because glTF attaches the skin to the node. A mesh used by two
// skinned nodes is therefore read twice.
void readPrimitives(const tinygltf::Model& gm, SkinnedModel& model)
{
    for (std::size_t i = 0; i < gm.nodes.size(); ++i) {
        const tinygltf::Node& node = gm.nodes[i];
        if (node.mesh < 0 || std::size_t(node.mesh) >= gm.meshes.size() || node.skin < 0) {
            continue;
        }
        for (const tinygltf::Primitive& src : gm.meshes[std::size_t(node.mesh)].primitives) {
            SkinnedPrimitive prim;
            if (!readPrimitive(gm, src, prim)) {
                continue;
            }
            // Set only after a primitive has been accepted, so a node whose primitives were all
            // refused does not count.
            if (model.firstSkinnedNode < 0) {
                model.firstSkinnedNode = std::int32_t(i);
            }
            model.primitives.push_back(std::move(prim));
        }
    }
}

// All three axes must match: (0.01, 0.01, 0.01) becomes 1, but (0.01, 1, 1) stays. This changes
// the joints' world matrices, so the file's inverse bind matrices no longer fit until rebindAtRest
// has run.
void repairRootScales(SkinnedModel& model)
{
    const auto nearRootScale = [](float s) { return std::fabs(s - kRootScale) <= kRootScaleTolerance; };
    for (SkinnedJoint& joint : model.joints) {
        const bool rootOrChild = joint.parent < 0 || model.joints[std::size_t(joint.parent)].parent < 0;
        if (rootOrChild && std::all_of(joint.scale.begin(), joint.scale.end(), nearRootScale)) {
            joint.scale = {1.0f, 1.0f, 1.0f};
        }
    }
}

// With the inverse of its rest world matrix as bind matrix, a joint's skin matrix at rest is the
// identity, so the vertices stay where the file stores them.
void rebindAtRest(SkinnedModel& model, const std::vector<QMatrix4x4>& world)
{
    for (std::size_t i = 0; i < model.skinJoints.size(); ++i) {
        const int node = model.skinJoints[i];
        if (node < 0 || std::size_t(node) >= world.size()) {
            continue;
        }
        bool invertible = false;
        const QMatrix4x4 inverse = world[std::size_t(node)].inverted(&invertible);
        // A singular matrix, such as one from a zero scale, has no inverse; that joint keeps the
        // file's bind matrix.
        if (invertible) {
            model.inverseBindMatrices[i] = inverse;
        }
    }
}

// A rest matrix or an inverse bind matrix that is not finite makes the skin matrices of its
// joints infinite, and the model vanishes.
bool restMatricesFinite(const std::vector<QMatrix4x4>& world, SkinnedModel& model)
{
    if (const int joint = firstNonFiniteMatrix(world); joint >= 0) {
        model.error = jointNotFiniteError(model, joint, JointMatrix::RestTransform);
        return false;
    }
    if (const int entry = firstNonFiniteMatrix(model.inverseBindMatrices); entry >= 0) {
        // The entry is a palette position and must be turned into a node number, whereas the world
        // matrices above are already indexed by node.
        model.error = jointNotFiniteError(model, model.skinJoints[std::size_t(entry)], JointMatrix::InverseBind);
        return false;
    }
    return true;
}

// Column 3 is the translation, so this is the joint's origin at rest. Callers must rule out -1
// first, as the cast would turn it into a huge index.
QVector3D restPosition(const std::vector<QMatrix4x4>& world, int joint)
{
    return world[std::size_t(joint)].column(3).toVector3D();
}

// Entries 1 to 4 of a chain bound three segments, and each length is stored under the bone where
// its segment begins. A segment with an unmatched end keeps its default.
void measureRestLengths(SkinnedModel& model, const std::vector<QMatrix4x4>& world)
{
    for (const auto& chain : kFingerChains) {
        for (int c = 1; c <= 3; ++c) {
            const int a = model.boneJoint[std::size_t(chain[std::size_t(c)])];
            const int b = model.boneJoint[std::size_t(chain[std::size_t(c + 1)])];
            if (a >= 0 && b >= 0) {
                model.restBoneLength[std::size_t(chain[std::size_t(c)])] = (restPosition(world, a) - restPosition(world, b)).length();
            }
        }
    }
    // A starting value for every bone; measureMeshLengths later overwrites those it can measure,
    // so it has to run after this.
    model.fitBoneLength = model.restBoneLength;
}

QVector3D unitOrSelf(const QVector3D& v)
{
    return v.lengthSquared() > kMinDirectionSq ? v.normalized() : v;
}

// Needs all four joints; if one is unmatched, both directions keep their defaults.
void measureWristDirections(SkinnedModel& model, const std::vector<QMatrix4x4>& world)
{
    for (const int bone : {kWristBone, kMiddleBaseBone, kIndexBaseBone, kLittleBaseBone}) {
        if (model.boneJoint[std::size_t(bone)] < 0) {
            return;
        }
    }
    const QMatrix4x4& wrist = world[std::size_t(model.boneJoint[kWristBone])];
    const QVector3D axes[3] = {wrist.column(0).toVector3D().normalized(), wrist.column(1).toVector3D().normalized(),
                               wrist.column(2).toVector3D().normalized()};
    // Expresses a world direction in the wrist's own axes, with scale removed by the normalising
    // above. For a wrist turned 90 degrees about z, the x axis is (0, 1, 0), so the world
    // direction (0, 1, 0) becomes (1, 0, 0).
    const auto inWristAxes = [&axes](const QVector3D& v) {
        return std::array<float, 3>{QVector3D::dotProduct(v, axes[0]), QVector3D::dotProduct(v, axes[1]),
                                    QVector3D::dotProduct(v, axes[2])};
    };
    const QVector3D wristPos = restPosition(world, model.boneJoint[kWristBone]);
    const QVector3D middle = restPosition(world, model.boneJoint[kMiddleBaseBone]) - wristPos;
    const QVector3D across = restPosition(world, model.boneJoint[kIndexBaseBone]) -
                             restPosition(world, model.boneJoint[kLittleBaseBone]);
    model.wristMiddleDir = inWristAxes(unitOrSelf(middle));
    model.wristAcrossDir = inWristAxes(unitOrSelf(across));
}

// Indices are held as floats; adding a half rounds instead of truncating, so 4.9999 gives 5.
// kSkinVertex rounds the same way, and the two must agree on which joint a vertex follows.
int paletteIndexOf(float joint)
{
    return int(joint + 0.5f);
}

// The influence with the largest weight (the first on a tie), or false when no weight is positive.
bool dominantInfluence(const SkinnedPrimitive& prim, std::size_t vertex, int& paletteIndex, float& weight)
{
    bool found = false;
    for (std::size_t i = 0; i < 4; ++i) {
        const float w = prim.weights[4 * vertex + i];
        // Strictly greater, so weights 0.4, 0.4, 0.2, 0 choose the first. The caller's weight is
        // not read until one has been found, and both outputs stay untouched on false.
        if (found ? w > weight : w > 0.0f) {
            found = true;
            weight = w;
            paletteIndex = paletteIndexOf(prim.joints[4 * vertex + i]);
        }
    }
    return found;
}

// Exporters add helper bones (controls, targets) that skin nothing; leaving them out keeps the
// hand within the joints the posing holds. Joints on a parent cycle are never posed.
void choosePoseJoints(SkinnedModel& model)
{
    // Starts from the matched hand bones and the joints that carry a positive weight, then adds
    // all their ancestors, since a joint's world matrix depends on its parents.
    std::vector<bool> needed(model.joints.size(), false);
    for (const std::int32_t joint : model.boneJoint) {
        if (joint >= 0) {
            needed[std::size_t(joint)] = true;
        }
    }
    for (const SkinnedPrimitive& prim : model.primitives) {
        for (std::size_t i = 0; i < prim.joints.size(); ++i) {
            const int p = paletteIndexOf(prim.joints[i]);
            if (prim.weights[i] > 0.0f && p >= 0 && std::size_t(p) < model.skinJoints.size()) {
                const int joint = model.skinJoints[std::size_t(p)];
                if (joint >= 0 && std::size_t(joint) < model.joints.size()) {
                    needed[std::size_t(joint)] = true;
                }
            }
        }
    }
    // Children come after their parents in jointOrder: walked backwards, each passes the need up.
    for (auto it = model.jointOrder.rbegin(); it != model.jointOrder.rend(); ++it) {
        const int parent = model.joints[std::size_t(*it)].parent;
        if (needed[std::size_t(*it)] && parent >= 0) {
            needed[std::size_t(parent)] = true;
        }
    }
    // poseSlot is the reverse of poseJoints. With order 0, 1, 2, 3 and joint 2 not needed,
    // poseJoints is 0, 1, 3 and the slots are 0, 1, -1, 2. Taking joints in jointOrder keeps
    // parents ahead of children here too.
    model.poseSlot.assign(model.joints.size(), -1);
    for (const std::int32_t joint : model.jointOrder) {
        if (needed[std::size_t(joint)]) {
            model.poseSlot[std::size_t(joint)] = std::int32_t(model.poseJoints.size());
            model.poseJoints.push_back(joint);
        }
    }
}

QVector3D vertexPosition(const SkinnedPrimitive& prim, std::size_t v)
{
    return {prim.positions[3 * v], prim.positions[3 * v + 1], prim.positions[3 * v + 2]};
}

// Measures how far the skin reaches along +y in each bone's own frame, counting a vertex only for
// its dominant joint. This replaces the joint-to-joint length, and also gives one to bones that
// have no next joint.
void measureMeshLengths(SkinnedModel& model)
{
    std::vector<int> boneOfJoint(model.joints.size(), -1);
    for (int k = kHandBoneCount - 1; k >= 0; --k) {
        if (model.boneJoint[std::size_t(k)] >= 0) {
            boneOfJoint[std::size_t(model.boneJoint[std::size_t(k)])] = k;
        }
    }
    std::array<float, kHandBoneCount> maxY{};
    // Marks a bone with an unmatched child joint that dominates vertices of its own. The skin then
    // continues past what the bone itself holds, so its reach would come out short and the rest
    // length is kept.
    std::array<bool, kHandBoneCount> blocked{};
    for (const SkinnedPrimitive& prim : model.primitives) {
        const std::size_t n = prim.positions.size() / 3;
        for (std::size_t v = 0; v < n; ++v) {
            int p = -1;
            float w = 0.0f;
            if (!dominantInfluence(prim, v, p, w) || p < 0 || std::size_t(p) >= model.skinJoints.size()) {
                continue;
            }
            const int node = model.skinJoints[std::size_t(p)];
            if (node < 0 || std::size_t(node) >= model.joints.size()) {
                continue;
            }
            const int bone = boneOfJoint[std::size_t(node)];
            if (bone >= 0) {
                if (std::size_t(p) < model.inverseBindMatrices.size()) {
                    // The inverse bind matrix takes the vertex into the bone's frame. For a hand
                    // it has been rebuilt by rebindAtRest, so the length is in the same units as
                    // the rest lengths.
                    const float y = model.inverseBindMatrices[std::size_t(p)].map(vertexPosition(prim, v)).y();
                    // Starts from 0, so vertices behind the joint add nothing: y values of -0.01,
                    // 0.02 and 0.03 give 0.03.
                    maxY[std::size_t(bone)] = std::max(maxY[std::size_t(bone)], y);
                }
            } else if (const int parent = model.joints[std::size_t(node)].parent;
                       parent >= 0 && boneOfJoint[std::size_t(parent)] >= 0) {
                blocked[std::size_t(boneOfJoint[std::size_t(parent)])] = true;
            }
        }
    }
    for (std::size_t k = 0; k < std::size_t(kHandBoneCount); ++k) {
        if (!blocked[k] && maxY[k] > kMinMeshLength) {
            model.fitBoneLength[k] = maxY[k];
            model.meshLengths = true;
        }
    }
}

// Assigns each vertex that mainly follows the wrist to a finger. Vertices and joint positions are
// compared directly, so both must be in the same rest space.
void buildPalmData(SkinnedModel& model, const std::vector<QMatrix4x4>& world)
{
    // Wrist vertices are recognised by palette index, so a wrist joint outside the skin is not
    // enough.
    model.palmValid = model.bonePaletteIndex[kWristBone] >= 0;
    const QVector3D wrist = model.boneJoint[kWristBone] >= 0 ? restPosition(world, model.boneJoint[kWristBone]) : QVector3D();
    model.restWrist = toFloat3(wrist);
    std::array<QVector3D, kFingerCount> bases;
    for (std::size_t f = 0; f < std::size_t(kFingerCount); ++f) {
        const int joint = model.boneJoint[std::size_t(kFingerBaseBones[f])];
        if (joint < 0) {
            model.palmValid = false;
            // Goes on instead of returning, so that the bases that do exist are still stored.
            continue;
        }
        bases[f] = restPosition(world, joint);
        model.restFingerBase[f] = toFloat3(bases[f]);
        if ((bases[f] - wrist).lengthSquared() < kMinBaseDistSq) {
            model.palmValid = false;
        }
    }
    if (!model.palmValid) {
        return;
    }
    for (SkinnedPrimitive& prim : model.primitives) {
        const std::size_t n = prim.positions.size() / 3;
        // -1 marks a vertex that does not belong to the palm.
        prim.palmRegion.assign(n, -1);
        if (prim.joints.size() < 4 * n || prim.weights.size() < 4 * n) {
            continue;
        }
        for (std::size_t v = 0; v < n; ++v) {
            int p = -1;
            float w = 0.0f;
            if (dominantInfluence(prim, v, p, w) && p == model.bonePaletteIndex[kWristBone]) {
                prim.palmRegion[v] = nearestFingerRay(vertexPosition(prim, v), wrist, bases);
            }
        }
    }
}

bool loadInto(const QString& path, SkinLoadMode mode, SkinnedModel& model)
{
    // Images keep the file's channel count: RGB is expanded below, other layouts stay blank.
    tinygltf::Model gm;
    std::string err;
    if (!readGlbFile(path.toUtf8().toStdString(), gm, err)) {
        model.error = err.empty() ? "LoadBinaryFromFile failed" : err;
        return false;
    }
    if (gm.skins.empty() || gm.nodes.empty()) {
        model.error = "GLB has no skin/nodes";
        return false;
    }
    const bool hand = mode == SkinLoadMode::Hand;
    if (!readJoints(gm, model)) {
        return false;
    }
    orderJoints(model);
    // Must come before readSkin, which looks up palette indices for the bones matched here.
    if (hand) {
        matchHandBones(model);
    }
    if (!readSkin(gm, model)) {
        return false;
    }
    readPrimitives(gm, model);
    if (model.primitives.empty()) {
        model.error = "no skinned primitives";
        return false;
    }
    readTexture(gm, model);
    if (hand) {
        // Both steps may alter the joints, so they come before the world matrices are taken.
        repairRootScales(model);
        model.normalizeHandUnits();
    }
    // The steps below share this one copy, so joint transforms must not change after this point.
    const std::vector<QMatrix4x4> world = model.restWorldMatrices();
    if (hand) {
        rebindAtRest(model, world);
    }
    // Comes after the rebinding, so that the bind matrices checked are the ones the model keeps.
    if (!restMatricesFinite(world, model)) {
        return false;
    }
    measureRestLengths(model, world);
    if (!hand) {
        // One joint too many refuses the whole body. A hand is not limited here; choosePoseJoints
        // cuts it down to the joints it needs.
        if (model.skinJoints.size() > kMaxBodySkinJoints) {
            model.error = "body skin_joints exceed palette";
            return false;
        }
        model.loaded = true;
        return true;
    }
    measureWristDirections(model, world);
    measureMeshLengths(model);
    buildPalmData(model, world);
    choosePoseJoints(model);
    model.loaded = true;
    return true;
}

}  // namespace

bool loadSkinnedGlb(const QString& path, SkinLoadMode mode, SkinnedModel& model)
{
    // Drops everything from an earlier load, so the previous model is gone even when this load
    // fails.
    model = SkinnedModel();
    model.mode = std::int32_t(mode);
    // 0 is a valid joint, so -1 has to mean "none". This must be done before loadInto, which fills
    // in only the bones it finds.
    model.boneJoint.fill(-1);
    model.bonePaletteIndex.fill(-1);
    try {
        return loadInto(path, mode, model);
    } catch (const std::exception& e) {
        // A file too large for memory must not end the paint pass.
        model.loaded = false;
        // Whatever was filled in before the exception stays in the model, so callers must test the
        // result or loaded before using it.
        model.error = e.what();
        return false;
    }
}

}  // namespace tav
