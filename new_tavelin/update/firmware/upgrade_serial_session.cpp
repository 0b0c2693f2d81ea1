#include "update/firmware/upgrade_serial_session.h"

#include "core/text_table.h"
#include "glove/qext_serial_io.h"
#include "platform/serial_port.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace tav::fw {
namespace {


// Runs fn in the worker context and waits for it; the session thread handles
// one item at a time, so this also waits for a running job.
void runBlocking(QObject* worker, const std::function<void()>& fn)
{
    QMetaObject::invokeMethod(worker, fn, Qt::BlockingQueuedConnection);
}

}  // namespace

QString portBusyMessage()
{
    return Tavelin::tr("升级串口正在使用，请等待当前操作完成。");
}

QString selectPortMessage()
{
    return Tavelin::tr("请选择串口并点击“连接串口”。");
}

void invokeQueued(QObject* context, std::function<void()> fn)
{
    if (!fn) {
        return;  // nothing to run; an empty call would throw on the receiving thread
    }
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

UpgradeSerialSession::UpgradeSerialSession() = default;

UpgradeSerialSession::~UpgradeSerialSession()
{
    if (!worker_) {
        return;
    }
    abort_.store(1);
    runBlocking(worker_, [this] { closePortOnSessionThread(); });
    thread_.quit();
    thread_.wait();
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

bool UpgradeSerialSession::open(const QObject* owner, const QString& portName, int baudRate, QString* error)
{
    if (busy_ || portName.isEmpty()) {
        if (error) {
            *error = busy_ ? portBusyMessage() : selectPortMessage();
        }
        return false;
    }
    if (!worker_) {
        worker_ = new QObject;
        worker_->moveToThread(&thread_);
        connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
        thread_.start(QThread::InheritPriority);
    }
    bool opened = false;
    QString failure;
    runBlocking(worker_, [&] {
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
    runBlocking(worker_, [this] { closePortOnSessionThread(); });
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
