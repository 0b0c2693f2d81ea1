// Writes the generated hand and body GLBs into a folder for the independent reader.
#include "skinned_glb_fixture.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    // The exit code separates the outcomes: 2 for a wrong argument count, 1 when a write failed, 0
    // when the four files were written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: skinned_glb_probe <folder>\n");
        return 2;
    }
    const std::string dir = argv[1];
    tav::fixture::HandGlbOptions hand;
    hand.extraPrimitives = 2;
    tav::fixture::HandGlbOptions metres;
    metres.centimetres = false;
    metres.byteWeights = false;
    metres.nameSuffix = "_R";
    metres.texture = tav::fixture::GlbTexture::Grey;
    tav::fixture::BodyGlbOptions body;
    body.jointCount = 96;
    // The && chain stops at the first failed write, so after exit code 1 the later files were not
    // attempted. robot.glb uses the default body options.
    const bool ok = tav::fixture::writeGlb(tav::fixture::makeHandGltf(hand), dir + "/hand_cm.glb") &&
                    tav::fixture::writeGlb(tav::fixture::makeHandGltf(metres), dir + "/hand_m.glb") &&
                    tav::fixture::writeGlb(tav::fixture::makeBodyGltf(body), dir + "/body.glb") &&
                    tav::fixture::writeGlb(tav::fixture::makeBodyGltf(), dir + "/robot.glb");
    return ok ? 0 : 1;
}
