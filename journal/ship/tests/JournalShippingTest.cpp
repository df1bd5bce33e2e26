// Shipping the desk's journal to a real PostgreSQL server, and what a server
// that is away, restarts, refuses us or already holds rows does to it.

#include "journal/core/JournalStore.h"
#include "journal/hook/Journal.h"
#include "journal/ship/JournalServer.h"
#include "testsupport/JournalTesting.h"
#include "testsupport/PgCluster.h"
#include "testsupport/SavedEnvironment.h"
#include "testsupport/TempFolder.h"
#include "testsupport/Wait.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using namespace carddesk;
using carddesk::testing::JournalTestApp;
using carddesk::testing::PgCluster;
using carddesk::testing::TempFolder;
using carddesk::testing::WaitUntil;

namespace {

// Short waits let a test see a retry or an idle pass within a fraction of a second. Batches of 50
// make the larger tests cross batch borders: 121 rows cannot go in one.
JournalShipper::Timing Quick()
{
    JournalShipper::Timing t;
    t.retry = std::chrono::milliseconds(100);
    t.idle = std::chrono::milliseconds(500);
    t.serverTimeout = std::chrono::seconds(10);
    t.batchRows = 50;
    return t;
}

// The card number is n as ten upper-case hex digits, so Card(10) is 000000000A and Card(120) is
// 0000000078. Equal n gives an equal card; rows are told apart by their id.
JournalEntry Card(int n, std::optional<qint64> decimal = std::nullopt)
{
    return FrameEntry("COM1", "/dev/ttyUSB0", QStringLiteral("%1").arg(n, 10, 16, QChar('0')).toUpper(), decimal, true);
}

// Gives each test a PostgreSQL server and a folder of its own, so row counts start from nothing.
// Journals are locals of the test bodies and are gone before the server and the folder are.
class ShippingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        JournalTestApp();
        std::string error;
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // server.
        ASSERT_TRUE(pg.start(&error)) << error;
    }

    // Journals given the same file share it, as two programs on one desk do; program tells them
    // apart.
    Journal::Options Options(const std::string &connInfo, const std::string &file = "journal.sqlite",
                             const QString &program = "sorrel")
    {
        Journal::Options o;
        o.path = QString::fromStdString(dir.file(file));
        o.program = program;
        // The server comes from connInfo below, not from whatever the machine running the tests
        // has set.
        o.readServerSetting = false;
        o.server = CheckServerSetting(connInfo, QStringLiteral("test"));
        o.retryMs = 50;
        o.shipping = Quick();
        return o;
    }

    // Both conditions matter: waiting is -1 while the count is unknown, and a failed pass leaves
    // its error. They are read from one copy of the state, so they belong together.
    static bool AllShipped(const Journal &j)
    {
        const SyncState s = j.syncState();
        return s.waiting == 0 && s.lastError.isEmpty();
    }

    // Tests compare this with the distinct count: lost rows make both too small, while doubled
    // ones would make this the larger.
    long long ServerRows() const { return pg.count("SELECT count(*) FROM carddesk_journal"); }
    long long DistinctServerRows() const { return pg.count("SELECT count(DISTINCT id) FROM carddesk_journal"); }

    TempFolder dir;
    PgCluster pg;
};

// Also covers text that would break a statement pasted together by hand: quotes, a semicolon,
// wildcards and a backslash must come back unchanged.
TEST_F(ShippingTest, FirstContactCreatesTheSchemaAndShipsEveryRowAsWritten)
{
    Journal journal(Options(pg.tcpConnInfo()));
    JournalEntry odd = Card(1, 1);
    odd.desk = QStringLiteral("O'Brien's \"desk\"; DROP TABLE carddesk_journal; --");
    odd.device = QStringLiteral("/dev/serial/by-id/usb-Enc_%_\\x");
    journal.Record(odd);
    for (int i = 2; i <= 120; ++i)
        journal.Record(Card(i, i));
    // The one row without a decimal and with a reason, to see that NULL and "not sent" arrive as
    // such.
    journal.Record(FrameEntry("COM2", "", "00000000FF", std::nullopt, false, QStringLiteral("no port")));
    ASSERT_TRUE(WaitUntil([&] { return AllShipped(journal); })) << journal.syncState().lastError.toStdString();

    // One odd row, 119 from the loop (2 to 120) and the unsent one make 121.
    EXPECT_EQ(ServerRows(), 121);
    EXPECT_EQ(DistinctServerRows(), 121);
    EXPECT_EQ(pg.query("SELECT version FROM carddesk_journal_schema"), std::to_string(kServerSchemaVersion));
    // One index on the time and one starting with the card; the patterns look at the indexed
    // columns, not at the index names.
    EXPECT_EQ(pg.count("SELECT count(*) FROM pg_indexes WHERE tablename = 'carddesk_journal' AND "
                       "(indexdef LIKE '%(at)%' OR indexdef LIKE '%(card%')"),
              2);
    EXPECT_EQ(pg.query("SELECT desk || '|' || device || '|' || decimal FROM carddesk_journal WHERE card = "
                       "'0000000001'"),
              odd.desk.toStdString() + "|" + odd.device.toStdString() + "|1");
    // Joining NULL with || gives NULL for the whole text, so the missing decimal is spelled out
    // first.
    EXPECT_EQ(pg.query("SELECT outcome || '|' || reason || '|' || coalesce(decimal::text, 'null') FROM "
                       "carddesk_journal WHERE card = '00000000FF'"),
              "not sent|no port|null");
    // The time to the millisecond, as the desk recorded it.
    JournalStore store(QString::fromStdString(dir.file("journal.sqlite")), JournalStore::Mode::ReadOnly);
    std::vector<StoredEntry> local;
    QString localError;
    // The first row of the file is the odd one, card 0000000001, which the server is asked for
    // below.
    ASSERT_TRUE(store.rowsAfter(0, 1, &local, &localError));
    ASSERT_EQ(local.size(), 1u);
    // The server formats the time in UTC with three decimals, the same form the desk's text has,
    // so the two compare as strings.
    EXPECT_EQ(pg.query("SELECT to_char(at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"') FROM "
                       "carddesk_journal WHERE card = '0000000001'"),
              JournalTimeText(local[0].entry.at).toStdString());
}

// Nothing listens on the port: rows are kept and the reason is in the state.
TEST_F(ShippingTest, ServerRefusingTheConnectionKeepsRowsWaiting)
{
    const std::string nowhere = "host=127.0.0.1 port=" + std::to_string(pg.port()) + " dbname=postgres user=postgres";
    pg.stop();
    Journal journal(Options(nowhere));
    for (int i = 0; i < 5; ++i)
        journal.Record(Card(i));
    // Writing to the desk's file must finish while the server is down; only shipping may wait for
    // it.
    ASSERT_TRUE(journal.waitUntilWritten());
    EXPECT_EQ(journal.unsaved(), 0);
    ASSERT_TRUE(WaitUntil([&] { return journal.syncState().waiting == 5; }));
    EXPECT_TRUE(journal.syncState().lastError.contains("refused")) << journal.syncState().lastError.toStdString();

    // The server comes up (on the same port): every row arrives once.
    std::string error;
    ASSERT_TRUE(pg.restart(&error)) << error;
    ASSERT_TRUE(WaitUntil([&] { return AllShipped(journal); })) << journal.syncState().lastError.toStdString();
    EXPECT_EQ(ServerRows(), 5);
}

// The same journal lives through the outage: 40 rows shipped before it, 40 written during it and
// 20 after the restart make 100.
TEST_F(ShippingTest, ServerRestartLosesAndDoublesNothing)
{
    Journal journal(Options(pg.tcpConnInfo()));
    for (int i = 0; i < 40; ++i)
        journal.Record(Card(i));
    ASSERT_TRUE(WaitUntil([&] { return AllShipped(journal); }));
    pg.stop();
    for (int i = 40; i < 80; ++i)
        journal.Record(Card(i));
    // Waits until the shipper has noticed the outage; otherwise the restart could come first and
    // the retry would go untested.
    ASSERT_TRUE(WaitUntil([&] { return !journal.syncState().lastError.isEmpty(); }));
    EXPECT_GT(journal.syncState().waiting, 0);
    std::string error;
    ASSERT_TRUE(pg.restart(&error)) << error;
    for (int i = 80; i < 100; ++i)
        journal.Record(Card(i));
    ASSERT_TRUE(WaitUntil([&] { return AllShipped(journal); })) << journal.syncState().lastError.toStdString();
    EXPECT_EQ(ServerRows(), 100);
    EXPECT_EQ(DistinctServerRows(), 100);
}

// Connections cut while batches are on their way: the batches that did not
// commit are sent again, the ones that did are not doubled.
TEST_F(ShippingTest, ConnectionDroppedWhileShippingLosesAndDoublesNothing)
{
    // At 50 rows a batch this is at least 60 batches, which leaves room to cut the connection
    // between the first and the last.
    constexpr int kRows = 3000;
    {
        // Rows written while no server was set, waiting to be shipped.
        Journal offline(Options(""));
        for (int i = 0; i < kRows; ++i)
            offline.Record(Card(i));
    }
    Journal journal(Options(pg.tcpConnInfo()));
    int drops = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            // Cuts only while some rows have arrived and some have not, and at most five times, so
            // that shipping can finish. The check runs inside the wait's condition and so repeats
            // with each poll.
            if (ServerRows() > 0 && ServerRows() < kRows && drops < 5) {
                pg.dropConnections("carddesk");
                ++drops;
            }
            return AllShipped(journal);
        },
        std::chrono::seconds(120)))
        << journal.syncState().lastError.toStdString();
    EXPECT_EQ(ServerRows(), kRows);
    EXPECT_EQ(DistinctServerRows(), kRows);
}

// The password file is changed under a running journal: the shipper must read it again on a later
// connect, without a restart of the program.
TEST_F(ShippingTest, WrongPasswordIsReportedAndRowsWaitForTheRightOne)
{
    std::string error;
    ASSERT_TRUE(pg.requirePassword("issuer", "right one", &error)) << error;
    const std::string passfile = dir.file("pgpass");
    // Closed before the mode is set, so the whole line is on disk for the next connect. Mode 0600
    // is needed because libpq ignores a password file others can read.
    auto writePass = [&](const std::string &password) {
        std::ofstream out(passfile, std::ios::trunc);
        // The fields are host, port, database, user and password; the star stands for any
        // database.
        out << "127.0.0.1:" << pg.port() << ":*:issuer:" << password << "\n";
        out.close();
        ::chmod(passfile.c_str(), 0600);
    };
    writePass("wrong");
    carddesk::testing::SavedEnvironment env{"PGPASSFILE"};
    // Set before the journal exists, so that its first connect already finds this file.
    env.set("PGPASSFILE", passfile);

    Journal journal(Options(pg.tcpConnInfo("issuer")));
    for (int i = 0; i < 3; ++i)
        journal.Record(Card(i));
    ASSERT_TRUE(WaitUntil([&] { return journal.syncState().lastError.contains("password authentication failed"); }))
        << journal.syncState().lastError.toStdString();
    EXPECT_EQ(journal.syncState().waiting, 3);
    // The word looked for is the password itself, which must not appear in the message.
    EXPECT_FALSE(journal.syncState().lastError.contains("wrong"));

    writePass("right one");
    // Asks for a pass now rather than waiting for the next retry.
    journal.shipNow();
    ASSERT_TRUE(WaitUntil([&] { return AllShipped(journal); })) << journal.syncState().lastError.toStdString();
    env.unset("PGPASSFILE");
    EXPECT_EQ(ServerRows(), 3);
}

TEST_F(ShippingTest, RowsTheServerAlreadyHoldsAreNotDoubled)
{
    {
        Journal offline(Options(""));
        for (int i = 0; i < 10; ++i)
            offline.Record(Card(i));
    }
    // Four of them reached the server before, say through another program
    // of the desk whose mark was not saved.
    JournalStore store(QString::fromStdString(dir.file("journal.sqlite")), JournalStore::Mode::ReadWrite);
    std::vector<StoredEntry> rows;
    QString localError;
    // Skips three rows and takes four, the fourth to the seventh, so the rows the server holds lie
    // in the middle of those to be shipped.
    ASSERT_TRUE(store.rowsAfter(3, 4, &rows, &localError));
    PgConnection conn;
    QString error;
    ASSERT_TRUE(conn.connect(pg.tcpConnInfo(), &error)) << error.toStdString();
    // The table must exist before rows are put in directly; in normal use shipping sees to that.
    ASSERT_TRUE(EnsureServerSchema(conn, &error)) << error.toStdString();
    ASSERT_TRUE(InsertServerRows(conn, rows).ok);
    ASSERT_EQ(ServerRows(), 4);

    // Batches of three split the ten rows into 3, 3, 3 and 1: the second batch is wholly on the
    // server already, the third only in its first row.
    const ShipReport report = ShipWaiting(store, conn, pg.tcpConnInfo(), 3);
    ASSERT_TRUE(report.ok) << report.error.toStdString();
    // shipped counts the rows now known to be on the server, added just those this call put there:
    // 10 - 4 = 6.
    EXPECT_EQ(report.shipped, 10);
    EXPECT_EQ(report.added, 6);
    EXPECT_EQ(report.waiting, 0);
    EXPECT_EQ(ServerRows(), 10);
    EXPECT_EQ(DistinctServerRows(), 10);
}

// A server set up by a newer carddesk: this desk says so and changes nothing.
TEST_F(ShippingTest, NewerServerSchemaIsReportedAndLeftAlone)
{
    // The schema is first made in the ordinary way, then its version is raised by one, so the
    // number is the only thing that differs.
    PgConnection conn;
    QString error;
    ASSERT_TRUE(conn.connect(pg.tcpConnInfo(), &error)) << error.toStdString();
    ASSERT_TRUE(EnsureServerSchema(conn, &error)) << error.toStdString();
    pg.query("UPDATE carddesk_journal_schema SET version = " + std::to_string(kServerSchemaVersion + 1));

    Journal journal(Options(pg.tcpConnInfo()));
    journal.Record(Card(1));
    // The count of waiting rows settles with the pass after the row's kick;
    // what matters is that it settles on the row, unshipped.
    ASSERT_TRUE(WaitUntil([&] {
        // One copy of the state, so that the error and the count are not taken from different
        // moments.
        const SyncState s = journal.syncState();
        return s.lastError.contains("newer") && s.waiting == 1;
    })) << journal.syncState().lastError.toStdString()
        << ", waiting " << journal.syncState().waiting;
    EXPECT_EQ(ServerRows(), 0);
    EXPECT_EQ(pg.query("SELECT version FROM carddesk_journal_schema"), std::to_string(kServerSchemaVersion + 1));
}

// A server set up before cards were read back (schema 1): the first desk
// that ships adds the verification's columns and widens the outcome's check
// in place; the rows it held stay as they were.
TEST_F(ShippingTest, ServerOfTheSchemaBeforeVerificationIsBroughtUpToDateInPlace)
{
    // The statements go one by one. The outcome's CHECK has no name here, so PostgreSQL calls it
    // carddesk_journal_outcome_check, the name the last expectation looks up. The inserted row
    // stands for one that an older desk shipped.
    for (const char *sql : {
             "CREATE TABLE carddesk_journal (id uuid PRIMARY KEY, at timestamptz NOT NULL, desk text NOT NULL,"
             " operator text NOT NULL, program text NOT NULL, run_id uuid NOT NULL, port text NOT NULL,"
             " device text NOT NULL, card text NOT NULL, decimal bigint,"
             " outcome text NOT NULL CHECK (outcome IN ('sent', 'not sent')), reason text NOT NULL,"
             " received timestamptz NOT NULL DEFAULT now())",
             "CREATE INDEX carddesk_journal_at ON carddesk_journal (at)",
             "CREATE INDEX carddesk_journal_card ON carddesk_journal (card, outcome)",
             "CREATE TABLE carddesk_journal_schema (version integer NOT NULL)",
             "INSERT INTO carddesk_journal_schema (version) VALUES (1)",
             "INSERT INTO carddesk_journal (id, at, desk, operator, program, run_id, port, device, card, decimal,"
             " outcome, reason) VALUES ('00000000-0000-4000-8000-000000000001', '2026-03-01T12:00:00Z', 'desk-a',"
             " 'carol', 'finch', '00000000-0000-4000-8000-000000000002', 'COM1', '/dev/ttyUSB0', '0000000001',"
             " NULL, 'sent', '')",
         })
        pg.query(sql);
    ASSERT_EQ(ServerRows(), 1);

    Journal journal(Options(pg.tcpConnInfo()));
    // Its first argument is the id of the old row, which ties the new mismatch to the card written
    // before the upgrade.
    journal.Record(VerificationEntry(QStringLiteral("00000000-0000-4000-8000-000000000001"), "COM2", "/dev/ttyUSB1",
                                     "0000000001", JournalOutcome::Mismatch, "00000000EE", true,
                                     QStringLiteral("the card holds 00000000EE")));
    ASSERT_TRUE(WaitUntil([&] { return AllShipped(journal); })) << journal.syncState().lastError.toStdString();
    EXPECT_EQ(pg.query("SELECT version FROM carddesk_journal_schema"), std::to_string(kServerSchemaVersion));
    EXPECT_EQ(ServerRows(), 2);
    // The old row has no verifies value, so this finds it alone and shows its text unchanged.
    EXPECT_EQ(pg.query("SELECT outcome || ' ' || card || ' ' || desk FROM carddesk_journal WHERE verifies IS NULL"),
              "sent 0000000001 desk-a");
    EXPECT_EQ(pg.query("SELECT outcome || ' ' || verifies || ' ' || card_read || ' ' || low32 FROM carddesk_journal"
                       " WHERE verifies IS NOT NULL"),
              "mismatch 00000000-0000-4000-8000-000000000001 00000000EE true");
    // The check still refuses an outcome nobody records.
    EXPECT_EQ(pg.count("SELECT count(*) FROM pg_constraint WHERE conname = 'carddesk_journal_outcome_check' AND "
                       "pg_get_constraintdef(oid) LIKE '%no read%'"),
              1);
}

// A batch's rows ship like every other row, with the batch, the place in
// it, the holder and the bits compared; none of them claims a number.
TEST_F(ShippingTest, BatchRowsShipWithEveryColumn)
{
    // Three rows about one card: planned, voided, and verified by a read. Each fills a different
    // set of columns.
    Journal journal(Options(pg.tcpConnInfo()));
    JournalEntry planned;
    planned.outcome = JournalOutcome::Planned;
    planned.cardHex = QStringLiteral("0000330010");
    planned.batch = QStringLiteral("north wing");
    planned.position = 7;
    planned.holderName = QStringLiteral("Li Na 李娜");
    planned.holderId = QStringLiteral("S-7");
    planned.holderGroup = QStringLiteral("staff");
    planned.holderStart = QStringLiteral("2027-01-04");
    planned.holderEnd = QStringLiteral("2027-12-31");
    journal.Record(planned);
    // Copies the batch, the place and the holder, so the two rows differ in outcome and reason
    // alone.
    JournalEntry voided = planned;
    voided.outcome = JournalOutcome::Void;
    voided.reason = QStringLiteral("cracked");
    JournalEntry check = VerificationEntry(QStringLiteral("00000000-0000-4000-8000-000000000009"), "COM2",
                                           "/dev/ttyUSB1", "0000330010", JournalOutcome::Verified, "0000330010", false,
                                           {});
    // The holder is left out here, so all five holder columns must arrive as NULL, shown as "-"
    // below; bits is set on this row only.
    check.batch = planned.batch;
    check.position = 7;
    check.bits = 24;
    journal.Record(voided);
    journal.Record(check);
    ASSERT_TRUE(WaitUntil([&] { return AllShipped(journal); })) << journal.syncState().lastError.toStdString();
    EXPECT_EQ(ServerRows(), 3);
    // Builds one text of the three rows, ordered by outcome. A NULL inside || would empty a row's
    // whole text and string_agg would then drop it, hence the coalesce calls.
    EXPECT_EQ(pg.query("SELECT string_agg(outcome || '|' || batch || '|' || position || '|' || coalesce(holder_name, "
                       "'-') || '|' || coalesce(holder_id, '-') || '|' || coalesce(holder_group, '-') || '|' || "
                       "coalesce(holder_start, '-') || '|' || coalesce(holder_end, '-') || '|' || coalesce(bits::text, "
                       "'-') || '|' || reason, ';' ORDER BY outcome) FROM carddesk_journal"),
              "planned|north wing|7|Li Na 李娜|S-7|staff|2027-01-04|2027-12-31|-|;"
              "verified|north wing|7|-|-|-|-|-|24|;"
              "void|north wing|7|Li Na 李娜|S-7|staff|2027-01-04|2027-12-31|-|cracked");
    // Rows that plan, void or check a card must not enter the table of first issues, or a later
    // real issue would look like a duplicate.
    EXPECT_EQ(pg.count("SELECT count(*) FROM carddesk_first_issue"), 0);
}

// Two desks, and two programs on one of them sharing its file, all writing
// and shipping at once.
TEST_F(ShippingTest, TwoDesksAndTwoProgramsAtOnceLoseAndDoubleNothing)
{
    // Three journals with 150 rows each give 450 in all, 300 of them from desk-a's two programs.
    constexpr int kRows = 150;
    Journal deskA1(Options(pg.tcpConnInfo(), "a.sqlite", "finch"));
    Journal deskA2(Options(pg.tcpConnInfo(), "a.sqlite", "wren"));
    Journal deskB(Options(pg.tcpConnInfo(), "b.sqlite", "sorrel"));
    for (int i = 0; i < kRows; ++i) {
        // The same card in all three on purpose: rows must be kept apart by id, even when number
        // and desk agree.
        JournalEntry a1 = Card(i), a2 = Card(i), b = Card(i);
        a1.desk = a2.desk = QStringLiteral("desk-a");
        b.desk = QStringLiteral("desk-b");
        deskA1.Record(a1);
        deskA2.Record(a2);
        deskB.Record(b);
    }
    ASSERT_TRUE(WaitUntil(
        [&] {
            // unsaved() is asked as well, since a row still on its way to the file is not yet
            // among those the shipper can send.
            return deskA1.unsaved() + deskA2.unsaved() + deskB.unsaved() == 0 && AllShipped(deskA1) &&
                   AllShipped(deskA2) && AllShipped(deskB);
        },
        std::chrono::seconds(120)));
    // Another kick after the last row of the other program of desk A.
    deskA1.shipNow();
    // Waits on the server's own count, because one program's state need not yet cover rows the
    // other has just written to the shared file.
    ASSERT_TRUE(WaitUntil([&] { return ServerRows() == 3 * kRows; }, std::chrono::seconds(60))) << ServerRows();
    EXPECT_EQ(DistinctServerRows(), 3 * kRows);
    EXPECT_EQ(pg.count("SELECT count(*) FROM carddesk_journal WHERE desk = 'desk-a'"), 2 * kRows);
    // One run id for each journal, also for the two that share a file.
    EXPECT_EQ(pg.count("SELECT count(DISTINCT run_id) FROM carddesk_journal"), 3);
}

// A connection string that carries a password is turned down, but cards are still recorded in the
// desk's file.
TEST_F(ShippingTest, PasswordInTheSettingIsRefusedAndSaidOnce)
{
    Journal journal(Options(pg.tcpConnInfo() + " password=s3cret"));
    QSignalSpy notices(&journal, &Journal::notice);
    journal.Record(Card(1));
    journal.Record(Card(2));
    // Two rows were recorded and one notice came: the refusal is not repeated for each card. The
    // spy is attached after construction, so the notice must come later than that.
    ASSERT_EQ(notices.size(), 1);
    const QString text = notices.at(0).at(0).toString();
    EXPECT_TRUE(text.contains(".pgpass")) << text.toStdString();
    // The notice points to the password file without repeating the password.
    EXPECT_FALSE(text.contains("s3cret"));
    ASSERT_TRUE(journal.waitUntilWritten());
    EXPECT_EQ(journal.unsaved(), 0);
    // No journal table exists, so the refused setting was not used to set up the server.
    EXPECT_EQ(pg.count("SELECT count(*) FROM pg_tables WHERE tablename = 'carddesk_journal'"), 0);
}

// A server database in an encoding other than UTF-8: text it can hold is
// converted (the connection says it sends UTF-8), a row with a character it
// lacks is refused by its id, and the rows after it still ship.
TEST_F(ShippingTest, ServerDatabaseInAnotherEncodingRefusesOnlyTheRowItCannotHold)
{
    std::string error;
    // template0 is needed because PostgreSQL lets a new database differ in encoding only from that
    // template; the C locale goes with any encoding.
    pg.query("CREATE DATABASE euc ENCODING 'EUC_CN' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0", &error);
    ASSERT_TRUE(error.empty()) << error;
    const QString path = QString::fromStdString(dir.file("journal.sqlite"));
    // The Chinese desk name exists in EUC_CN and must be converted; the emoji in the other row
    // does not and must be refused.
    JournalEntry chinese = Card(2), emoji = Card(3);
    chinese.desk = QStringLiteral("收银台");
    emoji.reason = QStringLiteral("operator note \U0001F600");
    emoji.outcome = JournalOutcome::NotSent;
    {
        Journal offline(Options(""));
        // The order puts the refused row third, with one after it, to show that shipping goes on
        // past it.
        for (const JournalEntry &e : {Card(1), chinese, emoji, Card(4)})
            offline.Record(e);
    }
    // Read back for the ids the rows were stored under, which the refusal is compared with below.
    std::vector<StoredEntry> local;
    {
        JournalStore store(path, JournalStore::Mode::ReadOnly);
        QString e;
        ASSERT_TRUE(store.rowsAfter(0, 10, &local, &e)) << e.toStdString();
        ASSERT_EQ(local.size(), 4u);
    }

    // Whatever the environment asks for, the rows go as UTF-8.
    carddesk::testing::SavedEnvironment env{"PGCLIENTENCODING"};
    // libpq would take its client encoding from here; the one connect() sets after the connection
    // string must win.
    env.set("PGCLIENTENCODING", "LATIN1");
    JournalStore store(path, JournalStore::Mode::ReadWrite);
    PgConnection conn;
    // The connection is handed over unopened, and ShipWaiting opens it with the string given.
    const ShipReport r = ShipWaiting(store, conn, pg.tcpConnInfo("postgres", "euc"), 100);
    EXPECT_TRUE(r.ok) << r.error.toStdString();
    // A refused row no longer counts as waiting, and the pass is still ok; otherwise one bad row
    // would look like an outage.
    EXPECT_EQ(r.waiting, 0);
    ASSERT_EQ(r.refused.size(), 1u);
    EXPECT_EQ(r.refused[0].id, local[2].entry.id);
    const QString said = RefusedRowText(r.refused[0]);
    EXPECT_TRUE(said.contains(local[2].entry.id) && said.contains(local[2].entry.cardHex)) << said.toStdString();

    PgConnection check;
    QString checkError;
    ASSERT_TRUE(check.connect(pg.tcpConnInfo("postgres", "euc"), &checkError)) << checkError.toStdString();
    const PgResult cards = check.exec("SELECT card FROM carddesk_journal ORDER BY card");
    ASSERT_TRUE(cards.ok) << cards.error.toStdString();
    // Four rows less the refused one; card 0000000003 is missing from the list.
    ASSERT_EQ(cards.rows.size(), 3u);
    EXPECT_EQ(cards.rows[0][0], PgValue("0000000001"));
    EXPECT_EQ(cards.rows[1][0], PgValue("0000000002"));
    EXPECT_EQ(cards.rows[2][0], PgValue("0000000004"));
    // The desk's name arrived as the same characters, not as their bytes.
    const PgResult desk = check.exec(
        "SELECT encode(convert_to(desk, 'UTF8'), 'hex') FROM carddesk_journal WHERE card = '0000000002'");
    ASSERT_TRUE(desk.ok && desk.rows.size() == 1u) << desk.error.toStdString();
    // Compared as hex of the UTF-8 bytes, so this connection's own encoding cannot hide a mistake:
    // three characters of three bytes give 18 digits.
    EXPECT_EQ(desk.rows[0][0], PgValue(QByteArray("收银台").toHex().toStdString()));
}

// What an administrator setting up the server is told when the connection
// fails: the server and the user, what is wrong, the remedy; never a password.
struct ConnectFailure {
    // Becomes the end of the test's name, so it must be unique and hold no blanks.
    const char *name;
    // What is broken before connecting. In the cases other than WrongPassword the file holds the
    // right password, so the failure has the one cause named.
    enum class Set { WrongPassword, PassFileReadableByOthers, ServerStopped } set;
    // Each part must occur somewhere in the message; the port is known only once the server runs,
    // hence the placeholder.
    std::vector<std::string> saidParts;  // "PORT" stands for the server's port
};

class ConnectFailureTest : public ShippingTest, public ::testing::WithParamInterface<ConnectFailure> {
protected:
    // These decide where libpq finds a password, so a value left from the tester's own account
    // could change the outcome.
    carddesk::testing::SavedEnvironment env{"PGPASSFILE", "HOME", "PGPASSWORD"};
};

TEST_P(ConnectFailureTest, IsSaidInPlainWords)
{
    const ConnectFailure &c = GetParam();
    std::string error;
    ASSERT_TRUE(pg.requirePassword("issuer", "Right-0ne", &error)) << error;
    const std::string home = dir.file("home");
    std::filesystem::create_directories(home);
    // Both libpq and the note about the file look for .pgpass here, instead of in the real
    // account's home.
    env.set("HOME", home);
    const std::string pgpass = home + "/.pgpass";
    {
        std::ofstream out(pgpass);
        out << "127.0.0.1:" << pg.port()
            << ":*:issuer:" << (c.set == ConnectFailure::Set::WrongPassword ? "Wr0ng-one" : "Right-0ne") << "\n";
    }
    ::chmod(pgpass.c_str(), c.set == ConnectFailure::Set::PassFileReadableByOthers ? 0644 : 0600);
    // Taken while the server still runs, then used after it may have been stopped.
    const std::string connInfo = pg.tcpConnInfo("issuer");
    if (c.set == ConnectFailure::Set::ServerStopped)
        pg.stop();

    PgConnection conn;
    QString words;
    ASSERT_FALSE(conn.connect(connInfo, &words));
    const std::string said = words.toStdString();
    // A copy, since the placeholder is replaced in it and the parameters are shared and constant.
    for (std::string part : c.saidParts) {
        if (const auto at = part.find("PORT"); at != std::string::npos)
            part.replace(at, 4, std::to_string(pg.port()));
        EXPECT_NE(said.find(part), std::string::npos) << "\"" << part << "\" not in: " << said;
    }
    // Both passwords are looked for in every case, whichever of them the file held.
    EXPECT_EQ(said.find("Wr0ng-one"), std::string::npos) << said;
    EXPECT_EQ(said.find("Right-0ne"), std::string::npos) << said;
}

// The readable file gives "asks for a password" rather than "refused": libpq skips it and sends
// none. The stopped server is checked in two parts because the words between them come from libpq
// and the system.
INSTANTIATE_TEST_SUITE_P(
    Causes, ConnectFailureTest,
    ::testing::Values(
        ConnectFailure{"WrongPassword",
                       ConnectFailure::Set::WrongPassword,
                       {"the journal server at 127.0.0.1 port PORT refused the password for user issuer"}},
        ConnectFailure{"PassFileReadableByOthers",
                       ConnectFailure::Set::PassFileReadableByOthers,
                       {"asks for a password for user issuer",
                        "~/.pgpass can be read by others, so libpq ignores it: chmod 600 ~/.pgpass"}},
        ConnectFailure{"ServerStopped",
                       ConnectFailure::Set::ServerStopped,
                       {"cannot reach the journal server at 127.0.0.1 port PORT: ", "refused"}}),
    [](const auto &p) { return std::string(p.param.name); });

}  // namespace
