/*
 * Builds two Qt widgets, a connection panel and a page of sensor texts, and refreshes both from
 * two serial sessions. The sessions' reader threads fill status records; update copies each record
 * once per run and derives the button, title, status and value texts from the copies. connectPort
 * starts a session and the timer, each tick runs update, and update stops the timer once neither
 * session is connecting or connected. Some two-element arrays are indexed by port and others by
 * hand, so check which index an access needs.
 */
#include "tactile/huaweike/huaweike_module.h"

#include "tactile/huaweike/serial_session.h"
#include "tactile/port_combo.h"
#include "tactile/serial_reader.h"
#include "tactile/tactile_texts.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <array>

namespace huaweike {
namespace {

// About 30 refreshes a second. This paces the display only; the serial data is read on the
// sessions' own threads.
constexpr int kTickMs = 33;
// A block counts as live while its age is below 1.5 s: one 1.4 s old is live, one exactly 1.5 s
// old is not.
constexpr std::int64_t kFreshNs = 1'500'000'000;
constexpr int kItemsPerLine = 4;
constexpr int kLeft = 1;  // hands are indexed by sideLeft
constexpr int kRight = 0;
const QString kPlaceholder = QStringLiteral("—");

// part and index are the lookup key passed to slotFor; name is the untranslated literal that
// createViewPage hands to tactile::translated.
struct Position {
    int part;
    int index;
    const char* name;
};

// The order here is the row order on the page, and row + 1 ends the object name of each value
// label, so inserting an entry renumbers those after it. The size also fixes how many value labels
// Impl holds per hand.
constexpr std::array<Position, 16> kPositions = {{
    {kPartFingertip, 1, QT_TRANSLATE_NOOP("Tavelin", "拇指指尖")},
    {kPartFingertip, 2, QT_TRANSLATE_NOOP("Tavelin", "食指指尖")},
    {kPartFingertip, 3, QT_TRANSLATE_NOOP("Tavelin", "中指指尖")},
    {kPartFingertip, 4, QT_TRANSLATE_NOOP("Tavelin", "无名指指尖")},
    {kPartFingertip, 5, QT_TRANSLATE_NOOP("Tavelin", "小指指尖")},
    {kPartFingerMiddle, 1, QT_TRANSLATE_NOOP("Tavelin", "拇指指中")},
    {kPartFingerMiddle, 2, QT_TRANSLATE_NOOP("Tavelin", "食指指中")},
    {kPartFingerMiddle, 3, QT_TRANSLATE_NOOP("Tavelin", "中指指中")},
    {kPartFingerMiddle, 4, QT_TRANSLATE_NOOP("Tavelin", "无名指指中")},
    {kPartFingerMiddle, 5, QT_TRANSLATE_NOOP("Tavelin", "小指指中")},
    {kPartFingerPad, 1, QT_TRANSLATE_NOOP("Tavelin", "拇指指腹")},
    {kPartFingerPad, 2, QT_TRANSLATE_NOOP("Tavelin", "食指指腹")},
    {kPartFingerPad, 3, QT_TRANSLATE_NOOP("Tavelin", "中指指腹")},
    {kPartFingerPad, 4, QT_TRANSLATE_NOOP("Tavelin", "无名指指腹")},
    {kPartFingerPad, 5, QT_TRANSLATE_NOOP("Tavelin", "小指指腹")},
    {kPartPalm, 0, QT_TRANSLATE_NOOP("Tavelin", "手掌")},
}};

// Failed counts as inactive like Disconnected, so after an error the button offers Open again, the
// port box is editable and the port name no longer blocks the other session.
bool isActive(tactile::SessionState state)
{
    return state == tactile::SessionState::Connecting || state == tactile::SessionState::Connected;
}

// Unchanged texts are not set again, so a steady page causes no relayout.
void setLabelText(QLabel* label, const QString& text)
{
    if (label != nullptr && label->text() != text) {
        label->setText(text);
    }
}

QFont boldFont(const QWidget* widget, int pointSize)
{
    QFont font = widget->font();
    font.setWeight(QFont::Bold);
    font.setPointSize(pointSize);
    return font;
}

}  // namespace

// hasData is tested first, so a slot without it shows the dash whatever its other flags say. A
// slot that has data but an empty list also ends as the dash, through the final return.
QString blockText(const BlockSlot& slot)
{
    if (!slot.hasData) {
        return kPlaceholder;
    }
    if (slot.sparse) {
        return tactile::text(tactile::Text::SparseNotDecoded);
    }
    QStringList lines;
    if (slot.threeAxis) {
        const QString pattern = tactile::text(tactile::Text::PointForces);
        for (std::size_t i = 0; i < slot.points.size(); ++i) {
            const ForcePoint& p = slot.points[i];
            lines << pattern.arg(i + 1).arg(p.x).arg(p.y).arg(p.z);
        }
    } else {
        const QString pattern = tactile::text(tactile::Text::PointValue);
        QStringList items;
        for (std::size_t i = 0; i < slot.values.size(); ++i) {
            // The stored bits are shown as unsigned, so a stored -1 prints as 4294967295; the
            // three-axis components above print signed.
            items << pattern.arg(i + 1).arg(static_cast<std::uint32_t>(slot.values[i]));
            // Ten values give lines of 4, 4 and 2: full lines are flushed here, the short rest
            // after the loop.
            if (items.size() == kItemsPerLine) {
                lines << items.join(QStringLiteral("    "));
                items.clear();
            }
        }
        if (!items.isEmpty()) {
            lines << items.join(QStringLiteral("    "));
        }
    }
    return lines.isEmpty() ? kPlaceholder : lines.join(QLatin1Char('\n'));
}

// The widgets belong to their Qt parents and may not exist yet, or may be destroyed while a
// session runs. QPointer then reads as null and update skips that widget.
struct Module::Impl {
    // The timer is both a member here and a Qt child of the module. Deleting Impl in ~Module takes
    // it off the child list before QObject's destructor deletes the remaining children, so it is
    // not destroyed twice.
    explicit Impl(Module* module) : owner(module), timer(module) { timer.setInterval(kTickMs); }

    void update();

    Module* owner;
    std::array<SerialSession, 2> sessions;
    std::array<QPointer<QComboBox>, 2> portCombos;
    std::array<QPointer<QPushButton>, 2> connectButtons;
    std::array<QPointer<QLabel>, 2> statusLabels;
    std::array<QPointer<QGroupBox>, 2> groups;
    QPointer<QLabel> hint;
    std::array<QPointer<QLabel>, 2> handStatus;  // by sideLeft: 1 left, 0 right
    std::array<std::array<QPointer<QLabel>, kPositions.size()>, 2> values;
    QTimer timer;
    // Must share the time base of lastBlockNs, which storeBlock stamps with tactile::steadyNowNs,
    // because freshness is the difference of the two.
    std::function<std::int64_t()> clock = tactile::steadyNowNs;
};

Module::Module(QObject* parent) : QObject(parent), impl_(new Impl(this))
{
    // Only connects the tick; the timer does not run until connectPort starts it.
    connect(&impl_->timer, &QTimer::timeout, this, [this] { impl_->update(); });
}

Module::~Module()
{
    // Destroying the sessions stops and joins their reader threads, so this can wait for a running
    // read to end.
    delete impl_;
}

// The function is swapped without a lock, so call this on the thread that runs update. An empty
// function would throw at the next update.
void Module::setClockForTesting(std::function<std::int64_t()> steadyNowNs)
{
    impl_->clock = std::move(steadyNowNs);
}

// Each call overwrites the stored widget pointers, so update serves only the panel built last.
QWidget* Module::createConnectionPanel(QWidget* parent)
{
    auto* panel = new QWidget(parent);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);

    auto* title = new QLabel(tactile::text(tactile::Text::Huaweike), panel);
    title->setFont(boldFont(title, 12));
    layout->addWidget(title);
    auto* model = new QLabel(QStringLiteral("PT1.5\n921600 / 8N1"), panel);
    model->setWordWrap(true);
    layout->addWidget(model);

    for (int port = 0; port < 2; ++port) {
        const QString number = QString::number(port + 1);
        auto* group = new QGroupBox(tactile::text(tactile::Text::PortN).arg(port + 1), panel);
        auto* groupLayout = new QVBoxLayout(group);
        auto* row = new QHBoxLayout();
        auto* combo = new QComboBox(group);
        combo->setEditable(true);
        combo->setMinimumWidth(100);
        combo->setObjectName(QStringLiteral("huaweikePort") + number);
        auto* button = new QPushButton(tactile::text(tactile::Text::Open), group);
        button->setObjectName(QStringLiteral("huaweikeConnect") + number);
        row->addWidget(combo, 1);
        row->addWidget(button);
        groupLayout->addLayout(row);
        auto* status = new QLabel(tactile::text(tactile::Text::NotConnected), group);
        status->setObjectName(QStringLiteral("huaweikeStatus") + number);
        status->setWordWrap(true);
        groupLayout->addWidget(status);
        layout->addWidget(group);
        impl_->groups[port] = group;
        impl_->portCombos[port] = combo;
        impl_->connectButtons[port] = button;
        impl_->statusLabels[port] = status;
        // port is captured by value because the loop variable is gone by the time a click arrives.
        connect(button, &QPushButton::clicked, this, [this, port] { connectPort(port); });
    }
    auto* hint = new QLabel(panel);
    hint->setObjectName(QStringLiteral("huaweikeConflictHint"));
    hint->setWordWrap(true);
    hint->hide();
    layout->addWidget(hint);
    impl_->hint = hint;

    auto* refresh = new QPushButton(tactile::text(tactile::Text::RefreshPorts), panel);
    connect(refresh, &QPushButton::clicked, this, [this] { refreshPorts(); });
    layout->addWidget(refresh);
    auto* show = new QPushButton(tactile::text(tactile::Text::ShowTactilePage), panel);
    connect(show, &QPushButton::clicked, this, &Module::viewRequested);
    layout->addWidget(show);
    layout->addStretch();

    // refreshPorts reaches the boxes through impl_, so it must follow the loop that stores them.
    // update then replaces the initial texts with the real state, in case a session is already
    // running.
    refreshPorts();
    impl_->update();
    return panel;
}

QWidget* Module::createViewPage(QWidget* parent)
{
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("huaweikePage"));
    QPalette palette = page->palette();
    // Setting the three groups alike keeps the colours unchanged when the window loses focus or
    // the page is disabled.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, QColor(26, 26, 26));
        palette.setColor(group, QPalette::WindowText, QColor(214, 228, 240));
    }
    page->setPalette(palette);
    // Without this a child widget does not paint its palette's Window colour, and the parent's
    // background would show.
    page->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(16, 12, 16, 12);

    auto* title = new QLabel(tactile::text(tactile::Text::HuaweikeTitle), page);
    title->setFont(boldFont(title, 13));
    title->setStyleSheet(QStringLiteral("color:#e5eff7;background:transparent;"));
    layout->addWidget(title);

    auto* scroll = new QScrollArea(page);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The sheet also applies to the widgets inside the scroll area; the position names below
    // override it with their own colour and a transparent background.
    scroll->setStyleSheet(QStringLiteral("QScrollArea,QWidget{background:#101418;color:#d6e4f0;}"));
    auto* columns = new QWidget(scroll);
    auto* columnsLayout = new QHBoxLayout(columns);
    columnsLayout->setContentsMargins(8, 8, 8, 8);
    columnsLayout->setSpacing(16);
    // The left column is added first, although the left hand has array index 1.
    for (const int hand : {kLeft, kRight}) {
        const QString side = hand == kLeft ? QStringLiteral("Left") : QStringLiteral("Right");
        auto* column = new QVBoxLayout();
        auto* handTitle =
            new QLabel(tactile::text(hand == kLeft ? tactile::Text::LeftHand : tactile::Text::RightHand), columns);
        handTitle->setFont(boldFont(handTitle, 12));
        column->addWidget(handTitle);
        auto* status = new QLabel(tactile::text(tactile::Text::NotConnected), columns);
        status->setObjectName(QStringLiteral("huaweikeHandStatus") + side);
        status->setWordWrap(true);
        column->addWidget(status);
        impl_->handStatus[hand] = status;
        for (std::size_t row = 0; row < kPositions.size(); ++row) {
            auto* name = new QLabel(tactile::translated(kPositions[row].name), columns);
            name->setStyleSheet(QStringLiteral("color:#8fb9c9;background:transparent;"));
            column->addWidget(name);
            auto* value = new QLabel(kPlaceholder, columns);
            // Gives huaweikeValueLeft1 for the left thumb's fingertip and huaweikeValueRight16 for
            // the right palm.
            value->setObjectName(QStringLiteral("huaweikeValue%1%2").arg(side).arg(row + 1));
            value->setWordWrap(true);
            value->setTextInteractionFlags(Qt::TextSelectableByMouse);
            column->addWidget(value);
            impl_->values[hand][row] = value;
        }
        column->addStretch();
        columnsLayout->addLayout(column, 1);
    }
    scroll->setWidget(columns);
    layout->addWidget(scroll, 1);

    impl_->update();
    return page;
}

// The readers are joined one after the other, so the waits add up. The update afterwards finds no
// active session, resets the texts and stops the timer.
void Module::disconnectAll()
{
    for (SerialSession& session : impl_->sessions) {
        session.stop();
    }
    impl_->update();
}

// Works as a toggle: a connecting or connected session is stopped, and in other states the name in
// the box is opened, so one click retries after a failure.
void Module::connectPort(int port)
{
    SerialSession& session = impl_->sessions[port];
    if (isActive(session.status().state)) {
        session.stop();
        impl_->update();
        return;
    }
    // A missing box gives an empty name and takes the same early exit as a blank one.
    const QString name = impl_->portCombos[port] ? impl_->portCombos[port]->currentText().trimmed() : QString();
    if (name.isEmpty()) {
        setLabelText(impl_->statusLabels[port], tactile::text(tactile::Text::SelectPort));
        return;
    }
    // 1 - port is the other of the two sessions. Only an active one blocks the name, since a
    // failed session keeps its portName.
    const SessionStatus other = impl_->sessions[1 - port].status();
    if (isActive(other.state) && tactile::samePort(other.portName, name)) {
        setLabelText(impl_->statusLabels[port], tactile::text(tactile::Text::PortAlreadyOpen));
        return;
    }
    // start sets Connecting before it returns, so the update below already has a state to show. If
    // the reader has failed by then, that update shows the error and may stop the timer again.
    session.start(name);
    impl_->timer.start();
    impl_->update();
    emit viewRequested();
}

// The ports are listed once, so both boxes offer the same names. A box disabled by a running
// session is refilled too, and refillPortCombo puts its text back.
void Module::refreshPorts()
{
    const QStringList ports = tactile::listComPorts();
    for (const QPointer<QComboBox>& combo : impl_->portCombos) {
        if (combo) {
            tactile::refillPortCombo(combo, ports);
        }
    }
}

// Runs in two passes: the first handles each port's widgets and notes which hand it reports, the
// second picks one port per hand and fills that hand's column.
void Module::Impl::update()
{
    // The clock is read before the records are copied, so a block stored in between gives a
    // negative age, which still counts as fresh.
    const std::int64_t now = clock();
    std::array<SessionStatus, 2> statuses;
    // -1 marks a port that is not connected or has not reported a hand.
    std::array<int, 2> recordedSide = {-1, -1};
    bool anyActive = false;
    const auto fresh = [now](const SessionStatus& s) { return s.framesDecoded != 0 && now - s.lastBlockNs < kFreshNs; };

    for (int port = 0; port < 2; ++port) {
        // One locked copy per port keeps the texts of this run consistent; the source pointers
        // further down refer to these copies.
        statuses[port] = sessions[port].status();
        const SessionStatus& s = statuses[port];
        const bool active = isActive(s.state);
        if (QPushButton* button = connectButtons[port]) {
            const QString text = tactile::text(active ? tactile::Text::Close : tactile::Text::Open);
            if (button->text() != text) {
                button->setText(text);
            }
        }
        if (QComboBox* combo = portCombos[port]) {
            combo->setEnabled(!active);
        }
        const QString handName =
            s.sideKnown ? tactile::text(s.sideLeft == 1 ? tactile::Text::LeftHand : tactile::Text::RightHand) : QString();
        if (QGroupBox* group = groups[port]) {
            const QString title = handName.isEmpty() ? tactile::text(tactile::Text::PortN).arg(port + 1)
                                                     : tactile::text(tactile::Text::PortNHand).arg(port + 1).arg(handName);
            if (group->title() != title) {
                group->setTitle(title);
            }
        }
        QString status;
        switch (s.state) {
        case tactile::SessionState::Disconnected:
            status = tactile::text(tactile::Text::NotConnected);
            break;
        case tactile::SessionState::Connecting:
            status = tactile::text(tactile::Text::Connecting);
            anyActive = true;
            break;
        case tactile::SessionState::Connected:
            anyActive = true;
            if (!s.sideKnown) {
                status = tactile::text(tactile::Text::ConnectedWaiting);
            } else {
                // fresh is false for a frame count of 0, so without the second test a stream with
                // nothing counted yet would be reported as interrupted.
                status = fresh(s) || s.framesDecoded == 0
                             ? tactile::text(tactile::Text::HuaweikeLive).arg(handName).arg(s.framesDecoded)
                             : tactile::text(s.sideLeft == 1 ? tactile::Text::LeftInterrupted
                                                             : tactile::Text::RightInterrupted);
                recordedSide[port] = s.sideLeft;
            }
            break;
        // The state is not active, so the timer may stop after this run; the error text then stays
        // in the label.
        case tactile::SessionState::Failed:
            status = s.errorText;
            break;
        }
        setLabelText(statusLabels[port], status);
        // The counters survive a failure, so the tooltip still tells what was received before it.
        if (QLabel* label = statusLabels[port]) {
            label->setToolTip(tactile::text(tactile::Text::HuaweikePortTip)
                                  .arg(s.bytesReceived)
                                  .arg(s.crcErrors)
                                  .arg(s.trailerErrors)
                                  .arg(s.payloadErrors)
                                  .arg(s.otherStreamFrames));
        }
    }

    if (QLabel* hintLabel = hint) {
        // The test for >= 0 is needed because two ports without a known hand both hold -1 and
        // would otherwise compare as equal.
        const bool conflict = recordedSide[0] >= 0 && recordedSide[0] == recordedSide[1];
        if (conflict) {
            setLabelText(hintLabel, tactile::text(recordedSide[0] == 1 ? tactile::Text::ConflictLeft
                                                                        : tactile::Text::ConflictRight));
        }
        hintLabel->setVisible(conflict);
    }

    // When both ports report the same hand, the one with the newer block supplies the column and
    // the other hand has no source. With last blocks at 900 and 950 the second port wins; on a tie
    // the first stays.
    std::array<const SessionStatus*, 2> source = {nullptr, nullptr};  // by sideLeft
    for (int port = 0; port < 2; ++port) {
        const SessionStatus& s = statuses[port];
        if (s.state != tactile::SessionState::Connected || !s.sideKnown) {
            continue;
        }
        // A reference to the array element, so the assignment below changes source itself.
        const SessionStatus*& current = source[s.sideLeft == 1 ? kLeft : kRight];
        if (current == nullptr || s.lastBlockNs > current->lastBlockNs) {
            current = &s;
        }
    }
    for (const int hand : {kRight, kLeft}) {
        const SessionStatus* s = source[hand];
        const QString status = s == nullptr ? tactile::text(tactile::Text::NotConnected)
                               : fresh(*s)  ? tactile::text(tactile::Text::HandFrames).arg(s->portName).arg(s->framesDecoded)
                                            : tactile::text(tactile::Text::PortInterrupted).arg(s->portName);
        setLabelText(handStatus[hand], status);
        for (std::size_t row = 0; row < kPositions.size(); ++row) {
            QString text = kPlaceholder;
            if (s != nullptr) {
                // Slots are read even when the stream is no longer fresh: the last values stay on
                // the page and only the status line reports the interruption.
                if (const BlockSlot* slot = slotFor(*s, kPositions[row].part, kPositions[row].index)) {
                    text = blockText(*slot);
                }
            }
            setLabelText(values[hand][row], text);
        }
    }
    // This run has already shown the final state, so no further tick is needed until connectPort
    // starts the timer again.
    if (!anyActive) {
        timer.stop();
    }
}

}  // namespace huaweike
