#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace tav {

// The serial ports the system lists now, by the names they are opened with
// (ttyUSB0, ttyACM1, ...), without duplicates, sorted naturally (ttyUSB2 before ttyUSB10),
// then the existing device paths named in TAV_EXTRA_SERIAL_PORTS (colon-separated).
QStringList listSerialPorts();

// Natural order of port names: the numbers in them compare as numbers
// (COM2 before COM10, ttyUSB2 before ttyUSB10).
void sortComPortNames(QStringList::iterator first, QStringList::iterator last);

// Whether a port opened under this name is among the listed ones. A name may
// also be the device's path (/dev/ttyUSB0); a device path that is not
// enumerated (a pseudo-terminal) counts while it exists.
bool isSerialPortListed(const QString& portName);

// Tests stand in for the system's list (an empty function restores it). While a
// list is injected it is the whole truth: nothing else counts as listed.
void setSerialPortListerForTesting(std::function<QStringList()> lister);

}  // namespace tav
