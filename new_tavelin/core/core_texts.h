#pragma once

#include <QString>

namespace tav {

// Every user text of the application core. Texts with %1 are filled by the caller.
enum class CoreText {
    UserNameEmpty,
    UserNameTooLong,
    UserNameInvalid,
    UserNameReserved,
};

// The text in the user's language (translation context "Tavelin").
QString coreText(CoreText text);

}  // namespace tav
