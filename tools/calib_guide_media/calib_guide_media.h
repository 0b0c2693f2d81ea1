#pragma once

// Placeholder guide media for the guided calibration: a drawn hand per gesture as a still
// picture (PNG or JPG) or a looping GIF animation. They stand in for real example photos and
// clips until those exist; tests use them as generated media.

#include <QImage>
#include <QString>

#include <vector>

namespace tav::fixture {

// The still placeholder of a gesture (frame 0 of its motion).
QImage guidePicture(const QString& gesture, int sizePx = 480);
// The frames of a gesture's motion, looping back to the start.
std::vector<QImage> guideFrames(const QString& gesture, int frameCount = 12, int sizePx = 480);

// An animated GIF (GIF89a, looping) of frames drawn in at most 16 colours; every frame the
// same size. False when the file cannot be written or a frame has more colours.
bool writeGif(const QString& path, const std::vector<QImage>& frames, int delayCs);

// Writes every placeholder under the names of the step tables into folder: PNG, JPG or GIF
// by the name's extension.
bool writeGuideMedia(const QString& folder);

}  // namespace tav::fixture
