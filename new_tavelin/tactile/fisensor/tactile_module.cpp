/*
 * Ties two serial sessions to the Qt widgets that control and show them, and can replace live data
 * with generated frames. The widgets change shared state in Impl (sessions, demo flag, threshold)
 * and then call tick, which reads each session's status, fills one HandView per hand and copies
 * the result to canvases, buttons and labels. A timer repeats tick while the demo runs or a
 * session is connecting or connected. Otherwise tick stops the timer, so code that starts work
 * must also start it. Demo and live sessions exclude each other.
 */
#include "tactile/fisensor/tactile_module.h"

#include "tactile/fisensor/serial_session.h"
#include "tactile/fisensor/tactile_canvas.h"
#include "tactile/fisensor/taxel_layout.h"
#include "tactile/port_combo.h"
#include "tactile/serial_reader.h"
#include "tactile/tactile_texts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>

namespace fisensor {
namespace {

constexpr int kTickMs = 33;
// A connected hand whose newest frame is 1.5 s old or more is no longer live, though its session
// stays connected.
constexpr std::int64_t kFreshNs = 1'500'000'000;
constexpr std::int64_t kRateWindowMs = 1000;
constexpr int kDefaultThreshold = 5;
constexpr int kMaxThreshold = 254;
// Cuts each demo frame in two, so the assembler has to join it from parts. Must stay below the
// encoded frame size, or the unsigned length of the second push would wrap.
constexpr std::size_t kDemoFirstPushBytes = 173;
// Positions in kRegions; reordering that table would move the demo's pulses to other regions.
constexpr int kMiddleUpperRegion = 8;
constexpr int kIndexUpperRegion = 11;

// Connecting counts as active, so a second click on the button stops an attempt under way, and the
// other hand cannot take its port meanwhile.
bool isActive(tactile::SessionState state)
{
    return state == tactile::SessionState::Connecting || state == tactile::SessionState::Connected;
}

// Moving pressure for a hand: one blob circling the palm, two fingertips pulsing.
TaxelFrame demoFrame(int hand, std::int64_t ms)
{
    // The phase advances one radian per second, so a full sideways sweep takes about 6.3 s. The
    // 1.7 offset keeps the two hands out of step.
    const double a = hand * 1.7 + static_cast<double>(ms) / 1000.0;
    // In outline coordinates the centre stays within x 186 to 334 and y 310 to 510. The factor 0.7
    // gives y a longer period than x, so the path varies from round to round.
    const double cx = std::sin(a) * 74 + 260;
    const double cy = std::cos(a * 0.7) * 100 + 410;
    // The sine is mapped to 0..1 and cubed, which gives short peaks and long quiet gaps: halfway
    // up, 0.5 becomes 0.125 * 170, about 21.
    const double pulse = std::pow(std::sin(a * 1.8) * 0.5 + 0.5, 3) * 170;
    TaxelFrame frame{};
    for (const TaxelSite& site : taxelLayout()) {
        const double dx = (site.x - cx) / 58;
        const double dy = (site.y - cy) / 72;
        // A bell-shaped blob: 220 at the centre and about 81 (220 / e) at 58 units sideways or 72
        // units up or down.
        double v = std::exp(-(dx * dx + dy * dy)) * 220;
        if (site.region == kMiddleUpperRegion || site.region == kIndexUpperRegion) {
            v += pulse;
        }
        // Clamped before the cast, because converting a double outside the range of uint8_t is
        // undefined.
        frame[static_cast<std::size_t>(site.index)] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    }
    return frame;
}

}  // namespace

// State shared by panels, pages and the tick. The widgets belong to their Qt parents and may be
// deleted first, so they are held as QPointers, which turn null and are checked before use.
struct TactileModule::Impl {
    explicit Impl(TactileModule* module) : owner(module), timer(module)
    {
        timer.setInterval(kTickMs);
        // The member initialiser has already set the clock when this body runs, so it can be
        // called here.
        startNs = clock();
    }

    std::int64_t elapsedMs() const { return (clock() - startNs) / 1'000'000; }
    void tick();
    void updateHandWidgets(int hand, const SessionStatus& s);

    TactileModule* owner;
    std::array<SerialSession, 2> sessions;
    std::array<HandView, 2> hands;
    std::array<FrameAssembler, 2> demoAssemblers;
    std::array<std::uint64_t, 2> previousFrameCount{};
    std::array<QPointer<QComboBox>, 2> portCombos;
    std::array<QPointer<QPushButton>, 2> openButtons;
    std::array<QPointer<QLabel>, 2> statusLabels;
    // Grows with each page built; entries of deleted canvases stay in the list as null and are
    // skipped.
    QList<QPointer<TactileCanvas>> canvases;
    QList<QPointer<QCheckBox>> demoChecks;
    QTimer timer;
    std::function<std::int64_t()> clock = tactile::steadyNowNs;
    std::int64_t startNs = 0;
    std::int64_t lastRateMs = 0;
    bool demo = false;
    int threshold = kDefaultThreshold;
};

TactileModule::TactileModule(QObject* parent) : QObject(parent), impl_(new Impl(this))
{
    connect(&impl_->timer, &QTimer::timeout, this, [this] { impl_->tick(); });
}

TactileModule::~TactileModule()
{
    // Must happen before QObject's destructor deletes the children: the timer is a member of Impl
    // and also a child of this object. Destroying it here takes it off the child list; otherwise
    // QObject would try to delete a part of Impl.
    delete impl_;
}

void TactileModule::setClockForTesting(std::function<std::int64_t()> steadyNowNs)
{
    impl_->clock = std::move(steadyNowNs);
    // Both time origins restart with the new clock, as values from the old one would give
    // meaningless elapsed times and rate windows.
    impl_->startNs = impl_->clock();
    impl_->lastRateMs = 0;
}

QWidget* TactileModule::createConnectionPanel(QWidget* parent)
{
    auto* panel = new QWidget(parent);
    panel->setObjectName(QStringLiteral("fisensorConnections"));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);

    auto* title = new QLabel(QStringLiteral("FiSensor"), panel);
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::Bold);
    titleFont.setPointSize(12);
    title->setFont(titleFont);
    layout->addWidget(title);
    auto* description = new QLabel(tactile::text(tactile::Text::FiSensorDescription), panel);
    description->setWordWrap(true);
    layout->addWidget(description);

    struct HandNames {
        tactile::Text group;
        const char* combo;
        const char* button;
        const char* status;
    };
    const std::array<HandNames, 2> names = {{
        {tactile::Text::LeftHandPort, "tactileLeftPort", "tactileLeftConnect", "tactileLeftStatus"},
        {tactile::Text::RightHandPort, "tactileRightPort", "tactileRightConnect", "tactileRightStatus"},
    }};
    for (int hand = 0; hand < 2; ++hand) {
        auto* group = new QGroupBox(tactile::text(names[hand].group), panel);
        auto* groupLayout = new QVBoxLayout(group);
        auto* row = new QHBoxLayout();
        auto* combo = new QComboBox(group);
        combo->setEditable(true);
        combo->setMinimumWidth(100);
        combo->setObjectName(QLatin1String(names[hand].combo));
        auto* button = new QPushButton(tactile::text(tactile::Text::Open), group);
        button->setObjectName(QLatin1String(names[hand].button));
        row->addWidget(combo, 1);
        row->addWidget(button);
        groupLayout->addLayout(row);
        auto* status = new QLabel(tactile::text(tactile::Text::NotConnected), group);
        status->setWordWrap(true);
        status->setObjectName(QLatin1String(names[hand].status));
        groupLayout->addWidget(status);
        layout->addWidget(group);
        // A later panel overwrites these, so ticks and port refreshes then reach only the newest
        // controls. An older panel's button still works but reads the port from the newest box.
        impl_->portCombos[hand] = combo;
        impl_->openButtons[hand] = button;
        impl_->statusLabels[hand] = status;
        connect(button, &QPushButton::clicked, this, [this, hand] { toggleConnection(hand); });
    }

    auto* refresh = new QPushButton(tactile::text(tactile::Text::RefreshPorts), panel);
    connect(refresh, &QPushButton::clicked, this, [this] { refreshPorts(); });
    layout->addWidget(refresh);
    auto* demo = new QCheckBox(tactile::text(tactile::Text::DemoMode), panel);
    demo->setObjectName(QStringLiteral("tactileDemo"));
    // Set before the signal is connected, so building a panel while the demo runs does not call
    // setDemoMode.
    demo->setChecked(impl_->demo);
    connect(demo, &QCheckBox::toggled, this, [this](bool on) { setDemoMode(on); });
    impl_->demoChecks.append(demo);
    layout->addWidget(demo);
    auto* show = new QPushButton(tactile::text(tactile::Text::ShowTactilePage), panel);
    connect(show, &QPushButton::clicked, this, &TactileModule::viewRequested);
    layout->addWidget(show);
    auto* hint = new QLabel(tactile::text(tactile::Text::DemoHint), panel);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    layout->addStretch();

    // The boxes must be stored in Impl before this can fill them. The tick then brings buttons and
    // labels in line with sessions that may already be running.
    refreshPorts();
    impl_->tick();
    return panel;
}

QWidget* TactileModule::createViewPage(QWidget* parent)
{
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("tactilePage"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(16, 10, 16, 10);
    auto* title = new QLabel(tactile::text(tactile::Text::TactileDistribution), page);
    QFont titleFont = title->font();
    titleFont.setPointSize(13);
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    header->addWidget(title);
    header->addStretch();
    auto* mode = new QComboBox(page);
    mode->setObjectName(QStringLiteral("tactileViewMode"));
    // The order matters: the handler below treats index 1 as the matrix.
    mode->addItem(tactile::text(tactile::Text::ViewHandDots));
    mode->addItem(tactile::text(tactile::Text::ViewRegionMatrix));
    header->addWidget(mode);
    header->addWidget(new QLabel(tactile::text(tactile::Text::ContactThreshold), page));
    auto* slider = new QSlider(Qt::Horizontal, page);
    // The range comes before the value, since QSlider limits a value to its range: a threshold of
    // 200 would be cut to the default maximum of 99.
    slider->setRange(0, kMaxThreshold);
    slider->setValue(impl_->threshold);
    slider->setMaximumWidth(90);
    header->addWidget(slider);
    auto* number = new QLabel(QString::number(impl_->threshold), page);
    number->setMinimumWidth(25);
    header->addWidget(number);
    layout->addLayout(header);

    auto* canvas = new TactileCanvas(page);
    canvas->setObjectName(QStringLiteral("tactileCanvas"));
    canvas->setMinimumSize(450, 380);
    canvas->setMouseTracking(true);
    canvas->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(canvas, 1);
    impl_->canvases.append(canvas);

    auto* legend = new QLabel(tactile::text(tactile::Text::Legend), page);
    legend->setAlignment(Qt::AlignCenter);
    legend->setWordWrap(true);
    // A label restyled while smaller than its own contents margins drops them (the window lays
    // out its hidden pages small, then styles them); a layout's margins stay.
    auto* legendRow = new QHBoxLayout();
    legendRow->setContentsMargins(6, 10, 6, 10);
    legendRow->addWidget(legend);
    layout->addLayout(legendRow);

    connect(mode, &QComboBox::currentIndexChanged, canvas, [canvas](int index) {
        canvas->setMatrixMode(index == 1);
        canvas->update();
    });
    // The threshold is shared by all canvases. The tick applies it at once, even when the timer is
    // stopped.
    connect(slider, &QSlider::valueChanged, this, [this, number](int value) {
        number->setText(QString::number(value));
        impl_->threshold = value;
        impl_->tick();
    });
    // Gives the new canvas the current hands and threshold; with the timer stopped, no tick would
    // follow to do it.
    impl_->tick();
    return page;
}

void TactileModule::setDemoMode(bool on)
{
    // toggleConnection turns the demo off before each start. Without this return, opening the
    // second hand would clear the view and rate of the first.
    if (on == impl_->demo) {
        return;
    }
    if (on) {
        for (SerialSession& session : impl_->sessions) {
            session.stop();
        }
    }
    impl_->demo = on;
    // Demo and live frame counts are unrelated, so views, counts and the rate window restart
    // together.
    impl_->hands = {};
    impl_->previousFrameCount = {};
    impl_->lastRateMs = impl_->elapsedMs();
    impl_->demoAssemblers = {};
    for (const QPointer<QCheckBox>& check : impl_->demoChecks) {
        if (check) {
            // Without the blocker each box would emit toggled and call this method again.
            const QSignalBlocker blocker(check);
            check->setChecked(on);
        }
    }
    if (on) {
        // The timer may have been stopped by a tick that found nothing running.
        impl_->timer.start();
        impl_->tick();
        emit viewRequested();
    } else {
        impl_->tick();
    }
}

// Leaves the demo as it is. The tick shows the new session states without waiting for the timer.
void TactileModule::disconnectAll()
{
    for (SerialSession& session : impl_->sessions) {
        session.stop();
    }
    impl_->tick();
}

// Closes the hand's session if it is active, otherwise checks the chosen port and opens it. A
// refusal changes only the label and leaves the demo and the other hand running.
void TactileModule::toggleConnection(int hand)
{
    SerialSession& session = impl_->sessions[hand];
    if (isActive(session.status().state)) {
        session.stop();
        impl_->tick();
        return;
    }
    QLabel* label = impl_->statusLabels[hand];
    // The box is null if its panel was deleted or never built, which is handled like an empty
    // entry.
    const QString port = impl_->portCombos[hand] ? impl_->portCombos[hand]->currentText().trimmed() : QString();
    if (port.isEmpty()) {
        if (label) {
            label->setText(tactile::text(tactile::Text::SelectPort));
        }
        return;
    }
    // 1 - hand is the other hand. Only an active session blocks the port; one that has failed or
    // was closed does not.
    const SessionStatus other = impl_->sessions[1 - hand].status();
    if (isActive(other.state) && tactile::samePort(other.portName, port)) {
        if (label) {
            label->setText(tactile::text(tactile::Text::PortTakenByOtherHand));
        }
        return;
    }
    // Comes before start, because leaving the demo clears the views and its tick may stop the
    // timer, which is started again below.
    setDemoMode(false);
    impl_->previousFrameCount[hand] = 0;
    session.start(port);
    // Started before the tick, so that the tick can stop it again if the session has already
    // failed.
    impl_->timer.start();
    impl_->tick();
    emit viewRequested();
}

void TactileModule::refreshPorts()
{
    const QStringList ports = tactile::listComPorts();
    for (const QPointer<QComboBox>& combo : impl_->portCombos) {
        if (combo) {
            tactile::refillPortCombo(combo, ports);
        }
    }
}

// Polls both sessions and refreshes what is on screen. User actions call it as well as the timer,
// so it may run at any interval; the rate therefore uses elapsed time, not a number of ticks.
void TactileModule::Impl::tick()
{
    const std::int64_t now = clock();
    const std::int64_t ms = (now - startNs) / 1'000'000;
    // With 33 ms ticks the first window closes at 1023 ms. The demo has then made 31 frames, which
    // gives 31 * 1000 / 1023, about 30.3 per second.
    const bool rateDue = ms - lastRateMs >= kRateWindowMs;
    bool keepRunning = demo;

    for (int h = 0; h < 2; ++h) {
        HandView& view = hands[h];
        const SessionStatus s = sessions[h].status();
        if (demo) {
            const auto wire = encodeFrame(demoFrame(h, ms));
            // The count rises only when the assembler delivers a frame, so the demo stands still
            // if encoding and assembling disagree.
            const FrameAssembler::FrameCallback take = [&view](const TaxelFrame& frame) {
                view.frame = frame;
                ++view.frameCount;
            };
            demoAssemblers[h].push(wire.data(), kDemoFirstPushBytes, take);
            demoAssemblers[h].push(wire.data() + kDemoFirstPushBytes, wire.size() - kDemoFirstPushBytes, take);
            view.live = true;
            view.statusText = tactile::text(tactile::Text::DemoRunning);
            view.detailText = tactile::text(tactile::Text::DemoDetail);
        } else {
            view.frameCount = s.frames;
            // The count is tested first, so lastFrameNs matters only once a frame has arrived.
            // Both times must come from the same clock.
            const bool fresh = s.frames > 0 && now - s.lastFrameNs < kFreshNs;
            view.live = s.state == tactile::SessionState::Connected && fresh;
            // A hand that is not live shows zeros rather than its last pressure.
            view.frame = view.live ? s.frame : TaxelFrame{};
            view.detailText = s.portName.isEmpty() ? tactile::text(tactile::Text::ConnectInPanel)
                                                   : s.portName + QStringLiteral(" · 1500000 / 8N1");
            switch (s.state) {
            case tactile::SessionState::Disconnected:
                view.statusText = tactile::text(tactile::Text::NotConnected);
                // Cleared here because the rate is otherwise recomputed only once per window.
                view.framesPerSecond = 0;
                break;
            case tactile::SessionState::Connecting:
                view.statusText = tactile::text(tactile::Text::Connecting);
                // Polling must go on, as the tick is what notices that the attempt has succeeded
                // or failed.
                keepRunning = true;
                break;
            case tactile::SessionState::Connected:
                view.statusText = tactile::text(fresh            ? tactile::Text::LiveData
                                                : s.frames > 0   ? tactile::Text::DataInterrupted
                                                                 : tactile::Text::ConnectedWaiting);
                keepRunning = true;
                break;
            case tactile::SessionState::Failed:
                view.statusText = tactile::text(tactile::Text::ConnectionError);
                view.framesPerSecond = 0;
                break;
            }
        }
        if (rateDue) {
            // A smaller count means that the counter has restarted, and the unsigned difference
            // would wrap to a huge rate. The divisor is at least 1000, since this runs only when
            // the window is full.
            view.framesPerSecond = view.frameCount < previousFrameCount[h]
                                       ? 0.0
                                       : static_cast<double>(view.frameCount - previousFrameCount[h]) * 1000.0 /
                                             static_cast<double>(ms - lastRateMs);
            previousFrameCount[h] = view.frameCount;
        }
        updateHandWidgets(h, s);
    }
    // Moved only after the loop, as both hands divide by the same window.
    if (rateDue) {
        lastRateMs = ms;
    }
    for (const QPointer<TactileCanvas>& canvas : canvases) {
        if (canvas) {
            canvas->setHands(hands, threshold);
            if (canvas->isVisible()) {
                canvas->update();
            }
        }
    }
    // Decided last, so the final state is on the widgets before polling ends.
    if (!keepRunning) {
        timer.stop();
    }
}

// Button and box follow the session status rather than the view, so they keep describing the port
// while the demo fills the view.
void TactileModule::Impl::updateHandWidgets(int hand, const SessionStatus& s)
{
    const bool active = isActive(s.state);
    if (QPushButton* button = openButtons[hand]) {
        button->setText(tactile::text(active ? tactile::Text::Close : tactile::Text::Open));
    }
    if (QComboBox* combo = portCombos[hand]) {
        combo->setEnabled(!active);
    }
    if (QLabel* label = statusLabels[hand]) {
        const QString status = s.state == tactile::SessionState::Failed
                                   ? s.errorText
                                   : tactile::text(tactile::Text::HandFrames)
                                         .arg(hands[hand].statusText)
                                         .arg(hands[hand].frameCount);
        // An unchanged text is left alone, which spares the label needless layout work on each
        // tick.
        if (label->text() != status) {
            label->setText(status);
        }
        label->setToolTip(tactile::text(tactile::Text::FiSensorPortTip)
                              .arg(s.bytesReceived)
                              .arg(s.trailerErrors)
                              .arg(s.droppedBytes));
    }
}

}  // namespace fisensor
