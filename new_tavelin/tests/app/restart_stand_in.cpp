// Stands in for the application in the run script's test. Its first run restarts itself with
// the application's own restart (a detached copy with the same arguments) and ends; the copy
// stays until the file "close" appears in the folder given as the first argument.
#include "core/controller/startup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QThread>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QDir state(QCoreApplication::arguments().value(1));
    // Whole or not at all: the test reads a pid file as soon as it appears.
    const auto writePid = [&](const char* name) {
        QSaveFile file(state.filePath(QLatin1String(name)));
        return file.open(QIODevice::WriteOnly) &&
               file.write(QByteArray::number(QCoreApplication::applicationPid())) > 0 && file.commit();
    };
    if (!QFile::exists(state.filePath(QStringLiteral("first.pid")))) {
        return writePid("first.pid") && tav::startDetachedCopy() ? 0 : 1;
    }
    if (!writePid("copy.pid")) {
        return 1;
    }
    while (!QFile::exists(state.filePath(QStringLiteral("close")))) {
        QThread::msleep(50);
    }
    return 0;
}
