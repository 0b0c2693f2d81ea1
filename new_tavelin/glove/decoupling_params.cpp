/*
 * Collects a glove's factory parameter files, from the disk cache where possible and otherwise
 * over the serial port. prepareDecouplingParams drives the run: it stops the stream, reads the
 * serial numbers, then looks up, downloads and saves the TX set and one RX set per channel. A TX
 * set arrives as a header followed by blocks, an RX set as a single reply, and both must match the
 * glove's checksum before they are saved. The stream has to be stopped and drained first, because
 * requests and replies share the port with it. A missing TX set ends the run, while a missing RX
 * set only costs its channel as long as one other is left.
 */
#include "glove/decoupling_params.h"

#include "core/app_paths.h"
#include "glove/byte_order.h"
#include "glove/glove_command_protocol.h"
#include "glove/glove_texts.h"
#include "platform/serial_port.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QThread>

#include <algorithm>
#include <cstring>

namespace tav {
namespace {

using namespace factory_params;

void setError(QString* error, const QString& text)
{
    if (error) {
        *error = text;
    }
}

std::uint32_t dataCrc(const QByteArray& data)
{
    return gloveCrc32(reinterpret_cast<const std::uint8_t*>(data.constData()), static_cast<std::size_t>(data.size()),
                      kGloveCrcSeed);
}

// The names findCachedParamFile looks at; matched without regard to case, as QDir does.
QString cachedNamePattern(const QString& kind, const QString& serial)
{
    // For kind RX and serial S this gives "RX_S_*.param". The underscore after the serial keeps S
    // from matching a longer serial that begins with it. paramFileName tests against the same
    // pattern, so lookup and saving must keep sharing it.
    return kind + QLatin1Char('_') + serial + QStringLiteral("_*.param");
}

// A null flag means the run can't be cancelled.
bool cancelled(const std::atomic<std::uint8_t>* cancel)
{
    return cancel && cancel->load() != 0;
}

QString describeSaveError(const QSaveFile& file, const QString& directory)
{
    const QString path = QDir::toNativeSeparators(file.fileName());
    const QString system = QLocale().language() == QLocale::English
                               ? gloveText(GloveText::FileErrorCode).arg(static_cast<int>(file.error()))
                               : file.errorString();
    const QFileInfo dirInfo(directory);
    // A folder that exists but isn't writable counts as a permission problem even when the file
    // reports some other error.
    const bool permission =
        file.error() == QFileDevice::PermissionsError || (dirInfo.exists() && !dirInfo.isWritable());
    return gloveText(permission ? GloveText::ParamSavePermission : GloveText::ParamSaveIncomplete).arg(path, system);
}

// After the stop command: whatever the glove still had in flight is read away.
void discardTrailingStream(SerialPort* port)
{
    QThread::msleep(kStopSettleMs);
    QElapsedTimer total;
    total.start();
    QElapsedTimer quiet;
    quiet.start();
    // Each read restarts the quiet timer, so the loop ends after 120 ms without data. The 600 ms
    // total bounds it when the glove keeps sending.
    while (total.elapsed() < kDrainMaxMs && quiet.elapsed() < kDrainQuietMs) {
        const qint64 available = port->bytesAvailable();
        if (available > 0) {
            port->read(available);
            quiet.restart();
        } else {
            port->waitForReadyRead(kDrainPollMs);
        }
    }
}

// Writes one AA 55 request and waits for its reply; empty with the reason on failure.
QByteArray exchangeFactoryFrame(SerialPort* port, std::uint16_t code, const QByteArray& payload, int timeoutMs,
                                QString* error)
{
    const QByteArray request = buildFactoryFrame(code, payload);
    if (!writeFrame(port, request.constData(), request.size())) {
        setError(error, gloveText(GloveText::SendFailed).arg(serialErrorText(port)));
        return {};
    }
    return readReplyFrame(port, code, timeoutMs, error);
}

}  // namespace

QStringList DecouplingParamSet::runtimePaths() const
{
    // The position tells the channel: finger channel c sits at index c + 1, after the TX path.
    // With files for channels 0 and 2 and the forearm, the list is TX, 0, empty, 2, empty, empty,
    // forearm; without the forearm it stops after channel 2.
    QStringList paths{txPath};
    int lastFinger = -1;
    for (int c = 0; c < kGloveNodeCount - 1; ++c) {
        if (!rxPath[c].isEmpty()) {
            lastFinger = c;
        }
    }
    for (int c = 0; c <= lastFinger; ++c) {
        paths << rxPath[c];
    }
    const QString& forearm = rxPath[kGloveNodeCount - 1];
    if (!forearm.isEmpty()) {
        while (paths.size() < kGloveNodeCount) {
            paths << QString();
        }
        paths << forearm;
    }
    return paths;
}

bool parseTxParamHeader(const QByteArray& frame, FactoryParamBlock* header, QString* error)
{
    if (frame.size() < kTxHeaderMinFrameBytes) {
        setError(error, gloveText(GloveText::BadParameterFormat));
        return false;
    }
    // Only the low four bits carry the status. It is stored before the refusal check so that
    // downloadTxParams can pass it on.
    header->status = static_cast<std::uint8_t>(frame[6]) & 0x0F;
    if (header->status != 0) {
        setError(error, gloveText(GloveText::ParamRefused).arg(header->status));
        return false;
    }
    const std::uint32_t total = leU32At(frame, 10);
    header->checksum = leU32At(frame, 14);
    std::uint32_t limit = kTxDefaultLimitBytes;
    // A nonzero limit field replaces the default, upwards or downwards, but is capped: 40000 is
    // taken as it is, 2097152 becomes 1048576. Shorter frames don't hold the field and keep the
    // default of 32504.
    if (frame.size() >= kTxLimitFieldFrameBytes && leU32At(frame, 18) != 0) {
        limit = std::min(leU32At(frame, 18), kTxMaxLimitBytes);
    }
    if (total == 0 || total > limit) {
        setError(error, gloveText(GloveText::BadParameterFormat));
        return false;
    }
    header->size = total;
    return true;
}

bool appendTxParamBlock(const QByteArray& frame, std::uint32_t totalBytes, QByteArray* data, QString* error)
{
    const qsizetype got = frame.size() - kTxBlockOverheadBytes;
    const auto have = static_cast<std::uint32_t>(data->size());
    // Testing have against totalBytes first keeps the unsigned subtraction from wrapping. With
    // 2048 of 2500 bytes held, a block of 452 fits and one of 453 is refused.
    if (got <= 0 || have > totalBytes || static_cast<std::uint32_t>(got) > totalBytes - have) {
        setError(error, gloveText(GloveText::BadParameterFormat));
        return false;
    }
    data->append(frame.constData() + kTxBlockDataOffset, got);
    return true;
}

bool downloadTxParams(SerialPort* port, FactoryParamBlock* block, int headerTimeoutMs, QString* error)
{
    if (!port || !port->isOpen()) {
        setError(error, gloveText(GloveText::PortClosed));
        return false;
    }
    // Bytes left from earlier traffic must not be taken for the header reply.
    drainInput(port);
    const QByteArray header = exchangeFactoryFrame(port, glove_command::kTxParamHeader, {}, headerTimeoutMs, error);
    if (header.isEmpty()) {
        return false;
    }
    FactoryParamBlock result;
    const bool headerOk = parseTxParamHeader(header, &result, error);
    // A refusal still reaches the caller as a status, while a frame too short to hold one leaves
    // block untouched. The data is handed over only after the checksum matches.
    if (block && header.size() >= kTxHeaderMinFrameBytes) {
        block->status = result.status;
    }
    if (!headerOk) {
        return false;
    }
    const std::uint32_t total = result.size;
    QByteArray data;
    data.reserve(static_cast<qsizetype>(total));
    // The next offset is what has actually arrived, so a block shorter than requested is simply
    // continued from there. appendTxParamBlock refuses empty blocks, so each round makes progress
    // and the loop ends.
    while (static_cast<std::uint32_t>(data.size()) < total) {
        const auto offset = static_cast<std::uint32_t>(data.size());
        // The last request asks only for the rest: 2500 bytes are fetched as 1024, 1024 and 452.
        const auto wanted = static_cast<std::uint16_t>(std::min(total - offset, kTxBlockBytes));
        // The request holds the offset in four bytes and the length in two, both little-endian,
        // with two zero bytes at the end. Offset 2048 and length 452 give 00 08 00 00 C4 01 00 00.
        QByteArray payload(8, '\0');
        for (int i = 0; i < 4; ++i) {
            payload[i] = static_cast<char>((offset >> (8 * i)) & 0xFF);
        }
        payload[4] = static_cast<char>(wanted & 0xFF);
        payload[5] = static_cast<char>(wanted >> 8);
        const QByteArray reply =
            exchangeFactoryFrame(port, glove_command::kTxParamBlock, payload, kTxBlockTimeoutMs, error);
        if (reply.isEmpty() || !appendTxParamBlock(reply, total, &data, error)) {
            return false;
        }
    }
    // The checksum covers the assembled set, so it can be tested only after the last block.
    if (dataCrc(data) != result.checksum) {
        setError(error, gloveText(GloveText::ParamChecksum));
        return false;
    }
    result.data = std::move(data);
    if (block) {
        *block = std::move(result);
    }
    setError(error, {});
    return true;
}

// True means the reply was well formed, not that parameters came with it: a refusal also returns
// true, with its status set, the data cleared and an error text. Callers have to test delivered()
// as well.
bool parseRxParamReply(const QByteArray& frame, FactoryParamBlock* block, QString* error)
{
    // Set up front so that the plain false returns below report a format error; the other exits
    // replace or clear it.
    setError(error, gloveText(GloveText::BadParameterFormat));
    if (!block || frame.size() < kRxMinFrameBytes) {
        return false;
    }
    const std::uint16_t payloadLength = leU16At(frame, 4);
    // The 10 bytes around the payload are the 6-byte frame header and 4 bytes after it. The
    // smallest payload of 72 therefore needs the 82 bytes checked above.
    if (payloadLength < kRxMinPayloadBytes || frame.size() < payloadLength + 10) {
        return false;
    }
    block->status = leU16At(frame, 6);
    block->headerWord = leU16At(frame, 8);
    block->headerByte = static_cast<std::uint8_t>(frame[10]);
    block->size = leU32At(frame, 14);
    block->checksum = leU32At(frame, 18);
    block->name.fill('\0');
    // The array has 51 places and 50 are copied, so the name stays zero-terminated even when the
    // glove fills the whole field.
    std::memcpy(block->name.data(), frame.constData() + 26, kRxNameBytes);
    if (block->status != 0) {
        block->data.clear();
        setError(error, gloveText(GloveText::ParamRefused).arg(block->status));
        return true;
    }
    // The data starts at byte 78 and 4 bytes follow it, hence 82: a set of 100 bytes needs a frame
    // of at least 182.
    if (block->size == 0 || block->size > kRxMaxBytes || frame.size() < static_cast<qsizetype>(block->size) + 82) {
        return false;
    }
    const QByteArray data = frame.mid(kRxDataOffset, static_cast<qsizetype>(block->size));
    if (dataCrc(data) != block->checksum) {
        setError(error, gloveText(GloveText::ParamChecksum));
        return false;
    }
    block->data = data;
    setError(error, {});
    return true;
}

bool downloadRxParams(SerialPort* port, int channel, FactoryParamBlock* block, int timeoutMs, QString* error)
{
    if (channel < 0 || channel >= kGloveNodeCount) {
        setError(error, gloveText(GloveText::BadParameterFormat));
        return false;
    }
    // Channels have consecutive command codes, and the reply is awaited under the code of its
    // request.
    const auto code = static_cast<std::uint16_t>(glove_command::kRxParamSetFirst + channel);
    const QByteArray reply = sendCommandAndWait(port, code, {}, code, timeoutMs, error);
    if (reply.isEmpty()) {
        return false;
    }
    FactoryParamBlock parsed;
    const bool ok = parseRxParamReply(reply, &parsed, error);
    // Handed over even when parsing failed, so the caller can see what was read; only the return
    // value together with delivered() says whether the data can be used.
    if (block) {
        *block = std::move(parsed);
    }
    return ok;
}

QString findCachedParamFile(const QString& directory, const QString& kind, const QString& serial)
{
    if (serial.isEmpty()) {
        return {};
    }
    const QDir dir(directory);
    const QFileInfoList files = dir.entryInfoList({cachedNamePattern(kind, serial)}, QDir::Files, QDir::Name);
    // "Newest" goes by name, not by file date. The yyMMddHHmm stamp sorts in time order, so
    // 2403150800 comes after 2401020900 and is met first from the back. Empty files are passed
    // over in favour of an older one.
    for (auto it = files.crbegin(); it != files.crend(); ++it) {
        if (it->size() > 0) {
            return it->absoluteFilePath();
        }
    }
    return {};
}

QString defaultParamFileName(const QString& kind, const QString& serial)
{
    // The stamp goes down to the minute, so a second save of the same set within that minute
    // replaces the first.
    return QStringLiteral("%1_%2_%3.param")
        .arg(kind, serial, QDateTime::currentDateTime().toString(QStringLiteral("yyMMddHHmm")));
}

QString paramFileName(const FactoryParamBlock& block, const QString& kind, const QString& serial,
                      const QString& defaultName)
{
    // The length is bounded by the array, so a name without a terminator isn't read past its end.
    const auto length = static_cast<qsizetype>(::strnlen(block.name.data(), block.name.size()));
    QString suggested = QString::fromLocal8Bit(block.name.data(), length).trimmed();
    // The glove names the file: only its last component, and only a plain
    // ".param" name, may land in the cache folder.
    suggested = suggested.mid(std::max(suggested.lastIndexOf(QLatin1Char('/')), suggested.lastIndexOf(QLatin1Char('\\'))) + 1);
    // The suffix test is case-sensitive, unlike the lookup: a name ending in ".PARAM" falls back
    // to defaultName. Names starting with a dot and names with control characters or a colon do
    // too.
    const bool plain = suggested.endsWith(QStringLiteral(".param")) && suggested != QStringLiteral(".param") &&
                       !suggested.startsWith(QLatin1Char('.')) &&
                       std::none_of(suggested.cbegin(), suggested.cend(), [](QChar c) {
                           return c.unicode() < 0x20 || c == QLatin1Char(':');
                       });
    // A name the lookup would miss means a download at every connection, and a name shared
    // by two sets leaves one of them holding the other's parameters.
    const bool found = !serial.isEmpty() && QDir::match(cachedNamePattern(kind, serial), suggested);
    return plain && found ? suggested : defaultName;
}

bool saveParamFile(const QString& directory, const QString& fileName, const FactoryParamBlock& block,
                   QString* savedPath, QString* error)
{
    if (!QDir().mkpath(directory)) {
        setError(error, gloveText(GloveText::ParamDirFailed).arg(QDir::toNativeSeparators(directory)));
        return false;
    }
    QSaveFile file(QDir(directory).filePath(fileName));
    // Empty data is refused here because findCachedParamFile would skip the resulting file.
    if (!file.open(QIODevice::WriteOnly) || block.data.isEmpty() ||
        file.write(block.data) != block.data.size()) {
        // The text has to be built before cancelWriting, which puts its own error in place of the
        // real cause.
        const QString text = describeSaveError(file, directory);
        file.cancelWriting();
        setError(error, text);
        return false;
    }
    // QSaveFile writes to a temporary file and gives it the final name only on commit, so an
    // existing file stays as it was until then.
    if (!file.commit()) {
        setError(error, describeSaveError(file, directory));
        return false;
    }
    if (savedPath) {
        *savedPath = QFileInfo(file.fileName()).absoluteFilePath();
    }
    return true;
}

QString paramCacheDir(const QString& root, const QString& mainSerial)
{
    // The folder belongs to the main unit, and the RX files of its nodes lie there too. A node
    // moved to another glove is therefore looked up, and if need be downloaded, again.
    return QDir(root).filePath(mainSerial + QStringLiteral("/calib_param_dec"));
}

bool prepareDecouplingParams(SerialPort* port, DecouplingParamSet* result, QString* error,
                             const ParamLogCallback& log, const std::atomic<std::uint8_t>* cancel)
{
    const auto emitLog = [&](const QString& line) {
        if (log) {
            log(line);
        }
    };
    const auto fail = [&](const QString& text) {
        setError(error, text);
        return false;
    };
    const QString cancelledText = gloveText(GloveText::Cancelled);
    if (!port || !port->isOpen()) {
        return fail(gloveText(GloveText::PortNotOpen));
    }
    setError(error, {});
    const QString root = QDir(paramDir()).absolutePath();
    emitLog(gloveText(GloveText::LogParamCache).arg(root));

    if (cancelled(cancel)) {
        return fail(cancelledText);
    }
    emitLog(gloveText(GloveText::LogStopStream));
    if (!writeAtCommand(port, glove_at::kStopStream)) {
        return fail(gloveText(GloveText::StopStreamFailed).arg(serialErrorText(port)));
    }
    discardTrailingStream(port);

    if (cancelled(cancel)) {
        return fail(cancelledText);
    }
    emitLog(gloveText(GloveText::LogQueryInfo));
    DeviceInfoReply info;
    QString lastError;
    bool haveInfo = false;
    for (int attempt = 1; attempt <= kInfoAttempts && !haveInfo; ++attempt) {
        if (cancelled(cancel)) {
            return fail(cancelledText);
        }
        // Drained before each attempt, so that a late reply to the previous query isn't read as
        // the answer to this one.
        drainInput(port);
        haveInfo = queryDeviceInfo(port, &info, kInfoTimeoutMs, &lastError);
        if (!haveInfo) {
            emitLog(gloveText(GloveText::LogInfoAttemptFailed).arg(attempt).arg(kInfoAttempts).arg(lastError));
            QThread::msleep(kInfoRetryPauseMs);
        }
    }
    if (!haveInfo) {
        return fail(gloveText(GloveText::DeviceInfoFailed).arg(lastError));
    }
    const QString mainSerial = QString::fromStdString(formatDeviceSn(info.mainSerial));
    // The main serial names both the cache folder and the TX file, so nothing can be looked up or
    // saved without it.
    if (mainSerial.isEmpty() || info.mainSerial.isEmpty()) {
        return fail(gloveText(GloveText::EmptyMainSerial));
    }
    emitLog(gloveText(GloveText::LogTxSerial)
                .arg(mainSerial, gloveText(info.hand != 0 ? GloveText::HandRight : GloveText::HandLeft)));
    const QString cacheDir = paramCacheDir(root, mainSerial);
    if (cancelled(cancel)) {
        return fail(cancelledText);
    }

    QString txPath = findCachedParamFile(cacheDir, QStringLiteral("TX"), mainSerial);
    if (!txPath.isEmpty()) {
        emitLog(gloveText(GloveText::LogTxCached));
    } else {
        // Bit 0 must be set for a download to be tried. A cached file is used without looking at
        // it.
        if ((info.mainFactoryCalib & 1) == 0) {
            return fail(gloveText(GloveText::NoTxFactoryCalib));
        }
        emitLog(gloveText(GloveText::LogTxDownload));
        FactoryParamBlock tx;
        QString downloadError;
        const bool ok = downloadTxParams(port, &tx, kTxHeaderTimeoutMs, &downloadError);
        if (!ok || !tx.delivered()) {
            // The download doesn't read the cancel flag itself. If it fails after the flag was
            // set, the run reports a cancellation instead of a download error.
            return fail(cancelled(cancel) ? cancelledText
                                          : gloveText(GloveText::TxDownloadFailed).arg(downloadError));
        }
        QString saveError;
        // A TX set carries no name of its own, so it gets the default one.
        if (!saveParamFile(cacheDir, defaultParamFileName(QStringLiteral("TX"), mainSerial), tx, &txPath,
                           &saveError)) {
            return fail(saveError);
        }
        emitLog(gloveText(GloveText::LogTxSaved).arg(tx.size));
    }

    std::array<QString, kGloveNodeCount> rxPaths;
    QStringList problems;
    int channels = 0;
    for (int i = 0; i < kGloveNodeCount; ++i) {
        if (cancelled(cancel)) {
            return fail(cancelledText);
        }
        // Channel problems are logged and also collected; they become the error text only if no
        // channel is left at the end.
        const auto note = [&](const QString& line) {
            emitLog(line);
            problems << line;
        };
        if (info.nodeSerial[i].isEmpty()) {
            note(gloveText(GloveText::LogChannelAbsent).arg(i));
            continue;
        }
        const QString nodeSerial = QString::fromStdString(formatDeviceSn(info.nodeSerial[i]));
        const QString cached = findCachedParamFile(cacheDir, QStringLiteral("RX"), nodeSerial);
        if (!cached.isEmpty()) {
            emitLog(gloveText(GloveText::LogRxCached).arg(i));
            rxPaths[i] = cached;
            ++channels;
            continue;
        }
        if ((info.nodeFactoryCalib[i] & 1) == 0) {
            note(gloveText(GloveText::LogRxNoFactoryCalib).arg(i));
            continue;
        }
        emitLog(gloveText(GloveText::LogRxDownload).arg(i));
        FactoryParamBlock rx;
        QString downloadError;
        // downloadRxParams returns true for a refusal too, so delivered() has to be tested as
        // well; the error text then names the status.
        if (!downloadRxParams(port, i, &rx, kRxTimeoutMs, &downloadError) || !rx.delivered()) {
            note(gloveText(GloveText::LogRxFailed).arg(i).arg(downloadError));
            continue;
        }
        QString saveError;
        const QString name =
            paramFileName(rx, QStringLiteral("RX"), nodeSerial, defaultParamFileName(QStringLiteral("RX"), nodeSerial));
        // The path is written only on success, so a failed channel keeps an empty entry, which
        // runtimePaths treats as a gap.
        if (!saveParamFile(cacheDir, name, rx, &rxPaths[i], &saveError)) {
            note(saveError);
            continue;
        }
        emitLog(gloveText(GloveText::LogRxSaved).arg(i).arg(rx.size));
        ++channels;
    }
    if (channels == 0) {
        return fail(gloveText(GloveText::NoRxParams).arg(problems.join(QLatin1Char('\n'))));
    }
    // Filled in one go after the last possible failure, so a failed or cancelled run leaves the
    // caller's set unchanged. Files already saved stay in the cache and shorten the next run.
    if (result) {
        result->deviceInfo = info;
        result->txPath = txPath;
        result->rxPath = rxPaths;
        result->activeChannels = channels;
        result->isLeft = info.hand == 0;
    }
    emitLog(gloveText(GloveText::LogParamsReady).arg(channels).arg(kGloveNodeCount));
    return true;
}

}  // namespace tav
