/*
 * Lists the names of the serial ports the system reports and sorts them with a comparator that
 * reads runs of digits as numbers.
 */
#include "glove/port_list.h"

#include <QSerialPortInfo>

#include <algorithm>

namespace tav {

bool naturalLess(const QString& a, const QString& b)
{
    int i = 0;
    int j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            int endA = i;
            int endB = j;
            while (endA < a.size() && a[endA].isDigit()) ++endA;
            while (endB < b.size() && b[endB].isDigit()) ++endB;
            // Compare by value without converting: skip leading zeros, then length, then digits.
            int startA = i;
            int startB = j;
            while (startA + 1 < endA && a[startA] == QLatin1Char('0')) ++startA;
            while (startB + 1 < endB && b[startB] == QLatin1Char('0')) ++startB;
            // With leading zeros skipped, the longer run is the larger number: for ttyUSB2 against
            // ttyUSB10 the lengths are 1 and 2, so ttyUSB2 comes first. Nothing is converted, so
            // long runs cannot overflow.
            if (endA - startA != endB - startB) {
                return endA - startA < endB - startB;
            }
            const int order = QStringView(a).mid(startA, endA - startA).compare(QStringView(b).mid(startB, endB - startB));
            if (order != 0) {
                return order < 0;
            }
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j]) {
            return a[i] < b[j];
        }
        ++i;
        ++j;
    }
    // At least one name has run out here, and the one with less left sorts first. COM1 and COM01
    // both have nothing left, so neither is less and they count as equal.
    return a.size() - i < b.size() - j;
}

QStringList listSerialPorts()
{
    QStringList names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        names << info.portName();
    }
    std::sort(names.begin(), names.end(), naturalLess);
    return names;
}

}  // namespace tav
