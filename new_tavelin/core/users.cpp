/*
 * Decides whether a text may serve as a user name, and so as a folder name, by running a chain of
 * rules that stops at the first one broken and reports its message through fail().
 */
#include "core/users.h"

#include "core/core_texts.h"

#include <QChar>
#include <QList>

namespace tav {
namespace {

constexpr int kMaxUserNameUnits = 64;  // UTF-16 code units

// Returns false in both cases, so a rule can report and reject in one return statement; a null
// error skips the message.
bool fail(QString* error, CoreText text)
{
    if (error) {
        *error = coreText(text);
    }
    return false;
}

// Device names that Windows reserves in any folder.
bool isReservedDeviceName(const QString& name)
{
    const QString upper = name.toUpper();
    if (upper == QLatin1String("CON") || upper == QLatin1String("PRN") || upper == QLatin1String("AUX") ||
        upper == QLatin1String("NUL")) {
        return true;
    }
    if (upper.size() != 4 || !(upper.startsWith(QLatin1String("COM")) || upper.startsWith(QLatin1String("LPT")))) {
        return false;
    }
    // COM1 to COM9 and LPT1 to LPT9 are reserved in either case. COM0 passes here, and COM10 has
    // already left above because its length is 5.
    const QChar last = upper.at(3);
    return last >= QLatin1Char('1') && last <= QLatin1Char('9');
}

}  // namespace

QString defaultUserName() { return QStringLiteral("默认用户"); }

bool validateUserName(const QString& name, QString* error)
{
    if (name.isEmpty()) {
        return fail(error, CoreText::UserNameEmpty);
    }
    // size() counts UTF-16 units, so 32 letters outside the basic plane already reach the limit.
    if (name.size() > kMaxUserNameUnits) {
        return fail(error, CoreText::UserNameTooLong);
    }
    if (name == QLatin1String(".") || name == QLatin1String("..")) {
        return fail(error, CoreText::UserNameInvalid);
    }
    if (name.contains(QChar(0)) || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name.contains(QLatin1String(".."))) {
        return fail(error, CoreText::UserNameInvalid);
    }
    // Whole code points, so a letter outside the basic plane counts as one letter.
    for (const char32_t code : name.toUcs4()) {
        if (!QChar::isLetterOrNumber(code) && code != U'_' && code != U'-') {
            return fail(error, CoreText::UserNameInvalid);
        }
    }
    if (isReservedDeviceName(name)) {
        return fail(error, CoreText::UserNameReserved);
    }
    return true;
}

}  // namespace tav
