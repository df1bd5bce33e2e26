// A number looked up before its press: the desk folder's watch, and the
// guard answering a press at once only while that lookup still stands.
// Real files, real change events, two journals on one desk file as two
// programs of one desk have.

#include "journal/issue/DeskIssues.h"
#include "journal/issue/DeskWatch.h"
#include "journal/issue/IssueGuard.h"
#include "journal/question/IssueQuestion.h"

#include "journal/core/JournalStore.h"
#include "journal/hook/Journal.h"
#include "testsupport/JournalTesting.h"
#include "testsupport/LoopbackServer.h"
#include "testsupport/TempFolder.h"
#include "testsupport/Wait.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

using namespace carddesk;
using carddesk::testing::JournalTestApp;
using carddesk::testing::TempFolder;
using carddesk::testing::WaitUntil;

namespace {

// The watch has read everything that happened so far.
bool WatchSettled(const DeskWatch &watch)
{
    return WaitUntil([&] { return watch.unchangedSince(watch.mark()); });
}

TEST(DeskWatch, EveryWriteIsSeenTheMomentItIsMadeAndReadsAreNot)
{
    JournalTestApp();
    TempFolder dir;
    const QString path = QString::fromStdString(dir.file("journal.sqlite"));
    std::atomic<int> told{0};
    DeskWatch watch(path, [&] { ++told; });
    ASSERT_TRUE(WatchSettled(watch));
    EXPECT_TRUE(WaitUntil([&] { return told.load() >= 1; }));  // said when the watch was set

    // The file made, written, touched and a neighbour removed: each is seen
    // at once, before the watch's thread had any turn to read it.
    const auto changes = {+[](const std::string &f) { std::ofstream(f) << "x"; },
                          +[](const std::string &f) { std::ofstream(f, std::ios::app) << "y"; },
                          +[](const std::string &f) { ::utimensat(AT_FDCWD, f.c_str(), nullptr, 0); },
                          +[](const std::string &f) {
                              std::ofstream(f + "-wal") << "z";
                              std::filesystem::remove(f + "-wal");
                          }};
    for (const auto change : changes) {
        const std::uint64_t before = watch.mark();
        const int toldBefore = told.load();
        ASSERT_TRUE(watch.unchangedSince(before));
        change(path.toStdString());
        EXPECT_FALSE(watch.unchangedSince(before));
        EXPECT_TRUE(WaitUntil([&] { return told.load() > toldBefore; }));
        EXPECT_TRUE(WatchSettled(watch));
        EXPECT_FALSE(watch.unchangedSince(before));
    }

    // A journal being read, as the guard reads it, changes nothing: the
    // guard's own lookups never start it looking again.
    std::filesystem::remove(path.toStdString());
    {
        Journal j([&] {
            Journal::Options o;
            o.path = path;
            o.program = QStringLiteral("wren");
            o.readServerSetting = false;
            return o;
        }());
        j.Record(FrameEntry("COM1", "/dev/ttyUSB0", QStringLiteral("00ABCDEF01"), std::nullopt, true));
        ASSERT_TRUE(j.waitUntilWritten());
    }
    ASSERT_TRUE(WatchSettled(watch));
    {
        DeskIssues reader(path, 100);
        QString opened;
        reader.first(QStringLiteral("00ABCDEF01"), QString(), &opened);
        ASSERT_TRUE(WatchSettled(watch));
        const std::uint64_t quiet = watch.mark();
        for (int i = 0; i < 20; ++i) {
            QString problem;
            EXPECT_TRUE(reader.first(QStringLiteral("00ABCDEF01"), QString(), &problem));
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(watch.unchangedSince(quiet));
    }
}

TEST(DeskWatch, AFolderThatComesLaterOrIsMadeAnewIsWatchedFromThen)
{
    TempFolder dir;
    const std::string folder = dir.file("desk");
    DeskWatch watch(QString::fromStdString(folder + "/journal.sqlite"), {});
    // Nothing can be said of a folder not there.
    EXPECT_FALSE(watch.unchangedSince(watch.mark()));
    for (int round = 0; round < 2; ++round) {
        std::filesystem::create_directory(folder);
        ASSERT_TRUE(WaitUntil([&] { return watch.unchangedSince(watch.mark()); }, std::chrono::seconds(5)))
            << "round " << round;
        const std::uint64_t before = watch.mark();
        std::ofstream(folder + "/journal.sqlite") << "x";
        EXPECT_FALSE(watch.unchangedSince(before));
        std::filesystem::remove_all(folder);
        EXPECT_TRUE(WaitUntil([&] { return !watch.unchangedSince(watch.mark()); }));
    }
}

// ---------------------------------------------------------------- the guard

Journal::Options AheadOptions(const std::string &path, const QString &program, ServerSetting server = {})
{
    Journal::Options o;
    o.path = QString::fromStdString(path);
    o.program = program;
    o.readServerSetting = false;
    o.server = std::move(server);
    o.retryMs = 50;
    return o;
}

JournalEntry SentFrame(const QString &card)
{
    return FrameEntry("COM1", "/dev/ttyUSB0", card, std::nullopt, true);
}

IssuingSettings AskSettings()
{
    IssuingSettings s;
    s.reissue = ReissuePolicy::Ask;
    return s;
}

QString AheadCard(int n)
{
    return QStringLiteral("%1").arg(n, 10, 16, QLatin1Char('0')).toUpper();
}

class LookAheadTest : public ::testing::Test {
protected:
    void SetUp() override { JournalTestApp(); }
    // The answer ahead, once the guard has one.
    std::optional<IssueFinding> Ready(IssueGuard &guard, const QString &card, bool countThisRun)
    {
        std::optional<IssueFinding> f;
        WaitUntil([&] { return (f = guard.answerNow(card, countThisRun)).has_value(); });
        return f;
    }
    TempFolder dir;
    std::string path = dir.file("journal.sqlite");
};

TEST_F(LookAheadTest, APreparedNumberIsAnsweredAtOnceAndThisRunsRowsCountFromMemory)
{
    const QString before = AheadCard(0xA1), fresh = AheadCard(0xA2);
    {
        Journal other(AheadOptions(path, QStringLiteral("wren")));
        other.Record(SentFrame(before));
        ASSERT_TRUE(other.waitUntilWritten());
    }
    Journal mine(AheadOptions(path, QStringLiteral("finch")));
    IssueGuard guard(GuardedRunOf(mine), AskSettings());
    EXPECT_FALSE(guard.answerNow(fresh, true)) << "nothing prepared, nothing ready";

    guard.prepare(before.toLower());
    guard.prepare(fresh);
    const auto issued = Ready(guard, before, true);
    ASSERT_TRUE(issued && issued->earlier);
    EXPECT_EQ(issued->earlier->program, QStringLiteral("wren"));
    EXPECT_FALSE(issued->deskOnly);
    const auto unissued = Ready(guard, fresh, true);
    ASSERT_TRUE(unissued);
    EXPECT_FALSE(unissued->earlier);

    // This run writes the fresh number: the next press on it knows at once,
    // whether or not its row has reached the file; a retry (this run not
    // counted) still finds nothing.
    mine.Record(SentFrame(fresh));
    for (int i = 0; i < 50; ++i) {
        const auto counted = guard.answerNow(fresh, true);
        EXPECT_TRUE(!counted || (counted->earlier && counted->earlier->runId == mine.runId()));
        const auto retry = guard.answerNow(fresh, false);
        EXPECT_TRUE(!retry || !retry->earlier);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(mine.waitUntilWritten());
    const auto counted = Ready(guard, fresh, true);
    ASSERT_TRUE(counted && counted->earlier);
    EXPECT_EQ(counted->earlier->runId, mine.runId());
}

// Another program of the desk writes the number this window has ready:
// from the moment its row is written, a press here is never answered "not
// issued", and the lookup made again finds the other program's issue.
TEST_F(LookAheadTest, AnotherProgramsIssueIsNeverMissedOnceItsRowIsWritten)
{
    Journal mine(AheadOptions(path, QStringLiteral("sorrel")));
    Journal other(AheadOptions(path, QStringLiteral("wren")));
    other.Record(SentFrame(AheadCard(0xB0)));
    ASSERT_TRUE(other.waitUntilWritten());
    IssueGuard guard(GuardedRunOf(mine), AskSettings());
    for (int i = 1; i <= 40; ++i) {
        const QString card = AheadCard(0xB0 + i);
        guard.prepare(card);
        const auto ahead = Ready(guard, card, true);
        ASSERT_TRUE(ahead);
        ASSERT_FALSE(ahead->earlier);
        other.Record(SentFrame(card));
        ASSERT_TRUE(other.waitUntilWritten());
        const auto now = guard.answerNow(card, true);
        EXPECT_TRUE(!now || now->earlier) << "round " << i << ": another program's issue went unseen";
        std::optional<IssueFinding> again;
        ASSERT_TRUE(WaitUntil([&] { return (again = guard.answerNow(card, true)) && again->earlier; }))
            << "round " << i << ": the lookup ahead never saw the row";
        EXPECT_EQ(again->earlier->program, QStringLiteral("wren"));
    }
}

// A program of another release writes the number without touching the file
// once its commit is readable: the lookup ahead still comes to see the row
// a moment later, the press never waits for it.
TEST_F(LookAheadTest, AWriterThatDoesNotTouchTheFileIsSeenAMomentLater)
{
    Journal mine(AheadOptions(path, QStringLiteral("sorrel")));
    {
        Journal first(AheadOptions(path, QStringLiteral("wren")));
        first.Record(SentFrame(AheadCard(0xE0)));
        ASSERT_TRUE(first.waitUntilWritten());
    }
    IssueGuard guard(GuardedRunOf(mine), AskSettings());
    QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("older-release"));
    other.setDatabaseName(QString::fromStdString(path));
    ASSERT_TRUE(other.open());
    for (int i = 1; i <= 10; ++i) {
        const QString card = AheadCard(0xE0 + i);
        guard.prepare(card);
        const auto ahead = Ready(guard, card, true);
        ASSERT_TRUE(ahead && !ahead->earlier);
        QSqlQuery q(other);
        q.prepare(QStringLiteral("INSERT INTO journal (id, at, desk, operator, program, run_id, port, device, card,"
                                 " outcome, reason) VALUES (?, ?, 'desk-9', 'operator-c', 'wren', ?, 'COM1',"
                                 " '/dev/ttyUSB0', ?, 'sent', '')"));
        q.addBindValue(QStringLiteral("older-%1").arg(i));
        q.addBindValue(JournalTimeText(QDateTime::currentDateTimeUtc()));
        q.addBindValue(QStringLiteral("older-run"));
        q.addBindValue(card);
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
        std::optional<IssueFinding> seen;
        ASSERT_TRUE(WaitUntil([&] { return (seen = guard.answerNow(card, true)) && seen->earlier; }))
            << "round " << i << ": the row was never seen";
        EXPECT_EQ(seen->earlier->desk, QStringLiteral("desk-9"));
    }
    other.close();
    other = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("older-release"));
}

// Where a press must look for itself: a journal server decides every
// press, and a file that cannot be read is said at the press. A server
// setting that was refused leaves the desk to decide, ahead as at the press.
TEST_F(LookAheadTest, NothingIsReadyAheadWithAServerOrAFileThatCannotBeRead)
{
    const QString card = AheadCard(0xC1);
    {
        carddesk::testing::LoopbackServer silent;
        ASSERT_TRUE(silent.listening());
        Journal served(AheadOptions(path, QStringLiteral("finch"),
                                    CheckServerSetting("host=127.0.0.1 port=" + std::to_string(silent.port()) +
                                                           " user=nobody dbname=x",
                                                       QStringLiteral("test"))));
        IssueGuard guard(GuardedRunOf(served), AskSettings());
        guard.prepare(card);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(guard.answerNow(card, true));
    }
    {
        Journal refused(AheadOptions(path, QStringLiteral("finch"),
                                     CheckServerSetting("host=127.0.0.1 password=secret",
                                                        QStringLiteral("/etc/carddesk/carddesk.ini"))));
        ASSERT_FALSE(refused.server().problem.isEmpty());
        IssueGuard guard(GuardedRunOf(refused), AskSettings());
        guard.prepare(card);
        const auto f = Ready(guard, card, true);
        ASSERT_TRUE(f);
        EXPECT_TRUE(f->deskOnly);
        EXPECT_EQ(f->serverProblem, refused.server().problem);
    }
    {
        {
            Journal before(AheadOptions(path, QStringLiteral("wren")));
            before.Record(SentFrame(AheadCard(0xC0)));
            ASSERT_TRUE(before.waitUntilWritten());
        }
        // This run has written nothing: no connection of its own holds the
        // file when the other program takes it whole.
        Journal mine(AheadOptions(path, QStringLiteral("wren")));
        IssueGuard guard(GuardedRunOf(mine), AskSettings());
        carddesk::testing::FileHeldWhole holder(path, QStringLiteral("ahead-holder"));
        ASSERT_TRUE(holder.held());
        guard.prepare(card);
        // Past the lookup's short wait on the lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_FALSE(guard.answerNow(card, true));
    }
    {
        Journal allow(AheadOptions(path, QStringLiteral("wren")));
        IssuingSettings s;
        s.reissue = ReissuePolicy::Allow;
        IssueGuard guard(GuardedRunOf(allow), s);
        const auto f = guard.answerNow(AheadCard(0xC0), true);
        ASSERT_TRUE(f);
        EXPECT_FALSE(f->earlier);
    }
}

}  // namespace
