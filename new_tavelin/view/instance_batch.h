#pragma once

#include <QMatrix4x4>
#include <QVector3D>

#include <array>

namespace tav {

class HandRenderer;

// One instance of an instanced draw: model matrix (column-major) then colour; 76 bytes.
struct InstanceRecord {
    float matrix[16];
    float r, g, b;
};
static_assert(sizeof(InstanceRecord) == 76);

// Up to 64 instances drawn with the primitive meshes in one go: the first n as cylinders,
// the rest as a second mesh. A fixed array: filling and drawing never allocate.
class InstanceBatch {
public:
    static constexpr int kCapacity = 64;

    void clear() { count_ = 0; }
    // Dropped when the batch is full.
    void append(const QMatrix4x4& model, float r, float g, float b);
    int count() const { return count_; }
    const InstanceRecord& record(int i) const { return records_[i]; }
    // Lit when the instanced lit program is linked (with alpha), else flat.
    void draw(HandRenderer& renderer, const QMatrix4x4& viewProjection, const QVector3D& cameraPos, int cylinders,
              int secondFirst, int secondCount, float alpha) const;

private:
    int count_ = 0;
    std::array<InstanceRecord, kCapacity> records_;
};

}  // namespace tav
