#pragma once

#include "core/hand_frame_snapshot.h"
#include "output/bvh_motion.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <memory>

namespace tav {

// One BVH recording on the writer thread. Each hand's file is a readable BVH from its first
// frame on: the header (rest pose from that frame) comes first with a blank-padded frame
// count, motion lines follow, and each flush writes the waiting lines, waits until they are on
// the disk and then patches the count, so a crash of the program or a power loss leaves a file
// that opens with the frames its count names. At the end the file is rewritten with the plain
// count under a temporary name, synced, and renamed over itself; only each hand's first frame
// and last angles stay in memory.
class BvhSession {
public:
    struct Result {
        int framesKept = 0;
        QString folder;         // empty unless a file was written
        QStringList errors;     // one text per failure, in order
    };

    BvhSession();
    ~BvhSession();
    BvhSession(const BvhSession&) = delete;
    BvhSession& operator=(const BvhSession&) = delete;

    // "~" at the start of root is the home folder; a relative root lies in the data root.
    bool open(const QString& root, int coordFrame);
    // Keeps the frame when it holds a skeleton.
    void addFrame(const HandFrameSnapshot& snapshot);
    // Writes the waiting motion lines and the frame count; a hand whose write fails keeps no
    // more frames.
    void flushStreams();
    // Writes the hands' files and session.json.
    Result finish();

    QString folder() const { return folder_; }
    int framesKept() const { return framesKept_; }

    static QString expandRoot(const QString& root);

private:
    struct Hand {
        const char* fileName;
        int frames = 0;
        BvhMotionFrame first;
        BvhMotionFrame previous;
        std::unique_ptr<QFile> file;  // the hand's BVH as it grows, written unbuffered
        QByteArray waiting;           // motion lines not yet written
        qint64 countOffset = 0;       // where the padded frame count stands
        qint64 headerBytes = 0;
        QString error;  // set once a write fails; the hand keeps no further frames
    };

    void keep(Hand& hand, BvhMotionFrame frame);
    bool startHandFile(Hand& hand);
    void flushHand(Hand& hand);
    bool rewriteHandFile(Hand& hand);
    bool writeSessionJson(const QStringList& files);
    QStringList filesStarted() const;
    QString handPath(const Hand& hand) const;

    Hand hands_[2];
    QString folder_;
    int coordFrame_ = kCoordFrameExportAxes;
    int framesKept_ = 0;
};

}  // namespace tav
