/*
 * Saves the box's text, replaces the items and puts the text back; an empty text is not restored,
 * so the refilled box keeps its own selection.
 */
#include "tactile/port_combo.h"

#include <QComboBox>

namespace tactile {

void refillPortCombo(QComboBox* combo, const QStringList& ports)
{
    const QString current = combo->currentText();
    combo->clear();
    combo->addItems(ports);
    if (!current.isEmpty()) {
        combo->setCurrentText(current);
    }
}

}  // namespace tactile
