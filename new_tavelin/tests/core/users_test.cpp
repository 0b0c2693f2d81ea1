#include "core/users.h"
#include "core_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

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
        QString error = "untouched";
        const bool ok = validateUserName(c.userName, &error);
        EXPECT_EQ(ok, c.error.isEmpty()) << c.name;
        EXPECT_EQ(error, ok ? QString("untouched") : c.error) << c.name;
        EXPECT_EQ(validateUserName(c.userName, nullptr), ok) << c.name;
    }
}

class UserFoldersTest : public ::testing::Test {
protected:
    void makeUserFolder(const QString& name, const QByteArray& fileContent = {})
    {
        ASSERT_TRUE(QDir().mkpath(env.usersDir() + "/" + name));
        if (!fileContent.isEmpty()) {
            QFile file(env.usersDir() + "/" + name + "/hand_profile_right.bin");
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(fileContent);
        }
    }

    QStringList deletedFolders() const { return QDir(env.deletedDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot); }

    test::TempAppEnv env;
};

TEST_F(UserFoldersTest, ListShowsValidFoldersDefaultFirst)
{
    EXPECT_TRUE(listUsers().isEmpty()) << "no users folder yet";
    for (const QString name : {"zed", "Amy", "默认用户", "with space", ".hidden"}) makeUserFolder(name);
    QFile file(env.usersDir() + "/plainfile");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_EQ(listUsers(), (QStringList{"默认用户", "Amy", "zed"}));
}

TEST_F(UserFoldersTest, CreateAndRename)
{
    QString error;
    EXPECT_TRUE(createUser("Bob", &error));
    EXPECT_TRUE(QFileInfo(env.usersDir() + "/Bob").isDir());
    struct Case {
        const char* name;
        std::function<bool(QString*)> op;
        QString error;
    } const kCases[] = {
        {"same name ignoring case", [](QString* e) { return createUser("bob", e); }, "该用户名称已存在"},
        {"invalid name", [](QString* e) { return createUser("a.b", e); }, "非法用户名"},
        {"rename to a case variant", [](QString* e) { return renameUserDir("Bob", "bob", e); }, "该用户名称已存在"},
        {"rename a missing user", [](QString* e) { return renameUserDir("Ghost", "Host", e); },
         "用户目录不存在或不可修改"},
        {"rename to an invalid name", [](QString* e) { return renameUserDir("Bob", "", e); }, "用户名为空"},
    };
    for (const Case& c : kCases) {
        error.clear();
        EXPECT_FALSE(c.op(&error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
    EXPECT_TRUE(renameUserDir("Bob", "Bob", &error)) << "own name";
    EXPECT_TRUE(renameUserDir("Bob", "Rob", &error));
    EXPECT_EQ(listUsers(), QStringList{"Rob"});
    EXPECT_TRUE(ensureUserDir("Rob", &error)) << "existing folder is fine";
}

TEST_F(UserFoldersTest, DeletedUsersAreMovedNeverErased)
{
    QString error;
    makeUserFolder("ann", "first");
    ASSERT_TRUE(moveUserToDeleted("ann", &error)) << error.toStdString();
    makeUserFolder("ann", "second");
    ASSERT_TRUE(moveUserToDeleted("ann", &error)) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(env.usersDir() + "/ann"));

    const QStringList deleted = deletedFolders();
    ASSERT_EQ(deleted.size(), 2);
    QStringList contents;
    for (const QString& folder : deleted) {
        EXPECT_TRUE(QRegularExpression("^ann_[0-9a-f]{32}$").match(folder).hasMatch()) << folder.toStdString();
        QFile file(env.deletedDir() + "/" + folder + "/hand_profile_right.bin");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        contents << file.readAll();
    }
    contents.sort();
    EXPECT_EQ(contents, (QStringList{"first", "second"}));
    EXPECT_FALSE(moveUserToDeleted("ann", &error));
    EXPECT_EQ(error, "用户目录不存在或不可修改");
}

TEST_F(UserFoldersTest, SymbolicLinksAreNeverRenamedOrMoved)
{
    QString error;
    // A user folder that is a link.
    makeUserFolder("real");
    ASSERT_TRUE(QFile::link(env.usersDir() + "/real", env.usersDir() + "/linked"));
    EXPECT_FALSE(renameUserDir("linked", "other", &error));
    EXPECT_EQ(error, "用户目录不存在或不可修改");
    EXPECT_FALSE(moveUserToDeleted("linked", &error));
    EXPECT_EQ(error, "用户目录不存在或不可修改");

    // The users folder itself a link.
    const QString elsewhere = env.path("elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere + "/carl"));
    ASSERT_TRUE(QDir(env.usersDir()).removeRecursively());
    ASSERT_TRUE(QFile::link(elsewhere, env.usersDir()));
    EXPECT_FALSE(renameUserDir("carl", "karl", &error));
    EXPECT_EQ(error, "用户目录不存在或不可修改");
    EXPECT_FALSE(moveUserToDeleted("carl", &error));
    EXPECT_EQ(error, "用户目录不存在或不可修改");
    EXPECT_TRUE(QFileInfo(elsewhere + "/carl").isDir());

    // A linked deleted-users folder.
    ASSERT_TRUE(QFile::remove(env.usersDir()));
    makeUserFolder("dora");
    ASSERT_TRUE(QFile::link(elsewhere, env.deletedDir()));
    EXPECT_FALSE(moveUserToDeleted("dora", &error));
    EXPECT_EQ(error, "无法备份用户数据，用户未删除");
    EXPECT_TRUE(QFileInfo(env.usersDir() + "/dora").isDir());
}

}  // namespace
}  // namespace tav
