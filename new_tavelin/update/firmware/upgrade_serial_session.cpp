/*
 * Runs serial jobs one at a time on a thread of its own and reports back on the thread of the
 * session object. The port is created, used and closed on the session thread, while owner_,
 * portName_ and busy_ are kept on the object's side. A caller opens a port, which makes it the
 * owner, and then starts jobs; a job is queued to the session thread, and its result is queued
 * back to call done.
 */
#include "update/firmware/upgrade_serial_session.h"

#include "core/text_table.h"
#include "core/thread_handoff.h"
#include "glove/qext_serial_io.h"
#include "platform/serial_port.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace tav::fw {

QString portBusyMessage()
{
    return Tavelin::tr("升级串口正在使用，请等待当前操作完成。");
}

QString selectPortMessage()
{
    return Tavelin::tr("请选择串口并点击“连接串口”。");
}

UpgradeSerialSession::UpgradeSerialSession() = default;

UpgradeSerialSession::~UpgradeSerialSession()
{
    if (!worker_) {
        return;
    }
    // Set first so a running job can see the abort through its transport; the blocking call below
    // has to wait for that job.
    abort_.store(1);
    // The session thread handles one item at a time, so this also waits for a running job.
    invokeBlocking(worker_, [this] { closePortOnSessionThread(); });
    thread_.quit();
    waitForThread(&thread_);
    owner_.clear();
    portName_.clear();
}

void UpgradeSerialSession::closePortOnSessionThread()
{
    if (port_) {
        port_->close();
        port_.reset();
    }
}

// Replaces a port that is already open, whoever owns it. If the new one fails to open, the old one
// is closed all the same and the session has no owner.
bool UpgradeSerialSession::open(const QObject* owner, const QString& portName, int baudRate, QString* error)
{
    if (busy_ || portName.isEmpty()) {
        if (error) {
            *error = busy_ ? portBusyMessage() : selectPortMessage();
        }
        return false;
    }
    // The thread starts with the first open and is kept for later ones.
    if (!worker_) {
        worker_ = new QObject;
        worker_->moveToThread(&thread_);
        connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
        orderThreadEndBeforeWait(&thread_);
        thread_.start(QThread::InheritPriority);
    }
    bool opened = false;
    QString failure;
    invokeBlocking(worker_, [&] {
        closePortOnSessionThread();
        port_ = std::make_unique<SerialPort>();
        opened = port_->open(portName, baudRate);
        if (!opened) {
            failure = Tavelin::tr("无法打开串口 %1（%2）").arg(portName, port_->errorString());
            closePortOnSessionThread();
        }
    });
    owner_ = opened ? owner : nullptr;
    portName_ = opened ? portName : QString();
    if (!opened && error) {
        *error = failure;
    }
    emit changed();
    return opened;
}

bool UpgradeSerialSession::close()
{
    if (busy_) {
        return false;
    }
    if (portName_.isEmpty()) {
        return true;
    }
    invokeBlocking(worker_, [this] { closePortOnSessionThread(); });
    owner_.clear();
    portName_.clear();
    emit changed();
    return true;
}

QString UpgradeSerialSession::portName(const QObject* requester) const
{
    return owner_.data() == requester ? portName_ : QString();
}

bool UpgradeSerialSession::start(const QObject* owner, Job job, Done done, QString* error)
{
    if (busy_ || portName(owner).isEmpty()) {
        if (error) {
            *error = busy_ ? portBusyMessage() : selectPortMessage();
        }
        return false;
    }
    // Set before the job is queued, so open, close and a second start are refused until the result
    // is back.
    busy_ = true;
    invokeQueued(worker_, [this, job = std::move(job), done = std::move(done)]() mutable {
        QextSerialIo io(port_.get(), &abort_);
        if (job) {
            job(io);
        }
        const bool portOk = port_ && port_->isOpen() && io.isPresent();
        if (!portOk) {
            closePortOnSessionThread();
        }
        // Queued to the session object: dropped with it if it is gone by then.
        invokeQueued(this, [this, portOk, done = std::move(done)] {
            if (!portOk) {
                owner_.clear();
                portName_.clear();
            }
            // Called while busy_ is still true, so a start made from inside done is refused.
            if (done) {
                done(portOk, portOk ? QString() : Tavelin::tr("升级串口已断开，请重新连接。"));
            }
            busy_ = false;
            emit changed();
        });
    });
    emit changed();
    return true;
}

}  // namespace tav::fw
