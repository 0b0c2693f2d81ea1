#pragma once

#include <QString>

namespace tav {

// The translated name of finger 0 (thumb) .. 4 (little), as labels show it: in English
// "Index finger" becomes "Index". Empty for any other index.
QString fingerDisplayName(int finger);

}  // namespace tav
