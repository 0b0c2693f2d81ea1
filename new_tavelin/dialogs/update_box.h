#pragma once

#include "update/selfupdate/update_service.h"

#include <QString>
#include <QtGlobal>

namespace tav {

// What the about dialog's update box shows, computed from the service's state alone.
struct UpdateBoxInput {
    bool hasService = false;
    UpdateService::State state = UpdateService::Idle;
    QString runningVersion;
    QString latestVersion;
    qint64 bytesReceived = 0;
    qint64 bytesTotal = 0;
    QString lastError;
};

struct UpdateBoxView {
    QString status;
    int percent = 0;
    bool progressVisible = false;
    bool downloadVisible = false;
    QString downloadText;
    bool checkEnabled = false;
    QString checkText;
    bool installVisible = false;  // and enabled
};

UpdateBoxView updateBoxView(const UpdateBoxInput& input);

// Bytes as megabytes with one decimal: "1.0 MB".
QString megabytesText(qint64 bytes);

}  // namespace tav
