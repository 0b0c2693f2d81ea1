#pragma once

#include <QFont>

namespace tav {

// base at a pixel size and weight, for widgets that paint at fixed pixel geometry.
inline QFont pixelFont(const QFont& base, int pixelSize, int weight)
{
    QFont font = base;
    font.setPixelSize(pixelSize);
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

}  // namespace tav
