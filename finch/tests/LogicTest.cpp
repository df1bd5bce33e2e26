#include "Edition.h"
#include "ReceiveText.h"
#include "TempLog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace finch;

TEST(ReceiveText, KeepsTheNewestTextWithinTheCap)
{
    struct Case {
        QString current, received;
        qsizetype cap;
        QString expected;
    };
    const Case cases[] = {
        {"", "ab", 10, "ab"},
        {"abc", "de", 10, "abcde"},
        {"abcdefgh", "XYZ", 10, "bcdefghXYZ"},
        {"abc", "0123456789AB", 10, "23456789AB"},
        {"abcdefghij", "", 10, "abcdefghij"},
        {"abc", "d", 0, ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(AppendReceived(c.current, c.received, c.cap), c.expected) << c.current.toStdString();
        EXPECT_EQ(ReceiveTrimCount(c.current.size(), c.received.size(), c.cap),
                  std::max<qsizetype>(0, c.current.size() + c.received.size() - std::max<qsizetype>(c.cap, 0)));
    }
}

TEST(TempLog, AppendsOneCrLfLinePerCallAndCreatesTheFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Temp.txt"));
    QString error;
    ASSERT_TRUE(AppendLogLine(path, "0123456789", &error)) << error.toStdString();
    ASSERT_TRUE(AppendLogLine(path, "", &error));
    ASSERT_TRUE(AppendLogLine(path, "12!4", &error));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("0123456789\r\n\r\n12!4\r\n"));
}

TEST(TempLog, UnwritablePlacesGiveAReason)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString cases[] = {
        dir.filePath(QStringLiteral("missing-folder/Temp.txt")),
        dir.path(),  // a folder, not a file
    };
    for (const QString &path : cases) {
        QString error;
        EXPECT_FALSE(AppendLogLine(path, "0123456789", &error)) << path.toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(TempLog, LineBytesInTheLogCodePage)
{
    EXPECT_EQ(LogLineBytes(QStringLiteral("0123456789"), QString()), QByteArray("0123456789"));
    EXPECT_EQ(LogLineBytes(QStringLiteral("0123456789"), LinnetEdition().logEncoding), QByteArray("0123456789"));
    // A Chinese character pasted into the box comes out as the desk's code
    // page has it where that codec exists here, never as UTF-8.
    const QByteArray zhong = LogLineBytes(QStringLiteral("\u4e2d"), LinnetEdition().logEncoding);
    EXPECT_TRUE(zhong == QByteArray("\xD6\xD0") || zhong == QByteArray("?")) << zhong.toHex().toStdString();
}
