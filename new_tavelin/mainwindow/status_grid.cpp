/*
 * Turns hand snapshots into short text cells and paints them as one of six tables, fixed by kind_
 * at construction. setSnapshot fills the cells through the update method of the kind and asks for
 * a repaint only when something shown has changed. paintEvent draws from those cells and never
 * looks at the snapshot. Which rows exist depends on open_ and showForearm_. preferredHeight,
 * mousePressEvent and the paint methods each walk those rows on their own, so a change to the row
 * layout has to be made in all of them.
 */
#include "mainwindow/status_grid.h"

#include "core/quat_math.h"
#include "core/text_table.h"
#include "mainwindow/finger_names.h"
#include "mainwindow/pixel_font.h"

#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace tav {
namespace {

constexpr int kMarginPx = 6;
constexpr int kCellWidthPx = 56;
// The name column is not squeezed below this width, so in a very narrow grid the value columns run
// past the right edge instead.
constexpr int kMinNameWidthPx = 72;
constexpr int kMinInterferenceNameWidthPx = 64;
// Three cells of kCellWidthPx, 3 * 56 = 168. Both have to change together or the last column no
// longer ends at the margin.
constexpr int kValueColumnsWidthPx = 168;
// The columns span from the name column to the end of the confidence text: 42 for the bars, 90 for
// the state and 70 for the confidence make 202, of which 6 are the margin that nameColumnWidth
// subtracts separately.
constexpr int kInterferenceColumnsWidthPx = 196;
constexpr int kStateWidthPx = 90;
constexpr int kConfidenceWidthPx = 70;
// The height of an open IMU group, a title and two lines. mousePressEvent steps over open groups
// by this amount, so it has to stay three times the row height.
constexpr int kOpenImuGroupPx = 72;
// The same for an open finger: a title and four joints, five rows in all.
constexpr int kOpenFingerGroupPx = 120;
constexpr float kHighConfidencePercent = 85.0f;
constexpr float kGoodConfidencePercent = 70.0f;
constexpr float kLowConfidencePercent = 30.0f;
constexpr char kMissing[] = "---";

const QColor kBackground(26, 26, 26);
const QColor kPanelFill(23, 23, 23);
const QColor kPanelOutline(40, 40, 40);
const QColor kRowText(216, 220, 224);
const QColor kSeparator(31, 31, 31);
const QColor kHeaderText(127, 134, 140);
const QColor kHeaderLine(42, 42, 42);
const QColor kDisclosure(168, 174, 180);
// Indexed by level minus one, as level 0 lights no bar: red for 1, amber for 2 and green for 3.
const QColor kLevelColours[] = {QColor(255, 80, 80), QColor(245, 158, 11), QColor(34, 197, 94)};
const QColor kUnlitBar(58, 62, 66);
// Indexed by the colour class of a row: 0 for plain text, 1 for a disturbed channel and 2 for one
// that is not connected.
const QColor kClassColours[] = {QColor(216, 220, 224), QColor(255, 80, 80), QColor(139, 147, 158)};

// Appends value as C's "%<width>.<precision>f" would, without the locale.
char* appendFixed(char* out, char* end, double value, int precision, int width = 0)
{
    // If the number does not fit these 64 characters, to_chars fails and the length becomes 0, so
    // only the padding is written.
    char digits[64];
    const auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, precision);
    const std::size_t length = result.ec == std::errc() ? static_cast<std::size_t>(result.ptr - digits) : 0;
    for (int pad = width - static_cast<int>(length); pad > 0 && out < end; --pad) {
        *out++ = ' ';
    }
    // Whatever exceeds the room is cut off, and no terminator is written. Callers take the length
    // from the returned pointer. With width 8 and precision 2, for instance, 1.5 becomes four
    // spaces and "1.50".
    const std::size_t room = static_cast<std::size_t>(end - out);
    const std::size_t n = std::min(length, room);
    std::memcpy(out, digits, n);
    return out + n;
}

// "%8.<precision>f  %8.<precision>f  %8.<precision>f" of a triple.
std::size_t formatLine(char* out, std::size_t capacity, const float (&v)[3], int precision)
{
    // With numbers that fit their width the line is 3 * 8 + 2 * 2 = 28 characters long, so the
    // columns stay aligned from frame to frame. The result is a length, as the text has no
    // terminator.
    char* p = out;
    char* const end = out + capacity;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            for (int k = 0; k < 2 && p < end; ++k) {
                *p++ = ' ';
            }
        }
        p = appendFixed(p, end, v[i], precision, 8);
    }
    return static_cast<std::size_t>(p - out);
}

// A translated joint name; English shows only its last word ("Index MCP" -> "MCP").
QString jointName(const char* source)
{
    QString name = tavelinText(source);
    // Only English names are cut at the last space. In other languages the finger and the joint
    // are both shown.
    if (QLocale().language() == QLocale::English) {
        name = name.section(QLatin1Char(' '), -1);
    }
    return name;
}

// Joint rows, four per finger from the thumb on.
const char* const kJointNames[] = {
    QT_TRANSLATE_NOOP("Tavelin", "拇指 CMC"), QT_TRANSLATE_NOOP("Tavelin", "拇指 MCP"),
    QT_TRANSLATE_NOOP("Tavelin", "拇指 IP"),  QT_TRANSLATE_NOOP("Tavelin", "拇指 TIP"),
    QT_TRANSLATE_NOOP("Tavelin", "食指 MCP"), QT_TRANSLATE_NOOP("Tavelin", "食指 PIP"),
    QT_TRANSLATE_NOOP("Tavelin", "食指 DIP"), QT_TRANSLATE_NOOP("Tavelin", "食指 TIP"),
    QT_TRANSLATE_NOOP("Tavelin", "中指 MCP"), QT_TRANSLATE_NOOP("Tavelin", "中指 PIP"),
    QT_TRANSLATE_NOOP("Tavelin", "中指 DIP"), QT_TRANSLATE_NOOP("Tavelin", "中指 TIP"),
    QT_TRANSLATE_NOOP("Tavelin", "无名指 MCP"), QT_TRANSLATE_NOOP("Tavelin", "无名指 PIP"),
    QT_TRANSLATE_NOOP("Tavelin", "无名指 DIP"), QT_TRANSLATE_NOOP("Tavelin", "无名指 TIP"),
    QT_TRANSLATE_NOOP("Tavelin", "小指 MCP"), QT_TRANSLATE_NOOP("Tavelin", "小指 PIP"),
    QT_TRANSLATE_NOOP("Tavelin", "小指 DIP"), QT_TRANSLATE_NOOP("Tavelin", "小指 TIP")};

// The two overloads give FixedText a length with the text, from a terminated string or from a byte
// array. Both pass on whether the cell changed.
template <std::size_t N>
bool assignText(FixedText<N>& target, const char* text)
{
    return target.assign(text, std::strlen(text));
}

template <std::size_t N>
bool assignText(FixedText<N>& target, const QByteArray& text)
{
    return target.assign(text.constData(), static_cast<std::size_t>(text.size()));
}

// Three "%.1f" cells, or "---" three times when invalid.
template <std::size_t N>
bool assignTriple(FixedText<N>* cells, bool valid, double a, double b, double c)
{
    // The cells are combined with |=, which evaluates each call. A || would stop at the first
    // changed cell and leave the others with old numbers.
    bool changed = false;
    const double values[] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
        if (!valid) {
            changed |= assignText(cells[i], kMissing);
            continue;
        }
        char buffer[64];
        const std::size_t n = static_cast<std::size_t>(appendFixed(buffer, buffer + sizeof buffer, values[i], 1) - buffer);
        changed |= cells[i].assign(buffer, n);
    }
    return changed;
}

}  // namespace

// Copies as much of the text as fits and reports whether the stored bytes differ from before,
// which is what lets a grid skip repaints. The input needs no terminator, but bytes must already
// hold a terminated string for the comparison.
template <std::size_t Capacity>
bool FixedText<Capacity>::assign(const char* text, std::size_t length)
{
    std::size_t n = std::min(length, Capacity - 1);
    // Never keep the leading bytes of a character that does not fit whole.
    if (n < length) {
        // text[n] is the first byte left out. If it continues a character, the cut lies inside
        // that character, so n moves back to its first byte. Five characters of three bytes with a
        // capacity of 15 start at n = 14 and end at 12, keeping four whole characters.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
            --n;
        }
    }
    if (std::strlen(bytes) == n && std::memcmp(bytes, text, n) == 0) {
        return false;
    }
    std::memcpy(bytes, text, n);
    bytes[n] = '\0';
    return true;
}

// assign is defined in this source file, so other sources can link only against the capacities
// listed here. A cell type with a new capacity needs its own line.
template struct FixedText<7>;
template struct FixedText<15>;
template struct FixedText<39>;

// Prepares the names, titles and state texts once, so that neither updates nor painting have to
// translate. Texts made here stay in the language that was active at construction.
StatusGrid::StatusGrid(int kind, QWidget* parent) : QWidget(parent), kind_(kind)
{
    // Tells Qt that the widget paints each of its pixels, so nothing is erased first. paintFrame
    // keeps that promise by filling the whole rectangle, and without that fill old pixels would
    // remain.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(pixelFont(font(), 12, QLocale().language() == QLocale::English ? 400 : 700));

    for (int c = 0; c < kFingers; ++c) {
        channelNames_[c] = fingerDisplayName(c);
    }
    channelNames_[kFingers] = tavelinText(QT_TRANSLATE_NOOP("Tavelin", "小臂"));
    for (int row = 0; row < kForearmRow; ++row) {
        jointNames_[row] = jointName(kJointNames[row]);
    }
    switch (kind_) {
    case CoilPositions:
    case JointPositions:
        headerTitles_ = {tavelinText(kind_ == CoilPositions ? QT_TRANSLATE_NOOP("Tavelin", "部位")
                                                           : QT_TRANSLATE_NOOP("Tavelin", "关节")),
                         QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z")};
        break;
    case CoilAttitudes:
        // The titles run from yaw to roll, the reverse of the snapshot's order, and updateCoils
        // swaps the values to match.
        headerTitles_ = {Tavelin::tr("部位"), QStringLiteral("Yaw"), QStringLiteral("Pitch"), QStringLiteral("Roll")};
        break;
    case JointAttitudes:
        headerTitles_ = {Tavelin::tr("关节"), tavelinText(QT_TRANSLATE_NOOP("Tavelin", "屈伸")),
                         tavelinText(QT_TRANSLATE_NOOP("Tavelin", "外展")),
                         tavelinText(QT_TRANSLATE_NOOP("Tavelin", "扭转"))};
        break;
    case Interference:
        // The empty second title stands for the signal bars, and paintHeader skips it.
        headerTitles_ = {Tavelin::tr("手指"), QString(), Tavelin::tr("状态"), Tavelin::tr("置信度")};
        break;
    // The fingertip IMU kind ends up here. It has no header row, so its titles stay empty.
    default:
        break;
    }
    gyroPrefix_ = tavelinText(QT_TRANSLATE_NOOP("Tavelin", "陀螺")) + QStringLiteral("  ");
    accPrefix_ = tavelinText(QT_TRANSLATE_NOOP("Tavelin", "加速度")) + QStringLiteral("  ");
    // Kept as UTF-8 because the cells hold bytes, so an update can compare and copy them without
    // converting. The order has to follow the members of StateTexts.
    stateTexts_ = {Tavelin::tr("未连接").toUtf8(), Tavelin::tr("纯磁").toUtf8(), Tavelin::tr("干扰").toUtf8(),
                   Tavelin::tr("正常").toUtf8(), Tavelin::tr("无数据").toUtf8()};
    pureMagneticText_ = QString::fromUtf8(stateTexts_.pureMagnetic);

    setMinimumHeight(preferredHeight());
    setMaximumHeight(preferredHeight());
}

StatusGrid::~StatusGrid() = default;

// Rebuilds the texts and then the row count. A value that moves less than its shown digits causes
// no repaint: 12.31 and 12.34 both read "12.3".
void StatusGrid::setSnapshot(const HandFrameSnapshot& s)
{
    // One sign of a forearm is enough to show its row: a fitted sensor, a valid last channel or a
    // valid pose. The row can thus be present while its cells still read "---".
    const bool forearm = s.forearmSensorFitted != 0 || s.channelValid[kChannels - 1] != 0 || s.forearmPoseValid != 0;
    bool changed = false;
    switch (kind_) {
    case FingertipImu: changed = updateImu(s); break;
    case CoilPositions:
    case CoilAttitudes: changed = updateCoils(s); break;
    case JointPositions:
    case JointAttitudes: changed = updateJoints(s); break;
    case Interference: changed = updateInterference(s); break;
    default: break;
    }
    if (forearm != showForearm_) {
        // Must be set before applyHeight, since preferredHeight counts the rows from it.
        showForearm_ = forearm;
        applyHeight();
        changed = true;
    }
    if (changed) {
        update();
    }
}

// An empty snapshot takes the same route as a real one, so the forearm row and the height are
// brought up to date too.
void StatusGrid::clear() { setSnapshot(HandFrameSnapshot()); }

bool StatusGrid::updateImu(const HandFrameSnapshot& s)
{
    bool changed = false;
    for (int c = 0; c < kChannels; ++c) {
        char line[64];
        if (!s.imuValid[c]) {
            changed |= assignText(gyroLines_[c], kMissing);
            changed |= assignText(accLines_[c], kMissing);
            continue;
        }
        // The arguments are evaluated before assign runs, so line is already filled when it is
        // read. Both calls can share the buffer because assign copies the text.
        changed |= gyroLines_[c].assign(line, formatLine(line, sizeof line, s.imuGyroDps[c], 2));
        changed |= accLines_[c].assign(line, formatLine(line, sizeof line, s.imuAccG[c], 3));
    }
    return changed;
}

bool StatusGrid::updateCoils(const HandFrameSnapshot& s)
{
    bool changed = false;
    for (int c = 0; c < kChannels; ++c) {
        // Each row owns three neighbouring cells, so channel 2 uses cells 6 to 8. paintValueCells
        // and cellText rely on the same arrangement.
        NumberText* cells = &numbers_[static_cast<std::size_t>(c) * 3];
        const bool valid = s.channelValid[c] != 0;
        if (kind_ == CoilPositions) {
            const float* p = s.channelPos[c];
            // Metres become millimetres, in the snapshot's own axes. The mirrored display axes are
            // used for joints only.
            changed |= assignTriple(cells, valid, p[0] * 1000.0f, p[1] * 1000.0f, p[2] * 1000.0f);
        } else {
            const float* e = s.channelEulerDeg[c];  // roll, pitch, yaw
            changed |= assignTriple(cells, valid, e[2], e[1], e[0]);
        }
    }
    return changed;
}

bool StatusGrid::updateJoints(const HandFrameSnapshot& s)
{
    bool changed = false;
    // Fills one row as a position or as angles, depending on the kind. The angles are worked out
    // even for an invalid row, where assignTriple ignores them.
    const auto assignRow = [&](int row, bool valid, const float (&pos)[3], const float (&quat)[4], bool thumb) {
        NumberText* cells = &numbers_[static_cast<std::size_t>(row) * 3];
        if (kind_ == JointPositions) {
            // Display axes: x mirrored, y up.
            changed |= assignTriple(cells, valid, -pos[0] * 1000.0f, pos[2] * 1000.0f, pos[1] * 1000.0f);
            return;
        }
        const std::array<double, 3> rpy = rollPitchYawDeg(quat[0], quat[1], quat[2], quat[3]);
        // The thumb flexes about the other axis.
        changed |= thumb ? assignTriple(cells, valid, rpy[1], rpy[0], rpy[2])
                         : assignTriple(cells, valid, rpy[0], rpy[1], rpy[2]);
    };
    const bool skeletonValid = s.ikValid != 0;
    for (int f = 0; f < kFingers; ++f) {
        for (int j = 0; j < kJointsPerFinger; ++j) {
            // Skeleton entry 0 belongs to no row, hence the added 1. The second joint of the
            // middle finger (f = 2, j = 1) fills row 9 from entry 10, and row 9 also carries its
            // name.
            const int joint = 1 + kJointsPerFinger * f + j;
            assignRow(f * kJointsPerFinger + j, skeletonValid, s.skeletonPos[joint], s.skeletonQuat[joint], f == 0);
        }
    }
    // The forearm has its own validity flag, so its row can show numbers while the skeleton is
    // invalid, and the other way round.
    assignRow(kForearmRow, s.forearmPoseValid != 0, s.forearmPos, s.forearmQuat, false);
    return changed;
}

// Chooses a state, a confidence text, a bar level and a colour for each channel. The first
// matching case wins, so readings are considered only if no earlier case applies, and a channel
// that matches none keeps the defaults set at the top of the loop.
bool StatusGrid::updateInterference(const HandFrameSnapshot& s)
{
    const StateTexts& texts = stateTexts_;
    bool changed = false;
    for (int c = 0; c < kChannels; ++c) {
        const QByteArray* state = &texts.noData;
        char confidence[16] = "---";
        std::size_t confidenceLength = 3;
        int level = 0;
        int colourClass = 0;
        if (linkLost_) {
            state = &texts.notConnected;
            colourClass = 2;
        } else if (pureMagneticMode_) {
            state = &texts.pureMagnetic;
            // Keeps two of the three dashes, so this mode reads "--" while missing data reads
            // "---".
            confidenceLength = 2;
        } else if (c == kChannels - 1 && s.forearmSensorFitted && !s.forearmDataLive) {
            state = &texts.notConnected;
            colourClass = 2;
        } else if (s.channelValid[c]) {
            // Thresholds compare the single-precision product, as shown.
            const float percent = s.channelConfidence[c] * 100.0f;
            // One byte is held back for the percent sign, which is written without a further
            // check.
            char* end = appendFixed(confidence, confidence + sizeof confidence - 1, percent, 0);
            *end++ = '%';
            confidenceLength = static_cast<std::size_t>(end - confidence);
            // The limits are not symmetric: exactly 30 gives level 1, exactly 70 and exactly 85
            // give level 2, and only more than 85 gives level 3. The shown text is rounded but the
            // test is not, so 85.4 reads "85%" and still lights three bars.
            level = percent < kLowConfidencePercent    ? 0
                    : percent > kHighConfidencePercent ? 3
                    : percent >= kGoodConfidencePercent ? 2
                                                        : 1;
            const bool disturbed = s.channelDisturbed[c] != 0;
            state = disturbed ? &texts.disturbed : &texts.normal;
            colourClass = disturbed ? 1 : 0;
        }
        changed |= assignText(states_[c], *state);
        changed |= confidences_[c].assign(confidence, confidenceLength);
        // Level and colour are not part of the texts, so they are compared separately. Otherwise a
        // channel could pass a limit under an unchanged "85%" without a repaint.
        if (levels_[c] != level || classes_[c] != colourClass) {
            levels_[c] = level;
            classes_[c] = colourClass;
            changed = true;
        }
    }
    return changed;
}

// Only asks for a repaint. The stored texts follow with the next snapshot, which
// StatusDisplayPanel feeds right after this call if the grid is visible.
void StatusGrid::setPureMagneticMode(bool on)
{
    if (on == pureMagneticMode_) {
        return;
    }
    pureMagneticMode_ = on;
    update();
}

// Counts the rows that the paint methods will draw, with the header as one row. A joint grid with
// one finger open and the forearm shown has 1 + 1 + 5 + 4 = 11 rows.
int StatusGrid::preferredHeight() const
{
    int rows = 0;
    switch (kind_) {
    case FingertipImu:
        for (int g = 0; g < (showForearm_ ? kChannels : kFingers); ++g) {
            rows += open_[g] ? 3 : 1;
        }
        break;
    case JointPositions:
    case JointAttitudes:
        rows = 1 + (showForearm_ ? 1 : 0);
        for (int f = 0; f < kFingers; ++f) {
            rows += open_[f] ? 1 + kJointsPerFinger : 1;
        }
        break;
    default:
        rows = 1 + kFingers + (showForearm_ ? 1 : 0);
        break;
    }
    return rows * kRowHeightPx + 4;
}

void StatusGrid::applyHeight()
{
    setMinimumHeight(preferredHeight());
    setMaximumHeight(preferredHeight());
    // Called last, so the listener finds the new height already in place.
    if (onLayoutChanged) {
        onLayoutChanged();
    }
}

int StatusGrid::nameColumnWidth() const
{
    const int inner = std::max(0, width() - 2 * kMarginPx);
    // At a width of 300 the inner width is 288, which leaves 120 for names beside the value
    // columns, or 92 in the interference grid.
    return kind_ == Interference ? std::max(kMinInterferenceNameWidthPx, inner - kInterferenceColumnsWidthPx)
                                 : std::max(kMinNameWidthPx, inner - kValueColumnsWidthPx);
}

// Gives the stored text of a cell whether or not its group is open. Column 0 is the gyro line or
// the state and column 1 the acceleration line or the confidence, while the other kinds have three
// number columns. A position outside the table gives an empty string.
QString StatusGrid::cellText(int row, int column) const
{
    if (row < 0 || column < 0) {
        return {};
    }
    const auto r = static_cast<std::size_t>(row);
    switch (kind_) {
    case FingertipImu:
        return r < gyroLines_.size() && column < 2 ? (column == 0 ? gyroLines_[r] : accLines_[r]).toString()
                                                   : QString();
    case Interference:
        return r < states_.size() && column < 2 ? (column == 0 ? states_[r].toString() : confidences_[r].toString())
                                                : QString();
    default: {
        const std::size_t index = r * 3 + static_cast<std::size_t>(column);
        // The column is tested as well as the index, because column 3 of one row would otherwise
        // read the first cell of the next.
        return column < 3 && index < numbers_.size() ? numbers_[index].toString() : QString();
    }
    }
}

// Finds the group title under the pointer by adding up heights from the top, as the paint methods
// do. Kinds without groups keep groups at 0 and ignore the click.
void StatusGrid::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const int y = qRound(event->position().y());
    int top = 0;
    int groups = 0;
    int openSpan = 0;
    if (kind_ == FingertipImu) {
        groups = showForearm_ ? kChannels : kFingers;
        openSpan = kOpenImuGroupPx;
    } else if (kind_ == JointPositions || kind_ == JointAttitudes) {
        top = kHeaderHeightPx;
        groups = kFingers;
        openSpan = kOpenFingerGroupPx;
    }
    for (int g = 0; g < groups; ++g) {
        // Only the title row toggles a group. A click on the lines below it matches no title and
        // does nothing.
        if (y >= top && y < top + kRowHeightPx) {
            open_[g] = !open_[g];
            applyHeight();
            update();
            return;
        }
        // With the first IMU group open, the second title starts at 72 and not one row down.
        top += open_[g] ? openSpan : kRowHeightPx;
    }
}

void StatusGrid::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    paintFrame(p);
    const int nameWidth = nameColumnWidth();
    if (kind_ != FingertipImu) {
        paintHeader(p, nameWidth);
    }
    // paintHeader leaves its smaller font set on the painter, so the rows need the widget's font
    // again.
    p.setFont(font());
    switch (kind_) {
    case FingertipImu: paintImu(p); break;
    case CoilPositions:
    case CoilAttitudes: paintCoils(p, nameWidth); break;
    case JointPositions:
    case JointAttitudes: paintJoints(p, nameWidth); break;
    case Interference: paintInterference(p, nameWidth); break;
    default: break;
    }
}

void StatusGrid::paintFrame(QPainter& p) const
{
    p.fillRect(rect(), kBackground);
    // The outline is drawn on the right and bottom edge of this rectangle, so it is one pixel
    // smaller than the widget to stay inside it.
    const QRectF panel = QRectF(rect()).adjusted(0, 0, -1, -1);
    p.setPen(Qt::NoPen);
    p.setBrush(kPanelFill);
    p.drawRoundedRect(panel, 6, 6);
    p.setPen(kPanelOutline);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(panel, 6, 6);
}

void StatusGrid::paintHeader(QPainter& p, int nameWidth) const
{
    p.setPen(kHeaderText);
    p.setFont(pixelFont(font(), 11, font().weight()));
    p.drawText(QRect(kMarginPx, 0, nameWidth, kHeaderHeightPx), Qt::AlignLeft | Qt::AlignVCenter, headerTitles_[0]);
    if (kind_ == Interference) {
        // The state column begins 42 after the name column, past the bars, and the confidence
        // follows at 42 + 90 = 132. paintInterference uses the same offsets for its rows.
        p.drawText(QRect(nameWidth + 42, 0, kStateWidthPx, kHeaderHeightPx), Qt::AlignCenter, headerTitles_[2]);
        p.drawText(QRect(nameWidth + 132, 0, kConfidenceWidthPx, kHeaderHeightPx), Qt::AlignCenter, headerTitles_[3]);
    } else {
        for (int i = 0; i < 3; ++i) {
            p.drawText(QRect(nameWidth + kMarginPx + kCellWidthPx * i, 0, kCellWidthPx, kHeaderHeightPx),
                       Qt::AlignCenter, headerTitles_[i + 1]);
        }
    }
    p.setPen(kHeaderLine);
    p.drawLine(kMarginPx, kHeaderHeightPx - 1, width() - kMarginPx, kHeaderHeightPx - 1);
}

// Draws on the last pixel line of the row that starts at y. It changes the pen, so callers set the
// text colour again before their next text.
void StatusGrid::paintSeparator(QPainter& p, int y) const
{
    p.setPen(kSeparator);
    p.drawLine(kMarginPx, y + kRowHeightPx - 1, width() - kMarginPx, y + kRowHeightPx - 1);
}

void StatusGrid::paintDisclosure(QPainter& p, int y, bool open) const
{
    const QPointF down[] = {{6.0, y + 8.0}, {14.0, y + 8.0}, {10.0, y + 13.0}};
    const QPointF right[] = {{8.0, y + 6.0}, {8.0, y + 14.0}, {14.0, y + 10.0}};
    // This pen stays in force on return, and text drawn with it would not appear. Callers
    // therefore set a colour first.
    p.setPen(Qt::NoPen);
    p.setBrush(kDisclosure);
    p.drawPolygon(open ? down : right, 3);
    p.setBrush(Qt::NoBrush);
}

// Draws three neighbouring cells with the painter's current pen and font, which the caller must
// have set.
void StatusGrid::paintValueCells(QPainter& p, int nameWidth, int y, std::size_t firstCell) const
{
    for (int i = 0; i < 3; ++i) {
        p.drawText(QRect(nameWidth + kMarginPx + kCellWidthPx * i, y, kCellWidthPx, kRowHeightPx), Qt::AlignCenter,
                   numbers_[firstCell + static_cast<std::size_t>(i)].toString());
    }
}

void StatusGrid::paintImu(QPainter& p) const
{
    QFont bold = font();
    bold.setWeight(QFont::Bold);
    const int lineWidth = width() - 2 * kMarginPx;
    int y = 0;
    for (int g = 0; g < (showForearm_ ? kChannels : kFingers); ++g) {
        paintDisclosure(p, y, open_[g]);
        p.setFont(bold);
        p.setPen(kRowText);
        p.drawText(QRect(18, y, lineWidth, kRowHeightPx), Qt::AlignLeft | Qt::AlignVCenter, channelNames_[g]);
        paintSeparator(p, y);
        // Moves on before the test, so a closed group takes exactly its title row.
        y += kRowHeightPx;
        if (!open_[g]) {
            continue;
        }
        p.setFont(font());
        p.setPen(kRowText);
        p.drawText(QRect(22, y, lineWidth, kRowHeightPx), Qt::AlignLeft | Qt::AlignVCenter,
                   gyroPrefix_ + gyroLines_[g].toString());
        paintSeparator(p, y);
        y += kRowHeightPx;
        p.setPen(kRowText);
        p.drawText(QRect(22, y, lineWidth, kRowHeightPx), Qt::AlignLeft | Qt::AlignVCenter,
                   accPrefix_ + accLines_[g].toString());
        paintSeparator(p, y);
        y += kRowHeightPx;
    }
}

void StatusGrid::paintCoils(QPainter& p, int nameWidth) const
{
    int y = kHeaderHeightPx;
    for (int c = 0; c < (showForearm_ ? kChannels : kFingers); ++c) {
        p.setPen(kRowText);
        p.drawText(QRect(kMarginPx, y, nameWidth, kRowHeightPx), Qt::AlignLeft | Qt::AlignVCenter, channelNames_[c]);
        paintValueCells(p, nameWidth, y, static_cast<std::size_t>(c) * 3);
        paintSeparator(p, y);
        y += kRowHeightPx;
    }
}

void StatusGrid::paintJoints(QPainter& p, int nameWidth) const
{
    QFont bold = font();
    bold.setWeight(QFont::Bold);
    int y = kHeaderHeightPx;
    for (int f = 0; f < kFingers; ++f) {
        paintDisclosure(p, y, open_[f]);
        p.setFont(bold);
        p.setPen(kRowText);
        // Starts 12 to the right of a plain name to clear the triangle and is 12 narrower, so it
        // still ends where the value cells begin. The joint names below do the same with 16.
        p.drawText(QRect(18, y, nameWidth - 12, kRowHeightPx), Qt::AlignLeft | Qt::AlignVCenter, channelNames_[f]);
        paintSeparator(p, y);
        y += kRowHeightPx;
        if (!open_[f]) {
            continue;
        }
        p.setFont(font());
        for (int j = 0; j < kJointsPerFinger; ++j) {
            const int row = f * kJointsPerFinger + j;
            p.setPen(kRowText);
            p.drawText(QRect(22, y, nameWidth - 16, kRowHeightPx), Qt::AlignLeft | Qt::AlignVCenter,
                       jointNames_[row]);
            paintValueCells(p, nameWidth, y, static_cast<std::size_t>(row) * 3);
            paintSeparator(p, y);
            y += kRowHeightPx;
        }
    }
    if (showForearm_) {
        // If the last finger is closed, the loop ends with the bold font still set.
        p.setFont(font());
        p.setPen(kRowText);
        p.drawText(QRect(kMarginPx, y, nameWidth, kRowHeightPx), Qt::AlignLeft | Qt::AlignVCenter,
                   channelNames_[kFingers]);
        paintValueCells(p, nameWidth, y, static_cast<std::size_t>(kForearmRow) * 3);
        paintSeparator(p, y);
    }
}

void StatusGrid::paintInterference(QPainter& p, int nameWidth) const
{
    int y = kHeaderHeightPx;
    for (int c = 0; c < (showForearm_ ? kChannels : kFingers); ++c) {
        p.setPen(kRowText);
        p.drawText(QRect(kMarginPx, y, nameWidth, kRowHeightPx), Qt::AlignLeft | Qt::AlignVCenter, channelNames_[c]);
        const double x0 = nameWidth + kMarginPx;
        const double cy = y + kRowHeightPx / 2.0;
        // The bars grow from 6 to 14 in height but all end at cy + 7, so they stand on one base
        // line.
        const QRectF bars[] = {{x0 + 4, cy + 1, 5, 6}, {x0 + 11, cy - 3, 5, 10}, {x0 + 18, cy - 7, 5, 14}};
        const int level = levels_[c];
        p.setPen(Qt::NoPen);
        for (int k = 1; k <= 3; ++k) {
            // All lit bars share the colour of the level: level 2 gives two amber bars and a dark
            // one. At level 0 the test fails for each bar, so the index never becomes -1.
            p.setBrush(level >= k ? kLevelColours[level - 1] : kUnlitBar);
            p.drawRoundedRect(bars[k - 1], 1.2, 1.2);
        }
        p.setBrush(Qt::NoBrush);
        p.setPen(kClassColours[std::clamp(classes_[c], 0, 2)]);
        p.drawText(QRect(nameWidth + 42, y, kStateWidthPx, kRowHeightPx), Qt::AlignCenter,
                   pureMagneticMode_ ? pureMagneticText_ : states_[c].toString());
        p.drawText(QRect(nameWidth + 132, y, kConfidenceWidthPx, kRowHeightPx), Qt::AlignCenter,
                   confidences_[c].toString());
        paintSeparator(p, y);
        y += kRowHeightPx;
    }
}

}  // namespace tav
