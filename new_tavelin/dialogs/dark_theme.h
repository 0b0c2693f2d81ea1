#pragma once

#include <QString>

namespace tav {

// The application's dark style sheet. Check boxes, combo boxes and push buttons are lighter in
// an English user interface; the default locale decides at each call.
QString darkThemeStyleSheet();

}  // namespace tav
