#pragma once

#include <QString>

namespace tav {

// Every user text of the firmware tool pages. Texts with %1 are filled by the caller.
enum class UpgradePageText {
    Standby,
    UpgradePort,
    ChoosePort,
    ConnectPort,
    DisconnectPort,
    PortConnected,  // %1 port
    UpgradeConfig,
    FirmwareFile,
    Browse,
    QueryVersion,
    NotRead,
    UpgradeProgress,
    Stop,
    StartUpgrade,
    UpgradingEllipsis,
    Upgrading,
    Done,
    Failed,
    FirmwareFilter,
    GloveTitle,
    GloveDescription,
    GlovePathPlaceholder,
    ControllerVersion,
    GloveHint,
    GloveFileCaption,
    FingertipTitle,
    FingertipDescription,
    FingertipPathPlaceholder,
    UpgradeTarget,
    VersionValue,  // %1 version
    AllOnlineNodes,
    NodeStatus,
    VersionNone,
    VersionSeeNodes,
    UpgradeAll,
    HintAll,
    HintSingle,
    QueryAllTooltip,
    FingertipFileCaption,
    NodeOnline,
    NodeOffline,
    NodeSucceeded,
    NodePending,
    FirmwareSettingsMissing,
    FirmwareSettingsWhere,  // %1 setting names
};

// The text in the user's language (translation context "Tavelin").
QString upgradePageText(UpgradePageText text);

// What the pages show while firmware values that come with the firmware are not configured
// (no upgrade can start): the refusal, then the settings to fill in; empty once all are.
QString firmwareSettingsNotice();

}  // namespace tav
