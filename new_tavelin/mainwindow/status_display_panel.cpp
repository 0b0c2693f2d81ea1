#include "mainwindow/status_display_panel.h"

#include "core/text_table.h"

#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

namespace tav {
namespace {

int slotOf(int hand) { return hand != 0 ? 1 : 0; }

}  // namespace

StatusDisplayPanel::StatusDisplayPanel(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("statusDisplayPanel"));
    auto* layout = new QVBoxLayout(this);
    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("statusSummary"));
    summary_->setWordWrap(true);
    layout->addWidget(summary_);
    layout->addStretch(1);
    refreshNow();
}

StatusDisplayPanel::~StatusDisplayPanel() = default;

void StatusDisplayPanel::onStatusFrame(const HandFrameSnapshot& snap)
{
    const int slot = handSlot(snap.hand);
    frames_[slot] = snap;
    hasFrame_[slot] = true;
    if (slot == selectedHand_ && isVisible()) {
        refreshNow();
    }
}

void StatusDisplayPanel::clearFrames()
{
    hasFrame_ = {};
    refreshNow();
}

void StatusDisplayPanel::selectHand(int hand)
{
    selectedHand_ = slotOf(hand);
    refreshNow();
}

void StatusDisplayPanel::setLinkLost(int hand, bool lost)
{
    linkLost_[slotOf(hand)] = lost;
    refreshNow();
}

void StatusDisplayPanel::setPureMagneticMode(bool on)
{
    pureMagnetic_ = on;
    refreshNow();
}

void StatusDisplayPanel::refreshNow()
{
    const int slot = selectedHand_;
    QString text = slot == 0 ? Tavelin::tr("左手") : Tavelin::tr("右手");
    if (linkLost_[slot]) {
        text += QStringLiteral(" · ") + Tavelin::tr("连接断开");
    } else if (hasFrame_[slot]) {
        text += QStringLiteral(" · ") + Tavelin::tr("电量 %1%").arg(std::lround(frames_[slot].batteryPercent));
    } else {
        text += QStringLiteral(" · ") + Tavelin::tr("无数据");
    }
    if (pureMagnetic_) {
        text += QStringLiteral(" · ") + Tavelin::tr("纯磁模式");
    }
    summary_->setText(text);
}

}  // namespace tav
