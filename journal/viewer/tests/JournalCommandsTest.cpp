// carddesk-journal's commands, run as the operator runs them: the program
// with the desk's folders pointed at a temporary one.

#include "journal/viewer/tests/JournalTestData.h"
#include "journal/viewer/tests/SilentServer.h"
#include "testsupport/CsvReader.h"
#include "testsupport/PgCluster.h"
#include "testsupport/TempFolder.h"
#include "testsupport/Wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <thread>

using namespace carddesk;
using namespace carddesk::testing;

namespace {

// Runs the built journal program as a child process against a private folder and judges it by exit
// code, stdout, stderr and the files or server tables it leaves. The fixture lays out the folders,
// a test writes a journal or a server setting into them, and Command() starts the program and
// hands back this struct. CSV output is parsed again and compared by cell, so column numbers are
// part of what is checked. Backup, import and sync are also checked by reading the journal or the
// server directly, not just by the program's own report. An exitCode of -1 means that the program
// gave none of its own.
struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// The data folder is left uncreated on purpose: one test needs a desk where nothing ran yet, so
// whatever writes a journal must make the folder first. The settings folder is made here because
// SetServer() opens its file directly and QFile creates no folders.
class JournalCommandsTest : public ::testing::Test {
protected:
    // Also called by hand in the middle of a test after dir is replaced, since journalPath is
    // worked out from dir and would otherwise still point into the old folder.
    void SetUp() override
    {
        JournalTestApp();
        QDir().mkpath(QString::fromStdString(dir->file("config/carddesk")));
        journalPath = QString::fromStdString(dir->file("data/carddesk/journal.sqlite"));
    }

    // Truncates the file, so a later call replaces the server set before. The program reads it at
    // its next start, which is why this comes before Command().
    void SetServer(const std::string &connInfo)
    {
        QFile ini(QString::fromStdString(dir->file("config/carddesk/carddesk.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(("[Journal]\nServer=" + connInfo + "\n").c_str());
    }

    // Blocks until the program ends, so it suits commands that finish by themselves; a test that
    // must signal a running program starts its own QProcess. If the program cannot start or is
    // still running after 60 s, the result is exit code -1 with both texts empty.
    Outcome Command(const QStringList &args)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", QString::fromStdString(dir->file("data")));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(dir->file("config")));
        // Fixes the zone for the child, so results do not vary with the machine's: the --since and
        // --until days are compared below with the UTC date in each row.
        env.insert("TZ", "UTC");
        p.setProcessEnvironment(env);
        p.start(CARDDESK_JOURNAL_BIN, args);
        Outcome r;
        if (!p.waitForFinished(60000)) {
            p.kill();
            // Waits again so the killed child is gone before QProcess is destroyed.
            p.waitForFinished();
            return r;
        }
        // After a crash exitCode() means nothing, so -1 stands in and cannot be taken for the 0, 1
        // or 2 the tests expect.
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = p.readAllStandardOutput().toStdString();
        r.err = p.readAllStandardError().toStdString();
        return r;
    }

    // Held by pointer so that one test can have a fresh folder for each case. The initializer runs
    // before SetUp(), which already needs it.
    std::unique_ptr<TempFolder> dir = std::make_unique<TempFolder>();
    QString journalPath;
};

TEST_F(JournalCommandsTest, CsvOfTheDaysAskedFor)
{
    WriteSampleJournal(journalPath);
    const Outcome all = Command({"--csv"});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    const auto table = ReadCsv(all.out);
    ASSERT_TRUE(table.has_value()) << all.out;
    // One line more than the sample rows, for the header; with no filter given, no row may be
    // missing.
    ASSERT_EQ(table->size(), SampleRows().size() + 1);
    EXPECT_EQ((*table)[0][0], "id");
    // Row 1 is the first after the header. Its desk name holds an apostrophe and double quotes, so
    // it comes back intact only if the CSV quoting is right.
    EXPECT_EQ((*table)[1][2], "O'Brien's \"desk\"");
    EXPECT_EQ((*table)[1][1], "2026-03-03T12:00:00.000Z");

    // The same day at both ends: both limits are inclusive, so this selects the whole of 2 March,
    // three rows and the header.
    const Outcome days = Command({"--csv", "--since", "2026-03-02", "--until", "2026-03-02"});
    ASSERT_EQ(days.exitCode, 0) << days.err;
    const auto some = ReadCsv(days.out);
    ASSERT_TRUE(some.has_value());
    ASSERT_EQ(some->size(), 4u);
    // Starts at 1 to pass over the header; the first 10 characters of the time are its date.
    for (std::size_t i = 1; i < some->size(); ++i)
        EXPECT_EQ((*some)[i][1].substr(0, 10), "2026-03-02");
}

TEST_F(JournalCommandsTest, Duplicates)
{
    WriteSampleJournal(journalPath);
    const Outcome r = Command({"--duplicates"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto table = ReadCsv(r.out);
    ASSERT_TRUE(table.has_value());
    // The header and two numbers: a number gets one line however many times it was issued.
    ASSERT_EQ(table->size(), 3u);
    EXPECT_EQ((*table)[1][0], "0000000002");
    EXPECT_EQ((*table)[1][6], "desk-a, desk-b");
    EXPECT_EQ((*table)[2][0], "0000000003");
    // Who, with what, where and when, for each issue of the number.
    EXPECT_EQ((*table)[0][7], "operators");
    EXPECT_EQ((*table)[1][7], "alice, bob");
    // Both issues came from the same program, so it is named once, while the two desks and the two
    // operators are listed side by side.
    EXPECT_EQ((*table)[1][8], "sorrel");
    // The issues run from oldest to newest, joined by "; ": alice's on 1 March comes before bob's
    // on 2 March.
    EXPECT_EQ((*table)[1][9], "2026-03-01T13:00:00.000Z sorrel by alice at desk-a; "
                              "2026-03-02T09:00:00.000Z sorrel by bob at desk-b");
}

TEST_F(JournalCommandsTest, UnverifiedListsTheFramesSentThatWereNotReadBackRight)
{
    WriteVerifiedRows(journalPath);
    const Outcome r = Command({"--unverified"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto table = ReadCsv(r.out);
    ASSERT_TRUE(table.has_value()) << r.out;
    ASSERT_EQ(table->size(), 4u);
    const auto &header = (*table)[0];
    // The columns added since stay at the end: what a check compared, then
    // the card in the desk's views but hex (dez10 when none are set), the
    // batch and the place in it.
    ASSERT_EQ(header.size(), 20u);
    EXPECT_EQ(header[8], "card");
    EXPECT_EQ(header[15], "verification");
    EXPECT_EQ(header[16], "bits compared");
    EXPECT_EQ(header[17], "dez10");
    EXPECT_EQ(header[18], "batch");
    EXPECT_EQ(header[19], "position");
    // Pairs of card and verification text in the order the rows must appear. An empty text, a
    // failed read and a mismatch all count as unverified; the mismatch also carries the number
    // read instead.
    const std::vector<std::pair<std::string, std::string>> expected = {{"0000000013", ""},
                                                                       {"0000000012", "no read"},
                                                                       {"0000000011", "mismatch: 00000000EE"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*table)[i + 1][8], expected[i].first);
        EXPECT_EQ((*table)[i + 1][10], "sent");
        EXPECT_EQ((*table)[i + 1][15], expected[i].second);
    }
    // The same listing through --csv's filter; a check word it does not
    // know is refused.
    const Outcome same = Command({"--csv", "--verification", "unverified"});
    ASSERT_EQ(same.exitCode, 0) << same.err;
    // Compared as whole text, so the two ways of asking must agree on columns, order and
    // formatting as well as on the rows.
    EXPECT_EQ(same.out, r.out);
    const Outcome mismatch = Command({"--csv", "--verification", "mismatch"});
    ASSERT_EQ(mismatch.exitCode, 0) << mismatch.err;
    const auto one = ReadCsv(mismatch.out);
    ASSERT_TRUE(one.has_value());
    ASSERT_EQ(one->size(), 2u);
    EXPECT_EQ((*one)[1][8], "0000000011");
    // Exit code 2 stands for arguments the program refuses; 1 stands for a command that was
    // understood but failed.
    EXPECT_EQ(Command({"--csv", "--verification", "maybe"}).exitCode, 2);
    EXPECT_NE(Command({"--help"}).out.find("--unverified"), std::string::npos);
}

// A server that never answers: each server command ends after its wait with
// the reason, whether the server took the connection or not.
TEST_F(JournalCommandsTest, ServerCommandsEndWithinTheirWait)
{
    WriteSampleJournal(journalPath);
    for (const auto kind : {SilentServer::Kind::AcceptsAndSaysNothing, SilentServer::Kind::NeverAccepts}) {
        SilentServer server(kind);
        ASSERT_NE(server.port(), 0);
        SetServer(server.connInfo());
        for (const char *command : {"--csv", "--duplicates"}) {
            // A wait of 1 s is far below the 60 s that Command() allows, so a command that ignored
            // it would come back as -1 and not as 1.
            const Outcome r = Command({command, "--server", "--wait", "1"});
            const std::string what = std::string(command) +
                                     (kind == SilentServer::Kind::NeverAccepts ? " (never accepts)" : " (silent)");
            EXPECT_EQ(r.exitCode, 1) << what << ": " << r.err;
            EXPECT_NE(r.err.find("the journal server did not answer within 1 s"), std::string::npos)
                << what << ": " << r.err;
            // Nothing may reach stdout on failure, not even the header, or a redirected file could
            // pass for an empty but complete answer.
            EXPECT_EQ(r.out, "") << what;
        }
        if (kind == SilentServer::Kind::AcceptsAndSaysNothing) {
            // One connection for each of the two commands: neither connects a second time after
            // its wait runs out.
            EXPECT_EQ(server.accepted(), 2);
        }
    }
    // The settings still name a server from the loop above, so exit code 2 shows that the word is
    // refused as an argument and not as a failed connection.
    const Outcome bad = Command({"--csv", "--server", "--wait", "soon"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("--wait wants seconds"), std::string::npos) << bad.err;
}

// One row of the table below. The journal and the setting are laid down only when the case asks
// for them, and errPart is a fragment that must appear somewhere in stderr.
struct FailureCase {
    const char *name;
    QStringList args;
    const char *setting;  // nullptr: no settings file
    bool withJournal;
    int exitCode;
    const char *errPart;
};

TEST_F(JournalCommandsTest, FailuresSayWhyAndExitNonZero)
{
    // The first three cases are wrong arguments and expect 2; the others are well formed but
    // cannot be carried out and expect 1. 2026-02-30 has the right shape but is no real day, so
    // checking the pattern alone would let it through.
    const FailureCase cases[] = {
        {"bad day", {"--csv", "--since", "2026-02-30"}, nullptr, true, 2, "YYYY-MM-DD"},
        {"two commands", {"--csv", "--sync"}, nullptr, true, 2, "one of"},
        {"unknown option", {"--cvs"}, nullptr, true, 2, "cvs"},
        {"no journal yet", {"--csv"}, nullptr, false, 1, "no journal on this desk"},
        {"sync without a server", {"--sync"}, nullptr, true, 1, "no journal server is set"},
        {"sync with a password in our file", {"--sync"}, "host=127.0.0.1 password=s3cret", true, 1, ".pgpass"},
        {"server source without a server", {"--csv", "--server"}, nullptr, true, 1, "no journal server"},
    };
    for (const FailureCase &c : cases) {
        // Each case needs an empty folder. Otherwise "no journal yet" would find the journal of
        // the case before it, and "server source without a server" would find the setting left by
        // the password case.
        dir = std::make_unique<TempFolder>();
        SetUp();
        if (c.withJournal)
            WriteSampleJournal(journalPath);
        if (c.setting)
            SetServer(c.setting);
        const Outcome r = Command(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
        EXPECT_NE(r.err.find(c.errPart), std::string::npos) << c.name << ": " << r.err;
        // Checked for all cases, though only one sets a password: an error may point to the
        // setting but must not print the secret in it.
        EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << c.name;
    }
}

TEST_F(JournalCommandsTest, SyncShipsReportsAndFailsWhenTheServerIsAway)
{
    PgCluster pg;
    std::string error;
    ASSERT_TRUE(pg.start(&error)) << error;
    WriteSampleJournal(journalPath);
    SetServer(pg.tcpConnInfo());

    const Outcome first = Command({"--sync"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_NE(first.out.find("shipped 12 rows (12 new on the server); 0 waiting"), std::string::npos) << first.out;
    // Asks the server itself, so the count does not rest on what the command reported.
    EXPECT_EQ(pg.count("SELECT count(*) FROM carddesk_journal"), 12);

    // Nothing was added since, so a second run must find that all 12 rows have already been
    // shipped.
    const Outcome again = Command({"--sync"});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.out.find("shipped 0 rows"), std::string::npos) << again.out;

    const Outcome fromServer = Command({"--duplicates", "--server"});
    ASSERT_EQ(fromServer.exitCode, 0) << fromServer.err;
    // The header and the same two numbers as from the desk's file. Output that does not parse
    // becomes an empty table, so the check fails without reading a missing value.
    EXPECT_EQ(ReadCsv(fromServer.out).value_or(CsvTable()).size(), 3u);

    // No rows are waiting at this point, yet --sync must still fail: it has to reach the server
    // even when it has nothing to send.
    pg.stop();
    const Outcome away = Command({"--sync"});
    EXPECT_EQ(away.exitCode, 1);
    EXPECT_NE(away.err.find("cannot reach the journal server"), std::string::npos) << away.err;
}

// The check of a new server setting on a desk where no program has run
// yet: no journal folder at all. The command makes what it needs, reaches
// the server and says there was nothing to ship.
TEST_F(JournalCommandsTest, SyncOnADeskWhereNothingRanYetReachesTheServer)
{
    PgCluster pg;
    std::string error;
    ASSERT_TRUE(pg.start(&error)) << error;
    SetServer(pg.tcpConnInfo());
    // Guards the premise: if the fixture ever created the data folder, this test would no longer
    // cover a desk without one.
    ASSERT_FALSE(QFileInfo::exists(QString::fromStdString(dir->file("data"))));

    const Outcome r = Command({"--sync"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("shipped 0 rows (0 new on the server); 0 waiting"), std::string::npos) << r.out;
    // The table must exist although no row was shipped, which shows that the command got as far as
    // preparing the server.
    EXPECT_EQ(pg.count("SELECT count(*) FROM pg_tables WHERE tablename = 'carddesk_journal'"), 1);
}

}  // namespace

namespace {

// Gives -1 when the file cannot be opened, a value no real count can equal. It opens read-only, so
// counting does not alter the journal under test.
qint64 RowCount(const QString &path)
{
    JournalStore store(path, JournalStore::Mode::ReadOnly);
    QString error;
    return store.open(&error) ? store.countAfter(0, &error) : -1;
}

// Returns the entries in the order the store gives them, which the import test relies on to find
// its two rows at the end. The limit of 1 << 30 is far above any row count used here.
std::vector<JournalEntry> RowsOf(const QString &path)
{
    JournalStore store(path, JournalStore::Mode::ReadOnly);
    std::vector<StoredEntry> rows;
    QString error;
    EXPECT_TRUE(store.rowsAfter(0, 1 << 30, &rows, &error)) << error.toStdString();
    std::vector<JournalEntry> out;
    for (StoredEntry &r : rows)
        out.push_back(std::move(r.entry));
    return out;
}

}  // namespace

// A program that closed while its journal was refused left its rows in a
// file of their own; they go back into the desk's journal by their ids, and
// a second import of the same file adds nothing.
TEST_F(JournalCommandsTest, ImportPutsSavedRowsBackOnceAndSaysHowManyWereNew)
{
    WriteSampleJournal(journalPath);
    const qint64 before = RowCount(journalPath);
    const std::string refused = dir->file("refused/journal.sqlite");
    QDir().mkpath(QString::fromStdString(dir->file("refused")));
    {
        // 4096 letters are not an SQLite database, so the Journal below cannot store its rows
        // there and has to put them in a file of their own.
        std::ofstream bad(refused, std::ios::binary);
        bad << std::string(4096, 'x');
    }
    QString unsaved;
    {
        Journal::Options o;
        o.path = QString::fromStdString(refused);
        o.program = "wren";
        o.readServerSetting = false;
        o.retryMs = 50;
        Journal journal(o);
        // The decimal belongs to the card: hex C1 is 12 * 16 + 1 = 193. The second entry has no
        // decimal and was not sent, so the import is tried with empty and filled fields alike.
        JournalEntry formula = FrameEntry("COM1", "/dev/ttyS0", "00000000C1", 193, true);
        // Spreadsheets take a leading "=" for a formula. The text must return to the journal
        // exactly as it was, with no protective character added on the way.
        formula.desk = QStringLiteral("=HYPERLINK(\"x\")");
        journal.Record(formula);
        journal.Record(FrameEntry("COM1", "/dev/ttyS0", "00000000C2", std::nullopt, false, "port lost"));
        // The name of the unsaved file is asked for only after close(), when the rows that found
        // no place have been written out.
        journal.close();
        unsaved = journal.unsavedFile();
    }
    ASSERT_FALSE(unsaved.isEmpty());

    const Outcome first = Command({"--import", unsaved});
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_NE(first.out.find("2 rows in " + unsaved.toStdString() + ": 2 new"), std::string::npos) << first.out;
    EXPECT_EQ(RowCount(journalPath), before + 2);
    const std::vector<JournalEntry> rows = RowsOf(journalPath);
    // Must stop the test when it fails, because size() - 2 below would wrap around on a shorter
    // list.
    ASSERT_GE(rows.size(), 2u);
    // The last two rows are the imported ones in the order they were recorded: the formula first,
    // then the frame that was not sent.
    EXPECT_EQ(rows[rows.size() - 2].desk, QStringLiteral("=HYPERLINK(\"x\")"));
    EXPECT_EQ(rows[rows.size() - 2].decimal, std::optional<qint64>(193));
    EXPECT_EQ(rows.back().outcome, JournalOutcome::NotSent);
    EXPECT_EQ(rows.back().reason, QStringLiteral("port lost"));

    // Rows already present are not an error: the exit code stays 0 and the output tells the 2
    // known rows from the 0 new ones.
    const Outcome again = Command({"--import", unsaved});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.out.find(": 0 new"), std::string::npos) << again.out;
    EXPECT_NE(again.out.find("2 already there"), std::string::npos) << again.out;
    EXPECT_EQ(RowCount(journalPath), before + 2);

    // What is not a file of rows adds nothing at all.
    const QString other = QString::fromStdString(dir->file("numbers.csv"));
    {
        QFile f(other);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("card,runs\r\n0000000001,2\r\n");
    }
    // A readable CSV with a card column but not a file of saved rows: it must be refused as a
    // whole, with the row count unchanged.
    const Outcome wrong = Command({"--import", other});
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_NE(wrong.err.find("nothing was added"), std::string::npos) << wrong.err;
    EXPECT_EQ(RowCount(journalPath), before + 2);
}

// Rows still in the -wal (a program has the journal open) are in the copy,
// and the copy is one file the operator alone reads; while a program keeps
// writing, the copy is whole and sound. A copy never replaces a file.
TEST_F(JournalCommandsTest, BackupHoldsEveryCommittedRowInOneFileOfItsOwn)
{
    WriteSampleJournal(journalPath);
    // Stays open to the end of the test. SQLite folds the -wal into the main file and removes it
    // when the last connection closes, and the rows this test is about would no longer be there.
    JournalStore writer(journalPath, JournalStore::Mode::ReadWrite);
    QString error;
    ASSERT_TRUE(writer.open(&error)) << error.toStdString();
    // Builds n rows whose ids and cards come from the running number, so ranges that do not
    // overlap never clash: 0 to 10 here, and 1000 upwards for the busy thread. Number 1000 gets
    // the id backup-1000 and the card 00000003e8.
    auto rowsFrom = [](int first, int n) {
        std::vector<JournalEntry> rows;
        for (int i = first; i < first + n; ++i) {
            JournalEntry e = FrameEntry("COM1", "/dev/ttyS0", QStringLiteral("%1").arg(i, 10, 16, QChar('0')), i, true);
            e.id = QStringLiteral("backup-%1").arg(i);
            e.at = QDateTime::currentDateTimeUtc();
            e.desk = e.operatorName = e.program = e.runId = QStringLiteral("w");
            rows.push_back(e);
        }
        return rows;
    };
    ASSERT_TRUE(writer.insert(rowsFrom(0, 11), &error)) << error.toStdString();
    // Proves the premise: there is content in the -wal, so a copy of the main file alone could
    // miss rows.
    ASSERT_GT(QFileInfo(journalPath + "-wal").size(), 0);
    // Counted through a second connection, which sees committed rows in the -wal too. This is the
    // number the copy has to reach.
    const qint64 committed = RowCount(journalPath);

    const QString copy = QString::fromStdString(dir->file("copy.sqlite"));
    const Outcome r = Command({"--backup", copy});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(std::to_string(committed) + " rows"), std::string::npos) << r.out;
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(copy).constData(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(QFileInfo::exists(copy + "-wal"));
    EXPECT_FALSE(QFileInfo::exists(copy + "-journal"));
    {
        // The copy alone, moved where no -wal could follow it.
        const QString moved = QString::fromStdString(dir->file("moved.sqlite"));
        ASSERT_TRUE(QFile::copy(copy, moved));
        EXPECT_EQ(RowCount(moved), committed);
    }

    // Keeps the copy's content from before the second attempt, so that a refusal which had already
    // touched the file would show.
    const QByteArray copyBytes = [&] {
        QFile f(copy);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const Outcome twice = Command({"--backup", copy});
    EXPECT_EQ(twice.exitCode, 1);
    EXPECT_NE(twice.err.find("never replaces"), std::string::npos) << twice.err;
    {
        QFile f(copy);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), copyBytes);
    }

    // A program writing throughout: the copy holds a whole prefix of its
    // rows and reads as sound.
    std::atomic<bool> stop{false};
    // Grows only after an insert has succeeded, so it never runs ahead of what is in the journal.
    std::atomic<int> written{0};
    std::thread busy([&] {
        // The thread opens a store of its own, because a Qt database connection may be used only
        // in the thread that created it.
        JournalStore other(journalPath, JournalStore::Mode::ReadWrite, 2000);
        QString why;
        if (!other.open(&why))
            return;
        for (int batch = 0; !stop.load(); ++batch)
            if (other.insert(rowsFrom(1000 + batch * 50, 50), &why))
                written += 50;
    });
    // Waits for four batches of 50, so the backup starts while writing is well under way and has
    // new rows to pick up.
    ASSERT_TRUE(WaitUntil([&] { return written.load() >= 200; }, std::chrono::milliseconds(30000)));
    const QString during = QString::fromStdString(dir->file("during.sqlite"));
    const Outcome d = Command({"--backup", during});
    stop = true;
    busy.join();
    ASSERT_EQ(d.exitCode, 0) << d.err;
    const qint64 inCopy = RowCount(during);
    EXPECT_GT(inCopy, committed);
    // Each insert adds 50 rows in one go, so the surplus must be a multiple of 50. A surplus of
    // 217 would leave 17, a batch cut in two.
    EXPECT_EQ((inCopy - committed) % 50, 0);
    // The writer has been joined by now, so the journal's count is final and the copy cannot hold
    // more than that.
    EXPECT_LE(inCopy, RowCount(journalPath));
    JournalStore check(during, JournalStore::Mode::ReadOnly);
    ASSERT_TRUE(check.open(&error)) << error.toStdString();
    QSqlQuery q(check.database());
    // SQLite answers with a single row "ok" when the file is sound, and with a description of the
    // damage otherwise.
    ASSERT_TRUE(q.exec("PRAGMA integrity_check") && q.next());
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("ok"));
}

// A journal file that is damaged is named in the command's reason.
TEST_F(JournalCommandsTest, DamagedJournalIsNamedInTheReason)
{
    // The fixture does not create the data folder, and the file is written here without a store.
    QDir().mkpath(QFileInfo(journalPath).absolutePath());
    {
        QFile f(journalPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(8192, 'x'));
    }
    for (const char *command : {"--csv", "--duplicates"}) {
        const Outcome r = Command({command});
        EXPECT_EQ(r.exitCode, 1) << command;
        EXPECT_NE(r.err.find(journalPath.toStdString()), std::string::npos) << command << ": " << r.err;
    }
}

namespace {

// True once process pid holds path open: the window has started and read.
bool HoldsOpen(qint64 pid, const QString &path)
{
    // The links under /proc show resolved paths, so the path must be resolved as well or a
    // temporary folder reached through a link would never match.
    const QString target = QFileInfo(path).canonicalFilePath();
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    // System is included because open descriptors also lead to sockets, pipes and devices, which
    // the Files filter alone does not cover.
    for (const QString &fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
        if (QFileInfo(fds.filePath(fd)).symLinkTarget() == target)
            return true;
    return false;
}

}  // namespace

// SIGTERM, as a shutdown sends it: the window ends as if closed, with 0;
// a command waiting on the server stops at once, says so, and fails (its
// output is not the whole answer).
TEST_F(JournalCommandsTest, AskedToEndItEndsInOrder)
{
    WriteSampleJournal(journalPath);
    // Unlike Command(), returns as soon as the program runs, so that it can be signalled. The
    // offscreen platform lets the window open where there is no display.
    auto start = [&](QProcess &p, const QStringList &args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", QString::fromStdString(dir->file("data")));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(dir->file("config")));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.start(CARDDESK_JOURNAL_BIN, args);
        return p.waitForStarted(10000);
    };
    {
        QProcess window;
        ASSERT_TRUE(start(window, {}));
        // A signal sent right after the start could arrive before the program has set up its
        // handling and end it the default way.
        ASSERT_TRUE(WaitUntil([&] { return HoldsOpen(window.processId(), journalPath); }, std::chrono::seconds(20)));
        ::kill(pid_t(window.processId()), SIGTERM);
        ASSERT_TRUE(window.waitForFinished(20000));
        // NormalExit is what tells an orderly end from being killed by the signal, so the exit
        // code is worth reading only along with it.
        EXPECT_EQ(window.exitStatus(), QProcess::NormalExit) << window.readAllStandardError().toStdString();
        EXPECT_EQ(window.exitCode(), 0);
    }
    {
        SilentServer server(SilentServer::Kind::AcceptsAndSaysNothing);
        ASSERT_NE(server.port(), 0);
        SetServer(server.connInfo());
        QProcess command;
        // The wait of 600 s is far longer than the 20 s allowed for finishing below, so only the
        // signal can explain an end in time.
        ASSERT_TRUE(start(command, {"--csv", "--server", "--wait", "600"}));
        // Once the server has taken the connection the command is inside its wait, the moment at
        // which the signal has to work.
        ASSERT_TRUE(WaitUntil([&] { return server.accepted() == 1; }, std::chrono::seconds(20)));
        ::kill(pid_t(command.processId()), SIGTERM);
        ASSERT_TRUE(command.waitForFinished(20000));
        EXPECT_EQ(command.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(command.exitCode(), 1);
        const std::string err = command.readAllStandardError().toStdString();
        EXPECT_NE(err.find("stopped when asked to end"), std::string::npos) << err;
    }
}
