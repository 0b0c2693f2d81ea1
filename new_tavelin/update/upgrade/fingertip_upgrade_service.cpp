/*
 * Runs version queries and firmware upgrades of the sensor modules as jobs on a shared serial
 * session, for one module or for all that answer. Each public start checks its preconditions, then
 * hands the session a job that does the serial work and a done callback that reports the result.
 * Jobs do not touch the service directly: they post status, log, progress and module states to it,
 * and leave results in shared objects that done reads. An upgrade first stops the controller's
 * stream and turns it back on at the end. stop() only raises a flag that the job checks between
 * steps.
 */
#include "update/upgrade/fingertip_upgrade_service.h"

#include "glove/serial_io.h"
#include "update/firmware/fingertip_calib_reimport.h"
#include "update/firmware/firmware_file.h"
#include "update/firmware/glove_stream_control.h"
#include "update/firmware/serial_upgrade_engine.h"
#include "update/firmware/upgrade_serial_session.h"
#include "update/upgrade/fingertip_passthrough.h"

#include <QCoreApplication>

#include <algorithm>

namespace tav {
namespace {

// A query listens for up to 8 * 10 ms plus the 800 ms tail, 880 ms in all. A probe listens for up
// to 2 * 80 + 800 = 960 ms, and a silent module can use up all of it.
constexpr int kQueryAttempts = 8;
constexpr int kQueryWindowMs = 10;
constexpr int kProbeAttempts = 2;
constexpr int kProbeWindowMs = 80;

bool validModule(int module)
{
    return module >= 0 && module < fingertip_passthrough::kNodeCount;
}

// The engine gets the module as a passthrough mode number: module 2 becomes 12.
SerialUpgradeEngine::Options nodeOptions(const fw::FirmwareImageInfo& info, int module)
{
    return upgradeOptions(info, module + fingertip_passthrough::kFirstNodeMode);
}

// Main-controller stream back on, unless the port is gone or the job was aborted.
void restoreIfPossible(fw::SerialIo& io)
{
    if (io.isOpen() && !io.isAborted()) {
        fw::restoreGloveStream(io);
    }
}

}  // namespace

namespace fw {
// Judged by the file name alone, ignoring case: HC32F4A0_app.bin counts as controller firmware.
bool isGloveControllerFirmware(const FirmwareImageInfo& info)
{
    const QString name = info.fileName.toLower();
    return name.contains(QStringLiteral("f4a0")) || name.contains(QStringLiteral("4a0"));
}
}  // namespace fw

// Filled in by the all-modules job and read by finishAll. streamStopped stays false when the job
// gave up before probing, which sets that case apart from one where no module answered.
struct FingertipUpgradeService::Outcome {
    bool streamStopped = false;
    int online = 0;
    int succeeded = 0;
    int failed = 0;
};

FingertipUpgradeService::FingertipUpgradeService(fw::UpgradeSerialSession* session, QObject* parent)
    : UpgradeServiceBase(session, parent), targets_(fingertip_passthrough::kNodeCount)
{
}

// A number outside 0 to 5, or a module without a name, gives the text for unknown.
QString FingertipUpgradeService::targetName(int module)
{
    const char* name = validModule(module) ? fw::fingertipNodeNameSource(module) : nullptr;
    return tavelinText(name ? name : QT_TRANSLATE_NOOP("Tavelin", "未知"));
}

// Maps one module's percentage into its share of the whole, where k is the zero-based position
// among n online modules. With n = 3, k = 1 and 50 percent, this is 33 * 50 / 100 + 100 / 3 = 16 +
// 33 = 49. n must not be zero. Integer division can leave the last module short of 100 (33 + 66 =
// 99), so the job reports the exact step after each module.
int FingertipUpgradeService::overallProgress(int enginePercent, int k, int n)
{
    return std::max(100 / n, 1) * enginePercent / 100 + k * 100 / n;
}

// Replaces the whole record, so passing an empty version also erases the one shown before.
void FingertipUpgradeService::setTargetState(int module, TargetState state, const QString& version)
{
    if (!validModule(module)) {
        return;
    }
    targets_[module] = TargetInfo{state, version};
    emit targetStatesChanged();
}

void FingertipUpgradeService::resetTargetStates()
{
    targets_ = QList<TargetInfo>(fingertip_passthrough::kNodeCount);
    emit targetStatesChanged();
}

void FingertipUpgradeService::statusAndLog(const QString& text)
{
    setStatusText(text);
    appendLog(text);
}

// Makes the checks common to both upgrades. Nothing is reset until all of them have passed, so a
// refusal changes the status text but keeps the module states of the last run. After true the
// service counts as running until finishSingle or finishAll ends the run.
bool FingertipUpgradeService::prepareUpgrade(const QString& path, bool all, fw::FirmwareImageInfo* out)
{
    if (running_ || session_->isBusy()) {
        setStatusText(Tavelin::tr("升级任务正在运行"));
        return false;
    }
    if (refusedWithoutFirmwareSettings()) {
        return false;
    }
    if (session_->portName(owner()).isEmpty()) {
        setStatusText(fw::selectPortMessage());
        return false;
    }
    QString error;
    if (!validateFirmwareAway(path, out, &error)) {
        setStatusText(error);
        return false;
    }
    // An image for the main controller is turned away here, before any state is reset or a job is
    // started.
    if (fw::isGloveControllerFirmware(*out)) {
        setStatusText(Tavelin::tr("指尖升级必须选择 HC32F460 固件"));
        return false;
    }
    resetForStart(out->absolutePath);
    resetTargetStates();
    setRunning(true);
    setStatusText(all ? Tavelin::tr("全部升级：正在停止数据流...") : Tavelin::tr("单个升级：正在停止数据流..."));
    appendLog(Tavelin::tr("固件：%1，APP 数据 %2 字节").arg(out->fileName).arg(out->imageSize));
    // Only the digits are made upper case, which keeps the 0x prefix small. Leading zeros are not
    // printed: 0x00ab12cd shows as 0xAB12CD.
    appendLog(Tavelin::tr("预期 240K CRC：0x%1").arg(QString::number(out->imageCrc, 16).toUpper()));
    return true;
}

// True means only that the query was started; the version arrives later through done. running_ is
// left alone, so stop() does not act on a query.
bool FingertipUpgradeService::queryVersion(int target)
{
    if (running_ || session_->isBusy()) {
        setStatusText(Tavelin::tr("升级运行中，请先停止"));
        return false;
    }
    if (!validModule(target)) {
        setStatusText(Tavelin::tr("目标选择无效"));
        return false;
    }
    // Job and done outlive this call and are separate closures, so they share their results
    // through these pointers.
    auto version = std::make_shared<QString>();
    auto found = std::make_shared<bool>(false);
    setStatusText(Tavelin::tr("正在查询 %1 版本...").arg(targetName(target)));
    // The service may be destroyed before the job ends. The QPointer then turns null, and done
    // returns without touching it.
    const QPointer<FingertipUpgradeService> self(this);
    fw::UpgradeSerialSession* session = session_;
    auto job = [self, session, target, version, found](fw::SerialIo& io) {
        // The job runs on the session's thread, so log lines are posted to the service instead of
        // being appended here.
        FingertipPassthrough passthrough(io, [self, session](const QString& text) {
            post<FingertipUpgradeService>(session, self, [text](FingertipUpgradeService& s) { s.appendLog(text); });
        });
        if (passthrough.selectTarget(target)) {
            *found = passthrough.queryAppVersion(version.get(), kQueryAttempts, kQueryWindowMs);
            passthrough.release();
        }
    };
    auto done = [self, target, version, found](bool portOk, const QString& message) {
        if (!self) {
            return;
        }
        // Both are needed: a working port does not mean that the module answered.
        if (portOk && *found) {
            self->setVersionText(*version);
            self->setTargetState(target, Online, *version);
            self->setStatusText(Tavelin::tr("版本获取成功"));
            self->appendLog(Tavelin::tr("%1 APP 版本：%2").arg(targetName(target), *version));
        } else {
            // A failed query clears the version text but leaves the module's tile in its earlier
            // state.
            self->setVersionText(QString());
            self->setStatusText(message.isEmpty() ? Tavelin::tr("版本获取超时") : message);
            self->appendLog(Tavelin::tr("版本获取超时"));
        }
    };
    QString error;
    const bool started = session_->start(owner(), std::move(job), std::move(done), &error);
    if (!started) {
        setStatusText(error);
    }
    return started;
}

bool FingertipUpgradeService::startUpgrade(const QString& firmwarePath, int target)
{
    // Checked before prepareUpgrade, so that an invalid target neither resets the last run nor
    // marks the service as running.
    if (!validModule(target)) {
        setStatusText(Tavelin::tr("目标选择无效"));
        return false;
    }
    fw::FirmwareImageInfo info;
    if (!prepareUpgrade(firmwarePath, false, &info)) {
        return false;
    }
    appendLog(Tavelin::tr("目标：%1，4A0 透传模式：%2")
                  .arg(targetName(target))
                  .arg(target + fingertip_passthrough::kFirstNodeMode));
    // Has to follow prepareUpgrade, which sets all modules back to their initial state.
    setTargetState(target, Upgrading, QString());
    // 0 means the job never got to a result, 1 success, -1 that the engine failed, and -2 that the
    // data stream could not be confirmed as stopped.
    auto result = std::make_shared<int>(0);
    auto version = std::make_shared<QString>();
    const QPointer<FingertipUpgradeService> self(this);
    // Job, done and stop() all look at the same flag through this handle.
    const StopFlag stopFlag = stopFlag_;
    fw::UpgradeSerialSession* session = session_;
    auto job = [self, session, stopFlag, info, target, result, version](fw::SerialIo& io) {
        FingertipPassthrough passthrough(io, [self, session](const QString& text) {
            post<FingertipUpgradeService>(session, self, [text](FingertipUpgradeService& s) { s.appendLog(text); });
        });
        // The engine does not start while the controller may still be sending. No module is
        // selected here; the engine gets the mode number through its options.
        if (!passthrough.stopControllerStream(*stopFlag)) {
            *result = -2;
        } else {
            post<FingertipUpgradeService>(session, self, [](FingertipUpgradeService& s) {
                s.setStatusText(Tavelin::tr("指尖升级已开始"));
            });
            SerialUpgradeEngine::Callbacks callbacks;
            callbacks.progress = [self, session](int value) {
                post<FingertipUpgradeService>(session, self, [value](FingertipUpgradeService& s) {
                    s.storeProgress(value);
                });
            };
            // With a single target the engine's log lines double as the status text.
            callbacks.log = [self, session](const QString& text) {
                post<FingertipUpgradeService>(session, self, [text](FingertipUpgradeService& s) {
                    s.setStatusText(text);
                    s.appendLog(text);
                });
            };
            callbacks.appVersion = [version](const QString& text) { *version = text; };
            SerialUpgradeEngine engine(nodeOptions(info, target), io, std::move(callbacks), stopFlag.get());
            *result = engine.run() ? 1 : -1;
        }
        // Runs on the failed path too, since the stop commands may have taken effect without being
        // confirmed.
        restoreIfPossible(io);
    };
    auto done = [self, target, result, version, stopFlag](bool portOk, const QString& message) {
        if (self) {
            self->finishSingle(target, portOk, message, *result, *version, stopFlag->load());
        }
    };
    return startUpgradeJob(std::move(job), std::move(done));
}

// Turns the job's result code into states, texts and the final signal. Running is cleared before
// the signal goes out, so a receiver that asks running() already gets false.
void FingertipUpgradeService::finishSingle(int target, bool portOk, const QString& message, int result,
                                           const QString& version, bool stopped)
{
    // An engine success still counts as failed when the session reports a port problem.
    const bool success = portOk && result == 1;
    if (!portOk && !message.isEmpty()) {
        appendLog(message);
    }
    setVersionText(version);
    if (result == -2) {
        appendLog(Tavelin::tr("数据流未停止，已取消升级"));
        setStatusText(Tavelin::tr("数据流未停止，已取消升级，请检查连接或固件状态"));
        setTargetState(target, Failed, QString());
    } else if (success) {
        storeProgress(100);
        setTargetState(target, Succeeded, version);
        setStatusText(Tavelin::tr("指尖升级完成"));
    } else {
        // A cancelled upgrade marks the module as failed as well; only the status text tells the
        // two apart.
        setTargetState(target, Failed, QString());
        setStatusText(stopped ? Tavelin::tr("指尖升级已取消") : Tavelin::tr("指尖升级失败"));
    }
    setRunning(false);
    emit upgradeFinished(success, version);
}

// The job works in phases: stop the stream, probe the six modules, upgrade those that answered one
// after another, read their versions back, then leave passthrough and restore the stream.
bool FingertipUpgradeService::startUpgradeAll(const QString& firmwarePath)
{
    fw::FirmwareImageInfo info;
    if (!prepareUpgrade(firmwarePath, true, &info)) {
        return false;
    }
    appendLog(Tavelin::tr("全部升级开始"));
    auto outcome = std::make_shared<Outcome>();
    const QPointer<FingertipUpgradeService> self(this);
    const StopFlag stopFlag = stopFlag_;
    fw::UpgradeSerialSession* session = session_;
    auto job = [self, session, stopFlag, info, outcome](fw::SerialIo& io) {
        using Service = FingertipUpgradeService;
        const auto logLine = [self, session](const QString& text) {
            post<Service>(session, self, [text](Service& s) { s.appendLog(text); });
        };
        const auto statusLine = [self, session](const QString& text) {
            post<Service>(session, self, [text](Service& s) { s.statusAndLog(text); });
        };
        const auto state = [self, session](int module, TargetState st, const QString& version) {
            post<Service>(session, self, [module, st, version](Service& s) { s.setTargetState(module, st, version); });
        };
        const auto progress = [self, session](int value) {
            post<Service>(session, self, [value](Service& s) { s.storeProgress(value); });
        };
        // Checked between modules. While a module is being upgraded, the engine watches the stop
        // flag it was given.
        const auto halted = [&stopFlag, &io] { return stopFlag->load() || io.isAborted(); };
        FingertipPassthrough passthrough(io, logLine);
        // Returning here leaves streamStopped false, so finishAll reports the run as cancelled
        // because of the stream.
        if (!passthrough.stopControllerStream(*stopFlag)) {
            restoreIfPossible(io);
            return;
        }
        outcome->streamStopped = true;
        statusLine(Tavelin::tr("全部升级：探测在线指尖模块..."));
        // Asks one module its version through passthrough; empty when it did not answer.
        const auto probe = [&passthrough](int module, QString* version) {
            bool found = false;
            version->clear();
            if (passthrough.selectTarget(module)) {
                found = passthrough.queryAppVersion(version, kProbeAttempts, kProbeWindowMs);
                passthrough.release();
            }
            return found;
        };
        QList<int> online;
        // Modules not reached because of a halt keep their initial state.
        for (int module = 0; module < fingertip_passthrough::kNodeCount && !halted(); ++module) {
            QString version;
            if (probe(module, &version)) {
                online.append(module);
                state(module, Online, version);
                logLine(Tavelin::tr("%1 在线，当前版本：%2").arg(targetName(module), version));
            } else {
                state(module, Offline, QString());
                logLine(Tavelin::tr("%1 离线，跳过").arg(targetName(module)));
            }
        }
        // Progress and the summary count only the modules that answered: with 4 of 6 online, each
        // is worth 25 percent.
        const int n = static_cast<int>(online.size());
        outcome->online = n;
        if (n > 0 && !stopFlag->load()) {
            statusLine(Tavelin::tr("全部升级：开始依次升级 %1 个在线模块").arg(n));
        }
        for (int k = 0; k < n && !halted(); ++k) {
            const int module = online[k];
            // The empty version also clears the probed one from the tile until the engine reports
            // a result.
            state(module, Upgrading, QString());
            statusLine(Tavelin::tr("全部升级：正在升级 %1（%2/%3）").arg(targetName(module)).arg(k + 1).arg(n));
            QString version;
            SerialUpgradeEngine::Callbacks callbacks;
            callbacks.progress = [progress, k, n](int p) { progress(overallProgress(p, k, n)); };
            // Goes to the log only, so the status line keeps showing which module of how many is
            // in progress.
            callbacks.log = logLine;
            // Capturing the local by reference works because the engine is declared after version
            // and is destroyed before it in each round.
            callbacks.appVersion = [&version](const QString& text) { version = text; };
            SerialUpgradeEngine engine(nodeOptions(info, module), io, std::move(callbacks), stopFlag.get());
            if (engine.run()) {
                ++outcome->succeeded;
                state(module, Succeeded, version);
                logLine(Tavelin::tr("%1升级成功，版本：%2").arg(targetName(module), version));
            } else {
                // A module cancelled midway is counted here too, and only its log line differs.
                ++outcome->failed;
                state(module, Failed, QString());
                logLine((stopFlag->load() ? Tavelin::tr("%1升级已取消") : Tavelin::tr("%1升级失败")).arg(targetName(module)));
            }
            // Sent after a failure as well, so the bar moves on: three modules give 33, 66 and
            // 100.
            progress(100 * (k + 1) / n);
        }
        // The read-back changes no counters. A module that stays silent here is only logged, and
        // its upgrade result stands.
        if (n >= 1 && !halted()) {
            statusLine(Tavelin::tr("全部升级：读回版本确认..."));
            for (const int module : online) {
                QString version;
                if (probe(module, &version)) {
                    logLine(Tavelin::tr("%1 最终版本：%2").arg(targetName(module), version));
                    // A failed module stays failed even when it answers.
                    post<Service>(session, self, [module, version](Service& s) {
                        // Tested inside the posted function because targets_ belongs to the
                        // service and must not be read from the job's thread.
                        if (s.targets_[module].state != Failed) {
                            s.setTargetState(module, Succeeded, version);
                        }
                    });
                } else {
                    logLine(Tavelin::tr("%1 最终版本读回失败").arg(targetName(module)));
                }
            }
        }
        // Reached after an early end of the loops too, so the controller is told to leave
        // passthrough before its stream is turned back on.
        passthrough.release();
        restoreIfPossible(io);
    };
    auto done = [self, stopFlag, outcome](bool portOk, const QString& message) {
        if (self) {
            self->finishAll(portOk, message, *outcome, stopFlag->load());
        }
    };
    return startUpgradeJob(std::move(job), std::move(done));
}

// The first matching case gives the summary: stream not stopped, cancelled by the user, no module
// online, and only then the counts. With 4 online and 1 failed the summary says 3/4 and success is
// false.
void FingertipUpgradeService::finishAll(bool portOk, const QString& message, const Outcome& outcome, bool stopped)
{
    if (!portOk && !message.isEmpty()) {
        appendLog(message);
    }
    QString summary;
    bool success = false;
    if (!outcome.streamStopped) {
        summary = Tavelin::tr("数据流未停止，已取消全部升级，请检查连接或固件状态");
    } else if (stopped) {
        summary = Tavelin::tr("全部升级已取消");
    } else if (outcome.online == 0) {
        summary = Tavelin::tr("全部升级：无在线指尖模块");
    } else {
        summary = Tavelin::tr("全部升级完成：成功 %1/%2").arg(outcome.succeeded).arg(outcome.online);
        // One failed module is enough to fail the whole run, even if the others were upgraded.
        success = portOk && outcome.failed == 0;
        if (success) {
            storeProgress(100);
        }
    }
    setStatusText(summary);
    appendLog(summary);
    setRunning(false);
    emit allFinished(success, summary);
}

// Returns at once without waiting for the job. The service stays running until done arrives, and a
// call while idle is ignored, so it leaves no flag raised.
void FingertipUpgradeService::stop()
{
    if (!running_) {
        return;
    }
    stopFlag_->store(true);
    appendLog(Tavelin::tr("用户请求停止升级"));
    setStatusText(Tavelin::tr("正在取消升级..."));
}

}  // namespace tav
