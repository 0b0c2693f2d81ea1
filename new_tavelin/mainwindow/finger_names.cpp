/*
 * Turns a finger index into a translated label by looking up a fixed table of Chinese source
 * strings.
 */
#include "mainwindow/finger_names.h"

#include "core/text_table.h"

#include <QLocale>

#include <iterator>

namespace tav {

QString fingerDisplayName(int finger)
{
    // The macro only marks the literals for translation; tavelinText below is called anew for each
    // request.
    static const char* const kNames[] = {QT_TRANSLATE_NOOP("Tavelin", "拇指"), QT_TRANSLATE_NOOP("Tavelin", "食指"),
                                         QT_TRANSLATE_NOOP("Tavelin", "中指"), QT_TRANSLATE_NOOP("Tavelin", "无名指"),
                                         QT_TRANSLATE_NOOP("Tavelin", "小指")};
    if (finger < 0 || finger >= static_cast<int>(std::size(kNames))) {
        return {};
    }
    QString name = tavelinText(kNames[finger]);
    const QLatin1String suffix(" finger");
    if (QLocale().language() == QLocale::English && name.endsWith(suffix)) {
        name.chop(suffix.size());
    }
    return name;
}

}  // namespace tav
