#pragma once

#include "output/record_service.h"

namespace tav {

// Records the hand skeleton as one BVH file per hand plus session.json in a new session
// folder; frames without a skeleton are not kept.
class BvhRecordService : public RecordService {
    Q_OBJECT

public:
    explicit BvhRecordService(QObject* parent = nullptr);
    ~BvhRecordService() override;

private:
    void writerLoop(const QString& root, int coordFrame);
};

}  // namespace tav
