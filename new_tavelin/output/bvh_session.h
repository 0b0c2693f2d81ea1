#pragma once

#include "core/hand_frame_snapshot.h"
#include "output/bvh_motion.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <memory>

namespace tav {

// One BVH recording on the writer thread. Motion lines stream to a file per hand in the
// session folder as frames are kept; only each hand's first frame (the rest pose) and last
// angles stay in memory. At the end each hand's file is assembled under a temporary name
// and renamed into place.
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

    // "~" at the start of root is the home folder; a relative root stays relative.
    bool open(const QString& root, int coordFrame);
    // Keeps the frame when it holds a skeleton.
    void addFrame(const HandFrameSnapshot& snapshot);
    // Hands the streamed motion lines to the disk; a hand whose write fails keeps no more frames.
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
        std::unique_ptr<QFile> motion;
        QString error;  // set once a write fails; the hand keeps no further frames
    };

    void keep(Hand& hand, BvhMotionFrame frame);
    bool writeHandFile(Hand& hand);
    bool writeSessionJson(const QStringList& files);
    QString motionPath(const Hand& hand) const;

    Hand hands_[2];
    QString folder_;
    int coordFrame_ = kCoordFrameExportAxes;
    int framesKept_ = 0;
};

}  // namespace tav
