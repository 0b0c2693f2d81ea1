// Writes the placeholder guide media beside the application, where the guide reads them.
#include "calib_guide_media.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);  // image plugins
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_calib_guide_media <folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!tav::fixture::writeGuideMedia(folder)) {
        std::fprintf(stderr, "make_calib_guide_media: cannot write %s\n", folder.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
