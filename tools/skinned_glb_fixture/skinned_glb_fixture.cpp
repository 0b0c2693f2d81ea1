/*
 * Generates skinned glTF models in memory, a hand and a boxy humanoid body, from layout tables and
 * a set of options, and writes them as GLB. For both, bones are first placed in a common space;
 * from those placements come the local node transforms, the inverse bind matrices and the
 * vertices, so the three agree in the rest pose. Vertices gather in a MeshBuilder, and
 * storePrimitive passes them through addAccessor and addBufferView into the model's one shared
 * buffer. Parts refer to each other by index, so the order in which nodes, joints, materials and
 * textures are appended matters. The sensor shells take a separate path: their JSON and binary
 * files are put together by hand with Qt.
 */
#include "skinned_glb_fixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <stb_image_write.h>

#include <QMatrix3x3>
#include <QMatrix4x4>
#include <QQuaternion>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <tuple>
#include <utility>

namespace tav::fixture {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The hand in its own frame, centimetres: x across towards the index finger, y along
// the fingers, z out of the back of the hand.
struct FingerLayout {
    const char* name;  // bone name stem, e.g. "Index" gives "Index_MCP_Joint"
    // Measured from the wrist. The direction need not have unit length, because handBones
    // normalizes it.
    QVector3D base;
    QVector3D direction;
    // Three lengths join the four bones of a finger. For the middle finger, base and lengths add
    // up to 9.5 + 4 + 2.5 + 2 = 18.
    std::array<float, 3> lengthsCm;
    float curl;  // per segment, bends towards the palm
    float radiusCm;
};

// The order fixes the bone numbers: finger f owns bones 1 + 4 * f to 4 + 4 * f, and boneName and
// the mesh loops count on the thumb being first.
const std::array<FingerLayout, 5> kFingers{{
    {"Thumb", {2.0f, 2.0f, -0.5f}, {0.6f, 0.8f, -0.1f}, {3.5f, 3.0f, 2.5f}, 0.15f, 0.9f},
    {"Index", {2.4f, 9.0f, 0.0f}, {0.08f, 1.0f, 0.0f}, {4.0f, 2.5f, 2.0f}, 0.1f, 0.8f},
    // Straight, so the wrist-to-middle-tip span is exactly 18 cm.
    {"Middle", {0.0f, 9.5f, 0.0f}, {0.0f, 1.0f, 0.0f}, {4.0f, 2.5f, 2.0f}, 0.0f, 0.8f},
    {"Ring", {-2.1f, 9.0f, 0.0f}, {-0.08f, 1.0f, 0.0f}, {3.8f, 2.4f, 1.9f}, 0.1f, 0.75f},
    {"Pinky", {-3.9f, 8.0f, 0.0f}, {-0.18f, 1.0f, 0.0f}, {3.0f, 2.0f, 1.8f}, 0.12f, 0.65f},
}};
// Indexed by the segment number. The tip is the end point of the third segment, so it has a bone
// but no length and no rings of its own.
const std::array<const char*, 4> kSegmentNames{"MCP", "PIP", "DIP", "Tip"};
// Where the wrist sits in the armature, and how it is turned.
const QVector3D kWristCm(1.0f, 2.0f, 3.0f);
const QQuaternion kWristRotation = QQuaternion::fromAxisAndAngle(0.0f, 0.0f, 1.0f, 20.0f);

// Gives the name without the prefix and suffix that makeHandGltf adds. Bone 6 arrives there as
// finger (6 - 1) / 4 = 1 and segment (6 - 1) % 4 = 1, which makes "Index_PIP_Joint".
std::string boneName(int finger, int segment)
{
    // The thumb's base bone keeps the rig's historical name.
    if (finger == 0 && segment == 0) {
        return "Thumb_Index_MCP_Joint";
    }
    return std::string(kFingers[std::size_t(finger)].name) + "_" + kSegmentNames[std::size_t(segment)] + "_Joint";
}

// A bone's rest placement in the armature frame (before the root scale), in centimetres.
struct BonePlacement {
    QVector3D position;
    QQuaternion rotation;
    // -1 marks the wrist, the root. A parent has a lower index than its children, so makeHandGltf
    // can link nodes while it creates them.
    int parent = -1;  // bone index
};

// Walks each finger from its base in the wrist's frame, placing a bone, stepping along the segment
// and bending the direction, and turns every result into the armature frame through the wrist. The
// mesh, the bind matrices and handRestPositionsM all start from these placements.
std::array<BonePlacement, 21> handBones()
{
    std::array<BonePlacement, 21> bones;
    bones[0] = {kWristCm, kWristRotation, -1};
    for (int f = 0; f < 5; ++f) {
        const FingerLayout& layout = kFingers[std::size_t(f)];
        QVector3D p = layout.base;
        QVector3D dir = layout.direction.normalized();
        for (int s = 0; s < 4; ++s) {
            // The ring finger's tip, f = 3 and s = 3, is bone 1 + 12 + 3 = 16.
            const int bone = 1 + 4 * f + s;
            // Turns the bone's own +Y onto the finger direction, so the mesh code can build each
            // segment simply along local y.
            const QQuaternion local = QQuaternion::rotationTo(QVector3D(0.0f, 1.0f, 0.0f), dir);
            bones[std::size_t(bone)] = {kWristCm + kWristRotation.rotatedVector(p), kWristRotation * local,
                                        s == 0 ? 0 : bone - 1};
            // There are three lengths for four bones, so the tip takes no further step; without
            // the check the fourth pass would read past the array.
            if (s < 3) {
                p += layout.lengthsCm[std::size_t(s)] * dir;
                // The back of the hand is +z, so subtracting the curl from z bends towards the
                // palm. Normalizing again keeps the next step exactly as long as its segment.
                dir = (dir - QVector3D(0.0f, 0.0f, layout.curl)).normalized();
            }
        }
    }
    return bones;
}

// Only the position is scaled by unit; the rotation has none, so the matrix stays rigid and
// directions keep their length through it.
QMatrix4x4 placementMatrix(const BonePlacement& b, float unit)
{
    QMatrix4x4 m;
    m.translate(unit * b.position);
    m.rotate(b.rotation);
    return m;
}

// glTF stores a rotation as x, y, z, w, so the scalar part goes last.
void setNodeLocal(tinygltf::Node& node, const QVector3D& translation, const QQuaternion& rotation)
{
    node.translation = {translation.x(), translation.y(), translation.z()};
    const QQuaternion q = rotation.normalized();
    node.rotation = {q.x(), q.y(), q.z(), q.scalar()};
}

// Makes 16 floats per matrix in the order given. That order must be the one of the skin's joints,
// because glTF pairs the two lists by position.
std::vector<float> inverseBindData(const std::vector<QMatrix4x4>& world)
{
    std::vector<float> data;
    for (const QMatrix4x4& m : world) {
        // The inverse takes a vertex from the mesh's space into the bone's space, from where the
        // joint's current transform carries it to its posed place.
        const QMatrix4x4 inv = m.inverted();
        const float* column = inv.constData();  // column-major, as glTF stores it
        data.insert(data.end(), column, column + 16);
    }
    return data;
}

// Parallel vertex arrays that grow together: per vertex 3 position and 3 normal floats, 2 texture
// coordinates, 4 joint bytes and 4 weights. Code that patches a vertex afterwards has to step by
// these widths.
struct MeshBuilder {
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<float> texcoords;
    std::vector<std::uint8_t> joints;
    std::vector<float> weights;
    std::vector<std::uint32_t> indices;

    // Appends one vertex with up to two influences and returns its index for quad. The joint
    // numbers are positions in the skin's joint list, not bone numbers, and must fit in a byte.
    // The two weights are stored as given, so the caller has to make them sum to 1.
    std::uint32_t add(const QVector3D& p, const QVector3D& n, float u, float v, std::array<int, 2> joint,
                      std::array<float, 2> weight)
    {
        positions.insert(positions.end(), {p.x(), p.y(), p.z()});
        normals.insert(normals.end(), {n.x(), n.y(), n.z()});
        texcoords.insert(texcoords.end(), {u, v});
        // A slot without weight names joint 0, as glTF's validator asks.
        joints.insert(joints.end(), {std::uint8_t(weight[0] > 0.0f ? joint[0] : 0),
                                     std::uint8_t(weight[1] > 0.0f ? joint[1] : 0), 0, 0});
        weights.insert(weights.end(), {weight[0], weight[1], 0.0f, 0.0f});
        return std::uint32_t(positions.size() / 3 - 1);
    }

    // Splits the face along a to c into two triangles with the same winding. The corners must be
    // given in order round the edge, or the triangles would cross.
    void quad(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d)
    {
        indices.insert(indices.end(), {a, b, c, a, c, d});
    }
};

// Per-axis minimum and maximum of xyz triples: glTF requires them of a POSITION accessor.
std::pair<std::vector<double>, std::vector<double>> positionBounds(const std::vector<float>& xyz)
{
    // Starting from the infinities lets the first vertex set all limits. Without any vertex the
    // infinities would be returned, so the list must not be empty.
    std::vector<double> low(3, std::numeric_limits<double>::infinity());
    std::vector<double> high(3, -std::numeric_limits<double>::infinity());
    for (std::size_t i = 0; i < xyz.size(); ++i) {
        low[i % 3] = std::min(low[i % 3], double(xyz[i]));
        high[i % 3] = std::max(high[i % 3], double(xyz[i]));
    }
    return {low, high};
}

// Moves a finished mesh into the model's buffer, one accessor per attribute, and returns the
// primitive that refers to them. The material is an index into model.materials. The caller still
// has to put the primitive into a mesh.
tinygltf::Primitive storePrimitive(tinygltf::Model& model, const MeshBuilder& mesh, bool byteWeights, int material)
{
    const std::size_t n = mesh.positions.size() / 3;
    tinygltf::Primitive prim;
    prim.mode = TINYGLTF_MODE_TRIANGLES;
    prim.material = material;
    const int position = addAccessor(model, mesh.positions.data(), mesh.positions.size() * 4, n, TINYGLTF_TYPE_VEC3,
                                     TINYGLTF_COMPONENT_TYPE_FLOAT);
    // This reference points into a vector that addAccessor grows, so the bounds are filled in
    // before the next accessor is added; afterwards it could dangle.
    tinygltf::Accessor& positionAccessor = model.accessors[std::size_t(position)];
    std::tie(positionAccessor.minValues, positionAccessor.maxValues) = positionBounds(mesh.positions);
    prim.attributes["POSITION"] = position;
    prim.attributes["NORMAL"] = addAccessor(model, mesh.normals.data(), mesh.normals.size() * 4, n, TINYGLTF_TYPE_VEC3,
                                            TINYGLTF_COMPONENT_TYPE_FLOAT);
    prim.attributes["TEXCOORD_0"] = addAccessor(model, mesh.texcoords.data(), mesh.texcoords.size() * 4, n,
                                                TINYGLTF_TYPE_VEC2, TINYGLTF_COMPONENT_TYPE_FLOAT);
    prim.attributes["JOINTS_0"] = addAccessor(model, mesh.joints.data(), mesh.joints.size(), n, TINYGLTF_TYPE_VEC4,
                                              TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE);
    if (byteWeights) {
        std::vector<std::uint8_t> bytes(mesh.weights.size());
        for (std::size_t i = 0; i < bytes.size(); i += 4) {
            // Rounded so that each vertex's bytes still sum to 255.
            bytes[i] = std::uint8_t(std::lround(mesh.weights[i] * 255.0f));
            // The second byte is the remainder, not a rounding of its own. A weight of 0.75 gives
            // 191.25, stored as 191, and its partner 255 - 191 = 64.
            bytes[i + 1] = std::uint8_t(255 - bytes[i]);
            // An unused second slot names joint 0 merely as a filler, so it must not receive a
            // rounding remainder as weight.
            if (mesh.weights[i + 1] == 0.0f) {
                bytes[i + 1] = 0;
            }
        }
        const int weights = addAccessor(model, bytes.data(), bytes.size(), n, TINYGLTF_TYPE_VEC4,
                                        TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE);
        // Byte weights stand for 0..1, which glTF marks as normalized.
        model.accessors[std::size_t(weights)].normalized = true;
        prim.attributes["WEIGHTS_0"] = weights;
    } else {
        prim.attributes["WEIGHTS_0"] = addAccessor(model, mesh.weights.data(), mesh.weights.size() * 4, n,
                                                   TINYGLTF_TYPE_VEC4, TINYGLTF_COMPONENT_TYPE_FLOAT);
    }
    // With 65535 vertices the highest index is 65534. That leaves out 65535, which glTF forbids as
    // a 16-bit index because it is the primitive restart value.
    if (n <= 65535) {
        std::vector<std::uint16_t> shorts(mesh.indices.begin(), mesh.indices.end());
        prim.indices = addAccessor(model, shorts.data(), shorts.size() * 2, shorts.size(), TINYGLTF_TYPE_SCALAR,
                                   TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT);
    } else {
        prim.indices = addAccessor(model, mesh.indices.data(), mesh.indices.size() * 4, mesh.indices.size(),
                                   TINYGLTF_TYPE_SCALAR, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT);
    }
    return prim;
}

// Callback for stb's PNG writer. It may be handed the image in several pieces, so each one is
// appended to the vector behind context.
void writeToVector(void* context, void* data, int size)
{
    auto* out = static_cast<std::vector<unsigned char>*>(context);
    const auto* bytes = static_cast<const unsigned char*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

// Draws a test pattern, encodes it as PNG and embeds it in the model's buffer, so the file needs
// no image beside it. It runs only when a texture is asked for; anything other than Rgb becomes a
// single grey channel.
void addTexture(tinygltf::Model& model, const HandGlbOptions& options)
{
    const int channels = options.texture == GlbTexture::Rgb ? 3 : 1;
    std::vector<unsigned char> pixels(std::size_t(options.textureWidth) * std::size_t(options.textureHeight) *
                                      std::size_t(channels));
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // Steps through seven values from 40 to 40 + 30 * 6 = 220, which stays within a byte.
        pixels[i] = std::uint8_t(40 + 30 * (i % 7));
    }
    std::vector<unsigned char> png;
    stbi_write_png_to_func(writeToVector, &png, options.textureWidth, options.textureHeight, channels, pixels.data(),
                           options.textureWidth * channels);
    tinygltf::Image image;
    image.name = "Hand_BaseColor";
    image.bufferView = addBufferView(model, png.data(), png.size(), 0);
    image.mimeType = "image/png";
    model.images.push_back(image);
    tinygltf::Texture texture;
    // Both the image and the texture are taken to be the first in the model: the 0 here and the
    // texture index 0 in makeHandGltf's material hold only while this is called once per model.
    texture.source = 0;
    model.textures.push_back(texture);
}

// Maps every vertex position through space (a uniform scale: normals keep their directions).
void placeMesh(MeshBuilder& mesh, const QMatrix4x4& space)
{
    for (std::size_t i = 0; i < mesh.positions.size(); i += 3) {
        const QVector3D p = space.map(QVector3D(mesh.positions[i], mesh.positions[i + 1], mesh.positions[i + 2]));
        mesh.positions[i] = p.x();
        mesh.positions[i + 1] = p.y();
        mesh.positions[i + 2] = p.z();
    }
}

// Appends the helper bones as a chain from the armature (node 0), each 5 mm further along +Y,
// to the nodes and to the skin with their bind matrices.
void addHelperBones(tinygltf::Model& model, tinygltf::Skin& skin, std::vector<QMatrix4x4>& bindWorld, int count,
                    float unit, const QMatrix4x4& meshSpace)
{
    // The rise per helper in centimetres; unit converts it like the other lengths of the hand.
    constexpr float kStepCm = 0.5f;
    int parent = 0;
    for (int h = 0; h < count; ++h) {
        tinygltf::Node node;
        node.name = "Helper" + std::to_string(h);
        node.translation = {0.0, unit * kStepCm, 0.0};
        // The index is taken before the push, so it is the new node's own. The node joins its
        // parent's children and then becomes the parent of the next helper.
        const int index = int(model.nodes.size());
        model.nodes.push_back(node);
        model.nodes[std::size_t(parent)].children.push_back(index);
        parent = index;
        skin.joints.push_back(index);
        // The bind placement must equal the sum of the offsets along the chain: helper 2 stands 3
        // * 0.5 = 1.5 cm up. It gets the same meshSpace as the hand bones, and one entry per joint
        // keeps bindWorld in step with the skin.
        QMatrix4x4 world = meshSpace;
        world.translate(0.0f, unit * kStepCm * float(h + 1), 0.0f);
        bindWorld.push_back(world);
    }
}

// Replaces each node's translation, rotation and scale by the one matrix they make.
void writeNodeMatrices(tinygltf::Model& model)
{
    for (tinygltf::Node& node : model.nodes) {
        // A node without any transform stays as it is, since glTF reads a missing matrix as
        // identity.
        if (node.translation.empty() && node.rotation.empty() && node.scale.empty()) {
            continue;
        }
        // Qt multiplies each call on from the right, so translating, then rotating, then scaling
        // yields T * R * S, the order in which glTF combines them.
        QMatrix4x4 m;
        if (node.translation.size() == 3) {
            m.translate(float(node.translation[0]), float(node.translation[1]), float(node.translation[2]));
        }
        if (node.rotation.size() == 4) {
            // Qt's constructor takes the scalar first, while glTF keeps it in the last place.
            m.rotate(QQuaternion(float(node.rotation[3]), float(node.rotation[0]), float(node.rotation[1]),
                                 float(node.rotation[2])));
        }
        if (node.scale.size() == 3) {
            m.scale(float(node.scale[0]), float(node.scale[1]), float(node.scale[2]));
        }
        node.matrix.assign(m.constData(), m.constData() + 16);  // column-major, as glTF stores it
        // glTF does not allow a node to have a matrix together with separate transform parts, so
        // the parts are removed.
        node.translation.clear();
        node.rotation.clear();
        node.scale.clear();
    }
}

}  // namespace

// Copies the bytes to the end of the model's single buffer and returns the index of the new view.
// Since the data is copied, the caller may drop its own afterwards.
int addBufferView(tinygltf::Model& model, const void* data, std::size_t bytes, std::size_t byteStride)
{
    if (model.buffers.empty()) {
        model.buffers.emplace_back();
    }
    tinygltf::Buffer& buffer = model.buffers.front();
    // Each view starts on a multiple of 4, as float data needs: a buffer of 10 bytes is first
    // filled up to 12.
    while (buffer.data.size() % 4 != 0) {
        buffer.data.push_back(0);
    }
    tinygltf::BufferView view;
    view.buffer = 0;
    view.byteOffset = buffer.data.size();
    view.byteLength = bytes;
    view.byteStride = byteStride;
    const auto* first = static_cast<const unsigned char*>(data);
    buffer.data.insert(buffer.data.end(), first, first + bytes);
    model.bufferViews.push_back(view);
    return int(model.bufferViews.size() - 1);
}

// Gives the data a view of its own and describes it as count elements of the given type; bytes is
// the full size of the data, not that of one element. Adding an accessor can move the model's
// list, so references into it must not be kept across a call.
int addAccessor(tinygltf::Model& model, const void* data, std::size_t bytes, std::size_t count, int type,
                int componentType, std::size_t byteStride)
{
    tinygltf::Accessor accessor;
    accessor.bufferView = addBufferView(model, data, bytes, byteStride);
    accessor.byteOffset = 0;
    accessor.componentType = componentType;
    accessor.count = count;
    accessor.type = type;
    model.accessors.push_back(accessor);
    return int(model.accessors.size() - 1);
}

// The 15 stands for five fingers of three segments. With 2 rings of 8 vertices and a palm grid of
// 4 this gives 15 * 16 + 16 = 256. It has to follow the mesh loops of makeHandGltf and leaves out
// the patches of the extra primitives.
int handVertexCount(const HandGlbOptions& options)
{
    return 15 * options.ringsPerBone * options.ringVertices + options.palmGrid * options.palmGrid;
}

// The hand's rest positions in bone order, in metres from the armature's origin. The root scale
// and the unit option play no part in them.
std::array<QVector3D, 21> handRestPositionsM()
{
    const std::array<BonePlacement, 21> bones = handBones();
    std::array<QVector3D, 21> positions;
    for (std::size_t k = 0; k < bones.size(); ++k) {
        positions[k] = 0.01f * bones[k].position;
    }
    return positions;
}

// Builds the node tree, the skin, the mesh and the materials in that order, because each step uses
// indices set by the one before. The options change how the same hand is stored: units, root
// scale, matrices instead of separate transforms, byte weights, helper bones, further primitives.
tinygltf::Model makeHandGltf(const HandGlbOptions& options)
{
    // The table lengths are centimetres. Every length written to nodes, bind matrices or vertices
    // must pass through this factor once, or skin and skeleton would differ in size.
    const float unit = options.centimetres ? 1.0f : 0.01f;
    const std::array<BonePlacement, 21> bones = handBones();
    // Where the vertices and bind matrices stand relative to the joints' unit.
    QMatrix4x4 meshSpace;
    // Scales the vertices and the bind matrices alike. The inverse bind matrix undoes the scale on
    // the vertex, so the rest pose looks the same either way; scaling one of the two alone would
    // break it.
    if (options.meshThroughRootScale) {
        meshSpace.scale(float(options.rootScale[0]), float(options.rootScale[1]), float(options.rootScale[2]));
    }

    tinygltf::Model model;
    model.asset.version = "2.0";
    model.asset.generator = "tavelin test fixture";
    model.buffers.emplace_back();

    // Node 0 the armature, node 1 + k hand bone k, then the mesh node.
    tinygltf::Node armature;
    armature.name = "Armature";
    armature.scale = {options.rootScale[0], options.rootScale[1], options.rootScale[2]};
    model.nodes.push_back(armature);
    for (int k = 0; k < 21; ++k) {
        tinygltf::Node node;
        node.name = options.namePrefix + (k == 0 ? std::string("Hand_Root") : boneName((k - 1) / 4, (k - 1) % 4)) +
                    options.nameSuffix;
        const BonePlacement& b = bones[std::size_t(k)];
        if (b.parent < 0) {
            setNodeLocal(node, unit * b.position, b.rotation);
        } else {
            // A child's transform is relative to its parent: the offset between the two is turned
            // back by the parent's rotation, and the rotations are divided in the same way. The
            // bones carry no scale, so none has to be undone.
            const BonePlacement& p = bones[std::size_t(b.parent)];
            const QQuaternion inverse = p.rotation.inverted();
            setNodeLocal(node, unit * inverse.rotatedVector(b.position - p.position), inverse * b.rotation);
        }
        model.nodes.push_back(node);
        // Bone b is node 1 + b because the armature holds node 0. The wrist hangs on the armature,
        // and each other parent is already in the list.
        model.nodes[std::size_t(b.parent < 0 ? 0 : 1 + b.parent)].children.push_back(1 + k);
    }
    tinygltf::Node meshNode;
    meshNode.name = "HandMesh";
    meshNode.mesh = 0;
    meshNode.skin = 0;
    model.nodes.push_back(meshNode);
    // The mesh node comes straight after the 21 bones and is therefore node 22; helper bones
    // follow from 23 on.
    model.nodes[0].children.push_back(int(model.nodes.size() - 1));
    model.scenes.emplace_back();
    model.scenes[0].nodes = {0};
    model.defaultScene = 0;

    // Skin joints in reverse bone order, so palette indices differ from bone indices.
    tinygltf::Skin skin;
    // Turns a bone number into its place in the skin. The loop runs backwards, so bone k lands at
    // 20 - k: the wrist at 20 and the pinky tip at 0.
    std::array<int, 21> paletteOfBone{};
    std::vector<QMatrix4x4> bindWorld;
    for (int k = 20; k >= 0; --k) {
        paletteOfBone[std::size_t(k)] = int(skin.joints.size());
        skin.joints.push_back(1 + k);
        bindWorld.push_back(meshSpace * placementMatrix(bones[std::size_t(k)], unit));
    }
    // Has to come after the hand bones, which keeps their places 0 to 20, and before the bind
    // matrices are inverted, so that the helpers get theirs too.
    addHelperBones(model, skin, bindWorld, options.helperBones, unit, meshSpace);
    const std::vector<float> ibm = inverseBindData(bindWorld);
    skin.inverseBindMatrices =
        addAccessor(model, ibm.data(), ibm.size() * 4, bindWorld.size(), TINYGLTF_TYPE_MAT4, TINYGLTF_COMPONENT_TYPE_FLOAT);
    skin.skeleton = 1;
    model.skins.push_back(skin);

    MeshBuilder mesh;
    for (int f = 0; f < 5; ++f) {
        // Three segments per finger, each a tube in its own bone's frame with y running along it;
        // the tip bone gets no rings.
        for (int s = 0; s < 3; ++s) {
            const int bone = 1 + 4 * f + s;
            const int parent = bones[std::size_t(bone)].parent;
            const QMatrix4x4 world = placementMatrix(bones[std::size_t(bone)], unit);
            const float length = unit * kFingers[std::size_t(f)].lengthsCm[std::size_t(s)];
            const float radius = unit * kFingers[std::size_t(f)].radiusCm;
            std::uint32_t firstOfPrevious = 0;
            // Starts at 1, so no ring lies at the joint itself and the last one lies exactly at
            // the far end.
            for (int r = 1; r <= options.ringsPerBone; ++r) {
                const float y = length * float(r) / float(options.ringsPerBone);
                // The bone's own share grows to 1 at the far end and its parent takes the rest.
                // With two rings it is 0.75 and then 1.0, so the skin bends softly just past each
                // joint.
                const float own = 0.5f + 0.5f * float(r) / float(options.ringsPerBone);
                const std::uint32_t first = std::uint32_t(mesh.positions.size() / 3);
                for (int v = 0; v < options.ringVertices; ++v) {
                    const float a = float(2.0 * kPi * v / options.ringVertices);
                    const QVector3D local(radius * std::cos(a), y, radius * std::sin(a));
                    // mapVector leaves the translation out, which is right for a direction.
                    const QVector3D normal = world.mapVector(QVector3D(std::cos(a), 0.0f, std::sin(a)));
                    mesh.add(world.map(local), normal, float(v) / float(options.ringVertices), y / length,
                             {paletteOfBone[std::size_t(bone)], paletteOfBone[std::size_t(parent)]},
                             {own, own < 1.0f ? 1.0f - own : 0.0f});
                }
                // Joins a ring to the one before it on the same segment. The first ring has no
                // partner, so the tubes of neighbouring segments are not connected.
                if (r > 1) {
                    for (int v = 0; v < options.ringVertices; ++v) {
                        // The remainder closes the ring by joining its last vertex back to its
                        // first.
                        const std::uint32_t next = std::uint32_t((v + 1) % options.ringVertices);
                        mesh.quad(firstOfPrevious + std::uint32_t(v), firstOfPrevious + next, first + next,
                                  first + std::uint32_t(v));
                    }
                }
                firstOfPrevious = first;
            }
        }
    }
    // The palm: a flat sheet between the wrist and the finger bases, all on the wrist bone.
    const QMatrix4x4 wristWorld = placementMatrix(bones[0], unit);
    // The index of the first palm vertex, needed for the faces of the sheet and again for the
    // vertex that a helper bone may influence.
    const std::uint32_t palmFirst = std::uint32_t(mesh.positions.size() / 3);
    const int g = options.palmGrid;
    for (int row = 0; row < g; ++row) {
        for (int col = 0; col < g; ++col) {
            // A grid of one would divide by zero, so its single vertex goes to the middle, at x =
            // -3.8 + 3 = -0.8 and y = 0.5 + 3.75 = 4.25 cm.
            const float u = g > 1 ? float(col) / float(g - 1) : 0.5f;
            const float v = g > 1 ? float(row) / float(g - 1) : 0.5f;
            const QVector3D local(unit * (-3.8f + 6.0f * u), unit * (0.5f + 7.5f * v), 0.0f);
            mesh.add(wristWorld.map(local), wristWorld.mapVector(QVector3D(0.0f, 0.0f, 1.0f)), u, v,
                     {paletteOfBone[0], 0}, {1.0f, 0.0f});
        }
    }
    // One face per cell between neighbouring rows and columns: a grid of 4 has 16 vertices and 9
    // faces. A grid of 1 has none.
    for (int row = 0; row + 1 < g; ++row) {
        for (int col = 0; col + 1 < g; ++col) {
            const std::uint32_t a = palmFirst + std::uint32_t(row * g + col);
            mesh.quad(a, a + 1, a + 1 + std::uint32_t(g), a + std::uint32_t(g));
        }
    }

    tinygltf::Material skinMaterial;
    skinMaterial.name = "HandSkin";
    skinMaterial.pbrMetallicRoughness.baseColorFactor = {0.9, 0.8, 0.7, 1.0};
    skinMaterial.pbrMetallicRoughness.metallicFactor = 1.0;
    skinMaterial.pbrMetallicRoughness.roughnessFactor = 1.0;
    if (options.texture != GlbTexture::None) {
        skinMaterial.pbrMetallicRoughness.baseColorTexture.index = 0;
        addTexture(model, options);
    }
    model.materials.push_back(skinMaterial);

    tinygltf::Mesh handMesh;
    handMesh.name = "Hand";
    // Lets the last helper bone take a tenth of the first palm vertex. Helpers follow the 21 hand
    // bones in the skin, so with 3 of them the last is joint 23. The factor 4 is the number of
    // joint and weight slots per vertex, and 0.9 + 0.1 keeps the sum at 1. It must happen before
    // the mesh is stored.
    if (options.helperSkinsVertex && options.helperBones > 0) {
        mesh.joints[4 * palmFirst + 1] = std::uint8_t(21 + options.helperBones - 1);
        mesh.weights[4 * palmFirst] = 0.9f;
        mesh.weights[4 * palmFirst + 1] = 0.1f;
    }
    // Brings the vertices into the space the bind matrices were made in; both use the same
    // meshSpace.
    placeMesh(mesh, meshSpace);
    handMesh.primitives.push_back(storePrimitive(model, mesh, options.byteWeights, 0));
    // This material becomes number 1, which the patches below name. It is added only when at least
    // one patch will use it.
    if (options.extraPrimitives > 0) {
        tinygltf::Material nail;
        nail.name = "Nail";
        nail.pbrMetallicRoughness.baseColorFactor = {1.0, 0.9, 0.9, 1.0};
        nail.pbrMetallicRoughness.metallicFactor = 0.2;
        nail.pbrMetallicRoughness.roughnessFactor = 0.3;
        model.materials.push_back(nail);
    }
    for (int e = 0; e < options.extraPrimitives; ++e) {
        // A small patch on the back of one distal bone per extra primitive.
        const int bone = 1 + 4 * (e % 5) + 2;
        // The finger index wraps after five patches: e = 6 is finger 1 again, bone 1 + 4 + 2 = 7.
        const QMatrix4x4 world = placementMatrix(bones[std::size_t(bone)], unit);
        MeshBuilder patch;
        const float r = unit * kFingers[std::size_t(e % 5)].radiusCm;
        for (int c = 0; c < 4; ++c) {
            // Bit 0 of c picks the side in x and bit 1 the end in y. The z of one radius lifts the
            // patch to the height of the finger's back.
            const QVector3D local(unit * ((c & 1) ? 0.3f : -0.3f), unit * ((c & 2) ? 1.5f : 0.8f), r);
            patch.add(world.map(local), world.mapVector(QVector3D(0.0f, 0.0f, 1.0f)), float(c & 1), float(c >> 1),
                      {paletteOfBone[std::size_t(bone)], 0}, {1.0f, 0.0f});
        }
        // The bits number the corners row by row, so 0, 1, 3, 2 is the way round the edge.
        patch.quad(0, 1, 3, 2);
        placeMesh(patch, meshSpace);
        handMesh.primitives.push_back(storePrimitive(model, patch, options.byteWeights, 1));
    }
    model.meshes.push_back(handMesh);
    // Comes last because it converts the nodes present at that moment; a node added later would
    // keep its separate parts.
    if (options.matrixNodes) {
        writeNodeMatrices(model);
    }
    return model;
}

// Lists 65 names: 7 for the trunk and head, 2 * (4 + 20) for the arms and hands, 2 * 5 for the
// legs. makeBodyGltf pairs them with its bones by position, so the order here must match the order
// in which it creates them.
std::vector<std::string> mixamoBoneNames()
{
    std::vector<std::string> names{"Hips", "Spine", "Spine1", "Spine2", "Neck", "Head", "HeadTop_End"};
    for (const char* side : {"Left", "Right"}) {
        for (const char* stem : {"Shoulder", "Arm", "ForeArm", "Hand"}) {
            names.push_back(std::string(side) + stem);
        }
        for (const char* finger : {"Thumb", "Index", "Middle", "Ring", "Pinky"}) {
            for (int d = 1; d <= 4; ++d) {
                names.push_back(std::string(side) + "Hand" + finger + std::to_string(d));
            }
        }
    }
    for (const char* side : {"Left", "Right"}) {
        for (const char* stem : {"UpLeg", "Leg", "Foot", "ToeBase", "Toe_End"}) {
            names.push_back(std::string(side) + stem);
        }
    }
    return names;
}

namespace {

// Half-sizes (cm) of a body bone's box across its length: across and through; zero for bones
// drawn by their parent's box.
std::array<float, 2> bodyBoxHalfCm(const std::string& name)
{
    const struct {
        const char* stem;
        float across, through;
    } kBoxes[] = {
        {"Hips", 14.0f, 9.0f},     {"Spine", 14.0f, 9.0f},    {"Spine1", 15.0f, 9.5f}, {"Spine2", 17.0f, 10.0f},
        {"Neck", 4.0f, 4.0f},      {"Head", 8.0f, 9.5f},      {"Shoulder", 4.0f, 4.0f}, {"Arm", 4.5f, 4.5f},
        {"ForeArm", 3.5f, 3.5f},   {"Hand", 4.5f, 1.3f},      {"UpLeg", 7.0f, 7.0f},   {"Leg", 5.0f, 5.0f},
        {"Foot", 4.5f, 3.0f},      {"ToeBase", 4.0f, 2.0f},
    };
    std::string stem = name;
    for (const char* side : {"Left", "Right"}) {
        // Tests for the side as a prefix and cuts it off, so that "LeftUpLeg" and "RightUpLeg"
        // share the entry "UpLeg".
        if (stem.rfind(side, 0) == 0) {
            stem.erase(0, std::strlen(side));
        }
    }
    // The whole stem must match. A prefix match would give "HandIndex1" the wide box of the hand.
    for (const auto& box : kBoxes) {
        if (stem == box.stem) {
            return {box.across, box.through};
        }
    }
    // What is left and begins with "Hand" is a finger bone; the thumb is a little thicker than the
    // others.
    if (stem.rfind("Hand", 0) == 0 && stem.size() > 4) {
        return stem.find("Thumb") != std::string::npos ? std::array<float, 2>{0.95f, 0.95f}
                                                       : std::array<float, 2>{0.8f, 0.8f};
    }
    return {0.0f, 0.0f};
}

// A frame whose -Z runs along dir.
QMatrix4x4 frameAlong(const QVector3D& dir)
{
    // dir must not be zero, as it would have no direction to normalize.
    const QVector3D z = -dir.normalized();
    // The helper axis must not be nearly parallel to dir, or the cross product would almost
    // vanish; steep directions therefore take +Z instead of +Y.
    const QVector3D up = std::fabs(dir.normalized().y()) > 0.9f ? QVector3D(0, 0, 1) : QVector3D(0, 1, 0);
    // The two cross products give a right-handed set of unit axes. For dir (1, 0, 0), z is (-1, 0,
    // 0), x becomes (0, 0, 1) and y (0, 1, 0).
    const QVector3D x = QVector3D::crossProduct(up, z).normalized();
    const QVector3D y = QVector3D::crossProduct(z, x);
    QMatrix4x4 m;
    m.setColumn(0, QVector4D(x, 0));
    m.setColumn(1, QVector4D(y, 0));
    m.setColumn(2, QVector4D(z, 0));
    return m;
}

// A box from a to b with rings along it, every vertex wholly on one skin joint.
void addBoneBox(MeshBuilder& mesh, const QVector3D& a, const QVector3D& b, float across, float through, int joint,
                int rings)
{
    // The frame supplies the two directions across the box. rings must be at least 1, since the
    // position along the box is divided by it, and a and b must differ.
    const QMatrix4x4 frame = frameAlong(b - a);
    const QVector3D x = frame.column(0).toVector3D();
    const QVector3D y = frame.column(1).toVector3D();
    // The corners go round the cross-section, so neighbours in the array share an edge; the side
    // and cap faces depend on that.
    const QVector3D corners[4] = {-across * x - through * y, across * x - through * y, across * x + through * y,
                                  -across * x + through * y};
    for (int side = 0; side < 4; ++side) {
        const QVector3D c0 = corners[side];
        const QVector3D c1 = corners[(side + 1) % 4];
        // The middle of the edge points straight out of the side: for corners 0 and 1 the x parts
        // cancel and -y remains. Each side has vertices of its own, so the box keeps hard edges.
        const QVector3D normal = (c0 + c1).normalized();
        std::uint32_t previous[2] = {0, 0};
        for (int r = 0; r <= rings; ++r) {
            const float t = float(r) / float(rings);
            const QVector3D centre = a + t * (b - a);
            const std::uint32_t v0 = mesh.add(centre + c0, normal, 0.0f, t, {joint, 0}, {1.0f, 0.0f});
            const std::uint32_t v1 = mesh.add(centre + c1, normal, 1.0f, t, {joint, 0}, {1.0f, 0.0f});
            if (r > 0) {
                mesh.quad(previous[0], previous[1], v1, v0);
            }
            previous[0] = v0;
            previous[1] = v1;
        }
    }
    // Closes both ends with four new vertices each, as the normals there point along the bone and
    // not outwards.
    for (const auto& [centre, normal] : {std::pair{a, -(b - a).normalized()}, std::pair{b, (b - a).normalized()}}) {
        std::uint32_t cap[4];
        for (int c = 0; c < 4; ++c) {
            cap[c] = mesh.add(centre + corners[c], normal, float(c & 1), float(c >> 1), {joint, 0}, {1.0f, 0.0f});
        }
        mesh.quad(cap[0], cap[1], cap[2], cap[3]);
    }
}

}  // namespace

// Lays out the skeleton as offsets from parent to child, fits it to the wanted joint count,
// orients the bones, and only then makes nodes, skin and boxes. A bone has the same index as its
// node and its joint, so no palette table is needed as in the hand.
tinygltf::Model makeBodyGltf(const BodyGlbOptions& options)
{
    struct BodyBone {
        int parent;
        QVector3D offsetCm;
    };
    // Y up, facing +Z, the character's left at +X, centimetres.
    std::vector<BodyBone> bones{{-1, {0, 100, 0}}, {0, {0, 10, 0}}, {1, {0, 12, 0}}, {2, {0, 13, 0}},
                                {3, {0, 15, 0}},  {4, {0, 10, 0}},  {5, {0, 18, 0}}};
    // Offsets from the left hand, thumb first; the right hand mirrors x.
    const std::array<QVector3D, 5> fingerBase{{{3, 0, 3}, {9, 0, 2.5f}, {9.5f, 0, 0.5f}, {9, 0, -1.5f}, {8, 0, -3.5f}}};
    std::vector<int> aimChild(bones.size(), -1);  // the bone whose origin a limb bone points at
    // The left side comes first, as in mixamoBoneNames. Its shoulder is bone 7, its hand bone 10,
    // and its middle finger starts at 10 + 1 + 8 = 19.
    for (const float side : {1.0f, -1.0f}) {
        const int shoulder = int(bones.size());
        bones.push_back({3, {side * 6, 10, 0}});
        bones.push_back({shoulder, {side * 12, 0, 0}});
        bones.push_back({shoulder + 1, {side * 27, 0, 0}});
        bones.push_back({shoulder + 2, {side * 25, 0, 0}});
        const int hand = shoulder + 3;
        aimChild.resize(bones.size(), -1);
        aimChild[std::size_t(shoulder)] = shoulder + 1;
        aimChild[std::size_t(shoulder) + 1] = shoulder + 2;
        aimChild[std::size_t(shoulder) + 2] = hand;
        aimChild[std::size_t(hand)] = hand + 1 + 2 * 4;  // the middle finger's base
        for (const QVector3D& base : fingerBase) {
            bones.push_back({hand, {side * base.x(), base.y(), base.z()}});
            for (int d = 2; d <= 4; ++d) {
                // The list is first grown to cover the bone added last, which is then pointed at
                // the index the next bone is about to get.
                aimChild.resize(bones.size(), -1);
                aimChild.back() = int(bones.size());
                bones.push_back({int(bones.size()) - 1, {side * 3.0f, 0, 0}});
            }
        }
        // The finger's last bone aims at nothing, so the bones added since the last resize get -1.
        aimChild.resize(bones.size(), -1);
    }
    for (const float side : {1.0f, -1.0f}) {
        const int upLeg = int(bones.size());
        bones.push_back({0, {side * 9, -5, 0}});
        bones.push_back({upLeg, {0, -43, 0}});
        bones.push_back({upLeg + 1, {0, -42, 0}});
        bones.push_back({upLeg + 2, {0, -8, 12}});
        bones.push_back({upLeg + 3, {0, 0, 8}});
        aimChild.resize(bones.size(), -1);
        // The first four leg bones each aim at the next one; the fifth ends the chain.
        for (int k = 0; k < 4; ++k) {
            aimChild[std::size_t(upLeg + k)] = upLeg + k + 1;
        }
    }
    std::vector<std::string> names = mixamoBoneNames();
    const int count = options.jointCount;
    // Fills up to the joint count with bones above the head, each with a name so that the two
    // lists stay in step: 70 joints add Extra0 to Extra4.
    for (int extra = 0; int(bones.size()) < count; ++extra) {
        bones.push_back({5, {0, 1, 0}});
        names.push_back("Extra" + std::to_string(extra));
    }
    // A count below 65 cuts bones from the end. Parents come before their children, so no
    // remaining bone loses its parent.
    bones.resize(std::size_t(count));
    aimChild.resize(bones.size(), -1);
    // An aim at a bone that was cut away would read past the arrays below.
    for (int& child : aimChild) {
        child = child < count ? child : -1;
    }

    std::vector<QVector3D> world(bones.size());
    // A single pass is enough because a parent's position is computed before its children need it.
    for (std::size_t i = 0; i < bones.size(); ++i) {
        world[i] = bones[i].offsetCm + (bones[i].parent >= 0 ? world[std::size_t(bones[i].parent)] : QVector3D());
    }
    // Limb and finger bones point at their child along -Z; a tip continues its parent's line;
    // the spine, neck and head keep the file's axes.
    std::vector<QMatrix4x4> worldMatrix(bones.size());
    std::vector<QVector3D> direction(bones.size());
    for (std::size_t i = 0; i < bones.size(); ++i) {
        // A bone with neither property keeps a zero direction; the box code further down uses that
        // to tell the trunk and head from the limbs.
        const bool limb = aimChild[i] >= 0 && aimChild[i] < int(bones.size());
        const bool tip = !limb && bones[i].parent >= 0 && aimChild[std::size_t(bones[i].parent)] == int(i);
        QMatrix4x4 m;
        m.translate(world[i]);
        if (limb) {
            direction[i] = (world[std::size_t(aimChild[i])] - world[i]).normalized();
            m *= frameAlong(direction[i]);
        } else if (tip) {
            // The parent has the lower index, so its direction is already set.
            direction[i] = direction[std::size_t(bones[i].parent)];
            m *= frameAlong(direction[i]);
        }
        worldMatrix[i] = m;
    }

    tinygltf::Model model;
    model.asset.version = "2.0";
    model.asset.generator = "tavelin test fixture";
    model.buffers.emplace_back();
    tinygltf::Skin skin;
    for (std::size_t i = 0; i < bones.size(); ++i) {
        tinygltf::Node node;
        node.name = options.namePrefix + names[i];
        // Taking the parent's world matrix out leaves the transform relative to it; a root keeps
        // its world matrix.
        const QMatrix4x4 local =
            bones[i].parent >= 0 ? worldMatrix[std::size_t(bones[i].parent)].inverted() * worldMatrix[i] : worldMatrix[i];
        const QVector3D t = local.column(3).toVector3D();
        node.translation = {t.x(), t.y(), t.z()};
        QMatrix3x3 r;
        for (int row = 0; row < 3; ++row) {
            for (int col = 0; col < 3; ++col) {
                r(row, col) = local(row, col);
            }
        }
        const QQuaternion q = QQuaternion::fromRotationMatrix(r).normalized();
        // A scalar close to 1 in size means almost no turn. The rotation is then left out, which
        // glTF reads as identity.
        if (std::fabs(q.scalar()) < 1.0f - 1e-7f) {
            node.rotation = {q.x(), q.y(), q.z(), q.scalar()};
        }
        if (bones[i].parent >= 0) {
            model.nodes[std::size_t(bones[i].parent)].children.push_back(int(i));
        }
        model.nodes.push_back(node);
        skin.joints.push_back(int(i));
    }
    const std::vector<float> ibm = inverseBindData(worldMatrix);
    skin.inverseBindMatrices = addAccessor(model, ibm.data(), ibm.size() * 4, worldMatrix.size(), TINYGLTF_TYPE_MAT4,
                                           TINYGLTF_COMPONENT_TYPE_FLOAT);
    model.skins.push_back(skin);

    // A robot of boxes: each bone's box runs to its child (a tip's a short way on), the head's
    // up to the head top, every box wholly on its bone.
    MeshBuilder mesh;
    // After a cut the name list is longer than the bone list, so both ends are checked.
    for (std::size_t i = 0; i < bones.size() && i < names.size(); ++i) {
        const auto [across, through] = bodyBoxHalfCm(names[i]);
        if (across <= 0.0f) {
            continue;
        }
        QVector3D end;
        // Picks the far end of the box from the aimed-at bone, else 1.8 cm further along a tip's
        // direction, else from the first child.
        if (aimChild[i] >= 0) {
            end = world[std::size_t(aimChild[i])];
        } else if (direction[i].lengthSquared() > 0.0f) {
            end = world[i] + 1.8f * direction[i];
        } else {
            // Spine, neck and head: up to their first child.
            const auto child = std::find_if(bones.begin(), bones.end(),
                                            [i](const BodyBone& b) { return b.parent == int(i); });
            // A bone without a child, as can remain after a cut, has no far end and gets no box.
            if (child == bones.end()) {
                continue;
            }
            // The first child in list order is the right one here: for the hips that is the spine
            // and not a leg, and for bone 3 the neck and not a shoulder.
            end = world[std::size_t(child - bones.begin())];
        }
        addBoneBox(mesh, world[i], end, across, through, int(i), options.ringsPerBone);
    }
    tinygltf::Material material;
    material.name = "Body";
    material.pbrMetallicRoughness.baseColorFactor = {0.72, 0.76, 0.82, 1.0};
    material.pbrMetallicRoughness.metallicFactor = 0.35;
    material.pbrMetallicRoughness.roughnessFactor = 0.45;
    model.materials.push_back(material);
    tinygltf::Mesh bodyMesh;
    bodyMesh.name = "Body";
    bodyMesh.primitives.push_back(storePrimitive(model, mesh, false, 0));
    model.meshes.push_back(bodyMesh);

    tinygltf::Node meshNode;
    meshNode.name = "BodyMesh";
    meshNode.mesh = 0;
    meshNode.skin = 0;
    if (options.meshNodeOffsetCm.lengthSquared() > 0.0f) {
        const QVector3D o = options.meshNodeOffsetCm;
        meshNode.translation = {o.x(), o.y(), o.z()};
    }
    model.nodes.push_back(meshNode);
    model.scenes.emplace_back();
    // The mesh node is a second root beside the hips and not a child of the skeleton.
    model.scenes[0].nodes = {0, int(model.nodes.size() - 1)};
    model.defaultScene = 0;
    return model;
}

// Reads a set of body joints off the avatar's bones. The first pass gives each recognised bone a
// row, the second finds each row's parent; both go through the bones in the same order, so names,
// positions, rotations and parents line up.
BodyJointSet bodyJointsFromAvatar(const BodyAvatar& avatar)
{
    BodyJointSet set;
    set.active = true;
    const std::vector<AvatarBone>& bones = avatar.bones();
    std::vector<int> rowOfBone(bones.size(), -1);
    for (std::size_t b = 0; b < bones.size(); ++b) {
        const std::string* joint = bodyJointForBone(bones[b].name);
        if (!joint) {
            continue;
        }
        rowOfBone[b] = int(set.names.size());
        const QVector3D p = bones[b].globalMatrix.column(3).toVector3D();
        // Reorders the axes: x, y, z becomes z, x, y. A bone at (6, 145, 0) is stored as (0, 6,
        // 145), so the avatar's up axis ends in third place.
        set.positions.push_back({p.z(), p.x(), p.y()});
        set.names.push_back(QString::fromStdString(*joint));
        set.rotations.push_back({1.0f, 0.0f, 0.0f, 0.0f});
    }
    for (std::size_t b = 0; b < bones.size(); ++b) {
        if (rowOfBone[b] < 0) {
            continue;
        }
        int parent = bones[b].parent;
        // Climbs over bones that have no row, so a joint is linked to its nearest recognised
        // ancestor, or to -1 when there is none.
        while (parent >= 0 && rowOfBone[std::size_t(parent)] < 0) {
            parent = bones[std::size_t(parent)].parent;
        }
        set.parents.push_back(parent >= 0 ? rowOfBone[std::size_t(parent)] : -1);
    }
    return set;
}

std::string glbBytes(const tinygltf::Model& model)
{
    std::ostringstream stream;
    tinygltf::TinyGLTF writer;
    // The last two arguments choose compact JSON and the binary container. A failure comes back as
    // an empty string, which writeGlb checks for.
    if (!writer.WriteGltfSceneToStream(&model, stream, false, true)) {
        return {};
    }
    return stream.str();
}

bool writeGlb(const tinygltf::Model& model, const std::string& path)
{
    const std::string bytes = glbBytes(model);
    // Checked before the file is opened, so that a model that cannot be serialized does not empty
    // an existing file.
    if (bytes.empty()) {
        return false;
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), std::streamsize(bytes.size()));
    // The flush forces the bytes out before the state is tested, so a failed write counts as a
    // failure; so does a path that could not be opened.
    return bool(file.flush());
}


namespace {

// A box of edge sizeM centred on the origin in one colour.
bool writeBoxShell(const QString& folder, const QString& fileName, float sizeM, const QJsonArray& color)
{
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<std::uint16_t> indices;
    // Six faces with four vertices each, 24 in all, instead of 8 shared corners, so that each face
    // can have its own flat normal.
    for (int axis = 0; axis < 3; ++axis) {
        for (const float side : {-1.0f, 1.0f}) {
            const auto first = std::uint16_t(positions.size() / 3);
            for (const auto& [a, b] : {std::pair{-1.f, -1.f}, {1.f, -1.f}, {1.f, 1.f}, {-1.f, 1.f}}) {
                float v[3];
                v[axis] = side;
                // The two other axes follow in cyclic order: for axis 2 they are 0 and 1.
                v[(axis + 1) % 3] = a;
                v[(axis + 2) % 3] = b;
                float n[3] = {0, 0, 0};
                n[axis] = side;
                for (int k = 0; k < 3; ++k) {
                    // The corners lie at -1 and 1, so half the edge scales them: 0.06 gives faces
                    // at 0.03 from the centre.
                    positions.push_back(0.5f * sizeM * v[k]);
                    normals.push_back(n[k]);
                }
            }
            for (const int k : {0, 1, 2, 0, 2, 3}) {
                indices.push_back(std::uint16_t(first + k));
            }
        }
    }
    // The JSON names this file without a folder, so the two files must stay side by side.
    const QString binName = fileName + QStringLiteral(".bin");
    // Positions, normals and indices follow each other exactly as the buffer views below expect.
    // With 24 vertices the normals start at 288 and the 72 bytes of indices at 576.
    QByteArray bin(reinterpret_cast<const char*>(positions.data()), int(positions.size() * 4));
    bin.append(reinterpret_cast<const char*>(normals.data()), int(normals.size() * 4));
    bin.append(reinterpret_cast<const char*>(indices.data()), int(indices.size() * 2));
    const int n = int(positions.size() / 3);
    // Each accessor covers a whole view of the same number. 5126 and 5123 are glTF's codes for
    // float and unsigned short, and they must match the vectors above.
    const auto accessor = [](int view, int count, int componentType, const char* type) {
        return QJsonObject{{"bufferView", view}, {"count", count}, {"componentType", componentType}, {"type", type}};
    };
    QJsonObject positionAccessor = accessor(0, n, 5126, "VEC3");
    const auto [low, high] = positionBounds(positions);
    positionAccessor.insert(QStringLiteral("min"), QJsonArray{low[0], low[1], low[2]});
    positionAccessor.insert(QStringLiteral("max"), QJsonArray{high[0], high[1], high[2]});
    const QJsonObject root{
        {"asset", QJsonObject{{"version", "2.0"}}},
        {"buffers", QJsonArray{QJsonObject{{"uri", binName}, {"byteLength", int(bin.size())}}}},
        {"bufferViews", QJsonArray{QJsonObject{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", n * 12}},
                                   QJsonObject{{"buffer", 0}, {"byteOffset", n * 12}, {"byteLength", n * 12}},
                                   QJsonObject{{"buffer", 0}, {"byteOffset", n * 24}, {"byteLength", int(indices.size() * 2)}}}},
        {"accessors", QJsonArray{positionAccessor, accessor(1, n, 5126, "VEC3"),
                                 accessor(2, int(indices.size()), 5123, "SCALAR")}},
        {"materials", QJsonArray{QJsonObject{{"pbrMetallicRoughness", QJsonObject{{"baseColorFactor", color}}}}}},
        {"meshes", QJsonArray{QJsonObject{{"primitives", QJsonArray{QJsonObject{
                                              {"attributes", QJsonObject{{"POSITION", 0}, {"NORMAL", 1}}},
                                              {"indices", 2},
                                              {"material", 0}}}}}}},
        // A node that shows the mesh, so that importers bring in an object.
        {"nodes", QJsonArray{QJsonObject{{"mesh", 0}}}},
        {"scenes", QJsonArray{QJsonObject{{"nodes", QJsonArray{0}}}}},
        {"scene", 0}};
    const QDir dir(folder);
    QFile binFile(dir.filePath(binName));
    QFile file(dir.filePath(fileName));
    // The steps run from left to right and stop at the first failure. The folder has to exist
    // before either file can be opened, and the JSON comes after the data it points to.
    return dir.mkpath(QStringLiteral(".")) && binFile.open(QIODevice::WriteOnly) && binFile.write(bin) == bin.size() &&
           file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(root).toJson()) > 0;
}

}  // namespace

bool writeSensorShells(const QString& folder)
{
    // Writes one larger cube and two small ones that differ in colour. The first failure ends the
    // chain, and shells already written stay in the folder.
    return writeBoxShell(folder, QStringLiteral("hand.gltf"), 0.06f, {0.2, 0.8, 0.2, 1.0}) &&
           writeBoxShell(folder, QStringLiteral("finger.gltf"), 0.014f, {0.8, 0.8, 0.8, 1.0}) &&
           writeBoxShell(folder, QStringLiteral("finger_f1_red.gltf"), 0.014f, {0.9, 0.1, 0.1, 1.0});
}

}  // namespace tav::fixture
