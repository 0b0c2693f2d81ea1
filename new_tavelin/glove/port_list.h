#pragma once

#include <QString>
#include <QStringList>

namespace tav {

// Serial ports present now, sorted naturally (ttyUSB2 before ttyUSB10). Never fails.
QStringList listSerialPorts();

// Natural order: runs of digits compare by value, everything else case-sensitively.
bool naturalLess(const QString& a, const QString& b);

}  // namespace tav
