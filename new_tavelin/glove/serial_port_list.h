#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace tav {

// The serial ports the system lists now, by the names they are opened with
// (ttyUSB0, ttyACM1, ...), without duplicates, sorted naturally (ttyUSB2 before ttyUSB10).
QStringList listSerialPorts();

// Natural order of port names: the numbers in them compare as numbers
// (COM2 before COM10, ttyUSB2 before ttyUSB10).
void sortComPortNames(QStringList::iterator first, QStringList::iterator last);

// Tests stand in for the system's list (an empty function restores it).
void setSerialPortListerForTesting(std::function<QStringList()> lister);

}  // namespace tav
