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
};

// The text in the user's language (translation context "Tavelin").
QString dialogText(DialogText text);

}  // namespace tav
