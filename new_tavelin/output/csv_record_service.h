#pragma once

#include "output/record_service.h"

namespace tav {

// Records live hand frames into a new session folder of four CSV files and session.json,
// streaming rows to disk as they are paired.
class CsvRecordService : public RecordService {
    Q_OBJECT

public:
    explicit CsvRecordService(QObject* parent = nullptr);
    ~CsvRecordService() override;

private:
    void writerLoop(const QString& root, int coordFrame);
};

}  // namespace tav
