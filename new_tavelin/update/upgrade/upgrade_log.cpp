/*
 * Keeps the log as one string with a running line count, so trimming needs no recount.
 */
#include "update/upgrade/upgrade_log.h"

#include <QTime>

namespace tav {

void UpgradeLog::append(const QString& text)
{
    const QString line = QStringLiteral("[%1] %2").arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")), text);
    const int lines = 1 + static_cast<int>(text.count(QLatin1Char('\n')));
    if (text_.isEmpty()) {
        text_ = line;
        lines_ = lines;
    } else {
        text_ += QLatin1Char('\n') + line;
        lines_ += lines;
    }
    // A three-line text added to 1999 lines gives 2002, so the two oldest lines go, even from
    // inside an entry.
    while (lines_ > kMaxLines) {
        const qsizetype cut = text_.indexOf(QLatin1Char('\n'));
        if (cut < 0) {
            break;
        }
        text_.remove(0, cut + 1);
        --lines_;
    }
}

void UpgradeLog::clear()
{
    text_.clear();
    lines_ = 0;
}

}  // namespace tav
