#pragma once

#include <QString>

namespace tav {

// Every user text of the glove commands. Texts with %1/%2 are filled by the caller.
enum class GloveText {
    PortClosed,
    SendFailed,         // %1 serial error text
    ReadFailed,         // %1 serial error text
    BadChecksum,        // %1 command code
    IncompleteReply,    // %1 command code
    NoReply,            // %1 seconds, %2 command code
    SystemErrorCode,    // %1 native error number
    BadParameterFormat,
    VibrationOutOfRange,
    VibrationSendFailed,  // %1 serial error text
    GloveNotReady,
    StopVibrationFailed,
};

// The text in the user's language (translation context "Tavelin").
QString gloveText(GloveText text);

}  // namespace tav
