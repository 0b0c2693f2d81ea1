/*
 * Shows a modal dialog that searches the serial ports for gloves, lets the user pick at most one
 * port per hand and starts a session on the choice. Control runs from startDiscovery through
 * onDiscoveryCompleted and the cards to connectSelected, then waits until frames, a failure or a
 * timeout settle the attempt. The flags connecting_ and connected_ tell which stage is active, and
 * handlers check them because signals can arrive at a stage they do not belong to. selectedPorts_
 * links the stages: the cards fill it, and onHandFrame reads it to know which hands must report.
 */
#include "dialogs/device_connection_dialog.h"

#include "core/controller/app_controller.h"
#include "core/core_texts.h"
#include "dialogs/dark_theme.h"
#include "dialogs/device_search_visual.h"
#include "dialogs/dialog_texts.h"
#include "update/firmware/upgrade_serial_session.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace tav {
namespace {

constexpr int kDialogWidthPx = 760;
constexpr int kDialogHeightPx = 470;
constexpr int kDialogMinWidthPx = 740;
constexpr int kDialogMinHeightPx = 460;
constexpr int kRightColumnMinWidthPx = 300;
constexpr int kButtonMinHeightPx = 30;
// Holds only until the first list of cards is shown: setFixedHeight in onDiscoveryCompleted then
// replaces this minimum with a height computed from the cards.
constexpr int kDeviceListMinHeightPx = 140;

// Appended to the application's dark sheet.
constexpr char kDialogSheet[] =
    "QDialog#deviceConnectionDialog { background: #191e1f; }"
    "QPushButton#connectDiscoveredDevices, QPushButton#connectionDone { background: #00b5a5; border-color: #00c4b3;"
    " color: #102b28; border-radius: 7px; }"
    "QPushButton#connectDiscoveredDevices:disabled { background: #292929; border-color: #393939; color: #787878; }"
    "QPushButton#discoveredDeviceCard { background: #282828; border: 1px solid #414141; border-radius: 8px;"
    " padding: 0px; min-height: 64px; max-height: 64px; }"
    "QPushButton#discoveredDeviceCard:hover { background: #303030; border-color: #666666; }"
    "QPushButton#discoveredDeviceCard:checked { background: #25312e; border: 1px solid #00c4b3; }"
    "QPushButton#discoveredDeviceCard:checked:hover { background: #2a3b36; }"
    "QPushButton#discoveredDeviceCard:focus { border: 1px solid #777777; }"
    "QPushButton#discoveredDeviceCard:checked:focus { border: 1px solid #00c4b3; }";

constexpr char kGloveCardSheet[] =
    "QFrame#gloveCard { background: #242424; border: 1px solid #363636; border-radius: 10px; }"
    "QFrame#gloveCard QLabel { background: transparent; border: none; }";
// The sheets from here on have no selector, so they apply to the widget they are set on. There
// they outrank the dialog's sheet, however specific its selectors are.
constexpr char kStatusSheet[] = "font-size: 19px; font-weight: 600; color: #e4eeec;";
constexpr char kHintSheet[] = "font-size: 12px; color: #8c9b99;";
constexpr char kHeadingSheet[] = "font-size: 14px; font-weight: 600; color: #d7e4e0;";
constexpr char kHandLabelSheet[] = "color: #a1b0ad; font-size: 13px;";
constexpr char kHandIdleSheet[] = "color: #8c9b99;";
constexpr char kHandConnectedSheet[] = "color: #52d4ba;";
constexpr char kCardHandSheet[] = "color: #d9e3e0; font-size: 14px; font-weight: 600;";
constexpr char kCardPortSheet[] = "color: #969e9d; font-size: 12px;";
constexpr char kSelectedSheet[] = "color: #00c4b3; font-size: 12px;";
constexpr char kUnselectedSheet[] = "color: #939b99; font-size: 12px;";
constexpr char kDoneSheet[] = "background: #00b5a5; border-color: #00c4b3; color: #102b28; border-radius: 7px;";
constexpr char kSeparatorSheet[] = "background: #2b3837;";
// addCard gives this name to a label and updateSelection finds the label by it. Every card has one
// of the same name, which works because the lookup searches inside a single card.
constexpr char kSelectionLabelName[] = "deviceSelectionState";

// Hand 0 is left and any other value reads as right, so callers must have checked the range
// before.
QString handText(int hand) { return coreText(hand == 0 ? CoreText::LeftHand : CoreText::RightHand); }

// Plain text format keeps QLabel from guessing: a text or port name that looks like markup would
// otherwise be rendered as rich text. The parent owns the label.
QLabel* plainLabel(const QString& text, const char* sheet, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QLatin1String(sheet));
    return label;
}

// One line of plain text shortened in the middle to the label's width, so that both ends of a
// long port path stay readable: where it lies and the glove's own name.
class MiddleElidedLabel : public QLabel {
public:
    // The whole text stands in the label until the first resize event brings a width to shorten it
    // to.
    MiddleElidedLabel(QString text, const char* sheet, QWidget* parent) : QLabel(parent), wholeText_(std::move(text))
    {
        setTextFormat(Qt::PlainText);
        setStyleSheet(QLatin1String(sheet));
        setText(wholeText_);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        // Shortens from wholeText_ and not from the text on display, so a label that was narrow
        // gets its characters back when it widens. The new text changes the size hint, but addCard
        // sets a horizontal policy of Ignored, so the layout does not answer with another resize.
        setText(fontMetrics().elidedText(wholeText_, Qt::ElideMiddle, contentsRect().width()));
    }

private:
    QString wholeText_;
};

}  // namespace

// The controller is used without a null check and is not owned here, so it must be valid and
// outlive the dialog. The connections use the dialog as context and end with it.
DeviceConnectionDialog::DeviceConnectionDialog(AppController* controller, QWidget* parent)
    : QDialog(parent), controller_(controller), discovery_(new SerialDiscovery(this))
{
    // Comes first because the connections below need the buttons it creates.
    buildUi();

    connectTimer_ = new QTimer(this);
    connectTimer_->setObjectName(QStringLiteral("connectionTimer"));
    connectTimer_->setSingleShot(true);
    connectTimer_->setInterval(kConnectTimeoutMs);

    connect(retry_, &QPushButton::clicked, this, [this] { startDiscovery(); });
    connect(connect_, &QPushButton::clicked, this, [this] { connectSelected(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { onCancelClicked(); });
    connect(discovery_, &SerialDiscovery::completed, this,
            [this](const QList<DiscoveredHand>& devices) { onDiscoveryCompleted(devices); });
    // The controller can report a failure that belongs to no attempt of this dialog. Without the
    // test it would overwrite a search or a finished connection with an error.
    connect(controller_, &AppController::connectionFailed, this, [this] {
        if (connecting_) {
            showFailure(dialogText(DialogText::ConnectFailed));
        }
    });
    connect(controller_, &AppController::statusFrame, this,
            [this](const HandFrameSnapshot& snap) { onHandFrame(snap); });
    connect(connectTimer_, &QTimer::timeout, this, [this] {
        // Cleared before stopSession, so that a connectionFailed signal sent while the session
        // stops is ignored and the timeout message stays.
        connecting_ = false;
        controller_->stopSession();
        showFailure(dialogText(DialogText::ConnectTimedOut));
    });

    // Both buttons take no part until a search ends: connect_ appears once there are devices to
    // choose from, retry_ after a completed search or a failure.
    connect_->hide();
    retry_->hide();
    visual_->setSearching(true);
    // Deferred so the dialog shows before the ports are probed; a dialog closed first never probes.
    QTimer::singleShot(0, this, [this] {
        if (!stopped_) {
            startDiscovery();
        }
    });
}

DeviceConnectionDialog::~DeviceConnectionDialog() = default;

// Creates all widgets but the device cards, which addCard makes anew for each search. The object
// names set here are what the selectors in the style sheets match, so a name and its rule must
// change together.
void DeviceConnectionDialog::buildUi()
{
    setObjectName(QStringLiteral("deviceConnectionDialog"));
    setWindowTitle(dialogText(DialogText::ConnectDevicesTitle));
    setWindowModality(Qt::ApplicationModal);
    // The dialog's rules go last so that they win over the base sheet at equal specificity.
    setStyleSheet(darkThemeStyleSheet() + QLatin1String(kDialogSheet));
    resize(kDialogWidthPx, kDialogHeightPx);
    setMinimumSize(kDialogMinWidthPx, kDialogMinHeightPx);

    auto* main = new QHBoxLayout(this);
    main->setSizeConstraint(QLayout::SetMinimumSize);
    main->setContentsMargins(26, 26, 26, 24);
    main->setSpacing(26);

    visual_ = new DeviceSearchVisual(this);
    main->addWidget(visual_, 1);
    auto* separator = new QFrame(this);
    separator->setFixedWidth(1);
    separator->setStyleSheet(QLatin1String(kSeparatorSheet));
    main->addWidget(separator);

    auto* column = new QWidget(this);
    column->setMinimumWidth(kRightColumnMinWidthPx);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 5, 0, 0);
    columnLayout->setSpacing(14);
    main->addWidget(column, 1);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    status_ = plainLabel(dialogText(DialogText::Searching), kStatusSheet, column);
    status_->setObjectName(QStringLiteral("discoveryStatus"));
    hint_ = plainLabel(dialogText(DialogText::SearchHint), kHintSheet, column);
    for (QLabel* label : {status_, hint_}) {
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->setWordWrap(true);
        texts->addWidget(label);
    }
    columnLayout->addLayout(texts);
    columnLayout->addSpacing(8);

    auto* card = new QFrame(column);
    card->setObjectName(QStringLiteral("gloveCard"));
    // A fixed vertical policy holds the card to the height of its content; the stretch added below
    // it takes the space that is left.
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    card->setStyleSheet(QLatin1String(kGloveCardSheet));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(14, 14, 14, 14);
    cardLayout->setSpacing(12);
    cardLayout->addWidget(plainLabel(QStringLiteral("KESTRANE Tavelin"), kHeadingSheet, card));

    // The hand rows and the device list share this card and take turns: the rows show progress and
    // results, the list offers the choice. Code that shows one hides the other.
    handRows_ = new QWidget(card);
    auto* rows = new QVBoxLayout(handRows_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(20);
    // Index 0 is left and 1 is right, here and in handStates_, selectedPorts_ and framesArrived_.
    for (int hand = 0; hand < 2; ++hand) {
        auto* row = new QHBoxLayout;
        row->addWidget(plainLabel(handText(hand), kHandLabelSheet, handRows_));
        auto* state = plainLabel(dialogText(DialogText::AwaitingDetection), kHandIdleSheet, handRows_);
        state->setObjectName(QStringLiteral("gloveConnectionState%1").arg(hand));
        state->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(state, 1);
        rows->addLayout(row);
        handStates_[static_cast<std::size_t>(hand)] = state;
    }
    cardLayout->addWidget(handRows_);

    deviceList_ = new QScrollArea(card);
    deviceList_->setFrameShape(QFrame::NoFrame);
    deviceList_->setWidgetResizable(true);
    deviceList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    deviceList_->setMinimumHeight(kDeviceListMinHeightPx);
    // Created without a parent because setWidget hands it to the scroll area, which then owns it.
    auto* content = new QWidget;
    deviceListLayout_ = new QVBoxLayout(content);
    deviceListLayout_->setContentsMargins(0, 0, 0, 0);
    deviceListLayout_->setSpacing(kCardSpacingPx);
    // Keeps a few cards together at the top instead of spreading them over the height of the
    // viewport.
    deviceListLayout_->setAlignment(Qt::AlignTop);
    deviceList_->setWidget(content);
    content->setAutoFillBackground(false);  // after setWidget, which turns it on
    deviceList_->hide();
    cardLayout->addWidget(deviceList_);
    columnLayout->addWidget(card);
    columnLayout->addStretch();

    connect_ = new QPushButton(dialogText(DialogText::ConnectSelected), column);
    connect_->setObjectName(QStringLiteral("connectDiscoveredDevices"));
    connect_->setMinimumHeight(kButtonMinHeightPx);
    columnLayout->addWidget(connect_);
    auto* buttons = new QHBoxLayout;
    retry_ = new QPushButton(dialogText(DialogText::Retry), column);
    retry_->setObjectName(QStringLiteral("retryDeviceDiscovery"));
    // This one button serves as Cancel, Close and Done. Its text follows the stage, and
    // onCancelClicked decides by connected_ what a click means.
    cancel_ = new QPushButton(dialogText(DialogText::Cancel), column);
    cancel_->setMinimumHeight(kButtonMinHeightPx);
    buttons->addWidget(retry_, 1);
    buttons->addWidget(cancel_, 1);
    columnLayout->addLayout(buttons);
}

void DeviceConnectionDialog::setHandStates(const QString& text, const QString& style)
{
    for (QLabel* state : handStates_) {
        state->setText(text);
        state->setStyleSheet(style);
    }
}

// Deletes the cards at once, which also takes them out of the layout. It must not be called from a
// card's own clicked handler, as that card would be destroyed while still sending its signal. The
// selection is reset too, since it names ports of cards that are gone.
void DeviceConnectionDialog::clearCards()
{
    for (QPushButton* card : cards_) {
        delete card;
    }
    cards_.clear();
    selectedPorts_ = {};
}

// Puts the dialog back to its searching look and starts a new probe of the ports. It serves both
// the deferred first search and the Retry button.
void DeviceConnectionDialog::startDiscovery()
{
    // A second search must not overlap a running one, and clearCards below would wipe the
    // selection that a pending connection still depends on.
    if (discovery_->isRunning() || connecting_ || connected_) {
        return;
    }
    stopped_ = false;
    // Comes before the search because a firmware upgrade session may still hold a port. If it
    // cannot be closed, the search is not started and Retry stays available.
    if (!controller_->closeUpgradeSession()) {
        connect_->hide();
        showFailure(dialogText(DialogText::CannotSearch));
        // Set after showFailure, which writes its own general hint into the same label.
        hint_->setText(fw::portBusyMessage());
        return;
    }
    status_->setText(dialogText(DialogText::Searching));
    hint_->setText(dialogText(DialogText::SearchHint));
    visual_->setConnected(false);
    visual_->setSearching(true);
    retry_->hide();
    connect_->hide();
    cancel_->setText(dialogText(DialogText::Cancel));
    clearCards();
    deviceList_->hide();
    handRows_->show();
    setHandStates(dialogText(DialogText::AwaitingDetection), QLatin1String(kHandIdleSheet));
    discovery_->start(controller_->state().baudRate);
}

// Filters the result, shows the count per hand and turns each accepted port into a card. For left
// "A ", right "A", right "B" and right "C", the first entry is trimmed to "A", the second is
// dropped as a repeat, and the counts become 1 and 2. The card for A starts checked, while B and C
// wait for a click.
void DeviceConnectionDialog::onDiscoveryCompleted(const QList<DiscoveredHand>& devices)
{
    // A result that arrives late must not replace the cards or clear the ports of a running
    // attempt.
    if (connecting_ || connected_) {
        return;
    }
    stopped_ = true;
    visual_->setSearching(false);
    clearCards();
    retry_->show();
    retry_->setEnabled(true);

    // Ports compare case-sensitively, as device names do on this platform; the first entry of
    // a port wins whatever its hand.
    struct Accepted {
        QString port;
        int hand;
    };
    QList<Accepted> accepted;
    std::array<int, 2> counts{};
    for (const DiscoveredHand& device : devices) {
        const int hand = static_cast<int>(device.hand);
        const QString port = device.port.trimmed();
        // Values other than 0 and 1 have to go before hand is used as an index into counts.
        if ((hand != 0 && hand != 1) || port.isEmpty()) {
            continue;
        }
        if (std::any_of(accepted.cbegin(), accepted.cend(), [&](const Accepted& a) { return a.port == port; })) {
            continue;
        }
        accepted.append({port, hand});
        counts[static_cast<std::size_t>(hand)] += 1;
    }
    for (int hand = 0; hand < 2; ++hand) {
        const int count = counts[static_cast<std::size_t>(hand)];
        handStates_[static_cast<std::size_t>(hand)]->setText(
            count > 0 ? dialogText(DialogText::FoundCount).arg(count) : dialogText(DialogText::NoneFound));
    }

    if (accepted.isEmpty()) {
        deviceList_->hide();
        handRows_->show();
        status_->setText(dialogText(DialogText::NoDevice));
        hint_->setText(dialogText(DialogText::NoDeviceHint));
        connect_->hide();
        return;
    }
    // One pass per hand puts the left cards before the right ones and keeps the order of discovery
    // within each hand.
    for (int hand = 0; hand < 2; ++hand) {
        for (const Accepted& entry : accepted) {
            if (entry.hand == hand) {
                // A hand with exactly one glove is selected in advance. With several, any guess
                // could be wrong, so none is checked.
                addCard(hand, entry.port, counts[static_cast<std::size_t>(hand)] == 1);
            }
        }
    }
    handRows_->hide();
    const int shown = std::min(static_cast<int>(cards_.size()), kMaxVisibleCards);
    // Each card counts with one gap, and the gap after the last card is taken off again. Two cards
    // of 64 px with a gap of, say, 8 px need 2 * (64 + 8) - 8 = 136 px. cards_ cannot be empty
    // here, as an empty result has returned above.
    deviceList_->setFixedHeight(shown * (cards_.first()->minimumHeight() + kCardSpacingPx) - kCardSpacingPx);
    deviceListLayout_->activate();
    deviceList_->verticalScrollBar()->setValue(0);
    deviceList_->show();
    connect_->show();
    updateSelection();
}

// Builds one checkable card and stores its hand and port as properties, from which updateSelection
// later reads the choice. The caller must run updateSelection afterwards, because the selection
// label has no text yet.
void DeviceConnectionDialog::addCard(int hand, const QString& port, bool checked)
{
    auto* card = new QPushButton(deviceList_->widget());
    card->setObjectName(QStringLiteral("discoveredDeviceCard"));
    card->setProperty("hand", hand);
    card->setProperty("port", port);
    card->setCheckable(true);
    card->setChecked(checked);
    // Push buttons in a dialog are auto default, so Enter would otherwise press the focused card
    // and toggle it.
    card->setAutoDefault(false);
    card->setCursor(Qt::PointingHandCursor);
    // The sheet's height limits count the content box, so its border would add 2 px; polished
    // first, the card keeps its 64 px and the list its exact height without a scroll bar.
    card->ensurePolished();
    card->setFixedHeight(kCardHeightPx);
    card->setAccessibleName(QStringLiteral("%1 · %2").arg(handText(hand), port));
    // The port label may be shortened: the tool tip holds the whole path.
    card->setToolTip(QStringLiteral("%1\n%2").arg(port, dialogText(DialogText::CardToolTip)));

    auto* grid = new QGridLayout(card);
    grid->setContentsMargins(12, 9, 12, 9);
    grid->setVerticalSpacing(3);
    grid->setColumnStretch(0, 1);
    auto* handLabel = plainLabel(handText(hand), kCardHandSheet, card);
    // A long port name must never widen the card.
    QLabel* portLabel = new MiddleElidedLabel(port, kCardPortSheet, card);
    portLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* selection = new QLabel(card);
    selection->setObjectName(QLatin1String(kSelectionLabelName));
    selection->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(handLabel, 0, 0);
    grid->addWidget(portLabel, 1, 0);
    grid->addWidget(selection, 0, 1, 2, 1);
    for (QLabel* label : {handLabel, portLabel, selection}) {
        // Lets presses and hovering over the labels reach the card beneath, which they largely
        // cover.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    // Checking a card unchecks the others of the same hand, while a second click unchecks it and
    // leaves that hand unused. The signal is clicked, which setChecked does not send, so
    // unchecking the others does not run this handler again.
    connect(card, &QPushButton::clicked, this, [this, card](bool nowChecked) {
        if (nowChecked) {
            for (QPushButton* other : cards_) {
                if (other != card && other->property("hand") == card->property("hand")) {
                    other->setChecked(false);
                }
            }
        }
        updateSelection();
    });
    deviceListLayout_->addWidget(card);
    cards_.append(card);
}

// Derives the selection, the card labels, the status line and the Connect button from the checked
// cards. Starting from empty ports each time means a card that was just unchecked leaves nothing
// behind.
void DeviceConnectionDialog::updateSelection()
{
    selectedPorts_ = {};
    for (QPushButton* card : cards_) {
        const bool checked = card->isChecked();
        if (checked) {
            selectedPorts_[card->property("hand").toInt() == 0 ? 0 : 1] = card->property("port").toString();
        }
        if (auto* label = card->findChild<QLabel*>(QLatin1String(kSelectionLabelName))) {
            label->setText(dialogText(checked ? DialogText::Selected : DialogText::ClickToSelect));
            label->setStyleSheet(QLatin1String(checked ? kSelectedSheet : kUnselectedSheet));
        }
    }
    const bool left = !selectedPorts_[0].isEmpty();
    const bool right = !selectedPorts_[1].isEmpty();
    const DialogText statusText = left && right ? DialogText::BothSelected
                                  : left        ? DialogText::LeftSelected
                                  : right       ? DialogText::RightSelected
                                                : DialogText::SelectDevice;
    status_->setText(dialogText(statusText));
    hint_->setText(dialogText(DialogText::SelectionHint));
    connect_->setEnabled(!connecting_ && !connected_ && (left || right));
}

// Hands the chosen ports to the controller, switches to the connecting view and starts the
// session. It returns without effect when nothing is chosen or both hands name the same port.
void DeviceConnectionDialog::connectSelected()
{
    if (connecting_ || connected_ || discovery_->isRunning()) {
        return;
    }
    const QString left = selectedPorts_[0];
    const QString right = selectedPorts_[1];
    if ((left.isEmpty() && right.isEmpty()) || (!left.isEmpty() && left == right)) {
        return;
    }
    const bool dual = !left.isEmpty() && !right.isEmpty();
    // Frames noted in an earlier attempt must not count towards this one.
    framesArrived_ = {};

    // A single glove always travels as the primary port; the glove reports its own hand.
    controller_->setHandTopology(dual ? 1 : 0);
    // With only a right glove on port B, the left port becomes B, the right port is empty and the
    // topology is 0. With A and B chosen, they go to left and right and the topology is 1.
    controller_->setLeftPort(left.isEmpty() ? right : left);
    controller_->setRightPort(dual ? right : QString());

    // Set before startSession, like the timer below, so that a failure or a frame reported during
    // that call is already handled as part of this attempt.
    connecting_ = true;
    retry_->hide();
    connect_->hide();
    deviceList_->hide();
    handRows_->show();
    visual_->setSearching(true);
    status_->setText(dialogText(DialogText::Connecting));
    hint_->setText(dialogText(DialogText::ConnectingHint));
    for (int hand = 0; hand < 2; ++hand) {
        QLabel* state = handStates_[static_cast<std::size_t>(hand)];
        state->setText(dialogText(selectedPorts_[static_cast<std::size_t>(hand)].isEmpty()
                                      ? DialogText::HandNotUsed
                                      : DialogText::HandConnecting));
    }
    cancel_->setText(dialogText(DialogText::Cancel));
    connectTimer_->start();
    controller_->startSession();
}

// Counts the attempt as successful only when data has arrived from each selected hand. With both
// selected, a left frame marks its row and returns in the loop; the first right frame then
// completes the connection.
void DeviceConnectionDialog::onHandFrame(const HandFrameSnapshot& snap)
{
    if (!connecting_) {
        return;
    }
    const auto side = static_cast<std::size_t>(handSlot(snap.hand));
    // A frame from a hand that was not selected proves nothing about the chosen ports.
    if (selectedPorts_[side].isEmpty()) {
        return;
    }
    framesArrived_[side] = true;
    handStates_[side]->setText(dialogText(DialogText::HandConnected));
    handStates_[side]->setStyleSheet(QLatin1String(kHandConnectedSheet));
    for (std::size_t s = 0; s < 2; ++s) {
        if (!selectedPorts_[s].isEmpty() && !framesArrived_[s]) {
            return;
        }
    }
    // With connecting_ cleared as well, later frames return at the top and a late failure signal
    // is ignored.
    connected_ = true;
    connecting_ = false;
    connectTimer_->stop();
    visual_->setSearching(false);
    visual_->setConnected(true);
    status_->setText(dialogText(DialogText::ConnectSucceeded));
    hint_->setText(dialogText(DialogText::ReadyHint));
    cancel_->setText(dialogText(DialogText::Done));
    cancel_->setObjectName(QStringLiteral("connectionDone"));
    // Set on the button itself, the sheet outranks the dialog's hover and pressed rules, so the
    // button keeps this look in those states.
    cancel_->setStyleSheet(QLatin1String(kDoneSheet));
}

// Ends an attempt or a refused search in one common view. connect_ stays hidden, so the way on is
// Retry, which searches afresh.
void DeviceConnectionDialog::showFailure(const QString& text)
{
    connecting_ = false;
    connectTimer_->stop();
    visual_->setConnected(false);
    visual_->setSearching(false);
    status_->setText(text);
    hint_->setText(dialogText(DialogText::FailureHint));
    setHandStates(dialogText(DialogText::HandNotConnected), QLatin1String(kHandIdleSheet));
    retry_->show();
    retry_->setEnabled(true);
    cancel_->setText(dialogText(DialogText::Close));
}

void DeviceConnectionDialog::onCancelClicked()
{
    if (connected_) {
        accept();
        return;
    }
    abandon();
}

// Escape and the window's close button reach QDialog through this virtual method, so they get the
// same cleanup as Cancel.
void DeviceConnectionDialog::reject() { abandon(); }

// Stops whatever is pending, whether search, timer or connection attempt, and then closes the
// dialog as rejected.
void DeviceConnectionDialog::abandon()
{
    // Read by the deferred start in the constructor, which then skips the first search.
    stopped_ = true;
    connectTimer_->stop();
    visual_->setSearching(false);
    discovery_->cancel();
    if (connecting_) {
        // Cleared first, so that a failure signal sent during stopSession does not bring up the
        // error view in a closing dialog.
        connecting_ = false;
        controller_->stopSession();
    }
    // Must name the base class: a plain reject() would call the override above and recurse without
    // end.
    QDialog::reject();
}

}  // namespace tav
