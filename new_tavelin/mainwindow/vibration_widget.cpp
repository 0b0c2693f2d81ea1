#include "mainwindow/vibration_widget.h"

#include "core/text_table.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>

namespace tav {
VibrationWidget::VibrationWidget(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("vibrationPage"));
    auto* layout = new QGridLayout(this);
    const char* const kHandNames[] = {QT_TRANSLATE_NOOP("Tavelin", "左手"), QT_TRANSLATE_NOOP("Tavelin", "右手")};
    for (int hand = 0; hand < 2; ++hand) {
        layout->addWidget(new QLabel(tavelinText(kHandNames[hand]), this), hand, 0);
        handLabels_[hand] = new QLabel(Tavelin::tr("未连接"), this);
        layout->addWidget(handLabels_[hand], hand, 1);
        resultLabels_[hand] = new QLabel(this);
        layout->addWidget(resultLabels_[hand], hand, 2);
    }
    layout->setColumnStretch(2, 1);
    layout->setRowStretch(2, 1);
}

VibrationWidget::~VibrationWidget() = default;

void VibrationWidget::setHandConnected(HandId hand, bool connected, const QString& port)
{
    handLabels_[handSlot(hand)]->setText(connected ? port : Tavelin::tr("未连接"));
}

void VibrationWidget::showResult(HandId hand, bool ok, const QString& message)
{
    QLabel* label = resultLabels_[handSlot(hand)];
    label->setText(message);
    label->setStyleSheet(ok ? QStringLiteral("color:#34ccaa;") : QStringLiteral("color:#e06c75;"));
}

void VibrationWidget::resetLevels()
{
    for (QLabel* label : resultLabels_) {
        label->clear();
    }
}

}  // namespace tav
