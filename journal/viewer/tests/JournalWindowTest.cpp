// The journal window driven by its widgets' names, offscreen.

#include "journal/viewer/JournalTableModel.h"
#include "journal/viewer/JournalWindow.h"

#include "journal/core/JournalStore.h"
#include "journal/ship/ServerDuplicates.h"
#include "journal/viewer/tests/JournalTestData.h"
#include "journal/viewer/tests/SilentServer.h"
#include "testsupport/AppBootstrap.h"
#include "testsupport/CsvReader.h"
#include "testsupport/SavedEnvironment.h"
#include "testsupport/TempFolder.h"
#include "testsupport/Wait.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace carddesk;
using namespace carddesk::testing;

namespace {

// Widgets need a QApplication before the first of them is built, so SetUp calls this ahead of
// anything else.
QApplication &App()
{
    return GuiApp("journal_window_tests");
}

// GoogleTest builds a new fixture for each test, so rows that one test adds to its journal do not
// reach the next.
class JournalWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        // The windows below are built without a path. They are to find the journal through this
        // variable, so it must be set before a window is made, and it must agree with the folder
        // the sample is written to.
        env.set("XDG_DATA_HOME", dir.file("data"));
        env.set("XDG_CONFIG_HOME", dir.file("config"));
        WriteSampleJournal(QString::fromStdString(dir.file("data/carddesk/journal.sqlite")));
    }
    template <class W>
    W *child(JournalWindow &w, const char *name)
    {
        // findChild searches nested children too and matches both class and object name. A renamed
        // widget, or one of another class, gives null, and the failure prints the name that was
        // asked for.
        W *c = w.findChild<W *>(QLatin1String(name));
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    static QString cell(QTableView *table, int row, int column)
    {
        // The column is the model's own number, not the place on screen, so moving header sections
        // does not change what a test reads.
        return table->model()->index(row, column).data().toString();
    }
    void setServer(const std::string &connInfo)
    {
        // Call this before building the window that is to use the server. A failed ASSERT leaves
        // only this function, not the test that called it.
        QDir().mkpath(QString::fromStdString(dir.file("config/carddesk")));
        QFile ini(QString::fromStdString(dir.file("config/carddesk/carddesk.ini")));
        // Truncate matters where one test calls this twice: the second server's line replaces the
        // first one's. The file is flushed and closed when ini goes out of scope.
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(("[Journal]\nServer=" + connInfo + "\n").c_str());
    }
    SavedEnvironment env{"XDG_DATA_HOME", "XDG_CONFIG_HOME"};
    TempFolder dir;
};

TEST_F(JournalWindowTest, ShowsFiltersFindsDuplicatesAndExportsTheView)
{
    JournalWindow w;
    w.show();
    auto *table = child<QTableView>(w, "TblRows");
    auto *status = child<QLabel>(w, "LblStatus");
    // Shown first, filled after.
    ASSERT_TRUE(WaitUntil([&] { return table->model()->rowCount() == int(SampleRows().size()); }))
        << status->text().toStdString();
    EXPECT_EQ(cell(table, 0, 8), "00000000AB");
    EXPECT_EQ(table->model()->headerData(8, Qt::Horizontal).toString(), "card");
    // The ids go to the end of the view; the model keeps the CSV's order.
    EXPECT_EQ(table->horizontalHeader()->visualIndex(5), table->model()->columnCount() - 1);
    EXPECT_EQ(table->horizontalHeader()->visualIndex(0), table->model()->columnCount() - 2);
    EXPECT_EQ(status->text(), "12 row(s)");

    QTest::keyClicks(child<QLineEdit>(w, "TxtCard"), "00000000a");
    QTest::mouseClick(child<QPushButton>(w, "CmdShow"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return status->text() == "1 row(s)"; })) << status->text().toStdString();
    EXPECT_EQ(table->model()->rowCount(), 1);

    child<QLineEdit>(w, "TxtCard")->clear();
    child<QCheckBox>(w, "ChkDuplicates")->setChecked(true);
    ASSERT_TRUE(WaitUntil([&] { return table->model()->rowCount() == 2; }));
    EXPECT_EQ(cell(table, 0, 0), "0000000002");
    EXPECT_EQ(cell(table, 0, 7), "alice, bob");
    EXPECT_TRUE(cell(table, 0, 9).contains("sorrel by bob at desk-b")) << cell(table, 0, 9).toStdString();

    const QString out = QString::fromStdString(dir.file("dups.csv"));
    QSignalSpy done(&w, &JournalWindow::exportFinished);
    w.exportCsv(out);
    ASSERT_TRUE(WaitUntil([&] { return done.size() == 1; }));
    ASSERT_TRUE(done[0][0].toBool()) << done[0][1].toString().toStdString();
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const auto csv = ReadCsv(f.readAll().toStdString());
    ASSERT_TRUE(csv.has_value());
    ASSERT_EQ(csv->size(), 3u);
    EXPECT_EQ((*csv)[2][0], "0000000003");

    // The rows' export: every row, in the CSV's own form, and the
    // operator's alone, over a file that others could read too.
    child<QCheckBox>(w, "ChkDuplicates")->setChecked(false);
    const QString rowsOut = QString::fromStdString(dir.file("rows.csv"));
    {
        QFile old(rowsOut);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                           QFileDevice::ReadOther);
    }
    w.exportCsv(rowsOut);
    ASSERT_TRUE(WaitUntil([&] { return done.size() == 2; }));
    ASSERT_TRUE(done[1][0].toBool()) << done[1][1].toString().toStdString();
    QFile rf(rowsOut);
    ASSERT_TRUE(rf.open(QIODevice::ReadOnly));
    const auto rows = ReadCsv(rf.readAll().toStdString());
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), SampleRows().size() + 1);
    EXPECT_EQ((*rows)[1][1], "2026-03-03T12:00:00.000Z");
    for (const QString &file : {out, rowsOut}) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file.toStdString();
    }

    ASSERT_TRUE(WaitUntil([&] { return child<QLabel>(w, "LblSync")->text().contains("No journal server is set"); }));
}

// Each frame's card check stands beside its outcome, and the check filter
// narrows the view to the frames the operator looks for.
// A number this desk sent once, which the journal server then showed another
// desk had issued first (the desk's card written while the server was
// away): the desk's own file lists it among the numbers issued more than
// once, with the other desk's issue, with no sync asked for.
TEST_F(JournalWindowTest, ANumberTheServerShowedIssuedElsewhereIsListedFromTheDesksFile)
{
    const QString path = QString::fromStdString(dir.file("data/carddesk/journal.sqlite"));
    {
        JournalStore store(path, JournalStore::Mode::ReadWrite);
        QString error;
        ASSERT_TRUE(store.open(&error)) << error.toStdString();
        std::vector<StoredEntry> rows;
        ASSERT_TRUE(store.rowsAfter(0, 100, &rows, &error)) << error.toStdString();
        ServerDuplicate d;
        for (const StoredEntry &r : rows)
            if (r.entry.cardHex == QLatin1String("00000000AB"))
                d.rowId = r.entry.id, d.rowRun = r.entry.runId;
        ASSERT_FALSE(d.rowId.isEmpty());
        d.card = QStringLiteral("00000000AB");
        d.reason = QStringLiteral("checked on this desk only");
        d.at = JournalTimeFromText(QStringLiteral("2026-03-01T08:00:00.000Z"));
        d.desk = QStringLiteral("desk-far");
        d.operatorName = QStringLiteral("zoe");
        d.program = QStringLiteral("finch");
        d.runId = QStringLiteral("00000000-0000-4000-8000-00000000f0f0");
        ASSERT_TRUE(NoteServerDuplicates(store, {d}, nullptr, &error)) << error.toStdString();
    }
    JournalWindow w;
    w.show();
    auto *table = child<QTableView>(w, "TblRows");
    child<QCheckBox>(w, "ChkDuplicates")->setChecked(true);
    ASSERT_TRUE(WaitUntil([&] { return table->model()->rowCount() == 3; }));
    int row = -1;
    for (int r = 0; r < 3; ++r)
        if (cell(table, r, 0) == QLatin1String("00000000AB"))
            row = r;
    ASSERT_GE(row, 0);
    bool named = false;
    for (int c = 0; c < table->model()->columnCount(); ++c)
        named = named || cell(table, row, c).contains(QLatin1String("finch by zoe at desk-far"));
    EXPECT_TRUE(named) << "the other desk's issue is not in the row";
}

// Each frame's card check stands beside its outcome, and the check filter
// narrows the view to the frames the operator looks for.
TEST_F(JournalWindowTest, ShowsEachFramesCardCheckAndFiltersByIt)
{
    // The eight extra rows go in before the window opens, so its first load already counts 12 + 8
    // = 20.
    WriteVerifiedRows(QString::fromStdString(dir.file("data/carddesk/journal.sqlite")));
    JournalWindow w;
    w.show();
    auto *table = child<QTableView>(w, "TblRows");
    auto *status = child<QLabel>(w, "LblStatus");
    ASSERT_TRUE(WaitUntil([&] { return table->model()->rowCount() == int(SampleRows().size()) + 8; }))
        << status->text().toStdString();
    const int check = 15;
    EXPECT_EQ(table->model()->headerData(check, Qt::Horizontal).toString(), "verification");
    // The check is model column 15 but is shown directly right of column 10, the outcome, so the
    // two can be read together.
    EXPECT_EQ(table->horizontalHeader()->visualIndex(check), table->horizontalHeader()->visualIndex(10) + 1);
    // Newest first: 14 not sent, 13 unchecked, then 12's check and frame.
    EXPECT_EQ(cell(table, 1, 8), "0000000013");
    EXPECT_EQ(cell(table, 1, check), "");
    EXPECT_EQ(cell(table, 2, 10), "no read");
    EXPECT_EQ(cell(table, 3, 8), "0000000012");
    EXPECT_EQ(cell(table, 3, check), "no read");
    // The text holds the number that was read back, 00000000EE. The card the frame was meant for
    // is 0000000011, as the mismatch filter shows below.
    EXPECT_EQ(cell(table, 5, check), "mismatch: 00000000EE");

    auto *checks = child<QComboBox>(w, "CboVerification");
    // The entry is found by its stored data, so neither its label nor its place in the list
    // matters. Selecting it asks again without Show.
    checks->setCurrentIndex(checks->findData(VerificationFilterName(VerificationFilter::Unverified)));
    ASSERT_TRUE(WaitUntil([&] { return status->text() == "14 row(s)"; })) << status->text().toStdString();
    checks->setCurrentIndex(checks->findData(VerificationFilterName(VerificationFilter::Mismatch)));
    ASSERT_TRUE(WaitUntil([&] { return status->text() == "1 row(s)"; })) << status->text().toStdString();
    EXPECT_EQ(cell(table, 0, 8), "0000000011");
}

// The card in the desk's views stands right after the card; what a check
// compared is "bits compared", which says all "low 32 only" did.
TEST_F(JournalWindowTest, ShowsTheCardInTheDesksViewsAndTheBitsCompared)
{
    QDir().mkpath(QString::fromStdString(dir.file("config/carddesk")));
    QFile ini(QString::fromStdString(dir.file("config/carddesk/carddesk.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write("[Numbers]\nShow=hex,w26,dez10\n");
    ini.close();
    WriteVerifiedRows(QString::fromStdString(dir.file("data/carddesk/journal.sqlite")));
    JournalWindow w;
    w.show();
    auto *table = child<QTableView>(w, "TblRows");
    ASSERT_TRUE(WaitUntil([&] { return table->model()->rowCount() == int(SampleRows().size()) + 8; }));
    QHeaderView *header = table->horizontalHeader();
    const int card = 8, bits = 16, w26 = 17, dez10 = 18, batch = 19;
    ASSERT_EQ(table->model()->columnCount(), 21);
    EXPECT_EQ(table->model()->headerData(batch, Qt::Horizontal).toString(), "batch");
    EXPECT_EQ(table->model()->headerData(batch + 1, Qt::Horizontal).toString(), "position");
    EXPECT_EQ(table->model()->headerData(w26, Qt::Horizontal).toString(), "w26");
    EXPECT_EQ(table->model()->headerData(dez10, Qt::Horizontal).toString(), "dez10");
    EXPECT_EQ(header->visualIndex(w26), header->visualIndex(card) + 1);
    EXPECT_EQ(header->visualIndex(dez10), header->visualIndex(card) + 2);
    EXPECT_TRUE(table->isColumnHidden(14));
    EXPECT_FALSE(table->isColumnHidden(bits));
    // Newest first: 14 not sent, 13 unchecked, 12's no read, 12, 11's
    // mismatch (40 bits compared).
    EXPECT_EQ(cell(table, 2, bits), "");
    EXPECT_EQ(cell(table, 4, 10), "mismatch");
    EXPECT_EQ(cell(table, 4, bits), "40");
    EXPECT_EQ(cell(table, 1, card), "0000000013");
    EXPECT_EQ(cell(table, 1, w26), "000,00019");
    EXPECT_EQ(cell(table, 1, dez10), "0000000019");

    // The duplicates have columns of their own, none hidden, and the
    // number in the desk's views right after it.
    child<QCheckBox>(w, "ChkDuplicates")->setChecked(true);
    ASSERT_TRUE(WaitUntil([&] { return table->model()->columnCount() == 12 && table->model()->rowCount() > 0; }));
    for (int c = 0; c < table->model()->columnCount(); ++c)
        EXPECT_FALSE(table->isColumnHidden(c)) << c;
    EXPECT_EQ(table->model()->headerData(10, Qt::Horizontal).toString(), "w26");
    EXPECT_EQ(header->visualIndex(10), 1);
    EXPECT_EQ(header->visualIndex(11), 2);
    EXPECT_EQ(cell(table, 0, 0), "0000000002");
    EXPECT_EQ(cell(table, 0, 10), "000,00002");
    EXPECT_EQ(cell(table, 0, 11), "0000000002");
}

TEST_F(JournalWindowTest, FetchesPagesAsTheViewScrolls)
{
    // More rows than one page: the first page comes alone, the next when
    // the view is scrolled to its end.
    {
        Journal::Options o;
        o.path = QString::fromStdString(dir.file("data/carddesk/journal.sqlite"));
        o.program = "test";
        o.readServerSetting = false;
        // The inner block ends the journal's life before the window opens the same file.
        Journal journal(o);
        // The numbers run from 0x100 to 0x100 + 1199 = 0x5AF, padded to ten digits. arg() writes
        // hex letters in lower case, while the view is expected to show capitals.
        for (int i = 0; i < 1200; ++i)
            journal.Record(FrameEntry("COM1", "/dev/ttyUSB0", QStringLiteral("%1").arg(i + 0x100, 10, 16, QChar('0')),
                                      std::nullopt, true));
    }
    JournalWindow w;
    w.show();
    auto *table = child<QTableView>(w, "TblRows");
    ASSERT_TRUE(WaitUntil([&] { return table->model()->rowCount() >= 500; }));
    // The wait above accepts 500 or more; this line shows that no second page came unasked.
    EXPECT_EQ(table->model()->rowCount(), 500);
    const int total = 1200 + int(SampleRows().size());
    // With 1212 rows the count goes 500, 1000, 1212, so two scrolls are enough. The limit of 10
    // keeps a view that stops growing from looping for ever.
    for (int i = 0; i < 10 && table->model()->rowCount() < total; ++i) {
        table->scrollToBottom();
        // Read after the scroll, this count relies on the page arriving only once the event loop
        // turns, not inside scrollToBottom.
        const int before = table->model()->rowCount();
        ASSERT_TRUE(WaitUntil([&] { return table->model()->rowCount() > before; }));
    }
    EXPECT_EQ(table->model()->rowCount(), total);
    EXPECT_EQ(child<QLabel>(w, "LblStatus")->text(), QStringLiteral("%1 row(s)").arg(total));
    // Newest first across the pages' seams.
    EXPECT_EQ(cell(table, 0, 8), "00000005AF");
    // The 1200 new rows fill 0 to 1199, so the first one recorded stands last among them, ahead of
    // the older sample rows.
    EXPECT_EQ(cell(table, 1199, 8), "0000000100");
}

// Numbers issued more than once by the page, as the rows are: the first
// page alone, the next when the view is scrolled to its end; a number's
// issues whole in its tooltip however narrow the column.
TEST_F(JournalWindowTest, FetchesNumbersIssuedMoreThanOnceByPagesAsTheViewScrolls)
{
    const int numbers = 1100;
    {
        Journal::Options o;
        o.path = QString::fromStdString(dir.file("data/carddesk/journal.sqlite"));
        o.program = "wren";
        o.readServerSetting = false;
        Journal journal(o);
        for (int pass = 0; pass < 2; ++pass)
            for (int i = 0; i < numbers; ++i)
                journal.Record(FrameEntry("COM1", "/dev/ttyUSB0",
                                          QStringLiteral("%1").arg(i + 0x1000, 10, 16, QChar('0')), std::nullopt,
                                          true));
    }
    JournalWindow w;
    w.show();
    auto *table = child<QTableView>(w, "TblRows");
    auto *status = child<QLabel>(w, "LblStatus");
    ASSERT_TRUE(WaitUntil([&] { return table->model()->rowCount() > 0; }));
    child<QCheckBox>(w, "ChkDuplicates")->setChecked(true);
    // The sample's two numbers come before these in card order.
    const int total = numbers + 2;
    ASSERT_TRUE(WaitUntil([&] { return table->model()->rowCount() > 0 && status->text().contains("more"); }))
        << status->text().toStdString();
    EXPECT_LT(table->model()->rowCount(), total);
    for (int i = 0; i < 10 && table->model()->rowCount() < total; ++i) {
        table->scrollToBottom();
        const int before = table->model()->rowCount();
        ASSERT_TRUE(WaitUntil([&] { return table->model()->rowCount() > before; }));
    }
    EXPECT_EQ(table->model()->rowCount(), total);
    ASSERT_TRUE(WaitUntil([&] { return status->text() == QStringLiteral("%1 row(s)").arg(total); }))
        << status->text().toStdString();
    EXPECT_EQ(cell(table, total - 1, 0), QStringLiteral("%1").arg(numbers - 1 + 0x1000, 10, 16, QChar('0')).toUpper());

    EXPECT_EQ(table->textElideMode(), Qt::ElideMiddle);
    const QString issues = cell(table, 0, 9);
    const QString tip = table->model()->index(0, 9).data(Qt::ToolTipRole).toString();
    EXPECT_EQ(tip.split(QLatin1Char('\n')), issues.split(QStringLiteral("; "))) << tip.toStdString();
}

// A server that never answers: the window says it is asking, its event loop
// keeps turning, Cancel ends the wait, and Show ends on its own after the
// server's wait with the reason.
TEST_F(JournalWindowTest, AServerThatNeverAnswersNeverFreezesTheWindow)
{
    for (const auto kind : {SilentServer::Kind::AcceptsAndSaysNothing, SilentServer::Kind::NeverAccepts}) {
        SilentServer server(kind);
        // The port stays 0 when the server could not bind or listen.
        ASSERT_NE(server.port(), 0);
        setServer(server.connInfo());
        JournalWindow w;
        // One second keeps the test short and is the figure expected in the "within 1 s" messages
        // below.
        w.setServerWait(std::chrono::milliseconds(1000));
        w.show();
        auto *table = child<QTableView>(w, "TblRows");
        auto *status = child<QLabel>(w, "LblStatus");
        auto *cancel = child<QPushButton>(w, "CmdCancel");
        ASSERT_TRUE(WaitUntil([&] { return table->model()->rowCount() == int(SampleRows().size()); }));
        EXPECT_FALSE(cancel->isEnabled());

        child<QComboBox>(w, "CboSource")->setCurrentIndex(1);
        // Checked with no wait in between: the window must say so within the selection's own
        // signal, before any reply could come.
        EXPECT_EQ(status->text(), QString::fromUtf8("asking the server…"));
        EXPECT_TRUE(cancel->isEnabled());
        EXPECT_TRUE(child<QWidget>(w, "PrgBusy")->isVisible());
        // The window's own timers still fire while the server says nothing.
        bool turned = false;
        // 50 ms is far below the server's wait of 1000 ms, so the status must still say it is
        // asking when the timer has fired.
        QTimer::singleShot(50, &w, [&] { turned = true; });
        ASSERT_TRUE(WaitUntil([&] { return turned; }));
        EXPECT_EQ(status->text(), QString::fromUtf8("asking the server…"));
        // Only this kind has a thread that accepts and counts; for the other, accepted() stays 0.
        if (kind == SilentServer::Kind::AcceptsAndSaysNothing) {
            ASSERT_TRUE(WaitUntil([&] { return server.accepted() >= 1; }));
        }

        QTest::mouseClick(cancel, Qt::LeftButton);
        EXPECT_EQ(status->text(), "Stopped.");
        EXPECT_FALSE(cancel->isEnabled());
        EXPECT_FALSE(child<QWidget>(w, "PrgBusy")->isVisible());

        // Left alone, the wait ends by itself, with the reason.
        QTest::mouseClick(child<QPushButton>(w, "CmdShow"), Qt::LeftButton);
        EXPECT_EQ(status->text(), QString::fromUtf8("asking the server…"));
        ASSERT_TRUE(WaitUntil([&] { return status->text().contains("did not answer within 1 s"); }))
            << status->text().toStdString();
        EXPECT_FALSE(cancel->isEnabled());

        // The numbers issued more than once: the same.
        child<QCheckBox>(w, "ChkDuplicates")->setChecked(true);
        // This check also guards the wait after it: the earlier reason has the same words, and had
        // it stayed, the wait would pass at once.
        EXPECT_EQ(status->text(), QString::fromUtf8("asking the server…"));
        ASSERT_TRUE(WaitUntil([&] { return status->text().contains("did not answer within 1 s"); }))
            << status->text().toStdString();

        // An export from the server: asked, cancelled, no file left.
        const QString out = QString::fromStdString(dir.file("never.csv"));
        QSignalSpy done(&w, &JournalWindow::exportFinished);
        w.exportCsv(out);
        EXPECT_EQ(status->text(), QString::fromUtf8("asking the server…"));
        EXPECT_TRUE(cancel->isEnabled());
        QTest::mouseClick(cancel, Qt::LeftButton);
        EXPECT_EQ(status->text(), "Stopped.");
        EXPECT_FALSE(QFile::exists(out));
        EXPECT_EQ(done.size(), 0);
    }
}

// The window's times, made by hand, read as the toolkit's local time would
// give them: in zones with and without summer time, across its changes,
// before 1970 and at a millisecond's edges.
TEST(ShownTime, ReadsAsTheToolkitsLocalTime)
{
    SavedEnvironment env{"TZ"};
    // Berlin's clocks change at 01:00 UTC on both days. In March 01:59:59.999 +01:00 is followed
    // by 03:00:00.000 +02:00; in October 00:30 and 01:30 UTC both read 02:30, and only the offset
    // tells them apart. The 1969 instant is -999 ms, which must read as second 59 and 1 ms, so the
    // division has to round down.
    const QDateTime instants[] = {
        QDateTime(QDate(2026, 3, 29), QTime(0, 59, 59, 999), Qt::UTC),
        QDateTime(QDate(2026, 3, 29), QTime(1, 0, 0, 0), Qt::UTC),
        QDateTime(QDate(2026, 10, 25), QTime(0, 30, 0, 1), Qt::UTC),
        QDateTime(QDate(2026, 10, 25), QTime(1, 30, 0, 500), Qt::UTC),
        QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 1), Qt::UTC),
        QDateTime(QDate(2025, 1, 1), QTime(8, 0), Qt::UTC),
    };
    for (const char *zone : {"UTC", "Europe/Berlin", "Asia/Shanghai", "America/St_Johns"}) {
        env.set("TZ", zone);
        // The C library may keep the zone it read earlier; tzset makes it take the new TZ before
        // any time is converted.
        tzset();
        for (const QDateTime &t : instants)
            EXPECT_EQ(ShownTime(t).toStdString(),
                      (t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ")) +
                       OffsetText(t.toLocalTime().offsetFromUtc()))
                          .toStdString())
                << zone << " " << JournalTimeText(t).toStdString();
    }
    EXPECT_EQ(ShownTime(QDateTime()), QString());

    // The zone goes with the time, half hours and west of Greenwich too.
    env.set("TZ", "America/St_Johns");
    tzset();
    // Written out by hand, since the loop above builds its expected offset with OffsetText itself:
    // 08:00 less 3:30 is 04:30.
    EXPECT_EQ(ShownTime(QDateTime(QDate(2025, 1, 1), QTime(8, 0), Qt::UTC)), "2025-01-01 04:30:00.000 -03:30");
    env.set("TZ", "Asia/Shanghai");
    tzset();
    EXPECT_EQ(ShownTime(QDateTime(QDate(2025, 1, 1), QTime(8, 0), Qt::UTC)), "2025-01-01 16:00:00.000 +08:00");
}

}  // namespace
