// The desk's journal file: what a row holds, and what happens when the file
// cannot take one.

#include "journal/core/JournalStore.h"
#include "journal/hook/Journal.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/CsvReader.h"
#include "testsupport/JournalTesting.h"
#include "testsupport/SavedEnvironment.h"
#include "testsupport/TempFolder.h"
#include "testsupport/Wait.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace carddesk;
using carddesk::testing::JournalTestApp;
using carddesk::testing::TempFolder;
using carddesk::testing::WaitUntil;

namespace {

// Builds the options the tests hand to a Journal: a given file, a program name to tell writers
// apart, and no look at the server setting. The caller picks the path, so nothing here creates or
// checks the file.
Journal::Options LocalOnly(const std::string &path, const QString &program = QStringLiteral("sorrel"))
{
    Journal::Options o;
    o.path = QString::fromStdString(path);
    o.program = program;
    o.readServerSetting = false;
    // Refused rows are tried again on a timer, and 50 ms keeps that quick enough to watch: a test
    // that waits 300 ms leaves room for about six tries.
    o.retryMs = 50;
    return o;
}

// Reads the rows through a store of its own in read-only mode, so looking at a file does not bring
// an older schema up to date. A failed read is recorded as a test failure but does not stop the
// caller, which is why callers assert the size before they index into the result.
std::vector<JournalEntry> ReadAll(const std::string &path)
{
    JournalStore store(QString::fromStdString(path), JournalStore::Mode::ReadOnly);
    std::vector<StoredEntry> rows;
    QString error;
    // Row numbers come from an AUTOINCREMENT key and start at 1, so asking for what follows 0
    // takes in the first row. The limit of 1 << 30 is far above what any test here writes.
    EXPECT_TRUE(store.rowsAfter(0, 1 << 30, &rows, &error)) << error.toStdString();
    std::vector<JournalEntry> out;
    for (auto &r : rows)
        out.push_back(r.entry);
    return out;
}

// Reads the main database file alone, byte for byte. Rows still in the write-ahead log beside it
// do not show here, and a file that cannot be opened gives an empty string, the same as an empty
// file.
std::string Bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives the text of the first notice, or an empty string if none was sent, so that a failed
// expectation can print it without indexing into an empty spy.
QString Notice(QSignalSpy &spy)
{
    return spy.isEmpty() ? QString() : spy.at(0).at(0).toString();
}

}  // namespace

// Gives each test an empty folder and a path in it where no file exists yet; the test or its
// Journal makes the file. The folder goes away with the fixture.
class JournalFileTest : public ::testing::Test {
protected:
    void SetUp() override { JournalTestApp(); }
    TempFolder dir;
    // Built from dir, so it has to stay declared after it: members are initialised in the order of
    // their declaration.
    std::string path = dir.file("journal.sqlite");
};

// Texts a query could trip on, and texts from outside ASCII: each must come
// back exactly as recorded.
TEST_F(JournalFileTest, EveryFieldComesBackAsRecorded)
{
    // Each text goes into the device, the desk and the operator of one row, so quotes, wildcards,
    // line breaks and a backslash pass through three text columns. Bound values survive this; text
    // pasted into a statement would not.
    const QString odd[] = {
        QStringLiteral("O'Brien's desk"),
        QStringLiteral("\"quoted\", with comma"),
        QStringLiteral("'); DROP TABLE journal; --"),
        QStringLiteral("50% of _all_"),
        QStringLiteral("line\nbreak\r\nand\ttab"),
        QStringLiteral("Kasse Süd / 收银台"),
        QStringLiteral("back\\slash"),
    };
    Journal journal(LocalOnly(path));
    std::vector<JournalEntry> written;
    for (const QString &text : odd) {
        // The card is given in lower case and expected back as 00A1B2C3D4, so this row also checks
        // that card numbers are stored in upper case.
        JournalEntry e = FrameEntry(QStringLiteral("COM1"), text, QStringLiteral("00a1b2c3d4"), 123456789, true);
        e.desk = text;
        e.operatorName = text;
        journal.Record(e);
        written.push_back(e);
    }
    // The opposite case to the rows above: no decimal number, not sent, and a reason. Desk and
    // operator are left alone here, and the end of the test expects them to be filled in all the
    // same.
    JournalEntry notSent = FrameEntry(QStringLiteral("COM2"), QStringLiteral("/dev/ttyS1"),
                                      QStringLiteral("FFFFFFFFFF"), std::nullopt, false, QStringLiteral("port lost"));
    journal.Record(notSent);
    // Recording hands a row to a queue, so the file may lag behind the calls. Reading before the
    // queue is empty could find fewer rows than were recorded.
    ASSERT_TRUE(journal.waitUntilWritten());
    EXPECT_EQ(journal.unsaved(), 0);

    const std::vector<JournalEntry> rows = ReadAll(path);
    // Seven odd texts and the frame that was not sent make eight rows. This is an assertion
    // because the loop below indexes rows by the positions in written.
    ASSERT_EQ(rows.size(), written.size() + 1);
    for (std::size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(rows[i].desk, written[i].desk);
        EXPECT_EQ(rows[i].operatorName, written[i].operatorName);
        EXPECT_EQ(rows[i].device, written[i].device);
        EXPECT_EQ(rows[i].cardHex, QStringLiteral("00A1B2C3D4"));
        EXPECT_EQ(rows[i].decimal, std::optional<qint64>(123456789));
        EXPECT_EQ(rows[i].outcome, JournalOutcome::Sent);
        EXPECT_EQ(rows[i].program, QStringLiteral("sorrel"));
        // No entry was given a run id; the stored one has to be the id of the journal that
        // recorded it.
        EXPECT_EQ(rows[i].runId, journal.runId());
        EXPECT_EQ(rows[i].at.timeSpec(), Qt::UTC);
        // A UUID written without braces is 32 hex digits and 4 hyphens, 36 characters.
        EXPECT_EQ(rows[i].id.size(), 36);
    }
    const JournalEntry &last = rows.back();
    EXPECT_EQ(last.outcome, JournalOutcome::NotSent);
    EXPECT_EQ(last.reason, QStringLiteral("port lost"));
    // A missing decimal has to come back as missing and not as 0, which would be a number in its
    // own right.
    EXPECT_FALSE(last.decimal.has_value());
    EXPECT_FALSE(last.desk.isEmpty());
    EXPECT_FALSE(last.operatorName.isEmpty());
}

TEST_F(JournalFileTest, FileIsWalWithItsSchemaVersion)
{
    Journal journal(LocalOnly(path));
    journal.Record(FrameEntry("COM1", "/dev/ttyS0", "0000000001", std::nullopt, true));
    ASSERT_TRUE(journal.waitUntilWritten());
    // A second connection looks at the file while the journal still has it open. Both the WAL mode
    // and the schema version are kept in the database itself, so what this connection reports is
    // what the file holds.
    JournalStore store(QString::fromStdString(path), JournalStore::Mode::ReadOnly);
    QString error;
    ASSERT_TRUE(store.open(&error)) << error.toStdString();
    QSqlQuery q(store.database());
    ASSERT_TRUE(q.exec("PRAGMA journal_mode") && q.next());
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("wal"));
    ASSERT_TRUE(q.exec("PRAGMA user_version") && q.next());
    EXPECT_EQ(q.value(0).toInt(), JournalStore::kSchemaVersion);
}

TEST_F(JournalFileTest, RowsCannotBeChangedOrRemoved)
{
    Journal journal(LocalOnly(path));
    // The row has to be there before the statements are tried. SQLite triggers fire per affected
    // row, so on an empty table an UPDATE or a DELETE would touch nothing and succeed.
    journal.Record(FrameEntry("COM1", "/dev/ttyS0", "0000000001", std::nullopt, true));
    ASSERT_TRUE(journal.waitUntilWritten());
    // Opened for writing on purpose: a read-only connection would refuse both statements whatever
    // the table's own rules were.
    JournalStore store(QString::fromStdString(path), JournalStore::Mode::ReadWrite);
    QString error;
    ASSERT_TRUE(store.open(&error)) << error.toStdString();
    for (const char *sql : {"UPDATE journal SET card = '0000000002'", "DELETE FROM journal"}) {
        QSqlQuery q(store.database());
        EXPECT_FALSE(q.exec(QLatin1String(sql))) << sql;
    }
    // A refused statement must also leave nothing half done, so the row is counted and its card
    // compared after both attempts.
    ASSERT_EQ(ReadAll(path).size(), 1u);
    EXPECT_EQ(ReadAll(path)[0].cardHex, QStringLiteral("0000000001"));
}

// A desk file as the journal wrote it before cards were read back (schema
// 1): statements as that version ran them, two frames in it.
void MakeFileOfSchema1(const std::string &path)
{
    // Qt keeps connections under a name for the whole process. A name of its own keeps this one
    // apart from the default connection and from the other makers in these tests.
    const QString name = QStringLiteral("schema-1-maker");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QString::fromStdString(path));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        // The order matters: the table comes before its indexes, triggers and rows, and the
        // version is stamped last. The outcome check knows two words here, and there are no
        // columns for a verification. The two rows get the numbers 1 and 2.
        const char *const statements[] = {
            "PRAGMA journal_mode=WAL",
            "CREATE TABLE journal ("
            " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
            " id TEXT NOT NULL UNIQUE,"
            " at TEXT NOT NULL,"
            " desk TEXT NOT NULL,"
            " operator TEXT NOT NULL,"
            " program TEXT NOT NULL,"
            " run_id TEXT NOT NULL,"
            " port TEXT NOT NULL,"
            " device TEXT NOT NULL,"
            " card TEXT NOT NULL,"
            " decimal INTEGER,"
            " outcome TEXT NOT NULL CHECK (outcome IN ('sent', 'not sent')),"
            " reason TEXT NOT NULL)",
            "CREATE INDEX journal_at ON journal(at)",
            "CREATE INDEX journal_card ON journal(card, outcome)",
            "CREATE TRIGGER journal_rows_stay BEFORE UPDATE ON journal"
            " BEGIN SELECT RAISE(ABORT, 'journal rows are never changed'); END",
            "CREATE TRIGGER journal_rows_kept BEFORE DELETE ON journal"
            " BEGIN SELECT RAISE(ABORT, 'journal rows are never removed'); END",
            "CREATE TABLE shipping ("
            " one INTEGER PRIMARY KEY CHECK (one = 1),"
            " shipped_upto INTEGER NOT NULL,"
            " last_contact TEXT,"
            " last_error TEXT NOT NULL)",
            "INSERT INTO shipping (one, shipped_upto, last_contact, last_error) VALUES (1, 0, NULL, '')",
            "INSERT INTO journal (id, at, desk, operator, program, run_id, port, device, card, decimal, outcome, "
            "reason) VALUES ('old-1', '2026-03-01T12:00:00.000Z', 'desk-a', 'carol', 'finch', 'run-1', 'COM1', "
            "'/dev/ttyUSB0', '0000000001', NULL, 'sent', '')",
            "INSERT INTO journal (id, at, desk, operator, program, run_id, port, device, card, decimal, outcome, "
            "reason) VALUES ('old-2', '2026-03-01T12:00:01.000Z', 'desk-a', 'carol', 'sorrel', 'run-2', 'COM1', "
            "'/dev/ttyUSB0', '0000000002', 2, 'not sent', 'port lost')",
            "PRAGMA user_version=1",
        };
        for (const char *sql : statements)
            ASSERT_TRUE(q.exec(QLatin1String(sql))) << sql << ": " << q.lastError().text().toStdString();
        // Closing the last connection of a WAL database copies the log into the main file, so the
        // finished file stands on its own.
        db.close();
    }
    // Called after the inner scope, once the database handle and the query are gone. Qt warns that
    // a connection is still in use when it is removed while such objects are alive.
    QSqlDatabase::removeDatabase(name);
}

// Reads the schema number without bringing the file up to date, so a test can look before and
// after an upgrade. It gives -1 when the file does not open or the query fails; a database that
// was never stamped reads 0, so the two cases stay apart.
int UserVersion(const std::string &path)
{
    JournalStore store(QString::fromStdString(path), JournalStore::Mode::ReadOnly);
    QString error;
    if (!store.open(&error))
        return -1;
    QSqlQuery q(store.database());
    return q.exec("PRAGMA user_version") && q.next() ? q.value(0).toInt() : -1;
}

// A reader takes an older file as it is; the first program to write brings
// it up to date in place, every row it held still there and still
// unchangeable, and the verification's rows go in beside them.
TEST_F(JournalFileTest, FileOfTheSchemaBeforeVerificationIsBroughtUpToDateInPlace)
{
    // An assertion inside a helper ends the helper and not the test. This wrapper stops the test
    // as well, so nothing below runs on a half-made file.
    ASSERT_NO_FATAL_FAILURE(MakeFileOfSchema1(path));
    // Kept as the yardstick for the end of the test: the same rows read after the upgrade have to
    // equal these as whole entries.
    std::vector<JournalEntry> before = ReadAll(path);
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(before[1].outcome, JournalOutcome::NotSent);
    EXPECT_EQ(before[1].decimal, std::optional<qint64>(2));
    // The old table has no such column, so a reader has to supply an empty value for it.
    EXPECT_TRUE(before[0].verifies.isEmpty());
    // Checked after ReadAll has been through the file: reading must have left the schema number at
    // 1.
    EXPECT_EQ(UserVersion(path), 1);

    {
        Journal journal(LocalOnly(path));
        // This outcome is one the old table's check refuses, so the row can go in only once the
        // table has been brought up to date. It names old-1 as the frame it verifies: card
        // 0000000001 was expected and 00000000FF was read.
        journal.Record(VerificationEntry(QStringLiteral("old-1"), "COM2", "/dev/ttyUSB1", "0000000001",
                                         JournalOutcome::Mismatch, "00000000FF", true, "the card holds 00000000FF"));
        ASSERT_TRUE(journal.waitUntilWritten());
        EXPECT_EQ(journal.unsaved(), 0);
    }
    // The scope above has closed the journal, so what is read from here on is what it left in the
    // file.
    EXPECT_EQ(UserVersion(path), JournalStore::kSchemaVersion);
    const std::vector<JournalEntry> after = ReadAll(path);
    ASSERT_EQ(after.size(), 3u);
    // Whole entries are compared, so a value lost or altered while the old rows were carried over
    // shows up even in a field this test does not name.
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
    EXPECT_EQ(after[2].outcome, JournalOutcome::Mismatch);
    EXPECT_EQ(after[2].verifies, QStringLiteral("old-1"));
    EXPECT_EQ(after[2].cardRead, QStringLiteral("00000000FF"));
    EXPECT_TRUE(after[2].low32Only);

    JournalStore store(QString::fromStdString(path), JournalStore::Mode::ReadWrite);
    QString error;
    ASSERT_TRUE(store.open(&error)) << error.toStdString();
    QSqlQuery q(store.database());
    // SQLite answers with one row saying ok when the pages, tables and indexes agree, and
    // otherwise with rows that list what does not. Reading the rows back alone might not touch a
    // broken index.
    ASSERT_TRUE(q.exec("PRAGMA integrity_check") && q.next());
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("ok"));
    // The triggers and the outcome check have to survive the upgrade. The INSERT fills the
    // required columns of the old table, so that the unknown word maybe is what it is refused for
    // and not a missing value.
    for (const char *sql :
         {"UPDATE journal SET card = '0000000009'", "DELETE FROM journal",
          "INSERT INTO journal (id, at, desk, operator, program, run_id, port, device, card, outcome, reason) "
          "VALUES ('x', 'now', '', '', '', '', '', '', '', 'maybe', '')"})
        EXPECT_FALSE(q.exec(QLatin1String(sql))) << sql;
    EXPECT_EQ(ReadAll(path).size(), 3u);
}

// A desk file as the journal wrote it before batches (schema 2): its table
// as that version made it, a frame and its verification in it.
void MakeFileOfSchema2(const std::string &path)
{
    const QString name = QStringLiteral("schema-2-maker");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QString::fromStdString(path));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        // Differs from schema 1 in the five outcome words, the three verification columns and a
        // partial index on them. The first row leaves those columns out, so verifies and card_read
        // are NULL and low32 takes its default of 0; the second row, a verification of old-1, sets
        // them.
        const char *const statements[] = {
            "PRAGMA journal_mode=WAL",
            "CREATE TABLE journal ("
            " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
            " id TEXT NOT NULL UNIQUE,"
            " at TEXT NOT NULL,"
            " desk TEXT NOT NULL,"
            " operator TEXT NOT NULL,"
            " program TEXT NOT NULL,"
            " run_id TEXT NOT NULL,"
            " port TEXT NOT NULL,"
            " device TEXT NOT NULL,"
            " card TEXT NOT NULL,"
            " decimal INTEGER,"
            " outcome TEXT NOT NULL CHECK (outcome IN ('sent', 'not sent', 'verified', 'mismatch', 'no read')),"
            " reason TEXT NOT NULL,"
            " verifies TEXT,"
            " card_read TEXT,"
            " low32 INTEGER NOT NULL DEFAULT 0)",
            "CREATE INDEX journal_at ON journal(at)",
            "CREATE INDEX journal_card ON journal(card, outcome)",
            "CREATE INDEX journal_verifies ON journal(verifies) WHERE verifies IS NOT NULL",
            "CREATE TRIGGER journal_rows_stay BEFORE UPDATE ON journal"
            " BEGIN SELECT RAISE(ABORT, 'journal rows are never changed'); END",
            "CREATE TRIGGER journal_rows_kept BEFORE DELETE ON journal"
            " BEGIN SELECT RAISE(ABORT, 'journal rows are never removed'); END",
            "CREATE TABLE shipping ("
            " one INTEGER PRIMARY KEY CHECK (one = 1),"
            " shipped_upto INTEGER NOT NULL,"
            " last_contact TEXT,"
            " last_error TEXT NOT NULL)",
            "INSERT INTO shipping (one, shipped_upto, last_contact, last_error) VALUES (1, 0, NULL, '')",
            "INSERT INTO journal (id, at, desk, operator, program, run_id, port, device, card, decimal, outcome, "
            "reason) VALUES ('old-1', '2026-11-01T12:00:00.000Z', 'desk-a', 'carol', 'finch', 'run-1', 'COM1', "
            "'/dev/ttyUSB0', '0000000001', NULL, 'sent', '')",
            "INSERT INTO journal (id, at, desk, operator, program, run_id, port, device, card, decimal, outcome, "
            "reason, verifies, card_read, low32) VALUES ('old-2', '2026-11-01T12:00:01.000Z', 'desk-a', 'carol', "
            "'finch', 'run-1', 'COM2', '/dev/ttyUSB1', '0000000001', NULL, 'verified', '', 'old-1', '0000000001', 0)",
            "PRAGMA user_version=2",
        };
        for (const char *sql : statements)
            ASSERT_TRUE(q.exec(QLatin1String(sql))) << sql << ": " << q.lastError().text().toStdString();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// A batch's rows as the batch program writes them, every column of them set.
std::vector<JournalEntry> BatchRows()
{
    // The rows are built by copying from one another, so a field stays as the source had it unless
    // it is set again. Program and run id are left empty, since recording supplies them. The plan
    // itself has no card and no position.
    JournalEntry plan;
    plan.id = QStringLiteral("plan-1");
    plan.outcome = JournalOutcome::Plan;
    plan.batch = QStringLiteral("north wing");
    plan.reason = QStringLiteral("first=hex:0000000010 count=2");
    // Takes the batch name and the reason text over from the plan, and adds the card, its position
    // and the holder's details. The two rows copied from it further down therefore carry a holder
    // too.
    JournalEntry planned = plan;
    planned.id = QStringLiteral("planned-1");
    planned.outcome = JournalOutcome::Planned;
    planned.cardHex = QStringLiteral("0000000010");
    planned.position = 1;
    planned.holderName = QStringLiteral("Zhang Wei 张伟");
    planned.holderId = QStringLiteral("S-1001");
    planned.holderGroup = QStringLiteral("staff");
    planned.holderStart = QStringLiteral("2027-01-04");
    planned.holderEnd = QStringLiteral("2027-12-31");
    JournalEntry check = VerificationEntry(QStringLiteral("frame-1"), "COM2", "/dev/ttyUSB1", "0000000010",
                                           JournalOutcome::Verified, "0000000010", false, {});
    check.id = QStringLiteral("check-1");
    check.batch = plan.batch;
    check.position = 1;
    // Set so that this column has one row with a value of its own; the other four rows keep the
    // default.
    check.bits = 24;
    JournalEntry voided = planned;
    voided.id = QStringLiteral("void-1");
    voided.outcome = JournalOutcome::Void;
    voided.reason = QStringLiteral("cracked");
    // Copied from planned and not from voided, so its reason is the plan's text and not cracked.
    // It keeps the card number 0000000010 and differs in id, outcome and position.
    JournalEntry skipped = planned;
    skipped.id = QStringLiteral("skip-2");
    skipped.outcome = JournalOutcome::Skipped;
    skipped.position = 2;
    // The order is part of the result: rows are stored in the order they are recorded, and one
    // test takes the last stored row to be the skipped one at position 2.
    return {plan, planned, check, voided, skipped};
}

// The first program to write a file of the schema before batches brings it
// up to date in place: its rows as they were, the batch's rows and every
// new column of them stored and read back, the outcome check still refusing
// a word it does not know.
TEST_F(JournalFileTest, FileOfTheSchemaBeforeBatchesIsBroughtUpToDateInPlace)
{
    ASSERT_NO_FATAL_FAILURE(MakeFileOfSchema2(path));
    // Read before a writer opens the file, so the old rows are seen in their old table. The
    // version check two lines on shows that this read did not upgrade it.
    const std::vector<JournalEntry> before = ReadAll(path);
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(UserVersion(path), 2);
    EXPECT_TRUE(before[0].batch.isEmpty());

    const std::vector<JournalEntry> rows = BatchRows();
    {
        Journal journal(LocalOnly(path));
        for (const JournalEntry &e : rows)
            journal.Record(e);
        ASSERT_TRUE(journal.waitUntilWritten());
        EXPECT_EQ(journal.unsaved(), 0);
    }
    EXPECT_EQ(UserVersion(path), JournalStore::kSchemaVersion);
    const std::vector<JournalEntry> after = ReadAll(path);
    // Two old rows and five batch rows, seven in all. The loop below relies on it when it looks
    // past the old rows.
    ASSERT_EQ(after.size(), before.size() + rows.size());
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The batch rows follow the old ones: with two rows before, row 0 of the batch is after[2]
        // and row 4 is after[6].
        const JournalEntry &stored = after[before.size() + i];
        // Puts the row's id into the message of a failed expectation, as the same ten comparisons
        // run for five rows.
        SCOPED_TRACE(rows[i].id.toStdString());
        // Field by field and not as whole entries: the stored row has a program and a run id that
        // the entry in rows was never given, so a comparison of the two as wholes could not hold.
        EXPECT_EQ(stored.outcome, rows[i].outcome);
        EXPECT_EQ(stored.batch, rows[i].batch);
        EXPECT_EQ(stored.position, rows[i].position);
        EXPECT_EQ(stored.holderName, rows[i].holderName);
        EXPECT_EQ(stored.holderId, rows[i].holderId);
        EXPECT_EQ(stored.holderGroup, rows[i].holderGroup);
        EXPECT_EQ(stored.holderStart, rows[i].holderStart);
        EXPECT_EQ(stored.holderEnd, rows[i].holderEnd);
        EXPECT_EQ(stored.bits, rows[i].bits);
        EXPECT_EQ(stored.reason, rows[i].reason);
    }

    JournalStore store(QString::fromStdString(path), JournalStore::Mode::ReadWrite);
    QString error;
    ASSERT_TRUE(store.open(&error)) << error.toStdString();
    QSqlQuery q(store.database());
    ASSERT_TRUE(q.exec("PRAGMA integrity_check") && q.next());
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("ok"));
    EXPECT_FALSE(q.exec("INSERT INTO journal (id, at, desk, operator, program, run_id, port, device, card, outcome, "
                        "reason) VALUES ('x', 'now', '', '', '', '', '', '', '', 'maybe', '')"));
    // The column named here is newer than the file was, so the rule against changing rows has to
    // cover the columns added by the upgrade too.
    EXPECT_FALSE(q.exec("UPDATE journal SET batch = 'other'"));
    // What counts issues counts frames alone: the batch's rows add none.
    ASSERT_TRUE(q.exec("SELECT count(*) FROM journal WHERE outcome = 'sent'") && q.next());
    // Of the seven rows old-1 alone has the outcome sent; old-2 is a verification and the other
    // five belong to the batch.
    EXPECT_EQ(q.value(0).toInt(), 1);
}

// A file of the first schema goes through every step at once.
TEST_F(JournalFileTest, FileOfTheFirstSchemaTakesBatchRows)
{
    ASSERT_NO_FATAL_FAILURE(MakeFileOfSchema1(path));
    {
        // The first write has to bring the file from version 1 to the current one, since the batch
        // outcomes and columns exist in neither of the older tables.
        Journal journal(LocalOnly(path));
        for (const JournalEntry &e : BatchRows())
            journal.Record(e);
        ASSERT_TRUE(journal.waitUntilWritten());
        EXPECT_EQ(journal.unsaved(), 0);
    }
    EXPECT_EQ(UserVersion(path), JournalStore::kSchemaVersion);
    const std::vector<JournalEntry> after = ReadAll(path);
    // BatchRows builds the same five rows on each call, so calling it again for the count is
    // sound: 2 + 5 = 7.
    ASSERT_EQ(after.size(), 2u + BatchRows().size());
    EXPECT_EQ(after.back().outcome, JournalOutcome::Skipped);
    EXPECT_EQ(after.back().position, 2);
}

// A file whose table is not as carddesk made it is not changed to fit.
TEST_F(JournalFileTest, OlderFileWithATableOfAnotherMakeIsLeftUntouched)
{
    {
        const QString name = QStringLiteral("other-make");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(QString::fromStdString(path));
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            // The version says 1, yet most of the columns of that schema are missing. An upgrade
            // that went by the number alone would try to carry over columns that are not there.
            ASSERT_TRUE(q.exec("CREATE TABLE journal (seq INTEGER PRIMARY KEY, id TEXT, outcome TEXT)"));
            ASSERT_TRUE(q.exec("PRAGMA user_version=1"));
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    // Taken after the maker's connection is closed, so the later comparison covers what the store
    // did and nothing else.
    const std::string bytes = Bytes(path);
    JournalStore store(QString::fromStdString(path), JournalStore::Mode::ReadWrite);
    QString error;
    // Opening has to fail here and not at the first insert: by then an upgrade in place could
    // already have altered the file.
    EXPECT_FALSE(store.open(&error));
    EXPECT_TRUE(error.contains(QStringLiteral("left untouched"))) << error.toStdString();
    EXPECT_EQ(Bytes(path), bytes);
}

// A file the journal must not write: the frame's row waits in memory, the
// operator is told once with the file and the reason, and the file is left
// byte for byte as it was.
struct RefusedFile {
    // Becomes part of the test's name through the generator at the end of the suite, so it must be
    // unique in the list and consist of letters, digits and underscores.
    const char *name;
    // Runs in the test body before the Journal under test is made. It must leave its file closed
    // and complete under the path, because the bytes are taken right after it returns.
    std::function<void(const std::string &path)> make;
    // A piece of the notice that tells this refusal from the others, so a file refused for the
    // wrong reason fails the test.
    const char *reasonPart;
};

// Adds the parameter to the file fixture, so these tests use the same folder and path as the plain
// ones.
class RefusedFileTest : public JournalFileTest, public ::testing::WithParamInterface<RefusedFile> {};

TEST_P(RefusedFileTest, RowsWaitInMemoryAndTheFileIsUntouched)
{
    GetParam().make(path);
    // Read before the Journal exists, as its first attempt to open the file is already part of
    // what must leave no trace.
    const std::string before = Bytes(path);
    struct stat st0 {};
    ::stat(path.c_str(), &st0);

    Journal journal(LocalOnly(path));
    QSignalSpy notices(&journal, &Journal::notice);
    // One digit completes the ten of the card number: 0000000000, 0000000001 and 0000000002.
    for (int i = 0; i < 3; ++i)
        journal.Record(FrameEntry("COM1", "/dev/ttyS0", QStringLiteral("000000000%1").arg(i), i, true));
    // Let the retry timer run a few times.
    WaitUntil([] { return false; }, std::chrono::milliseconds(300));

    // Several tries have failed by now. None may have dropped a row, and none after the first may
    // have repeated the notice.
    EXPECT_EQ(journal.unsaved(), 3);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(Notice(notices).contains(QString::fromStdString(path))) << Notice(notices).toStdString();
    EXPECT_TRUE(Notice(notices).contains(QLatin1String(GetParam().reasonPart))) << Notice(notices).toStdString();
    EXPECT_EQ(Bytes(path), before);
    // The bytes of the main file would not show a log made beside it, so its absence is checked
    // separately.
    EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedFileTest,
    ::testing::Values(RefusedFile{"ReadOnly",
                                  [](const std::string &p) {
                                      {
                                          // Makes a real journal with one row. The scope closes it
                                          // before the mode is changed, so the file is sound and
                                          // its permissions are the one thing wrong with it.
                                          Journal j(LocalOnly(p));
                                          j.Record(FrameEntry("COM1", "/dev/ttyS0", "00000000AA", std::nullopt, true));
                                      }
                                      ::chmod(p.c_str(), 0444);
                                  },
                                  "read-only"},
                      RefusedFile{"Corrupt",
                                  [](const std::string &p) {
                                      // The bytes are scattered but the same on each run: the
                                      // first is 0 and the second 239, as 7919 leaves 239 when
                                      // divided by 256. A SQLite file starts with a fixed text,
                                      // which this cannot match.
                                      std::ofstream out(p, std::ios::binary);
                                      for (int i = 0; i < 8192; ++i)
                                          out.put(char((i * 7919) & 0xff));
                                  },
                                  "not a database"},
                      RefusedFile{"NewerSchema",
                                  [](const std::string &p) {
                                      {
                                          // Starts from a file the journal made itself, so that
                                          // the version number is what it is refused for and not
                                          // its tables.
                                          Journal j(LocalOnly(p));
                                          j.Record(FrameEntry("COM1", "/dev/ttyS0", "00000000AA", std::nullopt, true));
                                      }
                                      JournalStore s(QString::fromStdString(p), JournalStore::Mode::ReadWrite);
                                      QString e;
                                      ASSERT_TRUE(s.open(&e));
                                      QSqlQuery q(s.database());
                                      // Stands for a later version and must stay above
                                      // kSchemaVersion; once the schema reaches 7, this case would
                                      // no longer test a newer file.
                                      ASSERT_TRUE(q.exec("PRAGMA user_version = 7"));
                                      q.finish();
                                      // Moves the new version number from the log into the main
                                      // file, where the test takes its bytes.
                                      ASSERT_TRUE(q.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
                                      q.finish();
                                      // Leaving WAL mode removes the log and its index. Without
                                      // this the test's check that no -wal file exists could be
                                      // upset by what the maker left behind.
                                      ASSERT_TRUE(q.exec("PRAGMA journal_mode = DELETE"));
                                  },
                                  "newer carddesk"},
                      RefusedFile{"SomeOtherDatabase",
                                  [](const std::string &p) {
                                      JournalTestApp();
                                      QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "other");
                                      db.setDatabaseName(QString::fromStdString(p));
                                      ASSERT_TRUE(db.open());
                                      // A sound SQLite database without a journal table, and with
                                      // its version still at 0. The query is a temporary and is
                                      // gone by the end of the statement, before the connection is
                                      // closed.
                                      QSqlQuery(db).exec("CREATE TABLE accounts (name TEXT)");
                                      db.close();
                                      // Lets go of the last handle so that the connection can be
                                      // removed by name; this does the work that an inner scope
                                      // does in the other makers.
                                      db = QSqlDatabase();
                                      QSqlDatabase::removeDatabase("other");
                                  },
                                  "something other than a carddesk journal"}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(JournalFileTest, ReadOnlyFileTakesTheWaitingRowsOnceWritableAgain)
{
    {
        // Goes out of scope without waiting for the queue. The three rows counted at the end
        // include this one, so closing a journal has to write what is still queued.
        Journal first(LocalOnly(path));
        first.Record(FrameEntry("COM1", "/dev/ttyS0", "0000000001", std::nullopt, true));
    }
    ::chmod(path.c_str(), 0444);
    Journal journal(LocalOnly(path));
    QSignalSpy notices(&journal, &Journal::notice);
    journal.Record(FrameEntry("COM1", "/dev/ttyS0", "0000000002", std::nullopt, true));
    journal.Record(FrameEntry("COM1", "/dev/ttyS0", "0000000003", std::nullopt, true));
    // Neither recording call reports a failure by itself; the rows simply stay counted as unsaved
    // until a try succeeds.
    EXPECT_EQ(journal.unsaved(), 2);
    ASSERT_TRUE(WaitUntil([&] { return notices.size() == 1; }, std::chrono::seconds(5)));
    EXPECT_EQ(journal.unsaved(), 2);

    ::chmod(path.c_str(), 0644);
    // Nothing is recorded after the file becomes writable, so it is the retry timer alone that has
    // to bring the two rows in.
    ASSERT_TRUE(WaitUntil([&] { return journal.unsaved() == 0; }));
    const auto rows = ReadAll(path);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].cardHex, "0000000001");
    EXPECT_EQ(rows[1].cardHex, "0000000002");
    EXPECT_EQ(rows[2].cardHex, "0000000003");
    // Still the one notice from the refusal: success after a wait is not announced as another.
    EXPECT_EQ(notices.size(), 1);
}

// Another program holding the write lock longer than the short wait: the
// row waits and follows the next one, in order, once the lock is gone.
TEST_F(JournalFileTest, LockedFileKeepsOrderOnceReleased)
{
    Journal journal(LocalOnly(path));
    journal.Record(FrameEntry("COM1", "/dev/ttyS0", "0000000001", std::nullopt, true));
    // The file has to exist with its tables before the lock is taken, so that the second store
    // opens without trouble and the lock is the one obstacle afterwards.
    ASSERT_TRUE(journal.waitUntilWritten());

    JournalStore other(QString::fromStdString(path), JournalStore::Mode::ReadWrite, 0);
    QString error;
    ASSERT_TRUE(other.open(&error)) << error.toStdString();
    QSqlQuery hold(other.database());
    // In WAL mode this takes the write lock and leaves readers free. It is held through a
    // transaction that stays open until the COMMIT below, so its length is up to the test and not
    // to timing.
    ASSERT_TRUE(hold.exec("BEGIN EXCLUSIVE"));

    // Made after the first row is in, so it counts what the lock brings about.
    QSignalSpy notices(&journal, &Journal::notice);
    journal.Record(FrameEntry("COM1", "/dev/ttyS0", "0000000002", std::nullopt, true));
    EXPECT_EQ(journal.unsaved(), 1);
    ASSERT_TRUE(WaitUntil([&] { return notices.size() == 1; }, std::chrono::seconds(5)));
    EXPECT_EQ(journal.unsaved(), 1);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(Notice(notices).contains("locked")) << Notice(notices).toStdString();

    // Frees the write lock. The next row is recorded right away, while the second may still be
    // waiting, which is the moment when a newer row could overtake an older one.
    ASSERT_TRUE(hold.exec("COMMIT"));
    journal.Record(FrameEntry("COM1", "/dev/ttyS0", "0000000003", std::nullopt, true));
    ASSERT_TRUE(journal.waitUntilWritten());
    EXPECT_EQ(journal.unsaved(), 0);
    const auto rows = ReadAll(path);
    ASSERT_EQ(rows.size(), 3u);
    // Card 2 was refused and card 3 never was, yet card 2 has to have the lower row number.
    EXPECT_EQ(rows[1].cardHex, "0000000002");
    EXPECT_EQ(rows[2].cardHex, "0000000003");
    EXPECT_EQ(notices.size(), 1);
}

// A FIFO (or a device) under the journal's name: SQLite would wait in its
// first read for a writer that never comes. The file is refused with the
// reason, the rows wait, and closing does not hang either.
TEST_F(JournalFileTest, JournalFileThatIsNoRegularFileIsRefusedWithoutWaiting)
{
    // Opening a FIFO to read blocks until a writer opens the other end, and none does here.
    // Whatever checks the kind of file must therefore do so before opening it.
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    // Declared outside the scope because the spy and the journal end with it, while the text is
    // examined afterwards. Getting there at all shows that closing came back with a row still
    // waiting.
    QString notice;
    {
        Journal journal(LocalOnly(path));
        QSignalSpy notices(&journal, &Journal::notice);
        journal.Record(FrameEntry("COM1", "/dev/ttyS0", "0000000001", std::nullopt, true));
        ASSERT_TRUE(WaitUntil([&] { return notices.size() == 1; }, std::chrono::seconds(5)));
        notice = Notice(notices);
        EXPECT_EQ(journal.unsaved(), 1);
    }
    EXPECT_TRUE(notice.contains(QString::fromStdString(path))) << notice.toStdString();
    EXPECT_TRUE(notice.contains("not a regular file")) << notice.toStdString();
    struct stat st {};
    // stat looks at the name without opening it, so this check cannot block on the FIFO. The name
    // must still be a FIFO and not have been replaced by a regular file.
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Another process holding the file locked for seconds while cards are
// written: recording never waits for the lock (each call is back long before
// the file's one-second busy wait could have passed, every time), the
// operator is told once, and every row lands in order once the lock goes.
TEST_F(JournalFileTest, LockedFileNeverHoldsTheRecordingThread)
{
    Journal journal(LocalOnly(path));
    journal.Record(FrameEntry("COM1", "/dev/ttyS0", "0000000000", std::nullopt, true));
    ASSERT_TRUE(journal.waitUntilWritten());
    QSignalSpy notices(&journal, &Journal::notice);

    // Thirty rows with a pause of 100 ms after each hold the lock for about three seconds, several
    // times the length of one busy wait.
    constexpr int kRows = 30;
    {
        JournalStore other(QString::fromStdString(path), JournalStore::Mode::ReadWrite, 0);
        QString error;
        ASSERT_TRUE(other.open(&error)) << error.toStdString();
        QSqlQuery hold(other.database());
        ASSERT_TRUE(hold.exec("BEGIN EXCLUSIVE"));
        QElapsedTimer held;
        held.start();
        for (int i = 1; i <= kRows; ++i) {
            QElapsedTimer call;
            call.start();
            // The number is padded to ten hex digits, so row 30 has the card 000000001e. Reading
            // it back in base 16 gives the position again, which lets the end of the test check
            // the order.
            journal.Record(FrameEntry("COM1", "/dev/ttyS0", QStringLiteral("%1").arg(i, 10, 16, QChar('0')), i, true));
            // Timed per call and not as an average, because one call that sat out the busy wait
            // would be lost among thirty quick ones.
            EXPECT_LT(call.elapsed(), 50) << "row " << i;
            // Gives the retries time to run into the lock between two cards, as they would at a
            // desk where cards come one by one.
            WaitUntil([] { return false; }, std::chrono::milliseconds(100));
        }
        EXPECT_GE(held.elapsed(), 3000);
        // If nothing were waiting here, the lock would not have held anything back and the timings
        // above would prove little.
        EXPECT_GT(journal.unsaved(), 0);
        ASSERT_TRUE(hold.exec("COMMIT"));
    }
    ASSERT_TRUE(WaitUntil([&] { return journal.unsaved() == 0; }, std::chrono::seconds(10)));
    const auto rows = ReadAll(path);
    // Row 0 was written before the lock, so there are 31 rows, numbered 0 to 30.
    ASSERT_EQ(int(rows.size()), kRows + 1);
    for (int i = 0; i <= kRows; ++i)
        EXPECT_EQ(rows[std::size_t(i)].cardHex.toInt(nullptr, 16), i);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(Notice(notices).contains("locked")) << Notice(notices).toStdString();
}

// A full disk, as a file-size limit on this process: writes past it fail
// with EFBIG instead of ending the process.
TEST_F(JournalFileTest, FullDiskKeepsRowsUntilThereIsRoom)
{
    Journal journal(LocalOnly(path));
    journal.Record(FrameEntry("COM1", "/dev/ttyS0", "0000000000", std::nullopt, true));
    // The tables and the first row are in place before the limit comes down, so it is later rows
    // that run into it and not the making of the file.
    ASSERT_TRUE(journal.waitUntilWritten());
    QSignalSpy notices(&journal, &Journal::notice);

    // Holds the limit for as long as it is in scope and puts the old one back on the way out, also
    // when a failed assertion leaves the test early. The limit belongs to the whole process, so it
    // must not outlive this test.
    struct LimitGuard {
        rlimit old{};
        sighandler_t oldHandler;
        explicit LimitGuard(rlim_t bytes)
        {
            // Done before the limit is lowered: the default action of SIGXFSZ ends the process,
            // and with the signal ignored a write past the limit fails with an error instead.
            oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            ::getrlimit(RLIMIT_FSIZE, &old);
            rlimit lim = old;
            // Only the soft limit is lowered. A process may raise that again up to the hard limit
            // without special rights, which is what the destructor needs.
            lim.rlim_cur = bytes;
            ::setrlimit(RLIMIT_FSIZE, &lim);
        }
        ~LimitGuard()
        {
            ::setrlimit(RLIMIT_FSIZE, &old);
            // Comes after the limit is back, in reverse order to the constructor, so no write
            // meets the low limit with the default action in force.
            std::signal(SIGXFSZ, oldHandler);
        }
    };
    // The next card number to use, and so also the count of rows recorded so far: row 0 is already
    // in.
    int recorded = 1;
    {
        // With pages of 4096 bytes a log frame takes 4120 bytes after a log header of 32, so 49152
        // bytes leave room for eleven frames, some of them used before this point.
        LimitGuard limit(48 * 1024);
        // Each row adds at least a page to the write-ahead log; the limit
        // stops it long before this loop ends.
        // A refused row stays queued: the wait for the queue to empty is
        // what tells it.
        do
            journal.Record(FrameEntry("COM1", "/dev/ttyS0", QStringLiteral("%1").arg(recorded++, 10, 16, QChar('0')),
                                      std::nullopt, true));
        while (journal.waitUntilWritten(std::chrono::seconds(2)) && recorded < 500);
        // The loop also ends at 500 rows. This tells the two ends apart: a row still waiting means
        // the limit was met.
        ASSERT_GT(journal.unsaved(), 0);
        journal.Record(FrameEntry("COM1", "/dev/ttyS0", QStringLiteral("%1").arg(recorded++, 10, 16, QChar('0')),
                                  std::nullopt, true));
        // One row was refused and one came after it. Both must wait, as a newer row may neither
        // replace the refused one nor be written ahead of it.
        EXPECT_EQ(journal.unsaved(), 2);
        ASSERT_TRUE(WaitUntil([&] { return notices.size() == 1; }, std::chrono::seconds(5)));
    }
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(Notice(notices).contains(QString::fromStdString(path)));
    ASSERT_TRUE(WaitUntil([&] { return journal.unsaved() == 0; }));
    const auto rows = ReadAll(path);
    // If card 8 were the refused one, recorded would be 9 after the loop and 10 after the extra
    // row, and the file would hold the cards 0 to 9.
    ASSERT_EQ(int(rows.size()), recorded);
    for (int i = 0; i < recorded; ++i)
        EXPECT_EQ(rows[std::size_t(i)].cardHex.toInt(nullptr, 16), i);
}

// A second process writing to the same file at the same time as this one:
// every row of both is in the file once.
TEST_F(JournalFileTest, TwoProgramsWritingAtOnceLoseAndDoubleNothing)
{
    constexpr int kRows = 300;
    // Starts this same test binary again, filtered down to the one test that acts as the other
    // writer. The path and the row count travel in the environment, where that test looks for
    // them.
    carddesk::testing::ChildProcess other(QCoreApplication::applicationFilePath().toStdString(),
                                          {"--gtest_filter=JournalWriterChild.WritesRows"},
                                          {{"CARDDESK_TEST_WRITER", path},
                                           {"CARDDESK_TEST_WRITER_ROWS", std::to_string(kRows)}},
                                          carddesk::testing::ChildProcess::Output::Shared);
    ASSERT_TRUE(other.started());

    // The program name is what separates the two writers later, as both use the card numbers 0 to
    // 299.
    Journal journal(LocalOnly(path, "finch"));
    journal.Record(FrameEntry("COM1", "/dev/ttyS0", "0000000000", std::nullopt, true));
    for (int i = 1; i < kRows; ++i) {
        journal.Record(FrameEntry("COM1", "/dev/ttyS0", QStringLiteral("%1").arg(i, 10, 16, QChar('0')), i, true));
        // Waits only when a row could not go in at once, so the two programs keep meeting at the
        // file while the queue here stays short.
        if (journal.unsaved())
            WaitUntil([&] { return journal.unsaved() == 0; }, std::chrono::seconds(10));
    }
    ASSERT_TRUE(WaitUntil([&] { return journal.unsaved() == 0; }));
    // The child ends with 0 when its test passed, which includes that its own queue ran empty. The
    // count below must not start before that.
    EXPECT_EQ(other.wait(std::chrono::seconds(60)), 0);

    JournalStore store(QString::fromStdString(path), JournalStore::Mode::ReadOnly);
    QString error;
    ASSERT_TRUE(store.open(&error));
    QSqlQuery q(store.database());
    // A lost row lowers the plain count. A row written twice raises it above the number of
    // distinct cards. With all three counts at 300, neither has happened.
    ASSERT_TRUE(q.exec("SELECT program, count(*), count(DISTINCT card), count(DISTINCT id) FROM journal "
                       "GROUP BY program ORDER BY program"));
    // The query sorts by program, so finch comes first and wren second; the order of this list has
    // to match.
    for (const char *program : {"finch", "wren"}) {
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toString(), QLatin1String(program));
        EXPECT_EQ(q.value(1).toInt(), kRows);
        EXPECT_EQ(q.value(2).toInt(), kRows);
        EXPECT_EQ(q.value(3).toInt(), kRows);
    }
    // No third group: a row stored under a wrong or empty program name would appear here.
    EXPECT_FALSE(q.next());
}

// The other program of the test above; does nothing unless started by it.
TEST(JournalWriterChild, WritesRows)
{
    const QString path = qEnvironmentVariable("CARDDESK_TEST_WRITER");
    if (path.isEmpty())
        GTEST_SKIP() << "started only by TwoProgramsWritingAtOnceLoseAndDoubleNothing";
    // Reads as 0 when the variable is missing or not a number, and then no row is written and the
    // parent's count for wren fails.
    const int rows = qEnvironmentVariableIntValue("CARDDESK_TEST_WRITER_ROWS");
    // This test has no fixture to do it, so it makes the call itself before the first Journal.
    JournalTestApp();
    Journal journal(LocalOnly(path.toStdString(), "wren"));
    for (int i = 0; i < rows; ++i) {
        journal.Record(FrameEntry("COM3", "/dev/ttyS2", QStringLiteral("%1").arg(i, 10, 16, QChar('0')), i, true));
        if (journal.unsaved())
            WaitUntil([&] { return journal.unsaved() == 0; }, std::chrono::seconds(10));
    }
    // An assertion, so that rows left in the queue turn into a failing exit code that the parent
    // sees.
    ASSERT_TRUE(WaitUntil([&] { return journal.unsaved() == 0; }));
}

// A program closing while its journal still refuses rows leaves them in a
// file of their own beside it, readable as CSV.
TEST_F(JournalFileTest, RowsStillRefusedAtExitAreKeptBesideTheFile)
{
    {
        // Not a database, so the journal refuses it for as long as the program runs. The known
        // content also makes the last check of the test simple.
        std::ofstream out(path, std::ios::binary);
        out << std::string(4096, 'x');
    }
    // Lives longer than the journal, because the slot that fills it may run while the journal is
    // being closed at the end of the scope.
    QStringList saidSaved;
    {
        Journal journal(LocalOnly(path, "wren"));
        QObject::connect(&journal, &Journal::rowsSaved, [&](const QString &text) { saidSaved << text; });
        journal.Record(FrameEntry("COM1", "/dev/ttyS0", "00000000A1", 161, true));
        JournalEntry odd = FrameEntry("COM1", "/dev/ttyS0", "00000000A2", std::nullopt, false, "port \"lost\", twice");
        // A comma, a line break and quotes in one field: written without CSV quoting, it would
        // split the row or the line.
        odd.desk = "desk,\r\nwith \"quotes\"";
        journal.Record(odd);
        ASSERT_EQ(journal.unsaved(), 2);
    }
    std::vector<std::filesystem::path> kept;
    for (const auto &f : std::filesystem::directory_iterator(dir.path()))
        if (f.path().filename().string().starts_with("journal-unsaved-"))
            kept.push_back(f.path());
    // Both rows go into one file and not one file each.
    ASSERT_EQ(kept.size(), 1u);
    // Said for a box, not only on standard error: a program started from the
    // menu has no terminal.
    ASSERT_EQ(saidSaved.size(), 1);
    EXPECT_TRUE(saidSaved[0].contains(QString::fromStdString(kept[0].string()))) << saidSaved[0].toStdString();
    EXPECT_TRUE(saidSaved[0].startsWith(QStringLiteral("2 card rows"))) << saidSaved[0].toStdString();
    const auto table = carddesk::testing::ReadCsv(Bytes(kept[0].string()));
    ASSERT_TRUE(table.has_value());
    // A heading line and the two rows, oldest first.
    ASSERT_EQ(table->size(), 3u);
    // The columns follow the table without its row number: id is 0, desk is 2, card is 8, decimal
    // is 9, outcome is 10 and reason is 11.
    EXPECT_EQ((*table)[1][8], "00000000A1");
    EXPECT_EQ((*table)[1][9], "161");
    EXPECT_EQ((*table)[2][2], "desk,\r\nwith \"quotes\"");
    EXPECT_EQ((*table)[2][10], "not sent");
    EXPECT_EQ((*table)[2][11], "port \"lost\", twice");
    // The refused file itself has not been touched by saving the rows next to it.
    EXPECT_EQ(Bytes(path), std::string(4096, 'x'));
}

// A program closing with rows that fit nowhere: neither the journal's folder
// nor the temporary folder takes their file. No file is left behind, empty
// or cut short, and the card numbers are said.
struct NowhereToSave {
    const char *name;
    // Makes the journal refuse rows and the folders refuse the file; returns
    // the journal's path and the temporary folder to use.
    std::function<std::pair<std::string, std::string>(const TempFolder &dir)> make;
    rlim_t fileSizeLimit;  // at close; RLIM_INFINITY for none
};

// Has no fixed journal path, unlike the other file fixture, since each case chooses the path along
// with what is wrong with its folders.
class NowhereToSaveTest : public ::testing::TestWithParam<NowhereToSave> {
protected:
    void SetUp() override { JournalTestApp(); }
    carddesk::testing::SavedEnvironment env{"TMPDIR"};
    TempFolder dir;
};

TEST_P(NowhereToSaveTest, NoFileIsLeftAndTheNumbersAreSaid)
{
    const auto [journalPath, tmp] = GetParam().make(dir);
    // Qt takes its temporary folder from this variable on Unix. It is set before the journal is
    // made, so closing finds the case's folder and not the machine's.
    env.set("TMPDIR", tmp);
    // Text and count live outside the scope, so a second report from the destructor, after close()
    // has already given one, would be counted too.
    QString lost;
    int lostCount = 0;
    {
        Journal journal(LocalOnly(journalPath, "wren"));
        QObject::connect(&journal, &Journal::rowsLost, [&](const QString &text) {
            lost = text;
            ++lostCount;
        });
        journal.Record(FrameEntry("COM1", "/dev/ttyS0", "00000000A1", 161, true));
        journal.Record(FrameEntry("COM1", "/dev/ttyS0", "00000000A2", std::nullopt, false, "port lost"));
        // Here the expected answer is no: both rows must still be waiting when the journal closes,
        // or there would be nothing to save.
        ASSERT_FALSE(journal.waitUntilWritten(std::chrono::milliseconds(300)));

        const rlim_t limit = GetParam().fileSizeLimit;
        rlimit old{};
        ::getrlimit(RLIMIT_FSIZE, &old);
        // As with the full disk above, a write past the limit would otherwise end the process.
        const sighandler_t oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim = old;
        lim.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &lim);
        // Called by hand and not left to the destructor, so that the attempt to save the rows
        // falls between setting the limit and lifting it.
        journal.close();
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        // An empty path is how the journal says that no file was kept. A half-written one must not
        // be offered as if it held the rows.
        EXPECT_TRUE(journal.unsavedFile().isEmpty()) << journal.unsavedFile().toStdString();
    }
    EXPECT_EQ(lostCount, 1);
    EXPECT_TRUE(lost.contains("00000000A1")) << lost.toStdString();
    // The text tells a card that was not sent from one that was, since with no file left it is the
    // last record of either.
    EXPECT_TRUE(lost.contains("00000000A2 (not sent)")) << lost.toStdString();
    EXPECT_TRUE(lost.contains(QString::fromStdString(journalPath))) << lost.toStdString();
    // Both folders of a case lie somewhere under dir, so one walk through the tree covers the
    // journal's folder and the temporary one.
    for (const auto &f : std::filesystem::recursive_directory_iterator(dir.path()))
        EXPECT_FALSE(f.path().filename().string().starts_with("journal-unsaved-")) << f.path();
}

INSTANTIATE_TEST_SUITE_P(Folders, NowhereToSaveTest,
                         ::testing::Values(
                             // Under a regular file, so that the folders refuse even root.
                             NowhereToSave{"FoldersThatCannotBeWritten",
                                           [](const TempFolder &dir) {
                                               // data is a file, so data/journal.sqlite cannot be
                                               // created or opened beneath it, and tmp is a file as
                                               // well. Permission bits would not do, as they do not
                                               // stop root.
                                               std::ofstream(dir.file("data")) << "x";
                                               std::ofstream(dir.file("tmp")) << "x";
                                               return std::make_pair(dir.file("data/journal.sqlite"), dir.file("tmp"));
                                           },
                                           RLIM_INFINITY},
                             // Both folders writable, but the disk full after the first bytes:
                             // the file would have been cut short.
                             NowhereToSave{"DiskFullPartWay",
                                           [](const TempFolder &dir) {
                                               std::filesystem::create_directories(dir.file("data"));
                                               std::filesystem::create_directories(dir.file("tmp"));
                                               // Makes the journal refuse its rows although the
                                               // folder is writable, so that closing does begin a
                                               // file there.
                                               std::ofstream(dir.file("data/journal.sqlite"), std::ios::binary)
                                                   << std::string(4096, 'x');
                                               return std::make_pair(dir.file("data/journal.sqlite"), dir.file("tmp"));
                                           },
                                           100}),
                         [](const auto &p) { return std::string(p.param.name); });

namespace {

// A journal with rows, left in rollback mode with one page of its table
// overwritten: a file somebody copied back, damaged.
void MakeDamagedRollbackFile(const std::string &path)
{
    {
        JournalStore store(QString::fromStdString(path), JournalStore::Mode::ReadWrite);
        QString error;
        ASSERT_TRUE(store.open(&error)) << error.toStdString();
        std::vector<JournalEntry> rows;
        for (int i = 0; i < 400; ++i) {
            // These rows go straight to the store and not through a Journal, so the id, the time,
            // the desk, the operator, the program and the run id have to be filled in by hand
            // below.
            JournalEntry e = FrameEntry("COM1", "/dev/ttyS0", QStringLiteral("%1").arg(i, 10, 16, QLatin1Char('0')), i,
                                        true);
            e.id = QStringLiteral("row-%1").arg(i);
            e.at = QDateTime::currentDateTimeUtc();
            e.desk = e.operatorName = e.program = e.runId = QStringLiteral("x");
            rows.push_back(e);
        }
        ASSERT_TRUE(store.insert(rows, &error)) << error.toStdString();
        QSqlQuery q(store.database());
        // Brings all 400 rows into the main file before WAL mode is left; the damage below has to
        // land on pages that hold them.
        ASSERT_TRUE(q.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
        q.finish();
        ASSERT_TRUE(q.exec("PRAGMA journal_mode=DELETE"));
    }
    // Opening for both reading and writing keeps the content; opening for writing alone would
    // empty the file first.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(f);
    // With pages of 4096 bytes this is offset 12296, eight bytes into the fourth page. The 2000
    // bytes end before that page does, at 16384. The first page, with the file header and the
    // table definitions, stays whole, so the damage does not show in the header.
    f.seekp(4096 * 3 + 8);
    for (int i = 0; i < 2000; ++i)
        f.put(char(0xA5 ^ i));
}

}  // namespace

// A damaged file is refused by a program that would write it, and not one
// byte of it changes on the way: it is only read until it is known to be
// the desk's journal.
TEST_F(JournalFileTest, DamagedFileInRollbackModeIsRefusedByteForByteAsItWas)
{
    ASSERT_NO_FATAL_FAILURE(MakeDamagedRollbackFile(path));
    const std::string before = Bytes(path);
    // Byte 18 of a SQLite file is its write version, 1 for rollback mode and 2 for WAL. The test
    // is about a file in rollback mode, so this is settled first.
    ASSERT_EQ(before[18], 1);
    {
        // Tried twice, by the store directly and then by a Journal with its retries, as the bytes
        // are compared after both.
        JournalStore store(QString::fromStdString(path), JournalStore::Mode::ReadWrite);
        QString error;
        EXPECT_FALSE(store.open(&error));
        EXPECT_TRUE(error.contains(QLatin1String("left untouched"))) << error.toStdString();
    }
    {
        Journal journal(LocalOnly(path));
        QSignalSpy notices(&journal, &Journal::notice);
        journal.Record(FrameEntry("COM1", "/dev/ttyS0", "00000000AA", std::nullopt, true));
        ASSERT_TRUE(WaitUntil([&] { return notices.size() == 1; }, std::chrono::milliseconds(5000)));
        EXPECT_TRUE(Notice(notices).contains(QLatin1String("damaged"))) << Notice(notices).toStdString();
        EXPECT_EQ(journal.unsaved(), 1);
    }
    EXPECT_EQ(Bytes(path), before);
    // A switch to WAL before the damage was noticed would show here, or in byte 18 of the file.
    EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
}

// A sound copy in rollback mode (one put back from a backup) is taken and
// becomes the desk's WAL journal again, rows and all.
TEST_F(JournalFileTest, SoundFileInRollbackModeIsTakenBack)
{
    {
        Journal journal(LocalOnly(path));
        journal.Record(FrameEntry("COM1", "/dev/ttyS0", "00000000A1", 161, true));
        ASSERT_TRUE(journal.waitUntilWritten());
    }
    {
        JournalStore store(QString::fromStdString(path), JournalStore::Mode::ReadWrite);
        QString error;
        ASSERT_TRUE(store.open(&error)) << error.toStdString();
        QSqlQuery q(store.database());
        // Folds the log into the main file and writes 1 into its header, which is how a copy
        // restored without its log would look.
        ASSERT_TRUE(q.exec("PRAGMA journal_mode=DELETE"));
    }
    ASSERT_EQ(Bytes(path)[18], 1);
    Journal journal(LocalOnly(path));
    journal.Record(FrameEntry("COM1", "/dev/ttyS0", "00000000A2", 162, true));
    ASSERT_TRUE(journal.waitUntilWritten());
    // The row from before the switch and the one after it: taking the file back must not start a
    // fresh one.
    EXPECT_EQ(ReadAll(path).size(), 2u);
    // The header says WAL again. The change of mode is written to the main file itself, so it
    // shows while the journal is still open.
    EXPECT_EQ(Bytes(path)[18], 2);
}

namespace {

// What lies under the journal's name, or beside it, in a folder any member
// of the desk's group may write.
struct PlantedName {
    const char *name;
    // Plants in folder; returns where the link points (empty when nothing
    // may appear there).
    std::function<std::string(const TempFolder &folder, const TempFolder &elsewhere)> plant;
    const char *reasonPart;
};

// Two folders, so that anything made through a link can be told from what the journal does in its
// own folder.
class PlantedNameTest : public ::testing::TestWithParam<PlantedName> {
protected:
    void SetUp() override { JournalTestApp(); }
    TempFolder folder;
    TempFolder elsewhere;
};

// Makes name a link to target and gives the target back, so a case can plant the link and report
// it in one statement. The target need not exist; a name already taken makes this throw.
std::string Link(const std::string &target, const std::string &name)
{
    std::filesystem::create_symlink(target, name);
    return target;
}

}  // namespace

// Refused for writing and for reading alike; nothing is made where a link
// points, and whatever was there is as it was.
TEST_P(PlantedNameTest, IsRefusedAndNothingIsMadeWhereItPoints)
{
    const std::string journal = folder.file("journal.sqlite");
    const std::string target = GetParam().plant(folder, elsewhere);
    // Both the existence and the bytes are noted before the first attempt to open, since that
    // attempt is what could create or change the target.
    const bool targetWasThere = std::filesystem::exists(target);
    // The target may be missing or a folder, and neither has bytes to compare.
    const std::string targetBytes = std::filesystem::is_regular_file(target) ? Bytes(target) : std::string();
    for (JournalStore::Mode mode : {JournalStore::Mode::ReadWrite, JournalStore::Mode::ReadOnly}) {
        JournalStore store(QString::fromStdString(journal), mode);
        QString error;
        EXPECT_FALSE(store.open(&error));
        EXPECT_TRUE(error.contains(QLatin1String(GetParam().reasonPart))) << error.toStdString();
    }
    {
        Journal j(LocalOnly(journal));
        QSignalSpy notices(&j, &Journal::notice);
        j.Record(FrameEntry("COM1", "/dev/ttyS0", "00000000AA", std::nullopt, true));
        ASSERT_TRUE(WaitUntil([&] { return notices.size() == 1; }, std::chrono::milliseconds(5000)));
        // The notice has to name the journal as it was configured and not the place the link leads
        // to.
        EXPECT_TRUE(Notice(notices).contains(QString::fromStdString(journal))) << Notice(notices).toStdString();
    }
    EXPECT_EQ(std::filesystem::exists(target), targetWasThere) << target;
    if (targetWasThere && std::filesystem::is_regular_file(target)) {
        EXPECT_EQ(Bytes(target), targetBytes);
    }
    // Looks for more than the target: a log or an index made beside it by following the link would
    // be an extra entry here.
    for (const auto &f : std::filesystem::directory_iterator(elsewhere.path()))
        EXPECT_TRUE(f.path().string() == target) << "made elsewhere: " << f.path();
}

INSTANTIATE_TEST_SUITE_P(
    Names, PlantedNameTest,
    ::testing::Values(PlantedName{"LinkToNothing",
                                  [](const TempFolder &f, const TempFolder &e) {
                                      return Link(e.file("planted.sqlite"), f.file("journal.sqlite"));
                                  },
                                  "which is not there"},
                      PlantedName{"LinkToAFileOthersRead",
                                  [](const TempFolder &f, const TempFolder &e) {
                                      // An empty regular file that other accounts may read, unlike
                                      // a file the desk makes, which has the mode 0600.
                                      std::ofstream(e.file("open.sqlite")).flush();
                                      ::chmod(e.file("open.sqlite").c_str(), 0644);
                                      return Link(e.file("open.sqlite"), f.file("journal.sqlite"));
                                  },
                                  "not a journal file of this desk's making"},
                      PlantedName{"LinkToAFolder",
                                  [](const TempFolder &f, const TempFolder &e) {
                                      std::filesystem::create_directory(e.file("dir"));
                                      return Link(e.file("dir"), f.file("journal.sqlite"));
                                  },
                                  "not a regular file"},
                      PlantedName{"WalLinkToNothing",
                                  [](const TempFolder &f, const TempFolder &e) {
                                      // The journal itself does not exist in this case. SQLite
                                      // forms the names of its log and index by adding -wal and
                                      // -shm to the file's name, so a link planted there could
                                      // lead its writes elsewhere.
                                      return Link(e.file("planted-wal"), f.file("journal.sqlite-wal"));
                                  },
                                  "journal.sqlite-wal beside it is a link"},
                      PlantedName{"ShmLinkToNothing",
                                  [](const TempFolder &f, const TempFolder &e) {
                                      return Link(e.file("planted-shm"), f.file("journal.sqlite-shm"));
                                  },
                                  "journal.sqlite-shm beside it is a link"}),
    [](const auto &p) { return std::string(p.param.name); });

// A link to a journal such as the desk makes (this account's, nobody
// else's bits) is written through: the rows and SQLite's own files are
// beside the file it points to, and the link stays.
TEST(JournalLink, ToAJournalOfTheDesksMakingIsWrittenThrough)
{
    JournalTestApp();
    TempFolder folder;
    TempFolder elsewhere;
    const std::string target = elsewhere.file("kept.sqlite");
    {
        // The target is made by the journal itself, so it has the content and the permissions that
        // a link is accepted for.
        Journal j(LocalOnly(target));
        j.Record(FrameEntry("COM1", "/dev/ttyS0", "00000000A1", 161, true));
        ASSERT_TRUE(j.waitUntilWritten());
    }
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The condition the rest depends on: with any bit set for group or others, the link would be a
    // different case from the one tested here.
    ASSERT_EQ(st.st_mode & 0777, 0600u);
    const std::string journal = folder.file("journal.sqlite");
    std::filesystem::create_symlink(target, journal);
    {
        Journal j(LocalOnly(journal));
        j.Record(FrameEntry("COM1", "/dev/ttyS0", "00000000A2", 162, true));
        ASSERT_TRUE(j.waitUntilWritten());
        EXPECT_EQ(j.unsaved(), 0);
    }
    EXPECT_TRUE(std::filesystem::is_symlink(journal));
    // Read under the target's own name: the row from before the link and the one written through
    // it are in the same file.
    EXPECT_EQ(ReadAll(target).size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(journal + "-wal"));
    EXPECT_FALSE(std::filesystem::exists(journal + "-shm"));
}
