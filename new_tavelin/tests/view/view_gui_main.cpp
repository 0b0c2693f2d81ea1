/*
 * Runs the view tests and lets them inspect Qt's log output. While a MessageLog lives, its handler
 * appends messages to one shared list, guarded by a mutex because Qt may log from several threads.
 * Creating another log clears that list.
 */
#include "view_gui_support.h"

#include "core/controller/startup.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace tav::test {
namespace {

std::mutex logMutex;
QStringList logLines;

}  // namespace

MessageLog::MessageLog()
{
    const std::lock_guard<std::mutex> lock(logMutex);
    logLines.clear();
    previous_ = qInstallMessageHandler(&MessageLog::handler);
}

// Restores the handler found at construction, so nested logs must end in reverse order.
MessageLog::~MessageLog() { qInstallMessageHandler(previous_); }

QStringList MessageLog::lines() const
{
    const std::lock_guard<std::mutex> lock(logMutex);
    return logLines;
}

int MessageLog::count(const QString& line) const { return static_cast<int>(lines().count(line)); }

void MessageLog::handler(QtMsgType, const QMessageLogContext&, const QString& message)
{
    const std::lock_guard<std::mutex> lock(logMutex);
    logLines << message;
}

}  // namespace tav::test

int main(int argc, char** argv)
{
    tav::setDefaultSurfaceFormat();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
