#pragma once

#include "core/hand_frame_snapshot.h"

#include <QByteArray>
#include <QString>
#include <QWidget>

#include <array>
#include <cstddef>
#include <functional>

namespace tav {

// A zero-terminated UTF-8 text of at most Capacity - 1 bytes, held in place; a longer text is
// cut before the first character that does not fit whole.
template <std::size_t Capacity>
struct FixedText {
    char bytes[Capacity]{};

    // Stores text unless it is already held; true when the held text changed.
    bool assign(const char* text, std::size_t length);
    QString toString() const { return QString::fromUtf8(bytes); }
};

// A painted table of one hand's live numbers, one of six kinds. Texts are formatted into fixed
// buffers and compared with what is shown, so a frame that changes nothing visible costs no
// repaint; rows are painted directly on an opaque widget.
class StatusGrid : public QWidget {
public:
    enum Kind : int {
        FingertipImu = 0,
        CoilPositions = 1,
        CoilAttitudes = 2,
        JointPositions = 3,
        JointAttitudes = 4,
        Interference = 5,
    };
    static constexpr int kChannels = kSnapshotChannels;  // thumb .. little, forearm
    static constexpr int kFingers = kSnapshotFingers;
    static constexpr int kJointsPerFinger = 4;
    static constexpr int kForearmRow = kFingers * kJointsPerFinger;  // row of kinds 3 and 4
    static constexpr int kRowHeightPx = 24;
    static constexpr int kHeaderHeightPx = 26;

    explicit StatusGrid(int kind, QWidget* parent = nullptr);
    ~StatusGrid() override;

    void setSnapshot(const HandFrameSnapshot& snapshot);
    void clear();
    int preferredHeight() const;

    // Repaints when the value changed.
    void setPureMagneticMode(bool on);
    // Takes effect with the next setSnapshot.
    void setLinkLost(bool lost) { linkLost_ = lost; }

    int kind() const { return kind_; }
    bool showForearm() const { return showForearm_; }
    bool isGroupOpen(int group) const { return open_[static_cast<std::size_t>(group)]; }
    // Width of the row-name column at the current width.
    int nameColumnWidth() const;

    // Shown texts. Kinds 1 and 2: row = channel, column 0..2. Kinds 3 and 4: row = finger × 4 +
    // joint, or kForearmRow; column 0..2. Kind 0: row = channel, column 0 gyroscope line,
    // 1 accelerometer line. Kind 5: row = channel, column 0 state, 1 confidence.
    QString cellText(int row, int column) const;
    // Kind 5: confidence level 0..3 and colour class (0 normal, 1 disturbed, 2 not connected).
    int level(int channel) const { return levels_[static_cast<std::size_t>(channel)]; }
    int colourClass(int channel) const { return classes_[static_cast<std::size_t>(channel)]; }

    // Called after the grid changed its own height.
    std::function<void()> onLayoutChanged;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool updateImu(const HandFrameSnapshot& s);
    bool updateCoils(const HandFrameSnapshot& s);
    bool updateJoints(const HandFrameSnapshot& s);
    bool updateInterference(const HandFrameSnapshot& s);
    void applyHeight();

    void paintFrame(QPainter& p) const;
    void paintHeader(QPainter& p, int nameWidth) const;
    void paintImu(QPainter& p) const;
    void paintCoils(QPainter& p, int nameWidth) const;
    void paintJoints(QPainter& p, int nameWidth) const;
    void paintInterference(QPainter& p, int nameWidth) const;
    void paintValueCells(QPainter& p, int nameWidth, int y, std::size_t firstCell) const;
    void paintSeparator(QPainter& p, int y) const;
    void paintDisclosure(QPainter& p, int y, bool open) const;

    using NumberText = FixedText<15>;
    using LineText = FixedText<39>;
    using StateText = FixedText<15>;
    using ConfidenceText = FixedText<7>;

    int kind_;
    bool pureMagneticMode_ = false;
    bool linkLost_ = false;
    bool showForearm_ = false;
    std::array<bool, kChannels> open_{true, false, false, false, false, false};
    // Three cells per row: kinds 1 and 2 use six rows, kinds 3 and 4 twenty-one.
    std::array<NumberText, (kForearmRow + 1) * 3> numbers_{};
    std::array<LineText, kChannels> gyroLines_{};
    std::array<LineText, kChannels> accLines_{};
    std::array<StateText, kChannels> states_{};
    std::array<ConfidenceText, kChannels> confidences_{};
    std::array<int, kChannels> levels_{};
    std::array<int, kChannels> classes_{};

    // Texts fixed for the grid's life, translated once.
    std::array<QString, kChannels> channelNames_;
    std::array<QString, kForearmRow> jointNames_;
    std::array<QString, 4> headerTitles_;
    QString gyroPrefix_;
    QString accPrefix_;
    QString pureMagneticText_;
    // The interference states as UTF-8, so that an update copies bytes and allocates nothing.
    struct StateTexts {
        QByteArray notConnected;
        QByteArray pureMagnetic;
        QByteArray disturbed;
        QByteArray normal;
        QByteArray noData;
    } stateTexts_;
};

}  // namespace tav
