/*
 * Checks where the log is put: in the program's own folder when that can be written, otherwise in
 * the working folder. Folders under /usr are passed over even when reached through "..". The
 * working folder is handed back as given; the test never creates it.
 */
#include "finch/logic/LogFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace finch;

TEST(LogFolder, BesideTheProgramWhenWritableElseTheWorkingFolder)
{
    QTemporaryDir own;
    ASSERT_TRUE(own.isValid());
    const QString readOnly = own.filePath(QStringLiteral("read-only"));
    ASSERT_TRUE(QDir().mkdir(readOnly));
    ::chmod(QFile::encodeName(readOnly).constData(), 0555);
    const QString work = QStringLiteral("/home/op/.local/share/carddesk/linnet");

    struct Case {
        const char *what;
        QString executableFolder;
        QString expected;
        bool rootWritesAnyway;  // root passes permission checks on folders
    };
    const Case cases[] = {
        {"a desk running its own copy", own.path(), own.path(), false},
        {"installed", QStringLiteral("/usr/bin"), work, false},
        {"installed under /usr/local", QStringLiteral("/usr/local/bin"), work, false},
        {"/usr reached by a roundabout path", QStringLiteral("/opt/../usr/bin"), work, false},
        {"a folder that is gone", own.filePath(QStringLiteral("gone")), work, false},
        {"a folder without write permission", readOnly, work, true},
        {"unknown", QString(), work, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Root can write to the 0555 folder, so this case would not hold there. The /usr cases
        // still run as root, so they must be refused by place and not by permission.
        if (c.rootWritesAnyway && ::geteuid() == 0)
            continue;
        EXPECT_EQ(LogFolder(c.executableFolder, work), c.expected);
    }
    ::chmod(QFile::encodeName(readOnly).constData(), 0755);
}
