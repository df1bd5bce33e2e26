// The commands against a real journal file: planning (and what it finds
// issued before), the desk's batches and one batch's numbers as CSV, and the
// one holder of a batch.

#include "batch/logic/BatchCommands.h"
#include "batch/logic/BatchJournal.h"
#include "batch/logic/BatchLock.h"
#include "batch/logic/BatchRows.h"
#include "journal/core/EntryCsv.h"
#include "journal/core/JournalSettings.h"
#include "journal/hook/Journal.h"
#include "journal/viewer/JournalQuery.h"
#include "testsupport/JournalTesting.h"
#include "testsupport/PgCluster.h"
#include "testsupport/TempFolder.h"
#include "testsupport/Wait.h"

#include <QFile>

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

using namespace carddesk;
using carddesk::testing::JournalTestApp;
using carddesk::testing::TempFolder;

namespace {

// Runs the plan, list and status commands on a journal file in a temporary folder, then checks
// exit codes, printed text and the rows left behind. Rows reach that file through one Journal:
// commands get a callback that records and waits, and tests add rows by hand with the same wait.
// Results are read back from the path, not from memory, so each wait must finish before the next
// read. The desk's settings are a shared member which a test changes before it plans. Further
// tests cover the batch lock, a PostgreSQL server holding another desk's row, and the viewer's
// batch filter.
class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        JournalTestApp();
        Journal::Options o;
        o.path = journalPath;
        o.program = QStringLiteral("batch");
        o.readServerSetting = false;
        o.retryMs = 50;
        journal = std::make_unique<Journal>(o);
    }

    RecordRows recorder()
    {
        // The callback captures this fixture, so it must not outlive the test. It takes the rows
        // by value in order to move them into the journal, and answers true only after the wait
        // has succeeded; on failure it writes through error, which must not be null.
        return [this](std::vector<JournalEntry> rows, QString *error) {
            for (JournalEntry &e : rows)
                journal->Record(std::move(e));
            if (journal->waitUntilWritten())
                return true;
            *error = QStringLiteral("not written");
            return false;
        };
    }
    CommandResult plan(PlanRequest r) { return PlanCommand(r, desk, journalPath, QStringLiteral("test"), recorder()); }
    void record(const JournalEntry &e)
    {
        // The wait makes the row visible to code that opens the file by its path. ASSERT_TRUE
        // returns from this helper alone, so a failure here marks the test as failed but does not
        // stop it.
        journal->Record(e);
        ASSERT_TRUE(journal->waitUntilWritten());
    }
    BatchState read(const QString &name)
    {
        BatchState s;
        QString error;
        // A name nobody planned is no error: the read succeeds and gives a state with no numbers,
        // which the checks after a refused plan rely on.
        EXPECT_TRUE(ReadBatch(journalPath, name, &s, &error)) << error.toStdString();
        return s;
    }
    // A frame another program sent, outside any batch.
    void sentBefore(const QString &card)
    {
        JournalEntry e = FrameEntry(QStringLiteral("COM1"), QStringLiteral("/dev/ttyUSB0"), card, std::nullopt, true);
        e.program = QStringLiteral("finch");
        record(e);
    }

    // The order of these members matters: journalPath is built from dir, and journal, declared
    // last, is destroyed first, before the folder it writes in.
    TempFolder dir;
    QString journalPath = QString::fromStdString(dir.file("journal.sqlite"));
    DeskNumbers desk;
    std::unique_ptr<Journal> journal;
};

PlanRequest Range(const char *name, const char *first, qint64 count)
{
    // The view travels inside first, as in w26:051,17493. The port, the server and the choice on
    // earlier issues keep their defaults, so a test sets just what it is about.
    PlanRequest r;
    r.name = QString::fromUtf8(name);
    r.first = QString::fromLatin1(first);
    r.count = count;
    return r;
}

TEST_F(CommandsTest, PlansARangeAndListsIt)
{
    // 051 is 0x33 and 17493 is 0x4455, so the range starts at 334455. The last of 20 numbers is 19
    // (hex 13) further on, at 334468. The comma in the name is what makes the CSV below put quotes
    // around it.
    const CommandResult r = plan(Range("north, wing", "w26:051,17493", 20));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("planned north, wing: 20 numbers, 0000334455 to 0000334468")))
        << r.out.toStdString();
    const BatchState s = read(QStringLiteral("north, wing"));
    ASSERT_TRUE(s.planned());
    EXPECT_EQ(s.numbers().size(), 20u);
    // The request names no port, so this is the default, port 1.
    EXPECT_EQ(s.portName(), QStringLiteral("COM1"));

    const CommandResult list = ListCommand(journalPath);
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_EQ(list.out, QStringLiteral("name,planned,verified,void,skipped,left,state\n"
                                       "\"north, wing\",20,0,0,0,20,open\n"));

    // A name is planned once on a desk.
    const CommandResult again = plan(Range("north, wing", "w26:052,1", 2));
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(again.err.contains(QStringLiteral("planned on this desk already"))) << again.err.toStdString();
    // The refused plan must leave no rows: still the 20 numbers of the first range, neither 22 nor
    // the 2 of the second.
    EXPECT_EQ(read(QStringLiteral("north, wing")).numbers().size(), 20u);
}

TEST_F(CommandsTest, ListFileInANamedView)
{
    const std::string file = dir.file("numbers.txt");
    std::ofstream(file) << "0573785173\n0573785174\n";
    PlanRequest r;
    r.name = QStringLiteral("list");
    r.listFile = QString::fromStdString(file);
    r.view = QStringLiteral("dez10");
    r.port = 4;
    // 0573785173 is 0x22334455, which fills 32 of the 40 bits. Of the desk's 0x1100 only the upper
    // byte lies above those 32, so the card becomes 1122334455.
    desk.leadingHigh = 0x1100;
    const CommandResult result = plan(r);
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const BatchState s = read(QStringLiteral("list"));
    ASSERT_EQ(s.numbers().size(), 2u);
    EXPECT_EQ(s.numbers()[0].card, 0x1122334455ull);
    EXPECT_EQ(s.portName(), QStringLiteral("COM4"));

    r.name = QStringLiteral("missing");
    r.listFile = QString::fromStdString(dir.file("none.txt"));
    // A list file that is not there and a view that does not exist exit with 2, while a plan
    // refused for what the journal already holds exits with 1.
    EXPECT_EQ(plan(r).exitCode, 2);
    r.listFile = QString::fromStdString(file);
    r.view = QStringLiteral("decimal");
    EXPECT_EQ(plan(r).exitCode, 2);
}

// Numbers issued before, found in the panel's view: refused unless told,
// left out, or kept to be asked again at their Write.
TEST_F(CommandsTest, NumbersIssuedBeforeInThePanelsView)
{
    desk.panel = NumberView::W26;
    sentBefore(QStringLiteral("AA00334457"));  // 051,17495 to a Wiegand 26 panel
    sentBefore(QStringLiteral("0000334459"));
    const struct {
        const char *name;
        EarlierIssues choice;
        int exitCode;
        std::size_t planned;
    } cases[] = {
        {"refused", EarlierIssues::Refuse, 1, 0},
        {"left out", EarlierIssues::LeaveOut, 0, 8},
        {"again", EarlierIssues::IssueAgain, 0, 10},
    };
    // The runs share one journal, so their order is part of the test: the second leaves 8 planned
    // rows behind, and the third still reports 2 of 10. A number that was merely planned does not
    // count as issued; a frame that was sent does.
    for (const auto &c : cases) {
        PlanRequest r = Range(c.name, "w26:051,17493", 10);
        r.earlier = c.choice;
        const CommandResult result = plan(r);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.name << result.err.toStdString();
        // The range is 334455 to 33445E. A W26 panel reads the low 24 bits, so AA00334457 meets
        // 0000334457, and 0000334459 meets itself: 2 of 10. The report is printed whichever choice
        // was made.
        EXPECT_TRUE(result.out.startsWith(QStringLiteral("2 of 10 numbers were issued before")))
            << result.out.toStdString();
        EXPECT_TRUE(result.out.contains(QStringLiteral("051,17495 (0000334457), one credential with AA00334457")))
            << result.out.toStdString();
        EXPECT_EQ(read(QString::fromLatin1(c.name)).numbers().size(), c.planned) << c.name;
    }
    const BatchState leftOut = read(QStringLiteral("left out"));
    for (const BatchNumber &n : leftOut.numbers())
        EXPECT_TRUE(n.card != 0x334457 && n.card != 0x334459) << std::hex << n.card;

    // With the panel reading all 40 bits, AA00334457 is another number.
    desk.panel = NumberView::Hex;
    const CommandResult hex = plan(Range("hex panel", "w26:051,17493", 10));
    // Only 0000334459 matches on all 40 bits. The request leaves the choice on earlier issues
    // alone, and the default is to refuse.
    EXPECT_EQ(hex.exitCode, 1);
    EXPECT_TRUE(hex.out.startsWith(QStringLiteral("1 of 10 numbers were issued before"))) << hex.out.toStdString();
}

TEST_F(CommandsTest, StatusAgreesWithTheRows)
{
    desk.show = {NumberView::W26, NumberView::Dez10};
    ASSERT_EQ(plan(Range("north", "w26:051,17493", 3)).exitCode, 0);
    BatchState s = read(QStringLiteral("north"));
    // Keeps the file and s in step. The row builders read the number as it stands, and a check
    // belongs to the frame last sent, so each row must be applied before the next one is built.
    auto take = [&](const JournalEntry &e) {
        record(e);
        s.apply(e);
    };
    take(BatchFrameRow(s.name(), *s.at(1), QStringLiteral("COM1"), {}, true, {}));
    VerifyOutcome ok;
    ok.cardRead = s.at(1)->card;
    ok.result = VerifyResult::Verified;
    take(BatchCheckRow(s.name(), *s.at(1), QStringLiteral("COM2"), {}, ok));
    take(BatchFrameRow(s.name(), *s.at(2), QStringLiteral("COM1"), {}, true, {}));
    VerifyOutcome bad;
    // Zero is a value that was read and differs from the card's number; no read at all would leave
    // cardRead empty.
    bad.cardRead = 0;
    bad.result = VerifyResult::Mismatch;
    take(BatchCheckRow(s.name(), *s.at(2), QStringLiteral("COM2"), {}, bad));
    take(BatchVoidRow(s.name(), *s.at(2), QStringLiteral("cracked")));
    // The second card for position 2, after the void. It has no check yet, so the status below
    // shows it as written with one void.
    take(BatchFrameRow(s.name(), *s.at(2), QStringLiteral("COM1"), {}, true, {}));
    take(BatchSkipRow(s.name(), *s.at(3), {}));

    const CommandResult status = StatusCommand(QStringLiteral("north"), desk, journalPath);
    EXPECT_EQ(status.exitCode, 0) << status.err.toStdString();
    EXPECT_EQ(status.out, QStringLiteral("position,card,state,voided,w26,dez10\n"
                                         "1,0000334455,verified,0,\"051,17493\",0003359829\n"
                                         "2,0000334456,written,1,\"051,17494\",0003359830\n"
                                         "3,0000334457,skipped,0,\"051,17495\",0003359831\n"));
    // Of 3 planned, 1 is verified and 1 skipped, which leaves 1. The voided card is counted beside
    // these and not taken off, as its number is still to be issued.
    EXPECT_EQ(ListCommand(journalPath).out, QStringLiteral("name,planned,verified,void,skipped,left,state\n"
                                                           "north,3,1,1,1,1,open\n"));
    EXPECT_EQ(StatusCommand(QStringLiteral("south"), desk, journalPath).exitCode, 1);
}

TEST_F(CommandsTest, ABatchHasOneHolderAtATimeWhoIsNamed)
{
    BatchLock first, second, other;
    QString heldBy, error;
    ASSERT_TRUE(first.take(journalPath, QStringLiteral("north"), QStringLiteral("carol on desk-a"), &heldBy, &error))
        << error.toStdString();
    // All the locks here live in one process, so they must exclude each other object by object. A
    // lock owned by the process as a whole would let second through.
    EXPECT_FALSE(second.take(journalPath, QStringLiteral("north"), QStringLiteral("dave"), &heldBy, &error));
    EXPECT_EQ(heldBy, QStringLiteral("carol on desk-a"));
    // Another batch is free, and planning the held one is refused with its holder.
    EXPECT_TRUE(other.take(journalPath, QStringLiteral("south"), QStringLiteral("dave"), &heldBy, &error));
    const CommandResult r = plan(Range("north", "w26:051,17493", 2));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("held by carol on desk-a"))) << r.err.toStdString();
    first.release();
    // The object that was turned away can be used again once the holder lets go.
    EXPECT_TRUE(second.take(journalPath, QStringLiteral("north"), QStringLiteral("dave"), &heldBy, &error));

    struct stat st {};
    // North is held by second at this point, so its lock file is looked up while in use. Its mode
    // gives read and write to the owner and nothing to others.
    ASSERT_EQ(::stat(QFile::encodeName(BatchLock::LockPath(journalPath, QStringLiteral("north"))).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A name never becomes a path.
    EXPECT_FALSE(BatchLock::LockPath(journalPath, QStringLiteral("../../etc/x")).contains(QStringLiteral("etc")));
}

// A number another desk issued and shipped is found on the server, as its
// panel reads it; a server set but not answering plans nothing.
TEST_F(CommandsTest, NumbersIssuedOnAnotherDeskAreFoundOnTheServer)
{
    carddesk::testing::PgCluster pg;
    std::string pgError;
    ASSERT_TRUE(pg.start(&pgError)) << pgError;
    {
        Journal::Options o;
        // This journal has a file of its own, so the desk under test can learn of its row only
        // through the server.
        o.path = QString::fromStdString(dir.file("other-desk.sqlite"));
        o.program = QStringLiteral("finch");
        o.readServerSetting = false;
        o.server = CheckServerSetting(pg.tcpConnInfo(), QStringLiteral("test"));
        o.retryMs = 50;
        Journal other(o);
        other.Record(FrameEntry(QStringLiteral("COM1"), QStringLiteral("/dev/ttyUSB0"), QStringLiteral("7700334458"),
                                std::nullopt, true));
        // The row must have reached the server before this block ends and closes the other
        // journal; otherwise the plan below could miss it.
        ASSERT_TRUE(carddesk::testing::WaitUntil([&] {
            const SyncState st = other.syncState();
            return st.waiting == 0 && st.lastError.isEmpty();
        })) << other.syncState().lastError.toStdString();
    }
    desk.panel = NumberView::W26;
    PlanRequest r = Range("north", "w26:051,17493", 5);
    r.server = pg.tcpConnInfo();
    const CommandResult found = plan(r);
    EXPECT_EQ(found.exitCode, 1) << found.err.toStdString();
    EXPECT_TRUE(found.out.startsWith(QStringLiteral("1 of 5 numbers were issued before"))) << found.out.toStdString();
    // 334458 is the fourth number of the range, 17493 + 3, and shares its low 24 bits with
    // 7700334458.
    EXPECT_TRUE(found.out.contains(QStringLiteral("051,17496 (0000334458), one credential with 7700334458")))
        << found.out.toStdString();

    // To a panel that reads all 40 bits it is another number: the batch plans.
    desk.panel = NumberView::Hex;
    r.server = pg.tcpConnInfo();
    // The refused try planned nothing, so the name north is still free.
    EXPECT_EQ(plan(r).exitCode, 0);

    r = Range("south", "w26:052,1", 2);
    // Nothing is expected to listen on this port, and connect_timeout bounds the wait. Without an
    // answer, numbers issued on other desks cannot be ruled out, so the plan must stop before it
    // records a row.
    r.server = "host=127.0.0.1 port=1 connect_timeout=2";
    const CommandResult down = plan(r);
    EXPECT_EQ(down.exitCode, 1);
    EXPECT_TRUE(down.err.contains(QStringLiteral("the journal server cannot be asked"))) << down.err.toStdString();
    EXPECT_FALSE(read(QStringLiteral("south")).planned());
}

// The journal's viewer finds one batch's rows by its name, and nothing of a
// batch nobody planned.
TEST_F(CommandsTest, TheJournalsViewerFiltersByBatch)
{
    ASSERT_EQ(plan(Range("north", "w26:051,17493", 3)).exitCode, 0);
    ASSERT_EQ(plan(Range("south", "w26:052,1", 2)).exitCode, 0);
    sentBefore(QStringLiteral("0000000001"));
    const auto source = MakeLocalSource(journalPath);
    auto rowsOf = [&](const QString &batch) {
        JournalFilter f;
        f.batch = batch;
        std::vector<JournalEntry> rows;
        QString error;
        EXPECT_TRUE(source->rows(
            f,
            [&](const JournalEntry &e) {
                rows.push_back(e);
                return true;
            },
            &error))
            << error.toStdString();
        return rows;
    };
    const std::vector<JournalEntry> north = rowsOf(QStringLiteral("north"));
    // A plan is one row for itself and one for each number: 3 + 1 for north and 2 + 1 for south.
    // With the single frame outside a batch that makes the 8 rows counted below, where an empty
    // name filters nothing.
    ASSERT_EQ(north.size(), 4u);
    for (const JournalEntry &e : north)
        EXPECT_EQ(e.batch, QStringLiteral("north"));
    EXPECT_EQ(rowsOf(QStringLiteral("south")).size(), 3u);
    // The quotes are matched as part of the name. Pasted into the query text, they would turn the
    // filter into a condition that holds for every row.
    EXPECT_TRUE(rowsOf(QStringLiteral("north' OR '1'='1")).empty());
    EXPECT_EQ(rowsOf({}).size(), 8u);

    // Its CSV names the batch and each row's place, and reads back so, as
    // rows a program could not save are taken in again.
    JournalFilter f;
    f.batch = QStringLiteral("north");
    QByteArray csv;
    QString error;
    ASSERT_TRUE(source->csv(
        f,
        [&](const QByteArray &chunk) {
            csv += chunk;
            return true;
        },
        {}, &error))
        << error.toStdString();
    std::vector<JournalEntry> back;
    ASSERT_TRUE(ReadJournalCsv(csv, &back, &error)) << error.toStdString();
    ASSERT_EQ(back.size(), 4u);
    std::vector<int> positions;
    for (const JournalEntry &e : back) {
        EXPECT_EQ(e.batch, QStringLiteral("north"));
        positions.push_back(e.position);
    }
    // Sorted first, so the test does not depend on the order in which the CSV lists the rows.
    std::sort(positions.begin(), positions.end());
    EXPECT_EQ(positions, (std::vector<int>{1, 2, 3, 3}));  // the plan's row holds its count
}

TEST_F(CommandsTest, AFileWithNoJournalHoldsNoBatch)
{
    const QString none = QString::fromStdString(dir.file("none.sqlite"));
    // A file that does not exist reads as a desk without batches: the list is its header alone,
    // while asking for one batch by name fails.
    EXPECT_EQ(ListCommand(none).out, QStringLiteral("name,planned,verified,void,skipped,left,state\n"));
    EXPECT_EQ(StatusCommand(QStringLiteral("north"), desk, none).exitCode, 1);
}

}  // namespace
