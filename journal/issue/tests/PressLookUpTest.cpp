// The look-up at the press: the desk's journal read on the window's thread
// the moment Write is pressed. Whatever wrote a row before the press, and
// however the file is named, the press sees it; a file that cannot be read
// at once goes to the guard's thread instead of holding the window.

#include "journal/issue/DeskClaims.h"
#include "journal/issue/IssueGuard.h"
#include "journal/question/IssueQuestion.h"

#include "journal/core/JournalStore.h"
#include "journal/hook/Journal.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/JournalTesting.h"
#include "testsupport/SavedEnvironment.h"
#include "testsupport/TempFolder.h"
#include "testsupport/Wait.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QUuid>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace carddesk;
using carddesk::testing::ChildProcess;
using carddesk::testing::JournalTestApp;
using carddesk::testing::TempFolder;
using carddesk::testing::WaitUntil;

namespace {

Journal::Options LocalRun(const std::string &path, const QString &program)
{
    Journal::Options o;
    o.path = QString::fromStdString(path);
    o.program = program;
    o.readServerSetting = false;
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

QString PressCard(int n)
{
    return QStringLiteral("%1").arg(n, 10, 16, QLatin1Char('0')).toUpper();
}

// A `sent` row as a writer outside the suite would put it, in SQL.
std::string InsertSql(const QString &card, const QString &id)
{
    return QStringLiteral("INSERT INTO journal (id, at, desk, operator, program, run_id, port, device, card, outcome,"
                          " reason) VALUES ('%1', '%2', 'desk-9', 'operator-c', 'wren', 'tool-run', 'COM1',"
                          " '/dev/ttyUSB0', '%3', 'sent', '');")
        .arg(id, JournalTimeText(QDateTime::currentDateTimeUtc()), card)
        .toStdString();
}

class PressLookUpTest : public ::testing::Test {
protected:
    void SetUp() override { JournalTestApp(); }
    TempFolder dir;
    std::string path = dir.file("journal.sqlite");
};

TEST_F(PressLookUpTest, OtherRunsComeFromTheFileAndThisRunsRowsFromMemory)
{
    const QString before = PressCard(0xA1), fresh = PressCard(0xA2);
    {
        Journal other(LocalRun(path, QStringLiteral("wren")));
        other.Record(SentFrame(before));
        ASSERT_TRUE(other.waitUntilWritten());
    }
    Journal mine(LocalRun(path, QStringLiteral("finch")));
    IssueGuard guard(GuardedRunOf(mine), AskSettings());

    const auto issued = guard.answerNow(before.toLower(), true);
    ASSERT_TRUE(issued && issued->earlier);
    EXPECT_EQ(issued->earlier->program, QStringLiteral("wren"));
    EXPECT_FALSE(issued->deskOnly);
    const auto unissued = guard.answerNow(fresh, true);
    ASSERT_TRUE(unissued);
    EXPECT_FALSE(unissued->earlier);

    // This run writes the fresh number: the next press on it knows at once,
    // whether or not its row has reached the file; a retry (this run not
    // counted) finds nothing, before the row is on disk and after.
    mine.Record(SentFrame(fresh));
    for (const bool written : {false, true}) {
        SCOPED_TRACE(written ? "row on disk" : "row maybe still queued");
        if (written) {
            ASSERT_TRUE(mine.waitUntilWritten());
        }
        const auto counted = guard.answerNow(fresh, true);
        ASSERT_TRUE(counted && counted->earlier);
        EXPECT_EQ(counted->earlier->runId, mine.runId());
        const auto retry = guard.answerNow(fresh, false);
        ASSERT_TRUE(retry);
        EXPECT_FALSE(retry->earlier);
    }
    EXPECT_EQ(guard.lookUps().atPress, guard.lookUps().answeredAtPress);
    EXPECT_EQ(guard.lookUps().handedOff, 0);
}

// A writer outside the suite (the command-line tool: it touches nothing and
// tells nobody) puts a `sent` row in a moment before the press, in the
// file itself or through a symbolic link from another folder, which is
// where its -wal and -shm then lie: the press finds it, and so does the
// question when the guard's thread looks.
struct ToolCase {
    const char *name;
    bool throughLink;
};

class ToolRowTest : public PressLookUpTest, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(ToolRowTest, ARowTheCommandLineToolInsertedIsFoundAtThePress)
{
    // The desk's real file elsewhere; the run names it by a link when asked.
    std::filesystem::create_directories(dir.file("elsewhere"));
    const std::string real = GetParam().throughLink ? dir.file("elsewhere/journal.sqlite") : path;
    if (GetParam().throughLink) {
        // A link is taken only to a journal that is there already: the file
        // is made in its own folder first, as a desk's would have been.
        {
            Journal first(LocalRun(real, QStringLiteral("finch")));
            first.Record(SentFrame(PressCard(0xCF)));
            ASSERT_TRUE(first.waitUntilWritten());
        }
        std::filesystem::create_symlink(real, path);
    }
    Journal mine(LocalRun(path, QStringLiteral("sorrel")));
    mine.Record(SentFrame(PressCard(0xD0)));
    ASSERT_TRUE(mine.waitUntilWritten());
    IssueGuard guard(GuardedRunOf(mine), AskSettings());

    for (int i = 1; i <= 5; ++i) {
        const QString card = PressCard(0xD0 + i);
        const auto before = guard.answerNow(card, true);
        ASSERT_TRUE(before) << "round " << i;
        ASSERT_FALSE(before->earlier) << "round " << i;
        // Through the link in one round, by the real name in the next.
        const std::string named = i % 2 ? path : real;
        ChildProcess tool("sqlite3", {"-bail", named, InsertSql(card, QStringLiteral("tool-%1").arg(i))}, {},
                          ChildProcess::Output::Shared);
        ASSERT_TRUE(tool.started());
        ASSERT_EQ(tool.wait(std::chrono::seconds(30)), 0) << "round " << i << ": the tool did not insert its row";

        const auto now = guard.answerNow(card, true);
        ASSERT_TRUE(now) << "round " << i;
        ASSERT_TRUE(now->earlier) << "round " << i << ": the tool's row went unseen at the press";
        EXPECT_EQ(now->earlier->desk, QStringLiteral("desk-9"));
        EXPECT_EQ(now->earlier->runId, QStringLiteral("tool-run"));

        // The hand-off reads it too.
        std::optional<IssueFinding> later;
        QObject context;
        guard.check(card, true, &context, [&](IssueFinding f) { later = f; });
        ASSERT_TRUE(WaitUntil([&] { return later.has_value(); }));
        ASSERT_TRUE(later->earlier) << "round " << i;
        EXPECT_TRUE(later->deskProblem.isEmpty()) << later->deskProblem.toStdString();
    }
    // SQLite keeps its -wal and -shm beside the real file, never beside the
    // link: nothing of the journal lands in the link's folder.
    if (GetParam().throughLink) {
        EXPECT_TRUE(std::filesystem::exists(real + "-wal"));
        EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
    }
}

INSTANTIATE_TEST_SUITE_P(Names, ToolRowTest,
                         ::testing::Values(ToolCase{"NamedDirectly", false},
                                           ToolCase{"NamedByALinkIntoAnotherFolder", true}),
                         [](const ::testing::TestParamInfo<ToolCase> &p) { return std::string(p.param.name); });

// Another program of the desk commits rows while this one presses, round
// after round: a press begun after the other's commit returned finds its
// row, every time. The other program is this test binary run again
// (ARowCommittedByAnotherProgramIsNeverMissedChild below), committing one
// row per line it is sent and saying "committed" once its commit returned.
TEST_F(PressLookUpTest, ARowCommittedByAnotherProgramIsNeverMissed)
{
    constexpr int kRounds = 200;
    Journal mine(LocalRun(path, QStringLiteral("linnet")));
    mine.Record(SentFrame(PressCard(0xF00000)));
    ASSERT_TRUE(mine.waitUntilWritten());
    IssueGuard guard(GuardedRunOf(mine), AskSettings());

    ChildProcess other(QCoreApplication::applicationFilePath().toStdString(),
                       {"--gtest_filter=PressLookUpChild.CommitsRowsWhenAsked"}, {{"CARDDESK_TEST_COMMITTER", path}});
    ASSERT_TRUE(other.started());

    // The other's word, read off its output (where the test framework
    // writes its own lines too).
    int words = 0;
    const auto toldSoFar = [&] {
        while (const auto line = other.lineNow())
            if (*line == "committed")
                ++words;
        return words;
    };
    int seenBeforeTold = 0;
    for (int i = 1; i <= kRounds; ++i) {
        const QString card = PressCard(0xF00000 + i);
        ASSERT_TRUE(other.write(card.toStdString() + "\n")) << "round " << i;
        // Press while the other commits: until its word has come, an answer
        // either way is right; the first press after its word must see it.
        bool early = false;
        for (int press = 0;; ++press) {
            const bool toldBeforePress = toldSoFar() == i;
            const auto f = guard.answerNow(card, true);
            ASSERT_TRUE(f) << "round " << i << ": the press could not read the file at once";
            if (toldBeforePress) {
                ASSERT_TRUE(f->earlier) << "round " << i << ": a committed row went unseen at the press";
                EXPECT_EQ(f->earlier->program, QStringLiteral("wren"));
                break;
            }
            early = early || f->earlier.has_value();
            ASSERT_LT(press, 1000000) << "round " << i << ": the other program never answered";
            ASSERT_TRUE(other.running()) << "round " << i << ": the other program ended";
        }
        seenBeforeTold += early;
    }
    other.closeInput();
    EXPECT_EQ(other.wait(std::chrono::seconds(30)), 0);
    EXPECT_EQ(guard.lookUps().handedOff, 0);
    std::cout << "rounds whose row was seen before the other's word came: " << seenBeforeTold << " of " << kRounds
              << "\n";
}

// The other program of the test above; does nothing unless started by it.
TEST(PressLookUpChild, CommitsRowsWhenAsked)
{
    const QString path = qEnvironmentVariable("CARDDESK_TEST_COMMITTER");
    if (path.isEmpty())
        GTEST_SKIP() << "started only by ARowCommittedByAnotherProgramIsNeverMissed";
    JournalTestApp();
    JournalStore store(path, JournalStore::Mode::ReadWrite);
    QString error;
    ASSERT_TRUE(store.open(&error)) << error.toStdString();
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
        JournalEntry e = SentFrame(QString::fromLatin1(line).trimmed());
        e.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        e.at = QDateTime::currentDateTimeUtc();
        e.desk = QStringLiteral("desk-2");
        e.operatorName = QStringLiteral("operator-d");
        e.program = QStringLiteral("wren");
        e.runId = QStringLiteral("committer");
        ASSERT_TRUE(store.insert({e}, &error)) << error.toStdString();
        // The word goes only once the commit has returned.
        std::fputs("committed\n", stdout);
        std::fflush(stdout);
    }
}

// What the press cannot read at once it hands on: a file held whole by
// another program is waited on briefly on the guard's thread, which says
// why it could not be read; a journal server decides every press; a refused
// server setting leaves the desk to decide at the press; Reissue=allow asks
// nothing.
TEST_F(PressLookUpTest, WhatCannotBeReadAtOnceIsHandedToTheGuardsThread)
{
    const QString card = PressCard(0xC1);
    {
        {
            Journal before(LocalRun(path, QStringLiteral("wren")));
            before.Record(SentFrame(PressCard(0xC0)));
            ASSERT_TRUE(before.waitUntilWritten());
        }
        // This run has written nothing: no connection of its own holds the
        // file when the other program takes it whole.
        Journal mine(LocalRun(path, QStringLiteral("wren")));
        IssueGuard guard(GuardedRunOf(mine), AskSettings());
        carddesk::testing::FileHeldWhole holder(path, QStringLiteral("press-holder"));
        ASSERT_TRUE(holder.held());
        EXPECT_FALSE(guard.answerNow(card, true));
        EXPECT_EQ(guard.lookUps().atPress, 1);
        EXPECT_EQ(guard.lookUps().answeredAtPress, 0);
        std::optional<IssueFinding> later;
        QObject context;
        guard.check(card, true, &context, [&](IssueFinding f) { later = f; });
        ASSERT_TRUE(WaitUntil([&] { return later.has_value(); }));
        EXPECT_FALSE(later->earlier);
        EXPECT_TRUE(later->deskProblem.contains(QString::fromStdString(path))) << later->deskProblem.toStdString();
        EXPECT_EQ(guard.lookUps().handedOff, 1);
    }
    {
        Journal served(LocalRun(path, QStringLiteral("finch")));
        GuardedRun run = GuardedRunOf(served);
        run.server = CheckServerSetting("host=127.0.0.1 port=1 user=nobody dbname=x", QStringLiteral("test"));
        IssueGuard guard(run, AskSettings());
        EXPECT_FALSE(guard.answerNow(card, true));
        EXPECT_EQ(guard.lookUps().atPress, 0) << "with a server the claim decides, not the desk alone";
    }
    {
        Journal refused(LocalRun(path, QStringLiteral("finch")));
        GuardedRun run = GuardedRunOf(refused);
        run.server = CheckServerSetting("host=127.0.0.1 password=secret", QStringLiteral("/etc/carddesk/carddesk.ini"));
        ASSERT_FALSE(run.server.problem.isEmpty());
        IssueGuard guard(run, AskSettings());
        const auto f = guard.answerNow(card, true);
        ASSERT_TRUE(f);
        EXPECT_TRUE(f->deskOnly);
        EXPECT_EQ(f->serverProblem, run.server.problem);
    }
    {
        Journal allow(LocalRun(path, QStringLiteral("wren")));
        IssuingSettings s;
        s.reissue = ReissuePolicy::Allow;
        IssueGuard guard(GuardedRunOf(allow), s);
        const auto f = guard.answerNow(PressCard(0xC0), true);
        ASSERT_TRUE(f);
        EXPECT_FALSE(f->earlier);
        EXPECT_EQ(guard.lookUps().atPress, 0);
    }
}

// Two programs of one desk, no server, press Write on the same new number
// within a couple of milliseconds of each other, round after round: neither
// row is on disk when the other looks, and yet one of the two is asked,
// every round, and only one. The programs are this test binary run twice
// more (PressLookUpChild.PressesWhenAsked below).
TEST_F(PressLookUpTest, TwoProgramsOfADeskRacingOnANewNumberTakeTurns)
{
    constexpr int kRounds = 60;
    {
        // The desk's journal is there, as at a desk that has written before.
        Journal made(LocalRun(path, QStringLiteral("wren")));
        made.Record(SentFrame(PressCard(0xD00000)));
        ASSERT_TRUE(made.waitUntilWritten());
    }
    struct Program {
        QString name;
        std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
        QList<QByteArray> words;
        QByteArray nextWord(std::chrono::milliseconds within = std::chrono::seconds(20))
        {
            const auto until = std::chrono::steady_clock::now() + within;
            while (words.isEmpty() && std::chrono::steady_clock::now() < until &&
                   process->state() == QProcess::Running) {
                process->waitForReadyRead(50);
                while (process->canReadLine()) {
                    const QByteArray line = process->readLine().trimmed();
                    if (line == "ready" || line == "asked" || line == "unasked")
                        words << line;
                }
            }
            return words.isEmpty() ? QByteArray() : words.takeFirst();
        }
    };
    Program programs[2];
    programs[0].name = QStringLiteral("finch");
    programs[1].name = QStringLiteral("linnet");
    for (Program &p : programs) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CARDDESK_TEST_RACER"), QString::fromStdString(path));
        env.insert(QStringLiteral("CARDDESK_TEST_RACER_PROGRAM"), p.name);
        p.process->setProcessEnvironment(env);
        p.process->start(QCoreApplication::applicationFilePath(),
                         {QStringLiteral("--gtest_filter=PressLookUpChild.PressesWhenAsked")});
        ASSERT_TRUE(p.process->waitForStarted(10000));
    }
    for (Program &p : programs)
        ASSERT_EQ(p.nextWord(), "ready") << p.process->readAllStandardError().toStdString();
    int bothUnasked = 0, bothAsked = 0;
    for (int i = 1; i <= kRounds; ++i) {
        const QString card = PressCard(0xD00000 + i);
        // One of the two a little behind the other, by 0 to 2 ms, each in
        // turn the later.
        const int behind = (i * 7) % 21 * 100;
        for (int k = 0; k < 2; ++k) {
            const int delay = (k == i % 2) ? behind : 0;
            programs[k].process->write(QStringLiteral("%1 %2\n").arg(card).arg(delay).toLatin1());
        }
        for (Program &p : programs)
            p.process->waitForBytesWritten(10000);
        int asked = 0;
        for (Program &p : programs) {
            const QByteArray word = p.nextWord();
            ASSERT_FALSE(word.isEmpty()) << "round " << i << ": " << p.name.toStdString()
                                         << " gave no answer: " << p.process->readAllStandardError().toStdString();
            asked += word == "asked";
        }
        bothUnasked += asked == 0;
        bothAsked += asked == 2;
    }
    for (Program &p : programs) {
        p.process->closeWriteChannel();
        EXPECT_TRUE(p.process->waitForFinished(30000));
        EXPECT_EQ(p.process->exitCode(), 0) << p.process->readAllStandardError().toStdString();
    }
    EXPECT_EQ(bothUnasked, 0) << "rounds in which both programs wrote the number unasked, of " << kRounds;
    EXPECT_EQ(bothAsked, 0) << "rounds in which both programs were asked, of " << kRounds;
}

}  // namespace

// A program of the test above; does nothing unless started by it. Each line
// it is sent names a card and how many microseconds to wait before the
// press; it answers whether the press would have asked, and records the
// card's row when it would not, as a program hands the frame to the line.
TEST(PressLookUpChild, PressesWhenAsked)
{
    const QString path = qEnvironmentVariable("CARDDESK_TEST_RACER");
    if (path.isEmpty())
        GTEST_SKIP() << "started only by TwoProgramsOfADeskRacingOnANewNumberTakeTurns";
    JournalTestApp();
    Journal journal(LocalRun(path.toStdString(), qEnvironmentVariable("CARDDESK_TEST_RACER_PROGRAM")));
    IssueGuard guard(GuardedRunOf(journal), AskSettings());
    QObject context;
    const auto press = [&](const QString &card) {
        std::optional<IssueFinding> f = guard.answerNow(card, true);
        if (!f) {
            guard.check(card, true, &context, [&](IssueFinding found) { f = found; });
            WaitUntil([&] { return f.has_value(); });
        }
        return f;
    };
    // The press's connection made before the first round.
    ASSERT_TRUE(press(PressCard(0xD00000)));
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
        const QStringList parts = QString::fromLatin1(line).trimmed().split(QLatin1Char(' '));
        ASSERT_EQ(parts.size(), 2);
        const auto start = std::chrono::steady_clock::now();
        const auto delay = std::chrono::microseconds(parts[1].toInt());
        while (std::chrono::steady_clock::now() - start < delay) {
        }
        const std::optional<IssueFinding> f = press(parts[0]);
        ASSERT_TRUE(f);
        if (!f->earlier)
            journal.Record(SentFrame(parts[0]));
        std::fputs(f->earlier ? "asked\n" : "unasked\n", stdout);
        std::fflush(stdout);
    }
    ASSERT_TRUE(journal.waitUntilWritten());
}

// An account whose own older journal holds a number writes to the desk's
// shared journal for the first time: its older rows join the desk's file
// on the writer's thread, a batch at a time, and may not have reached the
// number yet (here they cannot: another program holds the desk's file for
// writing). The first press on that number is asked all the same, at the
// press and on the guard's thread.
TEST_F(PressLookUpTest, AnAccountsOlderRowsCountFromTheFirstPressAtASharedDesk)
{
    carddesk::testing::SavedEnvironment env{"XDG_DATA_HOME", "XDG_CONFIG_HOME", "CARDDESK_DESK_DIR"};
    const std::string desk = dir.file("desk");
    env.set("XDG_DATA_HOME", dir.file("data"));
    env.set("XDG_CONFIG_HOME", dir.file("config"));
    env.set("CARDDESK_DESK_DIR", desk);
    ASSERT_EQ(::mkdir(desk.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(desk.c_str(), 02770), 0);
    std::filesystem::create_directories(dir.file("data/carddesk"));
    const QString older = PressCard(0xB0);
    {
        Journal own(LocalRun(dir.file("data/carddesk/journal.sqlite"), QStringLiteral("wren")));
        own.Record(SentFrame(older));
        ASSERT_TRUE(own.waitUntilWritten());
        JournalStore made(QString::fromStdString(desk + "/journal.sqlite"), JournalStore::Mode::ReadWrite);
        QString error;
        ASSERT_TRUE(made.open(&error)) << error.toStdString();
    }
    JournalStore holder(QString::fromStdString(desk + "/journal.sqlite"), JournalStore::Mode::ReadWrite);
    QString error;
    ASSERT_TRUE(holder.open(&error)) << error.toStdString();
    QSqlQuery hold(holder.database());
    ASSERT_TRUE(hold.exec(QStringLiteral("BEGIN IMMEDIATE")));

    Journal::Options o;
    o.program = QStringLiteral("finch");
    o.readServerSetting = false;
    o.retryMs = 50;
    Journal mine(o);
    ASSERT_EQ(mine.path().toStdString(), desk + "/journal.sqlite");
    ASSERT_FALSE(mine.olderOwnJournal().isEmpty());
    IssueGuard guard(GuardedRunOf(mine), AskSettings());

    const auto atPress = guard.answerNow(older, true);
    ASSERT_TRUE(atPress);
    ASSERT_TRUE(atPress->earlier) << "the account's own earlier issue went unseen at the press";
    EXPECT_EQ(atPress->earlier->program, QStringLiteral("wren"));
    std::optional<IssueFinding> handedOff;
    QObject context;
    guard.check(older, true, &context, [&](IssueFinding f) { handedOff = f; });
    ASSERT_TRUE(WaitUntil([&] { return handedOff.has_value(); }));
    ASSERT_TRUE(handedOff->earlier) << "the account's own earlier issue went unseen on the guard's thread";
    EXPECT_FALSE(mine.olderMerged()->load()) << "the merge was not held back: the case was not shown";

    // Once the merge is through, the desk's file alone answers.
    hold.exec(QStringLiteral("COMMIT"));
    ASSERT_TRUE(WaitUntil([&] { return mine.olderMerged()->load(); }, std::chrono::seconds(20)));
    const auto merged = guard.answerNow(older, true);
    ASSERT_TRUE(merged && merged->earlier);
}
