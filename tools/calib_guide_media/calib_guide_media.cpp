/*
 * Draws a simple hand for a named gesture and writes it as still pictures or looping GIFs. A
 * gesture name and a phase from 0 to 1 become a pose, which drawHand paints in a few exact
 * colours. The GIF writer relies on that: it gathers one palette over all frames, then compresses
 * each frame separately with LZW against it. The folder writer ties these together, taking both
 * gesture and format from each file name.
 */
#include "calib_guide_media.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPainterPath>

#include <array>
#include <cmath>
#include <cstdint>
#include <unordered_map>

namespace tav::fixture {
namespace {

constexpr int kPaletteSize = 16;
constexpr int kCodeSizeBits = 4;            // palette of 16: LZW codes start at 5 bits
constexpr int kClearCode = 1 << kCodeSizeBits;
// The first free table code follows this one, so learned runs are numbered from 18.
constexpr int kEndCode = kClearCode + 1;
constexpr int kMaxCode = 4095;  // codes are at most 12 bits
constexpr double kPi = 3.14159265358979323846;

// Background, palm, fingers, accent, text: few colours so a GIF frame needs no dithering.
const QColor kBackground(32, 36, 40);
const QColor kSkin(205, 170, 140);
const QColor kSkinShade(170, 135, 110);
const QColor kAccent(0x2E, 0xE0, 0xC7);
const QColor kLabel(154, 163, 171);

struct Motion {
    double curl = 0.0;        // 0 straight fingers .. 1 fist
    double thumbSpread = 0.0; // 0 beside the index .. 1 stretched away
    int pinchFinger = -1;     // finger whose tip meets the thumb, or -1
};

// The wave runs from 0 at phase 0 through 1 at phase 0.5 and back to 0, so a moving gesture closes
// its loop without a jump. Only the repeated fist and the thumb motion use it; the other gestures
// look the same at every phase.
Motion motionOf(const QString& gesture, double phase)
{
    const double wave = 0.5 - 0.5 * std::cos(2.0 * kPi * phase);
    Motion m;
    if (gesture == QLatin1String("fist_static")) {
        m.curl = 1.0;
    } else if (gesture == QLatin1String("repeated_fist")) {
        m.curl = wave;
    } else if (gesture == QLatin1String("thumb_motion")) {
        m.thumbSpread = wave;
    } else if (gesture.startsWith(QLatin1String("pinch_thumb_"))) {
        // The prefix is 12 characters long, so the rest is the finger's name. An unknown name
        // leaves -1, which means no pinch.
        const QString finger = gesture.mid(12);
        const char* names[] = {"index", "middle", "ring", "pinky"};
        for (int i = 0; i < 4; ++i) {
            if (finger == QLatin1String(names[i])) {
                m.pinchFinger = i;
            }
        }
    } else {
        m.thumbSpread = 0.3;
    }
    return m;
}

QImage drawHand(const QString& gesture, double phase, int sizePx)
{
    QImage image(sizePx, sizePx, QImage::Format_RGB32);
    image.fill(kBackground);
    QPainter p(&image);  // no antialiasing: a handful of exact colours
    // Coordinates are laid out on a 480-unit square and scaled to the requested size.
    const double s = sizePx / 480.0;
    const Motion m = motionOf(gesture, phase);
    const QPointF palmCentre(240 * s, 300 * s);
    p.setPen(Qt::NoPen);
    p.setBrush(kSkin);
    p.drawRoundedRect(QRectF(palmCentre.x() - 80 * s, palmCentre.y() - 70 * s, 160 * s, 150 * s), 30 * s, 30 * s);
    const double baseX[4] = {-60, -20, 20, 60};
    const double length[4] = {120, 135, 125, 95};
    for (int f = 0; f < 4; ++f) {
        // A full fist keeps 30 percent of the length, so 120 becomes 36. A pinching finger keeps
        // 55 percent, so 120 becomes 66.
        double l = length[f] * (1.0 - 0.7 * m.curl);
        if (m.pinchFinger == f) {
            l *= 0.55;
        }
        // The finger reaches 20 units below the palm's top edge, so no gap shows between them.
        const QRectF finger(palmCentre.x() + (baseX[f] - 17) * s, palmCentre.y() - 70 * s - l * s, 34 * s, l * s + 20 * s);
        p.setBrush(m.curl > 0.5 ? kSkinShade : kSkin);
        p.drawRoundedRect(finger, 17 * s, 17 * s);
    }
    // The thumb turns out from beside the palm, or towards the pinching finger.
    double angle = -20.0 - 50.0 * m.thumbSpread;
    if (m.pinchFinger >= 0) {
        angle = 25.0 + 12.0 * m.pinchFinger;
    }
    p.save();
    p.translate(palmCentre.x() - 75 * s, palmCentre.y() + 20 * s);
    p.rotate(angle);
    p.setBrush(kSkinShade);
    // The rectangle ends at the local origin, so the rotation above turns the thumb about its
    // base. Restoring the painter afterwards keeps the marks below unrotated.
    p.drawRoundedRect(QRectF(-18 * s, -110 * s, 36 * s, 110 * s), 18 * s, 18 * s);
    p.restore();
    // A progress mark along the bottom shows the motion's phase.
    p.setBrush(kAccent);
    p.drawRect(QRectF(40 * s, 440 * s, 400 * s * (0.1 + 0.9 * phase), 8 * s));
    p.setBrush(kLabel);
    p.drawRect(QRectF(40 * s, 30 * s, 10 * s, 10 * s));  // placeholder mark
    p.end();
    return image;
}

// Packs codes lowest bit first. Fewer than 8 bits stay over between calls, so a 12-bit code still
// fits the buffer. With 5-bit codes, 16 then 3 make 16 + 96 = 112: one byte goes out and 2 bits
// wait.
void putBits(QByteArray& out, std::uint32_t& buffer, int& bits, int code, int width)
{
    buffer |= std::uint32_t(code) << bits;
    bits += width;
    while (bits >= 8) {
        out.append(char(buffer & 0xFF));
        buffer >>= 8;
        bits -= 8;
    }
}

void putU16(QByteArray& out, int v)
{
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}

}  // namespace

QImage guidePicture(const QString& gesture, int sizePx) { return drawHand(gesture, 0.0, sizePx); }

std::vector<QImage> guideFrames(const QString& gesture, int frameCount, int sizePx)
{
    std::vector<QImage> frames;
    for (int i = 0; i < frameCount; ++i) {
        // The phase stops short of 1: of 12 frames the last is at 11/12, so the first pose is not
        // shown twice when the loop restarts.
        frames.push_back(drawHand(gesture, double(i) / double(frameCount), sizePx));
    }
    return frames;
}

bool writeGif(const QString& path, const std::vector<QImage>& frames, int delayCs)
{
    if (frames.empty()) {
        return false;
    }
    const int w = frames.front().width();
    const int h = frames.front().height();
    std::vector<QRgb> palette;
    for (const QImage& frame : frames) {
        if (frame.size() != frames.front().size()) {
            return false;
        }
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Alpha is forced to opaque here and again when pixels are encoded; both must
                // agree or the palette lookup would miss.
                const QRgb c = frame.pixel(x, y) | 0xFF000000u;
                if (std::find(palette.begin(), palette.end(), c) == palette.end()) {
                    // A seventeenth colour is refused before the file is opened, so an existing
                    // file stays untouched.
                    if (int(palette.size()) == kPaletteSize) {
                        return false;
                    }
                    palette.push_back(c);
                }
            }
        }
    }
    // The header announces 16 entries, so unused ones are filled with black to keep the data that
    // follows in place.
    palette.resize(kPaletteSize, qRgb(0, 0, 0));

    QByteArray out("GIF89a");
    putU16(out, w);
    putU16(out, h);
    out.append(char(0xF0 | (kCodeSizeBits - 1)));  // global colour table of 16 entries
    out.append(char(0));
    out.append(char(0));
    for (const QRgb c : palette) {
        out.append(char(qRed(c)));
        out.append(char(qGreen(c)));
        out.append(char(qBlue(c)));
    }
    // Loop forever.
    out.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01", 16);
    putU16(out, 0);
    out.append(char(0));
    for (const QImage& frame : frames) {
        out.append("\x21\xF9\x04\x04", 4);
        // The delay is in hundredths of a second, so 10 shows a frame for 0.1 s.
        putU16(out, delayCs);
        out.append(char(0));
        out.append(char(0));
        out.append(char(0x2C));
        putU16(out, 0);
        putU16(out, 0);
        putU16(out, w);
        putU16(out, h);
        out.append(char(0));
        out.append(char(kCodeSizeBits));
        // LZW: codes widen as the table grows; a full table (4096 codes) starts afresh.
        QByteArray codes;
        std::uint32_t buffer = 0;
        int bits = 0;
        int width = kCodeSizeBits + 1;
        int maxCode = kEndCode;
        std::unordered_map<std::uint32_t, int> table;
        putBits(codes, buffer, bits, kClearCode, width);
        // -1 means that no pixel has been read yet; afterwards this is the code of the longest
        // known run ending at the last pixel.
        int current = -1;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const QRgb c = frame.pixel(x, y) | 0xFF000000u;
                const int index = int(std::find(palette.begin(), palette.end(), c) - palette.begin());
                if (current < 0) {
                    current = index;
                    continue;
                }
                // A run is identified by its prefix code and next colour. Colours are below 16, so
                // 8 bits keep the pairs distinct.
                const std::uint32_t key = (std::uint32_t(current) << 8) | std::uint32_t(index);
                const auto known = table.find(key);
                if (known != table.end()) {
                    current = known->second;
                    continue;
                }
                // The run cannot grow, so its code goes out and the longer run is learned. Four
                // pixels of colour 0 emit 0, learn 18 for two zeros, then emit 18 and learn 19 for
                // three.
                putBits(codes, buffer, bits, current, width);
                table.emplace(key, ++maxCode);
                // Learning code 32 widens the following codes from 5 to 6 bits, in step with the
                // decoder.
                if (maxCode >= (1 << width)) {
                    ++width;
                }
                // The clear code still goes out at the old width; table, width and counter must
                // then reset together.
                if (maxCode == kMaxCode) {
                    putBits(codes, buffer, bits, kClearCode, width);
                    table.clear();
                    width = kCodeSizeBits + 1;
                    maxCode = kEndCode;
                }
                current = index;
            }
        }
        putBits(codes, buffer, bits, current, width);
        putBits(codes, buffer, bits, kEndCode, width);
        if (bits > 0) {
            codes.append(char(buffer & 0xFF));
        }
        // A block's length is one byte, so 600 bytes become blocks of 255, 255 and 90, and a zero
        // length ends the list.
        for (int at = 0; at < codes.size(); at += 255) {
            const int n = std::min<int>(255, int(codes.size()) - at);
            out.append(char(n));
            out.append(codes.constData() + at, n);
        }
        out.append(char(0));
    }
    out.append(char(0x3B));
    QFile file(path);
    // The flush brings out write errors that buffering would otherwise hide from the result.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(out) == out.size() && file.flush();
}

bool writeGuideMedia(const QString& folder)
{
    if (!QDir().mkpath(folder)) {
        return false;
    }
    const char* names[] = {"open_static.png",       "fist_static.png",        "repeated_fist.gif",
                           "thumb_motion.gif",      "pinch_thumb_index.jpg",  "pinch_thumb_middle.png",
                           "pinch_thumb_ring.png",  "pinch_thumb_pinky.png"};
    for (const char* name : names) {
        const QString file = QString::fromLatin1(name);
        const QString gesture = file.section(QLatin1Char('.'), 0, 0);
        const QString path = folder + QLatin1Char('/') + file;
        // Stills are saved in the format their extension names. The first failure ends the loop
        // and leaves earlier files in place.
        const bool ok = file.endsWith(QLatin1String(".gif")) ? writeGif(path, guideFrames(gesture), 10)
                                                             : guidePicture(gesture).save(path);
        if (!ok) {
            return false;
        }
    }
    return true;
}

}  // namespace tav::fixture
