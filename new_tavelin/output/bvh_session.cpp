/*
 * Writes one BVH file per hand while frames arrive, then replaces each with a tidied copy. A frame
 * goes through addFrame to its hand, whose first frame creates the file and whose later lines
 * collect in memory until flushStreams puts them on disk. The two hands fail separately: once a
 * hand has an error text, it is skipped from then on while the other carries on. The order is
 * open, then addFrame and flushStreams as often as needed, then finish once.
 */
#include "output/bvh_session.h"

#include "output/output_texts.h"
#include "output/session_folder.h"
#include "platform/file_sync.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tav {
namespace {

constexpr int kNominalHz = 120;
constexpr double kFrameTimeS = 1.0 / 120.0;
constexpr qint64 kCopyChunkBytes = 65536;
constexpr int kCountFieldChars = 10;  // any int fits; readers skip the trailing blanks
const char* const kPartSuffix = ".part";
// The leading line feed ties the match to the start of a line.
const char kCountLine[] = "\nFrames: ";

QString writeError(const QFile& file) { return outputText(OutputText::BvhCannotWrite).arg(file.errorString()); }
// For a failed system call that Qt did not make (sync, rename): the reason errno gives.
QString systemWriteError()
{
    return outputText(OutputText::BvhCannotWrite).arg(QString::fromLocal8Bit(std::strerror(errno)));
}

bool writeAll(QFile& file, const QByteArray& bytes)
{
    // A failed write returns -1 and a short one returns fewer bytes, so both compare unequal.
    return file.write(bytes) == bytes.size();
}

// The width stays at ten characters, 7 becoming "7" and nine blanks, so a new count overwrites the
// old one without moving the motion lines behind it.
QByteArray paddedCount(int frames) { return QByteArray::number(frames).leftJustified(kCountFieldChars, ' '); }

}  // namespace

BvhSession::BvhSession()
{
    hands_[0].fileName = "left_hand.bvh";
    hands_[1].fileName = "right_hand.bvh";
}

BvhSession::~BvhSession() = default;

QString BvhSession::expandRoot(const QString& root)
{
    const QString trimmed = root.trimmed();
    if (trimmed.startsWith(QLatin1Char('~'))) {
        return QDir::cleanPath(QDir::homePath() + trimmed.mid(1));
    }
    return trimmed;
}

bool BvhSession::open(const QString& storageRoot, int coordFrame)
{
    const QString root = expandRoot(storageRoot);
    // A root of nothing but blanks is refused before any folder is made.
    if (root.isEmpty()) {
        return false;
    }
    coordFrame_ = coordFrame;
    folder_ = makeSessionFolder(root, nullptr);
    return !folder_.isEmpty();
}

QString BvhSession::handPath(const Hand& hand) const
{
    return folder_ + QLatin1Char('/') + QLatin1String(hand.fileName);
}

void BvhSession::addFrame(const HandFrameSnapshot& snapshot)
{
    const ExportHandFrame e = makeJointExportFrame(snapshot, coordFrame_);
    if (!e.ikValid) {
        return;
    }
    // Counted as kept even when its hand's file failed: the failure is reported at the end.
    ++framesKept_;
    keep(hands_[e.hand != 0 ? 1 : 0], buildBvhMotionFrame(e));
}

void BvhSession::keep(Hand& hand, BvhMotionFrame frame)
{
    // After an error the frame is dropped here, so no lines pile up for a file that is no longer
    // written.
    if (!hand.error.isEmpty()) {
        return;
    }
    if (hand.frames == 0) {
        hand.first = frame;
        if (!startHandFile(hand)) {
            return;
        }
    } else {
        // The previous frame is kept in its unwrapped form, so a turn runs on past the half
        // circle: 179 followed by -179 is written as 181, and a following -170 as 190.
        unwrapBvhAngles(hand.previous, frame);
    }
    hand.waiting += bvhMotionLine(frame);
    hand.previous = frame;
    ++hand.frames;
}

bool BvhSession::startHandFile(Hand& hand)
{
    QByteArray header = bvhHeader(hand.first, 0);
    // sizeof counts the closing zero byte, hence the minus 1: the offset is the index of the match
    // plus nine, which is where the number itself begins.
    const qsizetype count = header.lastIndexOf(kCountLine) + qsizetype(sizeof kCountLine) - 1;
    // A count of 0 is one digit, so this swaps one character for ten. The header length must be
    // taken after it, because the final rewrite skips exactly that many bytes.
    header.replace(count, 1, paddedCount(0));
    hand.file = std::make_unique<QFile>(handPath(hand));
    // Unbuffered, so that written lines are already with the system when flushHand syncs the file.
    if (!hand.file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered) ||
        !writeAll(*hand.file, header)) {
        hand.error = writeError(*hand.file);
        return false;
    }
    hand.countOffset = count;
    hand.headerBytes = header.size();
    // The file's name on the disk too, so that the lines each pass syncs survive a power loss.
    syncFolder(folder_);
    // The folder tells playback what it holds even when the recording never ends cleanly.
    writeSessionJson(filesStarted());
    return true;
}

QStringList BvhSession::filesStarted() const
{
    QStringList files;
    for (const Hand& hand : hands_) {
        if (hand.file && hand.error.isEmpty()) {
            files << QLatin1String(hand.fileName);
        }
    }
    return files;
}

void BvhSession::flushHand(Hand& hand)
{
    if (!hand.file || !hand.error.isEmpty() || hand.waiting.isEmpty()) {
        return;
    }
    // Lines first and on the disk, count after: a crash of the program or of the system at any
    // point leaves a count the lines cover.
    const qint64 end = hand.file->size();
    // Each step runs only if the one before it worked. The count is patched in the header at
    // countOffset, and the last seek returns to the end of the new lines, so that the next flush
    // appends there and does not overwrite motion data.
    if (!writeAll(*hand.file, hand.waiting)) {
        hand.error = writeError(*hand.file);
    } else if (!syncFileData(*hand.file)) {
        hand.error = systemWriteError();
    } else if (!hand.file->seek(hand.countOffset) || !writeAll(*hand.file, paddedCount(hand.frames)) ||
               !hand.file->seek(end + hand.waiting.size())) {
        hand.error = writeError(*hand.file);
    }
    // Dropped after a failure as well, since a hand with an error is not flushed again.
    hand.waiting.clear();
}

void BvhSession::flushStreams()
{
    for (Hand& hand : hands_) {
        flushHand(hand);
    }
}

// The plain count is shorter than the padded one, which shifts everything behind it, so the file
// is copied under a new header instead of being patched in place.
bool BvhSession::rewriteHandFile(Hand& hand)
{
    hand.file->close();
    const QString finalPath = handPath(hand);
    QFile out(finalPath + QLatin1String(kPartSuffix));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        hand.error = writeError(out);
        return false;
    }
    QFile streamed(finalPath);
    bool ok = writeAll(out, bvhHeader(hand.first, hand.frames)) && streamed.open(QIODevice::ReadOnly) &&
              streamed.seek(hand.headerBytes);
    while (ok && !streamed.atEnd()) {
        // An empty read before the end of the file means a read error; treating it as failure also
        // keeps the loop from spinning.
        const QByteArray chunk = streamed.read(kCopyChunkBytes);
        ok = !chunk.isEmpty() && writeAll(out, chunk);
    }
    // Empties Qt's buffer first, so that the sync covers all bytes and a late write error shows up
    // here.
    ok = ok && out.flush();
    if (!ok) {
        // If the output file reports no error, the streamed file being read is the one that
        // failed.
        hand.error = writeError(out.error() != QFileDevice::NoError ? out : streamed);
    } else if (!syncFile(out)) {
        // Renamed unsynced, a power loss could leave the name on an empty or partial file.
        hand.error = systemWriteError();
        ok = false;
    }
    if (!ok) {
        out.close();
        out.remove();
        return false;
    }
    out.close();
    // One step: the streamed file stays readable until the rewritten one replaces it.
    if (::rename(QFile::encodeName(out.fileName()).constData(), QFile::encodeName(finalPath).constData()) != 0) {
        hand.error = systemWriteError();
        out.remove();
        return false;
    }
    // Syncs the folder because the rename changes its entries, not the file's contents.
    syncFolder(folder_);
    return true;
}

BvhSession::Result BvhSession::finish()
{
    Result result;
    result.framesKept = framesKept_;
    QStringList written;
    bool anyFrames = false;
    for (Hand& hand : hands_) {
        // A hand that failed on its very first frame has a frame count of zero, so its error
        // counts too; otherwise the result would also claim that no skeleton was seen.
        anyFrames = anyFrames || hand.frames > 0 || !hand.error.isEmpty();
        flushHand(hand);
        if (hand.error.isEmpty() && hand.frames > 0 && rewriteHandFile(hand)) {
            written << QLatin1String(hand.fileName);
        }
        if (!hand.error.isEmpty()) {
            result.errors << hand.error;
        }
        hand.file.reset();
    }
    if (!anyFrames) {
        result.errors << outputText(OutputText::BvhNoSkeletonFrames);
    }
    // The list written at the start is replaced by the hands that were rewritten successfully. If
    // there are none, session.json is left alone and the result's folder stays empty.
    if (!written.isEmpty()) {
        if (!writeSessionJson(written)) {
            result.errors << outputText(OutputText::BvhCannotWrite).arg(QStringLiteral("session.json"));
        }
        result.folder = folder_;
    }
    return result;
}

bool BvhSession::writeSessionJson(const QStringList& files)
{
    QJsonObject json;
    json.insert(QStringLiteral("format_version"), QStringLiteral("1"));
    json.insert(QStringLiteral("started_wall_local"), QDateTime::currentDateTime().toString(Qt::ISODate));
    json.insert(QStringLiteral("nominal_hz"), kNominalHz);
    json.insert(QStringLiteral("frame_time_sec"), kFrameTimeS);
    json.insert(QStringLiteral("files"), QJsonArray::fromStringList(files));
    QFile file(folder_ + QStringLiteral("/session.json"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        return false;
    }
    // The flush brings out errors that buffered writing would otherwise hide until the file
    // closes.
    return writeAll(file, QJsonDocument(json).toJson(QJsonDocument::Indented)) && file.flush();
}

}  // namespace tav
