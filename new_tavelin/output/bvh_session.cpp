#include "output/bvh_session.h"

#include "output/output_texts.h"
#include "output/session_folder.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tav {
namespace {

constexpr int kNominalHz = 120;
constexpr double kFrameTimeS = 1.0 / 120.0;
constexpr qint64 kCopyChunkBytes = 65536;
const char* const kMotionSuffix = ".motion";
const char* const kPartSuffix = ".part";

QString writeError(const QFile& file) { return outputText(OutputText::BvhCannotWrite).arg(file.errorString()); }

bool writeAll(QFile& file, const QByteArray& bytes)
{
    return file.write(bytes) == bytes.size();
}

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
    if (root.isEmpty()) {
        return false;
    }
    coordFrame_ = coordFrame;
    // A relative root stays relative to the working directory.
    folder_ = makeSessionFolder(root, false, nullptr);
    return !folder_.isEmpty();
}

QString BvhSession::motionPath(const Hand& hand) const
{
    return folder_ + QLatin1Char('/') + QLatin1String(hand.fileName) + QLatin1String(kMotionSuffix);
}

void BvhSession::addFrame(const HandFrameSnapshot& snapshot)
{
    const ExportHandFrame e = makeJointExportFrame(snapshot, coordFrame_);
    if (!e.ikValid) {
        return;
    }
    keep(hands_[e.hand != 0 ? 1 : 0], buildBvhMotionFrame(e));
}

void BvhSession::keep(Hand& hand, BvhMotionFrame frame)
{
    if (!hand.error.isEmpty()) {
        return;
    }
    if (hand.frames == 0) {
        hand.motion = std::make_unique<QFile>(motionPath(hand));
        if (!hand.motion->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            hand.error = writeError(*hand.motion);
            return;
        }
        hand.first = frame;
    } else {
        unwrapBvhAngles(hand.previous, frame);
    }
    if (!writeAll(*hand.motion, bvhMotionLine(frame))) {
        hand.error = writeError(*hand.motion);
        return;
    }
    hand.previous = frame;
    ++hand.frames;
    ++framesKept_;
}

void BvhSession::flushStreams()
{
    for (Hand& hand : hands_) {
        if (hand.motion && hand.error.isEmpty() && !hand.motion->flush()) {
            hand.error = writeError(*hand.motion);
        }
    }
}

bool BvhSession::writeHandFile(Hand& hand)
{
    if (!hand.motion->flush()) {
        hand.error = writeError(*hand.motion);
        return false;
    }
    hand.motion->close();
    const QString finalPath = folder_ + QLatin1Char('/') + QLatin1String(hand.fileName);
    QFile out(finalPath + QLatin1String(kPartSuffix));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        hand.error = writeError(out);
        return false;
    }
    QFile motion(motionPath(hand));
    bool ok = writeAll(out, bvhHeader(hand.first, hand.frames)) && motion.open(QIODevice::ReadOnly);
    while (ok && !motion.atEnd()) {
        const QByteArray chunk = motion.read(kCopyChunkBytes);
        ok = !chunk.isEmpty() && writeAll(out, chunk);
    }
    ok = ok && out.flush();
    if (!ok) {
        hand.error = writeError(out.error() != QFileDevice::NoError ? out : motion);
        out.close();
        out.remove();
        return false;
    }
    out.close();
    QFile::remove(finalPath);
    if (!out.rename(finalPath)) {
        hand.error = writeError(out);
        return false;
    }
    motion.remove();
    return true;
}

BvhSession::Result BvhSession::finish()
{
    Result result;
    result.framesKept = framesKept_;
    QStringList written;
    bool anyFrames = false;
    for (Hand& hand : hands_) {
        anyFrames = anyFrames || hand.frames > 0 || !hand.error.isEmpty();
        if (hand.error.isEmpty() && hand.frames > 0 && writeHandFile(hand)) {
            written << QLatin1String(hand.fileName);
        }
        if (!hand.error.isEmpty()) {
            result.errors << hand.error;
        }
        hand.motion.reset();
    }
    if (!anyFrames) {
        result.errors << outputText(OutputText::BvhNoSkeletonFrames);
    }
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
    return writeAll(file, QJsonDocument(json).toJson(QJsonDocument::Indented)) && file.flush();
}

}  // namespace tav
