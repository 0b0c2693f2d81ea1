/*
 * Runs a table of candidate names through validateUserName and pins both the verdict and the
 * message shown to the user. An empty message in a row stands for acceptance. Rows that break two
 * rules at once fix the order of the checks: 65 slashes report the length, not the characters.
 */
#include "core/users.h"

#include <gtest/gtest.h>

namespace tav {
namespace {

TEST(UserNameTest, RulesInOrder)
{
    const QString tooLong = QString(65, QLatin1Char('a'));
    struct Case {
        const char* name;
        QString userName;
        QString error;  // empty: accepted
    } const kCases[] = {
        {"64 units", QString(64, QLatin1Char('a')), ""},
        {"65 units", tooLong, "用户名过长"},
        {"length decides before characters", QString(65, QLatin1Char('/')), "用户名过长"},
        {"empty", "", "用户名为空"},
        {"Chinese", "张三", ""},
        {"letter outside the basic plane", QString::fromUcs4(U"\U00020000x"), ""},
        {"underscore, hyphen, digits", "a_b-1", ""},
        {"dot", ".", "非法用户名"},
        {"two dots", "..", "非法用户名"},
        {"two dots inside", "a..b", "非法用户名"},
        {"slash", "a/b", "非法用户名"},
        {"backslash", "a\\b", "非法用户名"},
        {"NUL character", QString("ab") + QChar(0), "非法用户名"},
        {"space", "a b", "非法用户名"},
        {"single dot inside", "a.b", "非法用户名"},
        {"lone surrogate", QString(QChar(0xD800)), "非法用户名"},
        {"Com1", "Com1", "该用户名为系统保留名称"},
        {"lpt9", "lpt9", "该用户名为系统保留名称"},
        {"nul", "nul", "该用户名为系统保留名称"},
        {"Con", "Con", "该用户名为系统保留名称"},
        {"COM0", "COM0", ""},
        {"COM10", "COM10", ""},
        {"CONSOLE", "CONSOLE", ""},
        {"default user", defaultUserName(), ""},
    };
    for (const Case& c : kCases) {
        // The sentinel shows that an accepted name leaves the caller's string alone instead of
        // clearing it.
        QString error = "untouched";
        const bool ok = validateUserName(c.userName, &error);
        EXPECT_EQ(ok, c.error.isEmpty()) << c.name;
        EXPECT_EQ(error, ok ? QString("untouched") : c.error) << c.name;
        // The message is optional: a null pointer must give the same verdict.
        EXPECT_EQ(validateUserName(c.userName, nullptr), ok) << c.name;
    }
}

}  // namespace
}  // namespace tav
