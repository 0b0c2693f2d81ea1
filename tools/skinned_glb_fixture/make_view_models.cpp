// Writes the simple hand models, the robot body and the sensor shells the application ships, at the names it looks for, below
// the folder given as the only argument.
#include "core/app_paths.h"
#include "skinned_glb_fixture.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_view_models <output folder>\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    for (const char* style : {"mesh", "bone", "real"}) {
        for (const tav::HandId hand : {tav::HandId::Left, tav::HandId::Right}) {
            tav::fixture::HandGlbOptions options;
            options.nameSuffix = hand == tav::HandId::Left ? "_l" : "_r";
            const QString path = root + QLatin1Char('/') + tav::handModelFileName(hand, QLatin1String(style));
            if (!QDir().mkpath(QFileInfo(path).absolutePath()) ||
                !tav::fixture::writeGlb(tav::fixture::makeHandGltf(options), path.toStdString())) {
                std::fprintf(stderr, "make_view_models: cannot write %s\n", path.toLocal8Bit().constData());
                return 1;
            }
        }
    }
    // The body avatar: a robot of boxes with the Mixamo bone names.
    const QString robot = root + QStringLiteral("/web/SK_robot_4.glb");
    if (!QDir().mkpath(QFileInfo(robot).absolutePath()) ||
        !tav::fixture::writeGlb(tav::fixture::makeBodyGltf(), robot.toStdString())) {
        std::fprintf(stderr, "make_view_models: cannot write %s\n", robot.toLocal8Bit().constData());
        return 1;
    }
    const QString shells = root + QStringLiteral("/web/sensor_models");
    if (!tav::fixture::writeSensorShells(shells)) {
        std::fprintf(stderr, "make_view_models: cannot write %s\n", shells.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
