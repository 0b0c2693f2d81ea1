#pragma once

#include <QString>

namespace tav {

// Every translated user text of the self-update. Texts with %1 are filled by the caller.
enum class UpdateText {
    InvalidBaseUrl,
    LoginRedirect,
    ManifestNotFound,
    AccessDenied,        // %1 HTTP status
    CannotConnect,       // %1 network error text
    ConnectTimeout,
    ConnectionFailed,    // %1 network error text
    UnexpectedResponse,  // %1 HTTP status
    WebPageReturned,
    BadManifestFormat,   // %1 JSON parser's description
    ManifestTooLarge,    // %1 the most a manifest may bring, in bytes
    MissingFields,
    PlatformMismatch,    // %1 platform value
    NoWindowsInstaller,
    PromptTitle,
    LaunchFailed,
    PromptReady,       // %1 new version, %2 running version
    PromptAvailable,   // %1 new version, %2 running version
    PromptAcknowledge,
    PromptDownload,
    PromptNotNow,
};

// The text in the user's language (translation context "Tavelin").
QString updateText(UpdateText text);

}  // namespace tav
