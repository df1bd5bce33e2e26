/*
 * Drives HolderReader through one background job after another: a CSV of holders is read into
 * rows, then those rows are taken with a column map and a ViewCardReader that turns badge text
 * into card numbers. Results come back only through signals, so the reader tests collect them in
 * locals by reference and spin in WaitUntil until an answer or a failure arrives. The last two
 * check what becomes of a job that is replaced or whose reader is destroyed.
 */
#include "batch/holders/HolderReader.h"

#include "testsupport/AppBootstrap.h"
#include "testsupport/Wait.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace carddesk;
using carddesk::testing::WaitUntil;

namespace {

// Each name holds a comma inside quotes and each badge a bare one, so a reader that took the comma
// for the separator would split the rows wrongly. Row 7 becomes "Holder, 7";S7;051,00007.
QString WriteHolders(const QTemporaryDir &dir, int n)
{
    const QString path = dir.filePath(QStringLiteral("holders.csv"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray text = "Name;Staff;Badge\r\n";
    for (int i = 0; i < n; ++i) {
        text += QStringLiteral("\"Holder, %1\";S%1;051,%2\r\n").arg(i).arg(i % 65536, 5, 10, QLatin1Char('0')).toUtf8();
    }
    f.write(text);
    return path;
}

TEST(ViewCardReader, ReadsTheViewWithTheDesksHighBitsAndSaysWhyNot)
{
    // 051 is 0x33 and 17493 is 0x4455; with the desk's 0x1122 in front they make 0x1122334455. The
    // blanks around the text must not matter.
    const CardTextReader w26 = ViewCardReader(NumberView::W26, 0x1122);
    QString why;
    EXPECT_EQ(w26(QStringLiteral(" 051,17493 "), &why), std::optional<std::uint64_t>(0x1122334455));
    // 300 does not fit the eight bits of the first part, which ends at 255.
    EXPECT_FALSE(w26(QStringLiteral("300,17493"), &why));
    EXPECT_FALSE(why.isEmpty());
    // 4660 is 0x1234, filled to four bytes, with the high byte 0x0A in front.
    EXPECT_EQ(ViewCardReader(NumberView::Dez10, 0x0A)(QStringLiteral("0000004660"), &why),
              std::optional<std::uint64_t>(0x0A00001234));
}

TEST(HolderReader, ReadsAndTakesOffTheWindowsThreadWithProgress)
{
    carddesk::testing::CoreApp("carddesk-batch");
    QTemporaryDir dir;
    const QString path = WriteHolders(dir, 50000);
    HolderReader reader;
    QList<int> percents;
    std::optional<HolderFile> file;
    std::optional<HolderImport> holders;
    QString failure;
    QObject::connect(&reader, &HolderReader::progress, [&](int, int p) { percents.append(p); });
    QObject::connect(&reader, &HolderReader::fileRead, [&](int, const HolderFile &f) { file = f; });
    QObject::connect(&reader, &HolderReader::taken, [&](int, const HolderImport &h) { holders = h; });
    QObject::connect(&reader, &HolderReader::failed, [&](int, const QString &why) { failure = why; });

    reader.read(path);
    // Waiting for a failure as well ends the wait early and lets the next assertion print the
    // reason.
    ASSERT_TRUE(WaitUntil([&] { return file.has_value() || !failure.isEmpty(); })) << "no answer";
    ASSERT_TRUE(file.has_value()) << failure.toStdString();
    EXPECT_EQ(file->rows.size(), 50000);
    EXPECT_EQ(file->separator, QChar(u';'));
    ASSERT_FALSE(percents.isEmpty());
    EXPECT_EQ(percents.last(), 100);
    // Progress may repeat a value but must not go back.
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));

    reader.take(*file, *ParseHolderColumns(QStringLiteral("name=Name,id=Staff,card=w26:Badge")),
                ViewCardReader(NumberView::W26, 0x0A00));
    ASSERT_TRUE(WaitUntil([&] { return holders.has_value() || !failure.isEmpty(); }));
    ASSERT_TRUE(holders.has_value()) << failure.toStdString();
    // Card numbers repeat past 65536 rows only; fifty thousand are all taken.
    EXPECT_EQ(holders->holders.size(), 50000);
    EXPECT_TRUE(holders->bad.isEmpty());
    EXPECT_EQ(holders->holders[7].name, QStringLiteral("Holder, 7"));
    // 051,00007 is 0x33 and 0x0007 behind the high digits 0x0A00.
    EXPECT_EQ(holders->holders[7].card, std::optional<std::uint64_t>(0x0A00330007));
}

TEST(HolderReader, ANewJobReplacesTheOldAndAMissingFileIsSaidPlainly)
{
    carddesk::testing::CoreApp("carddesk-batch");
    QTemporaryDir dir;
    const QString big = WriteHolders(dir, 20000);
    HolderReader reader;
    QList<int> answered;
    QString failure;
    int failedJob = 0;
    QObject::connect(&reader, &HolderReader::fileRead, [&](int job, const HolderFile &) { answered.append(job); });
    QObject::connect(&reader, &HolderReader::failed, [&](int job, const QString &why) {
        failedJob = job;
        failure = why;
    });
    const int first = reader.read(big);
    const int second = reader.read(dir.filePath(QStringLiteral("nobody.csv")));
    EXPECT_NE(first, second);
    // Waits for the second job's number, not just for some failure, so a failure of the first
    // would not end the wait.
    ASSERT_TRUE(WaitUntil([&] { return failedJob == second; }));
    EXPECT_NE(failure.indexOf(QStringLiteral("No such file")), -1) << failure.toStdString();
    // The first job may have answered before it was stopped; it says whose
    // answer it is, so the window can drop it.
    for (int job : answered) {
        EXPECT_EQ(job, first);
    }
}

TEST(HolderReader, GoingAwayMidReadStopsAndJoinsItsThread)
{
    carddesk::testing::CoreApp("carddesk-batch");
    QTemporaryDir dir;
    const QString big = WriteHolders(dir, 50000);
    // Declared outside the block because the lambda writes to it by reference and it is checked
    // after the reader is gone.
    bool answered = false;
    {
        HolderReader reader;
        QObject::connect(&reader, &HolderReader::fileRead, [&] { answered = true; });
        reader.read(big);
    }
    // Whatever the thread had queued went with the reader.
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered);
}

}  // namespace
