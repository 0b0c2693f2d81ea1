#pragma once

#include <QCoreApplication>
#include <QString>

#include <cstddef>

// The one translation context of the application. Call sites write Tavelin::tr("源文") so that
// lupdate finds the text; a second argument tells two meanings of one source apart.
class Tavelin {
    Q_DECLARE_TR_FUNCTIONS(Tavelin)
};

namespace tav {

// A text of the application's own whose source is held elsewhere (a table, an array marked with
// QT_TRANSLATE_NOOP), in the "Tavelin" translation context.
inline QString tavelinText(const char* source) { return Tavelin::tr(source); }

// One subsystem's user texts as a table of (id, source text); sources are marked with
// QT_TRANSLATE_NOOP("Tavelin", ...) so they are checked and translated in one place.
template <class Id>
struct TextEntry {
    Id id;
    const char* source;
};

// The text of id in the user's language; empty when the table lacks it.
template <class Id, std::size_t N>
QString translatedText(const TextEntry<Id> (&table)[N], Id id)
{
    for (const auto& entry : table) {
        if (entry.id == id) {
            return tavelinText(entry.source);
        }
    }
    return {};
}

}  // namespace tav
