/*
 * Collects coloured model matrices in a fixed array and draws them in at most two instanced calls,
 * the leading records as cylinders and the rest as the mesh range the caller names. Cylinders must
 * therefore be appended first. Both calls share one instance buffer, and a GL context must be
 * current.
 */
#include "view/instance_batch.h"

#include "view/hand_renderer.h"
#include "view/hand_renderer_gl.h"

#include <algorithm>

namespace tav {

void InstanceBatch::append(const QMatrix4x4& model, float r, float g, float b)
{
    if (count_ >= kCapacity) {
        return;
    }
    InstanceRecord& record = records_[count_++];
    std::copy(model.constData(), model.constData() + 16, record.matrix);
    record.r = r;
    record.g = g;
    record.b = b;
}

void InstanceBatch::draw(HandRenderer& renderer, const QMatrix4x4& viewProjection, const QVector3D& cameraPos,
                         int cylinders, int secondFirst, int secondCount, float alpha) const
{
    if (count_ <= 0) {
        return;
    }
    HandRendererGl& g = *renderer.gl_;
    const bool lit = g.instanceLitProgram.isLinked();
    if (lit) {
        renderer.useInstanceLitProgram(viewProjection, cameraPos);
        g.instanceLitProgram.setUniformValue(g.litAlpha, alpha);
    } else {
        g.instanceProgram.bind();
        g.instanceProgram.setUniformValue(g.instanceMvp, viewProjection);
    }
    g.primitiveVao.bind();
    g.instanceVbo.bind();
    renderer.bindInstanceAttributes();
    const int n = std::clamp(cylinders, 0, count_);
    if (n > 0) {
        g.instanceVbo.write(0, records_.data(), n * kInstanceStrideBytes);
        g.f.glDrawArraysInstanced(GL_TRIANGLES, g.cylinder.first, g.cylinder.count, n);
    }
    if (count_ - n > 0 && secondCount > 0) {
        // Overwrites the cylinders' records at offset 0; GL keeps command order, so their draw
        // still uses the earlier data. With 10 records and 4 cylinders, records 4 to 9 go in here.
        g.instanceVbo.write(0, records_.data() + n, (count_ - n) * kInstanceStrideBytes);
        g.f.glDrawArraysInstanced(GL_TRIANGLES, secondFirst, secondCount, count_ - n);
    }
    renderer.unbindInstanceAttributes();
    // Alpha goes back to 1 so that the next user of the program does not inherit this batch's.
    if (lit) {
        g.instanceLitProgram.setUniformValue(g.litAlpha, 1.0f);
    }
}

}  // namespace tav
