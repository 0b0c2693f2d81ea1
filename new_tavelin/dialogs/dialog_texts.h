#pragma once

#include <QString>

namespace tav {

// Every user text of the dialogs. Texts with %1, %2 are filled by the caller.
enum class DialogText {
    UserManagerTitle,
    UserManagerDescription,
    AddUser,
    RenameUser,
    DeleteUser,
    Done,
    DefaultUserLabel,
    CurrentUserSuffix,
    UserHintStopFirst,
    UserHintCurrentUser,
    UserHintNoUsers,
    RenameUserTitle,
    UserNamePrompt,
    DeleteUserQuestion,  // %1 user, %2 backup folder
    Cancel,
    Delete,
    // Device connection.
    ConnectDevicesTitle,
    Searching,
    SearchHint,
    ConnectSelected,
    Retry,
    Close,
    AwaitingDetection,
    CannotSearch,
    FoundCount,  // %1 number of gloves
    NoneFound,
    NoDevice,
    NoDeviceHint,
    CardToolTip,
    Selected,
    ClickToSelect,
    SelectDevice,
    RightSelected,
    LeftSelected,
    BothSelected,
    SelectionHint,
    Connecting,
    ConnectingHint,
    HandConnecting,
    HandNotUsed,
    HandConnected,
    ConnectSucceeded,
    ReadyHint,
    ConnectFailed,
    ConnectTimedOut,
    FailureHint,
    HandNotConnected,
};

// The text in the user's language (translation context "Tavelin").
QString dialogText(DialogText text);

}  // namespace tav
