/*
 * Produces the list of serial port names and answers whether a given name is on it. An injected
 * lister, when set, replaces the system enumeration completely; listSerialPorts and
 * isSerialPortListed both fetch it through currentLister, which copies it under the mutex. Without
 * one, enumerated names are stripped of duplicates and sorted, and the explicitly named device
 * paths are appended after the sort, so they keep the order in which they were given.
 */
#include "glove/serial_port_list.h"

#include <QFileInfo>
#include <QMutex>
#include <QSerialPortInfo>

#include <algorithm>

namespace tav {
namespace {

QMutex listerMutex;
// Built on first use. It hands out a bare reference, so callers hold listerMutex, as currentLister
// and setSerialPortListerForTesting do.
std::function<QStringList()>& injectedLister()
{
    static std::function<QStringList()> lister;
    return lister;
}

std::function<QStringList()> currentLister()
{
    // Returning a copy lets the lister run after the lock is released; it may then set another
    // lister without deadlocking on this non-recursive mutex.
    QMutexLocker lock(&listerMutex);
    return injectedLister();
}

// Trimmed, without the device prefix some callers still carry.
QString normalisedName(const QString& name)
{
    QString trimmed = name.trimmed();
    // The escaped literal is four characters long, which is what remove(0, 4) cuts: \\.\COM10
    // becomes COM10.
    if (trimmed.startsWith(QLatin1String("\\\\.\\"))) {
        trimmed.remove(0, 4);
    }
    return trimmed;
}

// Runs of digits compare by value, everything else character by character.
bool naturallyBefore(const QString& a, const QString& b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            const qsizetype startA = i;
            const qsizetype startB = j;
            while (i < a.size() && a[i].isDigit()) {
                ++i;
            }
            while (j < b.size() && b[j].isDigit()) {
                ++j;
            }
            // Leading zeros do not change a value.
            QStringView numberA = QStringView(a).mid(startA, i - startA);
            QStringView numberB = QStringView(b).mid(startB, j - startB);
            // One digit is kept, so 000 is compared as 0 and not as an empty run.
            while (numberA.size() > 1 && numberA.front() == QLatin1Char('0')) {
                numberA = numberA.mid(1);
            }
            while (numberB.size() > 1 && numberB.front() == QLatin1Char('0')) {
                numberB = numberB.mid(1);
            }
            // Without leading zeros the longer run is the larger number, so no conversion is
            // needed and long runs cannot overflow. COM2 against COM10 is one digit against two,
            // so COM2 goes first.
            if (numberA.size() != numberB.size()) {
                return numberA.size() < numberB.size();
            }
            if (const int order = numberA.compare(numberB); order != 0) {
                return order < 0;
            }
            continue;
        }
        if (a[i] != b[j]) {
            return a[i] < b[j];
        }
        ++i;
        ++j;
    }
    // One name is used up and the one with less left goes first: COM before COM1. COM1 and COM01
    // both end here with nothing left and count as equal.
    return a.size() - i < b.size() - j;
}

}  // namespace

QStringList listSerialPorts()
{
    if (const auto lister = currentLister()) {
        return lister();
    }
    QStringList names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        const QString name = info.portName().trimmed();
        if (!name.isEmpty() && !names.contains(name)) {
            names.append(name);
        }
    }
    sortComPortNames(names.begin(), names.end());
    // Devices the system does not enumerate (a simulated glove's pseudo-terminal) are listed
    // when named explicitly; only existing device paths count.
    const QStringList explicitPaths =
        QString::fromLocal8Bit(qgetenv("TAV_EXTRA_SERIAL_PORTS")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& path : explicitPaths) {
        if (path.startsWith(QLatin1Char('/')) && QFileInfo::exists(path) && !names.contains(path)) {
            names.append(path);
        }
    }
    return names;
}

void sortComPortNames(QStringList::iterator first, QStringList::iterator last)
{
    // Names that compare equal, such as COM1 and COM01, keep the order they came in.
    std::stable_sort(first, last, naturallyBefore);
}

bool isSerialPortListed(const QString& portName)
{
    const QString name = normalisedName(portName);
    if (name.isEmpty()) {
        return false;
    }
    const bool injected = static_cast<bool>(currentLister());
    for (const QString& listed : listSerialPorts()) {
        const QString entry = normalisedName(listed);
        // An enumerated ttyUSB0 also answers to /dev/ttyUSB0, but an injected entry has to match
        // the name itself.
        if (entry == name || (!injected && QLatin1String("/dev/") + entry == name)) {
            return true;
        }
    }
    return !injected && name.startsWith(QLatin1Char('/')) && QFileInfo::exists(name);
}

void setSerialPortListerForTesting(std::function<QStringList()> lister)
{
    QMutexLocker lock(&listerMutex);
    injectedLister() = std::move(lister);
}

}  // namespace tav
