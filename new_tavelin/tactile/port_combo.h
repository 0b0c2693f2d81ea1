#pragma once

#include <QStringList>

class QComboBox;

namespace tactile {

// Refills an editable port box with the listed ports, keeping a name the user typed
// even when it is not listed (a pseudo-terminal, say).
void refillPortCombo(QComboBox* combo, const QStringList& ports);

}  // namespace tactile
