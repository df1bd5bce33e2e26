// The check before a number goes out again: its settings, the desk's journal
// (real files, real locks) and, with a server, the claim on a real
// PostgreSQL cluster.

#include "journal/issue/DeskIssues.h"
#include "journal/issue/IssueGuard.h"
#include "journal/question/IssueQuestion.h"

#include "journal/core/JournalStore.h"
#include "journal/hook/Journal.h"
#include "journal/ship/PgConnection.h"
#include "journal/ship/ServerDuplicates.h"
#include "journal/viewer/JournalQuery.h"
#include "testsupport/JournalTesting.h"
#include "testsupport/LoopbackServer.h"
#include "testsupport/PgCluster.h"
#include "testsupport/SavedEnvironment.h"
#include "testsupport/TempFolder.h"
#include "testsupport/Wait.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <tuple>
#include <vector>

using namespace carddesk;
using carddesk::testing::JournalTestApp;
using carddesk::testing::LoopbackServer;
using carddesk::testing::PgCluster;
using carddesk::testing::TempFolder;
using carddesk::testing::WaitUntil;

namespace {

// ---------------------------------------------------------------- settings

struct SettingsCase {
    const char *name;
    const char *user;
    const char *desk;
    ReissuePolicy reissue;
    int waitMs;
    const char *problemHas;  // empty: no problem
};

class IssuingSettingsTable : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(IssuingSettingsTable, ReadsEachKeyFromTheFirstFileThatHasIt)
{
    const SettingsCase &c = GetParam();
    const IssuingSettings s = IssuingSettingsFromTexts(c.user, QStringLiteral("/home/op/.config/carddesk/carddesk.ini"),
                                                       c.desk, QStringLiteral("/etc/carddesk/carddesk.ini"));
    EXPECT_EQ(s.reissue, c.reissue);
    EXPECT_EQ(s.serverWait.count(), c.waitMs);
    if (*c.problemHas)
        EXPECT_TRUE(s.problem.contains(QString::fromUtf8(c.problemHas))) << s.problem.toStdString();
    else
        EXPECT_TRUE(s.problem.isEmpty()) << s.problem.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IssuingSettingsTable,
    ::testing::Values(
        SettingsCase{"NoFiles", "", "", ReissuePolicy::Ask, 300, ""},
        SettingsCase{"DeskRefuses", "", "[Issuing]\nReissue=refuse\nServerWait=120\n", ReissuePolicy::Refuse, 120, ""},
        SettingsCase{"UserWinsPerKey", "[Issuing]\nServerWait=900\n", "[Issuing]\nReissue=refuse\nServerWait=50\n",
                     ReissuePolicy::Refuse, 900, ""},
        SettingsCase{"UserStricterThanTheDesk", "[Issuing]\nReissue=refuse\n", "[Issuing]\nReissue=allow\n",
                     ReissuePolicy::Refuse, 300, ""},
        SettingsCase{"UserLooserThanTheDeskIsRefused", "[Issuing]\nReissue=Allow\nServerWait=60\n",
                     "[Issuing]\nReissue=refuse\nServerWait=500\n", ReissuePolicy::Refuse, 500,
                     "[Issuing] Reissue=Allow in /home/op/.config/carddesk/carddesk.ini would be less careful than "
                     "Reissue=refuse in /etc/carddesk/carddesk.ini, which holds."},
        SettingsCase{"UserAskOverDeskRefuse", "[Issuing]\nReissue=ask\n", "[Issuing]\nReissue=refuse\n",
                     ReissuePolicy::Refuse, 300, "less careful"},
        SettingsCase{"UserAllowWhereTheDeskSaysNothing", "[Issuing]\nReissue=allow\n", "", ReissuePolicy::Allow, 300,
                     ""},
        SettingsCase{"ShorterWaitThanTheDeskIsRefused", "[Issuing]\nServerWait=100\n", "[Issuing]\nServerWait=400\n",
                     ReissuePolicy::Ask, 400, "would give the server less time than ServerWait=400"},
        SettingsCase{"EmptyValueFallsThrough", "[Issuing]\nReissue=\n", "[Issuing]\nReissue=refuse\n",
                     ReissuePolicy::Refuse, 300, ""},
        // A wait no server can meet would leave every press to the desk alone.
        SettingsCase{"ZeroWaitIsRefused", "[issuing]\nserverwait= 0 \n", "", ReissuePolicy::Ask, 300,
                     "[Issuing] ServerWait= in /home/op/.config/carddesk/carddesk.ini is \"0\", but it takes a whole "
                     "number of milliseconds from 50 to 60000; 300 is used."},
        SettingsCase{"WaitJustUnderTheLeast", "", "[Issuing]\nServerWait=49\n", ReissuePolicy::Ask, 300, "\"49\""},
        SettingsCase{"WaitAtTheLeast", "", "[Issuing]\nServerWait=50\n", ReissuePolicy::Ask, 50, ""},
        SettingsCase{"UnknownPolicyLeavesItToTheDesk", "[Issuing]\nReissue=never\n", "[Issuing]\nReissue=allow\n",
                     ReissuePolicy::Allow, 300,
                     "[Issuing] Reissue= in /home/op/.config/carddesk/carddesk.ini is \"never\", but it takes ask, "
                     "refuse or allow; allow is used."},
        SettingsCase{"UnknownPolicy", "", "[Issuing]\nReissue=never\n", ReissuePolicy::Ask, 300,
                     "[Issuing] Reissue= in /etc/carddesk/carddesk.ini is \"never\", but it takes ask, refuse or "
                     "allow; ask is used."},
        SettingsCase{"WaitNotANumber", "", "[Issuing]\nServerWait=0.3s\n", ReissuePolicy::Ask, 300,
                     "[Issuing] ServerWait= in /etc/carddesk/carddesk.ini is \"0.3s\", but it takes a whole number of "
                     "milliseconds from 50 to 60000; 300 is used."},
        // The guide's own example, notes and all.
        SettingsCase{"GuideExampleWithNotes", "",
                     "[Issuing]\nReissue=refuse     ; ask | refuse (show the earlier issue, send nothing) | allow "
                     "(never look)\nServerWait=120     ; milliseconds the server is given before the desk decides "
                     "alone\n",
                     ReissuePolicy::Refuse, 120, ""},
        SettingsCase{"NoteAloneIsNoValue", "[Issuing]\nReissue=   ; ask\n", "[Issuing]\nReissue=refuse\n",
                     ReissuePolicy::Refuse, 300, ""},
        SettingsCase{"WaitNegative", "[Issuing]\nServerWait=-5\n", "", ReissuePolicy::Ask, 300, "\"-5\""},
        SettingsCase{"WaitTooLong", "[Issuing]\nServerWait=600000\nReissue=refuse\n", "", ReissuePolicy::Refuse, 300,
                     "\"600000\""}),
    [](const ::testing::TestParamInfo<SettingsCase> &p) { return std::string(p.param.name); });

// The user's own file, as the programs find it: read when it is a file,
// and a FIFO in its place is neither waited on nor read, and said.
TEST(IssuingSettingsFiles, TheUsersFileIsReadAndAFileThatIsNoFileIsSaid)
{
    TempFolder dir;
    carddesk::testing::SavedEnvironment env({"XDG_CONFIG_HOME"});
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    std::filesystem::create_directories(dir.file("carddesk"));
    const std::string ini = dir.file("carddesk/carddesk.ini");
    std::ofstream(ini) << "\xEF\xBB\xBF[Issuing]\r\nReissue=refuse\r\nServerWait=1000\r\n";
    IssuingSettings s = ReadIssuingSettings();
    EXPECT_EQ(s.reissue, ReissuePolicy::Refuse);
    EXPECT_EQ(s.serverWait.count(), 1000);
    EXPECT_TRUE(s.problem.isEmpty()) << s.problem.toStdString();

    std::filesystem::remove(ini);
    ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0);
    s = ReadIssuingSettings();
    EXPECT_EQ(s.reissue, ReissuePolicy::Ask);
    EXPECT_EQ(s.serverWait.count(), 300);
    EXPECT_TRUE(s.problem.contains(QString::fromStdString(ini))) << s.problem.toStdString();
}

// ---------------------------------------------------------------- the desk

Journal::Options DeskOptions(const std::string &path, const QString &program)
{
    Journal::Options o;
    o.path = QString::fromStdString(path);
    o.program = program;
    o.readServerSetting = false;
    o.retryMs = 50;
    return o;
}

JournalEntry Frame(const QString &card, bool sent)
{
    return FrameEntry("COM1", "/dev/ttyUSB0", card, std::nullopt, sent, sent ? QString() : QStringLiteral("no card"));
}

// Runs one check to its end on the event loop.
std::optional<IssueFinding> CheckNow(IssueGuard &guard, const QString &card, bool countThisRun)
{
    QObject context;
    std::optional<IssueFinding> got;
    int calls = 0;
    guard.check(card, countThisRun, &context, [&](IssueFinding f) {
        ++calls;
        got = std::move(f);
    });
    if (!WaitUntil([&] { return calls > 0; }, std::chrono::seconds(10)))
        return std::nullopt;
    // Exactly once: nothing else arrives for this check.
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);
    return got;
}

IssuingSettings Settings(ReissuePolicy policy = ReissuePolicy::Ask, int waitMs = 300)
{
    IssuingSettings s;
    s.reissue = policy;
    s.serverWait = std::chrono::milliseconds(waitMs);
    return s;
}

class DeskLookupTest : public ::testing::Test {
protected:
    void SetUp() override { JournalTestApp(); }
    TempFolder dir;
    std::string path = dir.file("journal.sqlite");
};

struct DeskCase {
    const char *name;
    bool otherRunSent;     // another program run wrote the card, sent
    bool otherRunNotSent;  // another program run tried the card, not sent
    bool thisRunSent;      // this run wrote it
    bool thisRunNotSent;   // this run tried it, not sent
    bool countThisRun;
    const char *expectProgram;  // the earlier issue found; empty for none
};

class DeskLookupTable : public DeskLookupTest, public ::testing::WithParamInterface<DeskCase> {};

TEST_P(DeskLookupTable, FindsTheFirstSentRowThatCounts)
{
    const DeskCase &c = GetParam();
    const QString card = QStringLiteral("00ABCDEF01");
    {
        Journal other(DeskOptions(path, QStringLiteral("wren")));
        if (c.otherRunNotSent)
            other.Record(Frame(card, false));
        if (c.otherRunSent)
            other.Record(Frame(card, true));
        other.Record(Frame(QStringLiteral("00ABCDEF02"), true));
        ASSERT_TRUE(other.waitUntilWritten());
    }
    Journal mine(DeskOptions(path, QStringLiteral("finch")));
    if (c.thisRunNotSent)
        mine.Record(Frame(card, false));
    if (c.thisRunSent)
        mine.Record(Frame(card, true));
    ASSERT_TRUE(mine.waitUntilWritten());
    IssueGuard guard(GuardedRunOf(mine), Settings());
    const auto f = CheckNow(guard, card, c.countThisRun);
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->deskOnly);
    EXPECT_TRUE(f->deskProblem.isEmpty()) << f->deskProblem.toStdString();
    if (!*c.expectProgram) {
        EXPECT_FALSE(f->earlier);
        return;
    }
    ASSERT_TRUE(f->earlier);
    EXPECT_EQ(f->earlier->program.toStdString(), c.expectProgram);
    EXPECT_FALSE(f->earlier->fromServer);
    EXPECT_EQ(f->earlier->desk, mine.desk());
    EXPECT_EQ(f->earlier->operatorName, mine.operatorName());
    EXPECT_TRUE(f->earlier->at.isValid());
    EXPECT_EQ(f->earlier->runId != mine.runId(), std::string(c.expectProgram) == "wren");
}

INSTANTIATE_TEST_SUITE_P(Cases, DeskLookupTable,
                         ::testing::Values(DeskCase{"NothingBefore", false, false, false, false, true, ""},
                                           DeskCase{"OtherRunSent", true, false, false, false, false, "wren"},
                                           DeskCase{"OtherRunNotSentIsNoIssue", false, true, false, false, true, ""},
                                           DeskCase{"ThisRunLeftOut", false, false, true, false, false, ""},
                                           DeskCase{"ThisRunCounted", false, false, true, false, true, "finch"},
                                           DeskCase{"ThisRunNotSentIsNoIssue", false, false, false, true, true, ""},
                                           DeskCase{"OtherRunFirstEvenWhenThisRunCounts", true, false, true, false,
                                                    true, "wren"}),
                         [](const ::testing::TestParamInfo<DeskCase> &p) { return std::string(p.param.name); });

// What the question before a second issue tells: the first issue and the
// latest beside it, how many there were (a Finch run is one however many
// frames; every Sorrel or Wren frame is one), and whether each one's card
// passed its check; from the desk's file and from this run alike, and the
// same from the guard's thread as read at the press.
TEST_F(DeskLookupTest, HistoryTellsTheLatestIssueHowManyAndEachCardsCheck)
{
    const QString card = QStringLiteral("00ABCDEF07");
    auto sent = [&](Journal &j) {
        JournalEntry e = Frame(card, true);
        e.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        j.Record(e);
        return e.id;
    };
    auto checked = [&](Journal &j, const QString &frameId, JournalOutcome outcome) {
        j.Record(VerificationEntry(frameId, QStringLiteral("COM2"), QStringLiteral("/dev/ttyUSB1"), card, outcome,
                                   outcome == JournalOutcome::Mismatch ? QStringLiteral("00ABCDEF08") : QString(),
                                   false, QString()));
    };
    struct Run {
        const char *program;
        int frames;
        std::optional<JournalOutcome> lastCheck;  // the check of the run's last frame
    };
    struct Case {
        const char *name;
        std::vector<Run> others;  // earlier runs, in the desk's file, oldest first
        Run mine;                 // this run (frames 0: none)
        qint64 times;
        const char *firstProgram;
        const char *firstCheck;
        const char *latestProgram;  // "" when the first is the only one
        const char *latestCheck;
    };
    const Case cases[] = {
        {"one verified issue",
         {{"wren", 1, JournalOutcome::Verified}},
         {"sorrel", 0, {}},
         1,
         "wren",
         "verified",
         "",
         ""},
        {"a Finch run is one issue, its last frame's check its card's",
         {{"finch", 3, JournalOutcome::NoRead}},
         {"sorrel", 0, {}},
         1,
         "finch",
         "no read",
         "",
         ""},
        {"every Wren frame is one, the latest failed",
         {{"wren", 1, JournalOutcome::Verified}, {"wren", 2, JournalOutcome::NoRead}},
         {"sorrel", 0, {}},
         3,
         "wren",
         "verified",
         "wren",
         "no read"},
        {"this run's latest, put aside",
         {{"finch", 1, {}}},
         {"sorrel", 1, JournalOutcome::Mismatch},
         2,
         "finch",
         "",
         "sorrel",
         "mismatch"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        std::filesystem::remove(path + "-wal");
        std::filesystem::remove(path + "-shm");
        for (const Run &r : c.others) {
            Journal other(DeskOptions(path, QString::fromLatin1(r.program)));
            QString last;
            for (int i = 0; i < r.frames; ++i)
                last = sent(other);
            if (r.lastCheck)
                checked(other, last, *r.lastCheck);
            ASSERT_TRUE(other.waitUntilWritten());
        }
        Journal mine(DeskOptions(path, QString::fromLatin1(c.mine.program)));
        QString last;
        for (int i = 0; i < c.mine.frames; ++i)
            last = sent(mine);
        if (c.mine.lastCheck)
            checked(mine, last, *c.mine.lastCheck);
        ASSERT_TRUE(mine.waitUntilWritten());
        IssueGuard guard(GuardedRunOf(mine), Settings());
        const auto waited = CheckNow(guard, card, true);
        const auto atPress = guard.answerNow(card, true);
        for (const auto &f : {waited, atPress}) {
            ASSERT_TRUE(f);
            ASSERT_TRUE(f->earlier);
            EXPECT_EQ(f->times, c.times);
            EXPECT_EQ(f->earlier->program.toStdString(), c.firstProgram);
            EXPECT_EQ(f->earlier->check.toStdString(), c.firstCheck);
            if (!*c.latestProgram) {
                EXPECT_FALSE(f->latest);
                continue;
            }
            ASSERT_TRUE(f->latest);
            EXPECT_EQ(f->latest->program.toStdString(), c.latestProgram);
            EXPECT_EQ(f->latest->check.toStdString(), c.latestCheck);
            EXPECT_GE(f->latest->at, f->earlier->at);
        }
    }
}

// The question's words for each kind of history: one issue or several, a
// card verified or failed, another desk's first issue from the server (so
// "at least"), and a program's own texts with the parts it left out in
// English; the number in decimal beside its hex where it was typed so.
TEST(IssueQuestionWords, TellWhatDecidingNeeds)
{
    const QDateTime first = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);
    const auto issue = [&](int daysLater, const char *program, const char *check) {
        EarlierIssue i;
        i.at = first.addDays(daysLater);
        i.desk = QStringLiteral("desk-7");
        i.operatorName = QStringLiteral("ann");
        i.program = QString::fromLatin1(program);
        i.check = QString::fromLatin1(check);
        return i;
    };
    const QString firstAt = first.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QString laterAt = first.addDays(3).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    IssueQuestionTexts partial = EnglishIssueQuestionTexts();
    partial.times = QStringLiteral("%1 mal; zuerst %2; zuletzt %3");
    partial.verified.clear();
    partial.failed.clear();
    struct Case {
        const char *name;
        std::optional<EarlierIssue> earlier;
        std::optional<EarlierIssue> latest;
        qint64 times;
        bool atLeast;
        const IssueQuestionTexts *texts;
        QString says;
        bool putAside;
    };
    const Case cases[] = {
        {"one issue, no check on record", issue(0, "wren", ""), std::nullopt, 1, false, &EnglishIssueQuestionTexts(),
         firstAt + QStringLiteral(" on desk desk-7 by ann with wren"), false},
        {"one issue, verified", issue(0, "sorrel", "verified"), std::nullopt, 1, false, &EnglishIssueQuestionTexts(),
         QStringLiteral("with sorrel, its card verified"), false},
        {"one issue, mismatch", issue(0, "finch", "mismatch"), std::nullopt, 1, false, &EnglishIssueQuestionTexts(),
         QStringLiteral("with finch, its card failed its check (mismatch)"), true},
        {"three issues, the latest not read", issue(0, "wren", "verified"), issue(3, "sorrel", "no read"), 3, false,
         &EnglishIssueQuestionTexts(),
         QStringLiteral("3 times; the first %1 on desk desk-7 by ann with wren, its card verified; the latest %2 on "
                        "desk desk-7 by ann with sorrel, its card failed its check (no read)")
             .arg(firstAt, laterAt),
         true},
        {"another desk's first from the server", issue(0, "wren", ""), issue(3, "wren", "verified"), 2, true,
         &EnglishIssueQuestionTexts(), QStringLiteral("at least 2 times; the first "), false},
        {"a program's own words, the rest in English", issue(0, "wren", "verified"), issue(3, "wren", "no read"), 2,
         false, &partial, QStringLiteral("2 mal; zuerst ") + firstAt, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        IssueFinding f;
        f.earlier = c.earlier;
        f.latest = c.latest;
        f.times = c.times;
        f.timesAtLeast = c.atLeast;
        const QString text = EarlierIssuesText(f, *c.texts);
        EXPECT_TRUE(text.contains(c.says)) << text.toStdString() << "\n lacks: " << c.says.toStdString();
        EXPECT_EQ(text.contains(QStringLiteral("put aside")), c.putAside) << text.toStdString();
        if (c.texts == &partial) {
            EXPECT_TRUE(text.contains(QStringLiteral(", its card verified"))) << text.toStdString();
        }
    }
    EXPECT_EQ(IssueNumberText(QStringLiteral("0022334455"), 573785173, EnglishIssueQuestionTexts()),
              QStringLiteral("573785173 (hex 0022334455)"));
    EXPECT_EQ(IssueNumberText(QStringLiteral("0022334455"), std::nullopt, EnglishIssueQuestionTexts()),
              QStringLiteral("0022334455"));
}

// A second program holds the file's write lock: this run's rows stay queued,
// and a number typed twice is still seen the second time.
TEST_F(DeskLookupTest, RowsStillQueuedForTheFileCountForThisRun)
{
    Journal mine(DeskOptions(path, QStringLiteral("sorrel")));
    mine.Record(Frame(QStringLiteral("0000000001"), true));
    ASSERT_TRUE(mine.waitUntilWritten());

    QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
    {
        holder.setDatabaseName(QString::fromStdString(path));
        ASSERT_TRUE(holder.open());
        QSqlQuery q(holder);
        ASSERT_TRUE(q.exec(QStringLiteral("BEGIN IMMEDIATE")));
        mine.Record(Frame(QStringLiteral("0000000002"), true));
        IssueGuard guard(GuardedRunOf(mine), Settings());
        const auto counted = CheckNow(guard, QStringLiteral("0000000002"), true);
        ASSERT_TRUE(counted);
        EXPECT_GE(mine.unsaved(), 1);
        ASSERT_TRUE(counted->earlier);
        EXPECT_EQ(counted->earlier->runId, mine.runId());
        EXPECT_TRUE(counted->deskProblem.isEmpty()) << counted->deskProblem.toStdString();
        const auto retry = CheckNow(guard, QStringLiteral("0000000002"), false);
        ASSERT_TRUE(retry);
        EXPECT_FALSE(retry->earlier);
        ASSERT_TRUE(q.exec(QStringLiteral("ROLLBACK")));
    }
    holder.close();
    holder = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    EXPECT_TRUE(mine.waitUntilWritten());
}

// A file nobody else can read past (another program holding it exclusively)
// answers after the short wait: nothing known, said so, the frame not held.
TEST_F(DeskLookupTest, AFileHeldExclusivelyAnswersWithTheReason)
{
    {
        Journal other(DeskOptions(path, QStringLiteral("wren")));
        other.Record(Frame(QStringLiteral("0000000003"), true));
        ASSERT_TRUE(other.waitUntilWritten());
    }
    Journal mine(DeskOptions(path, QStringLiteral("sorrel")));
    IssueGuard guard(GuardedRunOf(mine), Settings());
    {
        carddesk::testing::FileHeldWhole holder(path, QStringLiteral("exclusive"));
        ASSERT_TRUE(holder.held());
        const auto held = CheckNow(guard, QStringLiteral("0000000003"), true);
        ASSERT_TRUE(held);
        EXPECT_FALSE(held->earlier);
        EXPECT_TRUE(held->deskProblem.contains(QString::fromStdString(path))) << held->deskProblem.toStdString();
    }
    // Let go, the file is read again.
    const auto after = CheckNow(guard, QStringLiteral("0000000003"), true);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->deskProblem.isEmpty()) << after->deskProblem.toStdString();
    EXPECT_TRUE(after->earlier);
}

// A desk's first card: the file is there, its journal not made yet (the
// writer is creating it). Nothing can have been issued; nothing is wrong.
TEST_F(DeskLookupTest, AFileBeingMadeHoldsNoIssueAndNoProblem)
{
    std::ofstream(path).close();  // an empty file, as SQLite starts one
    Journal mine(DeskOptions(path, QStringLiteral("wren")));
    IssueGuard guard(GuardedRunOf(mine), Settings());
    const auto f = CheckNow(guard, QStringLiteral("00ABCDEF01"), true);
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->earlier);
    EXPECT_TRUE(f->deskProblem.isEmpty()) << f->deskProblem.toStdString();
}

TEST_F(DeskLookupTest, AllowLooksNothingUpAndAGoneContextGetsNothing)
{
    Journal other(DeskOptions(path, QStringLiteral("wren")));
    other.Record(Frame(QStringLiteral("0000000004"), true));
    ASSERT_TRUE(other.waitUntilWritten());
    {
        IssueGuard allow(GuardedRunOf(other), Settings(ReissuePolicy::Allow));
        const auto f = CheckNow(allow, QStringLiteral("0000000004"), true);
        ASSERT_TRUE(f);
        EXPECT_FALSE(f->earlier);
    }
    IssueGuard guard(GuardedRunOf(other), Settings());
    int calls = 0;
    {
        QObject gone;
        guard.check(QStringLiteral("0000000004"), true, &gone, [&](IssueFinding) { ++calls; });
    }
    // A later check's answer comes after the first's would have.
    ASSERT_TRUE(CheckNow(guard, QStringLiteral("0000000004"), true));
    EXPECT_EQ(calls, 0);
}

TEST_F(DeskLookupTest, TheLookupUsesTheCardIndex)
{
    Journal j(DeskOptions(path, QStringLiteral("wren")));
    j.Record(Frame(QStringLiteral("0000000005"), true));
    ASSERT_TRUE(j.waitUntilWritten());
    DeskIssues desk(QString::fromStdString(path), 100);
    for (bool exceptRun : {false, true}) {
        QString problem;
        const QString plan = desk.plan(exceptRun, &problem);
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        EXPECT_TRUE(plan.contains(QLatin1String("USING INDEX journal_card (card=? AND outcome=?)")))
            << plan.toStdString();
        EXPECT_FALSE(plan.contains(QLatin1String("SCAN"))) << plan.toStdString();
    }
}

// ---------------------------------------------------------------- the server

QString CardNo(int n)
{
    return QStringLiteral("%1").arg(n, 10, 16, QLatin1Char('0')).toUpper();
}

class ServerClaimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        JournalTestApp();
        std::string error;
        ASSERT_TRUE(pg.start(&error)) << error;
    }

    // A desk of its own: its own journal file, shipping to the server.
    std::unique_ptr<Journal> Desk(const std::string &file, const QString &program, const std::string &connInfo = {})
    {
        Journal::Options o = DeskOptions(dir.file(file), program);
        o.server = CheckServerSetting(connInfo.empty() ? pg.tcpConnInfo() : connInfo, QStringLiteral("test"));
        o.shipping.retry = std::chrono::milliseconds(100);
        o.shipping.idle = std::chrono::milliseconds(500);
        return std::make_unique<Journal>(o);
    }

    // A claim of another connection waits for a row lock.
    bool ClaimWaiting()
    {
        return pg.count("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'carddesk'"
                        " AND wait_event_type = 'Lock'") > 0;
    }

    // Holds the first issue's row of card locked, as a long transaction of
    // another desk would, until the test lets go.
    void LockFirstIssue(PgConnection &holder, const QString &card)
    {
        QString error;
        ASSERT_TRUE(holder.connect(pg.superuserConnInfo(), &error)) << error.toStdString();
        ASSERT_TRUE(holder.exec("BEGIN").ok);
        const PgResult r = holder.exec("SELECT 1 FROM carddesk_first_issue WHERE card = $1 FOR UPDATE",
                                       {card.toStdString()});
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        ASSERT_EQ(r.rows.size(), 1u);
    }

    // One press against a server slower than b's wait, then its late answer.
    void SlowServerOnce(IssueGuard &a, IssueGuard &b, const Journal &deskA, const QString &card);

    TempFolder dir;
    PgCluster pg;
};

// The run of `journal` with its desk's file in a folder that is not there:
// the press cannot read it at once, so the guard's thread looks it up and
// sends the claim, as it does for a locked or damaged file.
GuardedRun HandedOff(const Journal &journal, const TempFolder &dir)
{
    GuardedRun run = GuardedRunOf(journal);
    run.path = QString::fromStdString(dir.file("not-mounted/journal.sqlite"));
    return run;
}

// Two desks press Write on the same new number at once, again and again:
// each time exactly one goes unasked, the other is shown the first. Both
// ways a press asks: the desk's side read on the guard's thread and the
// claim sent from there, and the desk's side read at the press with the
// claim sent from the press straight to the server's thread; one statement
// to the server a press.
TEST_F(ServerClaimTest, TwoDesksRacingOnANewNumberLeaveExactlyOneUnasked)
{
    auto deskA = Desk("a.sqlite", QStringLiteral("finch"));
    auto deskB = Desk("b.sqlite", QStringLiteral("wren"));
    // Long enough that the server always answers: the race, not the wait.
    IssueGuard a(GuardedRunOf(*deskA), Settings(ReissuePolicy::Ask, 20000));
    IssueGuard b(GuardedRunOf(*deskB), Settings(ReissuePolicy::Ask, 20000));
    IssueGuard aAway(HandedOff(*deskA, dir), Settings(ReissuePolicy::Ask, 20000));
    IssueGuard bAway(HandedOff(*deskB, dir), Settings(ReissuePolicy::Ask, 20000));
    constexpr int kRounds = 60;
    for (int i = 0; i < 2 * kRounds; ++i) {
        const bool atPress = i >= kRounds;
        const QString card = CardNo(0x500000 + i);
        IssueGuard &ga = atPress ? a : aAway;
        IssueGuard &gb = atPress ? b : bAway;
        QObject context;
        std::optional<IssueFinding> fa, fb;
        int calls = 0;
        ga.check(card, true, &context, [&](IssueFinding f) { fa = f, ++calls; });
        gb.check(card, true, &context, [&](IssueFinding f) { fb = f, ++calls; });
        ASSERT_TRUE(WaitUntil([&] { return calls == 2; }, std::chrono::seconds(30))) << "round " << i;
        QCoreApplication::processEvents();
        EXPECT_EQ(calls, 2);
        ASSERT_FALSE(fa->deskOnly) << fa->serverProblem.toStdString();
        ASSERT_FALSE(fb->deskOnly) << fb->serverProblem.toStdString();
        ASSERT_EQ(int(bool(fa->earlier)) + int(bool(fb->earlier)), 1) << "round " << i;
        const IssueFinding &asked = fa->earlier ? *fa : *fb;
        EXPECT_TRUE(asked.earlier->fromServer);
        EXPECT_EQ(asked.earlier->runId, fa->earlier ? deskB->runId() : deskA->runId());
    }
    EXPECT_EQ(pg.count("SELECT count(*) FROM carddesk_first_issue"), 2 * kRounds);
    // Each press was one round trip to the server, whichever way it asked.
    for (IssueGuard *g : {&a, &b, &aAway, &bAway})
        EXPECT_EQ(g->serverStatements(), kRounds);
    // And each went the way its rows say.
    for (IssueGuard *g : {&a, &b}) {
        EXPECT_EQ(g->lookUps().answeredAtPress, kRounds);
        EXPECT_EQ(g->lookUps().handedOff, 0);
    }
    for (IssueGuard *g : {&aAway, &bAway}) {
        EXPECT_EQ(g->lookUps().answeredAtPress, 0);
        EXPECT_EQ(g->lookUps().handedOff, kRounds);
    }
}

// A claim this run made for a frame that then did not go holds nothing
// back in this run; once the frame went, the run's own issue counts where
// the caller counts the run, and another desk is shown it.
TEST_F(ServerClaimTest, ThisRunsOwnClaimCountsOnlyOnceItsFrameWent)
{
    auto deskA = Desk("a.sqlite", QStringLiteral("sorrel"));
    auto deskB = Desk("b.sqlite", QStringLiteral("finch"));
    IssueGuard a(GuardedRunOf(*deskA), Settings(ReissuePolicy::Ask, 20000));
    IssueGuard b(GuardedRunOf(*deskB), Settings(ReissuePolicy::Ask, 20000));
    const QString card = CardNo(0x600001);

    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto f = CheckNow(a, card, true);
        ASSERT_TRUE(f);
        EXPECT_FALSE(f->deskOnly) << f->serverProblem.toStdString();
        EXPECT_FALSE(f->earlier) << "attempt " << attempt;
        deskA->Record(Frame(card, false));
    }
    deskA->Record(Frame(card, true));
    const auto again = CheckNow(a, card, true);
    ASSERT_TRUE(again && again->earlier);
    EXPECT_EQ(again->earlier->runId, deskA->runId());
    // The server's first issue is the one this run made: once, not "at
    // least twice", and no latest beside it.
    EXPECT_EQ(again->times, 1);
    EXPECT_FALSE(again->timesAtLeast);
    EXPECT_FALSE(again->latest);
    const auto retry = CheckNow(a, card, false);
    ASSERT_TRUE(retry);
    EXPECT_FALSE(retry->earlier);

    const auto other = CheckNow(b, card, false);
    ASSERT_TRUE(other && other->earlier);
    EXPECT_FALSE(other->deskOnly);
    EXPECT_TRUE(other->earlier->fromServer);
    EXPECT_EQ(other->earlier->runId, deskA->runId());
    EXPECT_EQ(other->earlier->program, QStringLiteral("sorrel"));
    // Another desk's issue the server knows only the first of.
    EXPECT_EQ(other->times, 1);
    EXPECT_TRUE(other->timesAtLeast);
}

// Numbers written before the server knew first issues, and numbers written
// while it was away, are claimed when their rows arrive.
TEST_F(ServerClaimTest, ShippedRowsAreClaimedAndAFreshTableIsSeededFromThem)
{
    const QString shipped = CardNo(0x700001), later = CardNo(0x700002);
    auto deskA = Desk("a.sqlite", QStringLiteral("wren"));
    deskA->Record(Frame(shipped, true));
    deskA->Record(Frame(CardNo(0x700003), false));
    ASSERT_TRUE(WaitUntil([&] { return deskA->syncState().waiting == 0; }));
    EXPECT_EQ(pg.count("SELECT count(*) FROM carddesk_first_issue WHERE id IS NOT NULL"), 1);

    // As a server whose journal predates the table.
    ASSERT_FALSE(pg.query("DROP TABLE carddesk_first_issue; SELECT 'dropped'").empty());
    auto deskB = Desk("b.sqlite", QStringLiteral("finch"));
    IssueGuard b(GuardedRunOf(*deskB), Settings(ReissuePolicy::Ask, 20000));
    const auto f = CheckNow(b, shipped, false);
    ASSERT_TRUE(f && f->earlier);
    EXPECT_FALSE(f->deskOnly);
    EXPECT_TRUE(f->earlier->fromServer);
    EXPECT_EQ(f->earlier->program, QStringLiteral("wren"));
    const auto unsent = CheckNow(b, CardNo(0x700003), false);
    ASSERT_TRUE(unsent);
    EXPECT_FALSE(unsent->earlier);

    deskA->Record(Frame(later, true));
    ASSERT_TRUE(WaitUntil([&] { return deskA->syncState().waiting == 0; }));
    const auto g = CheckNow(b, later, false);
    ASSERT_TRUE(g && g->earlier);
    EXPECT_EQ(g->earlier->runId, deskA->runId());
    EXPECT_EQ(pg.count("SELECT count(*) FROM carddesk_journal"), 3);
}

// A server that takes longer than the wait: the desk decides alone, once;
// the late answer changes nothing, and the next check is the server's again.
// Both ways a press asks: the claim sent from the guard's thread, and sent
// from the press straight to the server's thread.
TEST_F(ServerClaimTest, ASlowServerLeavesTheDeskToDecideAndItsLateAnswerIsDropped)
{
    auto deskA = Desk("a.sqlite", QStringLiteral("finch"));
    auto deskB = Desk("b.sqlite", QStringLiteral("wren"));
    IssueGuard a(GuardedRunOf(*deskA), Settings(ReissuePolicy::Ask, 20000));
    IssueGuard b(GuardedRunOf(*deskB), Settings(ReissuePolicy::Ask, 200));
    IssueGuard bAway(HandedOff(*deskB, dir), Settings(ReissuePolicy::Ask, 200));
    {
        SCOPED_TRACE("claimed from the guard's thread");
        SlowServerOnce(a, bAway, *deskA, CardNo(0x800001));
    }
    {
        SCOPED_TRACE("claimed from the press");
        SlowServerOnce(a, b, *deskA, CardNo(0x800002));
    }
    EXPECT_EQ(b.lookUps().handedOff, 0);
    EXPECT_GT(bAway.lookUps().handedOff, 0);
}

void ServerClaimTest::SlowServerOnce(IssueGuard &a, IssueGuard &b, const Journal &deskA, const QString &card)
{
    ASSERT_TRUE(CheckNow(a, card, false));

    PgConnection holder;
    LockFirstIssue(holder, card);
    QObject context;
    int calls = 0;
    std::optional<IssueFinding> slow;
    b.check(card, false, &context, [&](IssueFinding f) { slow = f, ++calls; });
    ASSERT_TRUE(WaitUntil([&] { return calls > 0; }));
    EXPECT_TRUE(slow->deskOnly);
    EXPECT_FALSE(slow->earlier);
    EXPECT_TRUE(slow->serverProblem.contains(QLatin1String("did not answer within 200 ms")))
        << slow->serverProblem.toStdString();
    ASSERT_TRUE(WaitUntil([&] { return ClaimWaiting(); }));
    ASSERT_TRUE(holder.exec("COMMIT").ok);
    ASSERT_TRUE(WaitUntil([&] { return !ClaimWaiting(); }));

    // The late answer came and went: the guard asks the server again (a
    // busy machine may still take longer than this guard's short wait now
    // and then, so until one answer is the server's), and the first
    // check's callback never runs again.
    std::optional<IssueFinding> next;
    ASSERT_TRUE(WaitUntil([&] {
        next = CheckNow(b, card, false);
        return next && !next->deskOnly;
    }));
    ASSERT_TRUE(next->earlier);
    EXPECT_TRUE(next->earlier->fromServer);
    EXPECT_EQ(next->earlier->runId, deskA.runId());
    EXPECT_EQ(calls, 1);
}

// A server that answers a claim only after the wait, once the desk decided
// alone and the frame went: the duplicate it then shows (another desk's
// first issue) is told, naming it, by either way the press asks. A frame
// that did not go is not told.
TEST_F(ServerClaimTest, ALateAnswerShowingAnEarlierIssueOfACardThatWentIsTold)
{
    auto deskA = Desk("a.sqlite", QStringLiteral("finch"));
    auto deskB = Desk("b.sqlite", QStringLiteral("wren"));
    IssueGuard a(GuardedRunOf(*deskA), Settings(ReissuePolicy::Ask, 20000));
    IssueGuard b(GuardedRunOf(*deskB), Settings(ReissuePolicy::Ask, 200));
    IssueGuard bAway(HandedOff(*deskB, dir), Settings(ReissuePolicy::Ask, 200));
    struct Case {
        const char *name;
        IssueGuard *guard;
        bool frameWent;
    };
    const Case cases[] = {{"claimed from the press", &b, true},
                          {"claimed from the guard's thread", &bAway, true},
                          {"the frame held back", &b, false}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString card = CardNo(0x810000 + ++n);
        ASSERT_TRUE(CheckNow(a, card, true));
        std::vector<std::pair<QString, EarlierIssue>> told;
        QObject::connect(c.guard, &IssueGuard::lateDuplicate, c.guard,
                         [&](const QString &which, const EarlierIssue &e) { told.emplace_back(which, e); });

        PgConnection holder;
        LockFirstIssue(holder, card);
        const auto decided = CheckNow(*c.guard, card, true);
        ASSERT_TRUE(decided);
        ASSERT_TRUE(decided->deskOnly);
        ASSERT_FALSE(decided->earlier);
        if (c.frameWent)
            deskB->Record(Frame(card, true));
        ASSERT_TRUE(WaitUntil([&] { return ClaimWaiting(); }));
        ASSERT_TRUE(holder.exec("COMMIT").ok);
        if (!c.frameWent) {
            // Its claim's late answer has come once the server's thread
            // takes the next: a claim answered in time.
            ASSERT_TRUE(WaitUntil([&] {
                const auto next = CheckNow(*c.guard, CardNo(0x81F000 + n), true);
                return next && !next->deskOnly;
            }));
            QCoreApplication::processEvents();
            EXPECT_TRUE(told.empty());
            continue;
        }
        ASSERT_TRUE(WaitUntil([&] { return !told.empty(); }));
        EXPECT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].first, card);
        EXPECT_EQ(told[0].second.runId, deskA->runId());
        EXPECT_EQ(told[0].second.program, QStringLiteral("finch"));
        EXPECT_TRUE(told[0].second.fromServer);
        QObject::disconnect(c.guard, &IssueGuard::lateDuplicate, c.guard, nullptr);
    }
}

// A server away while a desk writes a number another desk issued first: its
// row goes unasked, and once the server is back and the row shipped, the
// desk learns the other issue, once, and keeps it in its own file, where
// the numbers issued more than once show it.
TEST_F(ServerClaimTest, ShippedRowsMeetingAnotherDesksFirstIssueAreLearntAndListed)
{
    auto deskA = Desk("a.sqlite", QStringLiteral("finch"));
    const QString card = CardNo(0x820001), reissued = CardNo(0x820002), fresh = CardNo(0x820003);
    for (const QString &c : {card, reissued}) {
        JournalEntry e = Frame(c, true);
        e.at = QDateTime::currentDateTimeUtc().addSecs(-60);
        deskA->Record(e);
    }
    ASSERT_TRUE(WaitUntil([&] { return deskA->syncState().waiting == 0; }));

    auto deskB = Desk("b.sqlite", QStringLiteral("wren"));
    std::vector<ServerDuplicate> met;
    QObject::connect(deskB.get(), &Journal::duplicatesMet, deskB.get(), [&](const std::vector<ServerDuplicate> &rows) {
        met.insert(met.end(), rows.begin(), rows.end());
    });
    ASSERT_TRUE(WaitUntil([&] { return deskB->syncState().lastContact.isValid(); }));
    ASSERT_TRUE(pg.stop());
    JournalEntry away = Frame(card, true);
    away.reason = QString::fromLatin1(kReasonDeskOnly);
    JournalEntry known = Frame(reissued, true);
    known.reason = QString::fromLatin1(kReasonReissued);
    deskB->Record(away);
    deskB->Record(known);
    deskB->Record(Frame(fresh, true));
    ASSERT_TRUE(deskB->waitUntilWritten());
    std::string error;
    ASSERT_TRUE(pg.restart(&error)) << error;
    ASSERT_TRUE(WaitUntil([&] { return met.size() >= 2; }, std::chrono::seconds(20)));
    ASSERT_EQ(met.size(), 2u);
    std::sort(met.begin(), met.end(), [](const auto &x, const auto &y) { return x.card < y.card; });
    EXPECT_EQ(met[0].card, card);
    EXPECT_EQ(met[0].runId, deskA->runId());
    EXPECT_EQ(met[0].program, QStringLiteral("finch"));
    EXPECT_EQ(met[0].rowRun, deskB->runId());
    EXPECT_EQ(met[0].reason, QString::fromLatin1(kReasonDeskOnly));
    EXPECT_EQ(met[1].card, reissued);

    // Shipped again (a pass cut short): learnt once.
    deskB->shipNow();
    ASSERT_TRUE(WaitUntil([&] { return deskB->syncState().waiting == 0; }));

    // The desk's own file lists them, with the other desk's issue.
    std::vector<DuplicateNumber> dups;
    QString queryError;
    ASSERT_TRUE(MakeLocalSource(deskB->path())->duplicates({}, &dups, &queryError)) << queryError.toStdString();
    ASSERT_EQ(dups.size(), 2u);
    EXPECT_EQ(dups[0].cardHex, card);
    EXPECT_EQ(dups[0].runs, 2);
    EXPECT_EQ(dups[0].programs, QStringList({"finch", "wren"}));
    EXPECT_EQ(dups[1].cardHex, reissued);
    EXPECT_EQ(met.size(), 2u);
}

// The connection dies while a claim waits: that check is the desk's alone;
// the next one connects again.
TEST_F(ServerClaimTest, AConnectionDroppedDuringTheClaimIsMadeAgainForTheNext)
{
    auto deskA = Desk("a.sqlite", QStringLiteral("finch"));
    IssueGuard a(GuardedRunOf(*deskA), Settings(ReissuePolicy::Ask, 20000));
    const QString card = CardNo(0x900001);
    ASSERT_TRUE(CheckNow(a, card, false));

    auto deskB = Desk("b.sqlite", QStringLiteral("wren"));
    IssueGuard b(GuardedRunOf(*deskB), Settings(ReissuePolicy::Ask, 20000));
    PgConnection holder;
    LockFirstIssue(holder, card);
    QObject context;
    int calls = 0;
    std::optional<IssueFinding> dropped;
    b.check(card, false, &context, [&](IssueFinding f) { dropped = f, ++calls; });
    ASSERT_TRUE(WaitUntil([&] { return ClaimWaiting(); }));
    pg.query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'carddesk'"
             " AND wait_event_type = 'Lock'");
    ASSERT_TRUE(WaitUntil([&] { return calls > 0; }));
    EXPECT_TRUE(dropped->deskOnly);
    EXPECT_FALSE(dropped->serverProblem.isEmpty());
    ASSERT_TRUE(holder.exec("ROLLBACK").ok);

    const auto next = CheckNow(b, card, false);
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->deskOnly) << next->serverProblem.toStdString();
    ASSERT_TRUE(next->earlier);
    EXPECT_EQ(next->earlier->runId, deskA->runId());
    EXPECT_EQ(calls, 1);
}

// A server that is down says so and leaves the desk to decide; back up, it
// is asked again.
TEST_F(ServerClaimTest, AServerThatRefusesLeavesTheDeskToDecideUntilItIsBack)
{
    auto deskA = Desk("a.sqlite", QStringLiteral("wren"));
    deskA->Record(Frame(CardNo(0xA00001), true));
    ASSERT_TRUE(deskA->waitUntilWritten());
    ASSERT_TRUE(pg.stop());
    IssueGuard a(GuardedRunOf(*deskA), Settings(ReissuePolicy::Ask, 20000));
    const auto down = CheckNow(a, CardNo(0xA00001), true);
    ASSERT_TRUE(down);
    EXPECT_TRUE(down->deskOnly);
    EXPECT_TRUE(down->serverProblem.contains(QLatin1String("cannot reach the journal server")))
        << down->serverProblem.toStdString();
    ASSERT_TRUE(down->earlier);
    EXPECT_FALSE(down->earlier->fromServer);

    std::string error;
    ASSERT_TRUE(pg.restart(&error)) << error;
    const auto up = CheckNow(a, CardNo(0xA00002), true);
    ASSERT_TRUE(up);
    EXPECT_FALSE(up->deskOnly) << up->serverProblem.toStdString();
    EXPECT_FALSE(up->earlier);
}

// A server setting the journal refused (one with a password): nothing is
// sent anywhere, and the finding says the desk decided alone, and why.
TEST(ServerClaimSetting, ARefusedSettingLeavesTheDeskToDecideAndSaysWhy)
{
    JournalTestApp();
    TempFolder dir;
    Journal::Options o = DeskOptions(dir.file("journal.sqlite"), QStringLiteral("wren"));
    o.server = CheckServerSetting("host=127.0.0.1 password=secret", QStringLiteral("/etc/carddesk/carddesk.ini"));
    ASSERT_FALSE(o.server.problem.isEmpty());
    Journal journal(o);
    IssueGuard guard(GuardedRunOf(journal), Settings());
    const auto f = CheckNow(guard, CardNo(0xC00001), true);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->deskOnly);
    EXPECT_EQ(f->serverProblem, journal.server().problem);
    EXPECT_FALSE(f->serverProblem.contains(QLatin1String("secret")));
}

// A listener that accepts and never answers: every check is the desk's
// within its wait, and the guard goes at once when the program closes.
TEST(ServerClaimSilence, AServerThatNeverAnswersCostsOnlyTheWait)
{
    JournalTestApp();
    LoopbackServer silent;
    ASSERT_TRUE(silent.listening());
    TempFolder dir;
    Journal::Options o = DeskOptions(dir.file("journal.sqlite"), QStringLiteral("sorrel"));
    o.server = CheckServerSetting("host=127.0.0.1 port=" + std::to_string(silent.port()) + " user=nobody dbname=x",
                                  QStringLiteral("test"));
    Journal journal(o);
    auto guard = std::make_unique<IssueGuard>(GuardedRunOf(journal), Settings(ReissuePolicy::Ask, 100));
    for (int i = 0; i < 3; ++i) {
        const auto f = CheckNow(*guard, CardNo(0xB00001 + i), true);
        ASSERT_TRUE(f);
        EXPECT_TRUE(f->deskOnly);
        EXPECT_TRUE(f->serverProblem.contains(QLatin1String("did not answer within 100 ms")))
            << f->serverProblem.toStdString();
    }
    guard.reset();
}

// ---------------------------------------------------------------- --duplicates

// What counts as issuing again, as the check counts it: a Finch or Linnet
// run repeating its number is one issue; in Sorrel and Wren a number sent
// twice in one run is two. On the desk's file and on the server alike.
TEST_F(ServerClaimTest, DuplicatesCountIssuesByTheSameRule)
{
    struct Row {
        const char *program;
        int run;
        const char *card;
        bool sent;
    };
    const Row rows[] = {
        {"finch", 1, "00000000F1", true},   {"finch", 1, "00000000F1", true},  {"finch", 1, "00000000F1", true},
        {"linnet", 2, "00000000F2", true},  {"linnet", 2, "00000000F2", true}, {"sorrel", 3, "00000000F3", true},
        {"sorrel", 3, "00000000F3", false}, {"sorrel", 3, "00000000F3", true}, {"wren", 4, "00000000F4", true},
        {"wren", 4, "00000000F4", true},    {"wren", 4, "00000000F4", true},   {"wren", 5, "00000000F5", true},
        {"finch", 6, "00000000F5", true},   {"finch", 6, "00000000F5", true},
    };
    auto journal = Desk("dups.sqlite", QStringLiteral("test"));
    int n = 0;
    for (const Row &r : rows) {
        JournalEntry e = Frame(QString::fromLatin1(r.card), r.sent);
        e.program = QString::fromLatin1(r.program);
        e.runId = QStringLiteral("00000000-0000-4000-8000-%1").arg(r.run, 12, 10, QLatin1Char('0'));
        e.at = JournalTimeFromText(QStringLiteral("2026-03-01T12:00:%1.000Z").arg(++n, 2, 10, QLatin1Char('0')));
        journal->Record(e);
    }
    ASSERT_TRUE(WaitUntil([&] { return journal->syncState().waiting == 0; }));
    const std::unique_ptr<JournalSource> sources[] = {MakeLocalSource(journal->path()),
                                                      MakeServerSource(pg.tcpConnInfo())};
    for (const auto &source : sources) {
        std::vector<DuplicateNumber> dups;
        QString error;
        ASSERT_TRUE(source->duplicates({}, &dups, &error)) << error.toStdString();
        std::vector<std::pair<std::string, qint64>> got;
        for (const DuplicateNumber &d : dups) {
            got.emplace_back(d.cardHex.toStdString(), d.runs);
            EXPECT_EQ(qint64(d.issues.size()), d.runs);
        }
        const std::vector<std::pair<std::string, qint64>> expected = {{"00000000F3", 2},
                                                                      {"00000000F4", 3},
                                                                      {"00000000F5", 2}};
        EXPECT_EQ(got, expected);
        ASSERT_EQ(dups.size(), 3u);
        EXPECT_EQ(dups[1].sends, 3);
        EXPECT_EQ(dups[2].sends, 3);
        EXPECT_EQ(dups[2].programs, QStringList({"finch", "wren"}));
    }
}

// ---------------------------------------------------------------- the panel's view

struct PanelSettingsCase {
    const char *name;
    const char *userText;
    const char *deskText;
    NumberView panel;
    const char *problemPart;  // "" for none
};

class PanelSettingsTable : public ::testing::TestWithParam<PanelSettingsCase> {};

TEST_P(PanelSettingsTable, ReadsWhatTheDesksPanelReads)
{
    const PanelSettingsCase &c = GetParam();
    const IssuingSettings s = IssuingSettingsFromTexts(c.userText,
                                                       QStringLiteral("/home/op/.config/carddesk/carddesk.ini"),
                                                       c.deskText, QStringLiteral("/etc/carddesk/carddesk.ini"));
    EXPECT_EQ(s.panel, c.panel);
    EXPECT_TRUE(s.problem.contains(QString::fromUtf8(c.problemPart))) << s.problem.toStdString();
    EXPECT_EQ(s.problem.isEmpty(), !*c.problemPart) << s.problem.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Panels, PanelSettingsTable,
    ::testing::Values(PanelSettingsCase{"HexByDefault", "", "", NumberView::Hex, ""},
                      PanelSettingsCase{"DeskW26", "", "[Issuing]\nPanel=w26\n", NumberView::W26, ""},
                      PanelSettingsCase{"AnyCase", "", "[Issuing]\nPanel=DEZ10\n", NumberView::Dez10, ""},
                      PanelSettingsCase{"UserNarrowsTheDesk", "[Issuing]\nPanel=dez8\n", "[Issuing]\nPanel=w34\n",
                                        NumberView::Dez8, ""},
                      PanelSettingsCase{"UserWideningTheDeskIsRefused", "[Issuing]\nPanel=hex\n",
                                        "[Issuing]\nPanel=w26\n", NumberView::W26,
                                        "Panel=hex in /home/op/.config/carddesk/carddesk.ini would compare more bits"},
                      PanelSettingsCase{"UnknownPanelComparesTheLeast", "", "[Issuing]\nPanel=wiegand\n",
                                        NumberView::W26, "Panel= in /etc/carddesk/carddesk.ini is \"wiegand\""},
                      PanelSettingsCase{"ANonPanelViewIsRefused", "", "[Issuing]\nPanel=w26-raw\n", NumberView::W26,
                                        "takes hex, dez10, w34, w26 or dez8"}),
    [](const ::testing::TestParamInfo<PanelSettingsCase> &p) { return std::string(p.param.name); });

IssuingSettings PanelSettings(NumberView panel, int waitMs = 300)
{
    IssuingSettings s = Settings(ReissuePolicy::Ask, waitMs);
    s.panel = panel;
    return s;
}

struct PanelCase {
    const char *name;
    NumberView panel;
    const char *sentBefore;  // by another run
    const char *pressed;
    bool asked;
};

class PanelLookupTable : public DeskLookupTest, public ::testing::WithParamInterface<PanelCase> {};

// A number is issued before when an earlier one is the same in the panel's
// view, from the desk's file and from this run's own memory alike; the
// finding names the earlier card.
TEST_P(PanelLookupTable, AnEarlierCardTheSameToThePanelIsAnIssue)
{
    const PanelCase &c = GetParam();
    const QString before = QString::fromLatin1(c.sentBefore);
    const QString pressed = QString::fromLatin1(c.pressed);
    {
        Journal other(DeskOptions(path, QStringLiteral("wren")));
        other.Record(Frame(before, true));
        ASSERT_TRUE(other.waitUntilWritten());
    }
    Journal mine(DeskOptions(path, QStringLiteral("sorrel")));
    mine.Record(Frame(QStringLiteral("00000000AA"), true));
    ASSERT_TRUE(mine.waitUntilWritten());
    IssueGuard guard(GuardedRunOf(mine), PanelSettings(c.panel));
    const auto f = CheckNow(guard, pressed, true);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->deskProblem.isEmpty()) << f->deskProblem.toStdString();
    ASSERT_EQ(bool(f->earlier), c.asked);
    if (c.asked) {
        EXPECT_EQ(f->earlier->card, before);
        EXPECT_EQ(f->earlier->program, "wren");
    }

    // The same pair within one run: its rows count from memory.
    Journal run(DeskOptions(dir.file("run.sqlite"), QStringLiteral("finch")));
    run.Record(Frame(before, true));
    IssueGuard same(GuardedRunOf(run), PanelSettings(c.panel));
    const auto g = CheckNow(same, pressed, true);
    ASSERT_TRUE(g);
    ASSERT_EQ(bool(g->earlier), c.asked);
    if (c.asked) {
        EXPECT_EQ(g->earlier->card, before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Panels, PanelLookupTable,
    ::testing::Values(PanelCase{"HexTellsThemApart", NumberView::Hex, "0A004D7603", "0B004D7603", false},
                      PanelCase{"W26ReadsThemAsOne", NumberView::W26, "0A004D7603", "0B004D7603", true},
                      PanelCase{"Dez8ReadsThemAsOne", NumberView::Dez8, "0A014D7603", "0B024D7603", true},
                      PanelCase{"Dez10SeesTheSecondByte", NumberView::Dez10, "0A014D7603", "0A024D7603", false},
                      PanelCase{"W34ReadsTheLow32", NumberView::W34, "0A014D7603", "0B014D7603", true},
                      PanelCase{"W26TellsOtherLowBitsApart", NumberView::W26, "0A004D7603", "0A004D7604", false}),
    [](const ::testing::TestParamInfo<PanelCase> &p) { return std::string(p.param.name); });

// The look-up of a panel's view is found by an index of the card's low
// digits, which a new file has and an older one is given by its next writer.
TEST_F(DeskLookupTest, ThePanelsLookupUsesTheIndexOfTheLowDigits)
{
    Journal j(DeskOptions(path, QStringLiteral("wren")));
    j.Record(Frame(QStringLiteral("0000000005"), true));
    ASSERT_TRUE(j.waitUntilWritten());
    const auto hasIndex = [&](const char *name) {
        JournalStore store(QString::fromStdString(path), JournalStore::Mode::ReadOnly, 100);
        QString error;
        if (!store.open(&error))
            return false;
        QSqlQuery q(store.database());
        q.prepare(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = ?"));
        q.addBindValue(QLatin1String(name));
        return q.exec() && q.next() && q.value(0).toInt() == 1;
    };
    ASSERT_TRUE(hasIndex("journal_card_low24") && hasIndex("journal_card_low32")) << "a new file has them";
    // A file of this version made before them gets them from the next
    // program that writes to it, between its rows.
    {
        JournalStore older(QString::fromStdString(path), JournalStore::Mode::ReadWrite, 1000);
        QString error;
        ASSERT_TRUE(older.open(&error)) << error.toStdString();
        QSqlQuery q(older.database());
        ASSERT_TRUE(q.exec(QStringLiteral("DROP INDEX journal_card_low24")));
        ASSERT_TRUE(q.exec(QStringLiteral("DROP INDEX journal_card_low32")));
    }
    ASSERT_FALSE(hasIndex("journal_card_low24"));
    Journal next(DeskOptions(path, QStringLiteral("finch")));
    next.Record(Frame(QStringLiteral("0000000006"), true));
    ASSERT_TRUE(next.waitUntilWritten());
    ASSERT_TRUE(WaitUntil([&] { return hasIndex("journal_card_low24") && hasIndex("journal_card_low32"); },
                          std::chrono::milliseconds(10000)));
    for (const auto &[bits, index] : {std::pair{24, "journal_card_low24"}, std::pair{32, "journal_card_low32"}}) {
        DeskIssues desk(QString::fromStdString(path), 100, bits);
        for (bool exceptRun : {false, true}) {
            QString problem;
            const QString plan = desk.plan(exceptRun, &problem);
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
            EXPECT_TRUE(plan.contains(QLatin1String("USING INDEX ") + QLatin1String(index))) << plan.toStdString();
            EXPECT_FALSE(plan.contains(QLatin1String("SCAN"))) << plan.toStdString();
        }
    }
}

// Two desks whose panel reads 24 bits press Write at once on two numbers the
// panel takes for one, again and again: each time exactly one goes unasked,
// and the other is shown the first card.
TEST_F(ServerClaimTest, TwoDesksRacingOnNumbersThePanelReadsAsOneLeaveExactlyOneUnasked)
{
    auto deskA = Desk("a.sqlite", QStringLiteral("finch"));
    auto deskB = Desk("b.sqlite", QStringLiteral("wren"));
    IssueGuard a(GuardedRunOf(*deskA), PanelSettings(NumberView::W26, 20000));
    IssueGuard b(GuardedRunOf(*deskB), PanelSettings(NumberView::W26, 20000));
    IssueGuard aAway(HandedOff(*deskA, dir), PanelSettings(NumberView::W26, 20000));
    IssueGuard bAway(HandedOff(*deskB, dir), PanelSettings(NumberView::W26, 20000));
    constexpr int kRounds = 60;
    for (int i = 0; i < 2 * kRounds; ++i) {
        const bool atPress = i >= kRounds;
        const QString low = QStringLiteral("%1").arg(0x4D0000 + i, 6, 16, QLatin1Char('0')).toUpper();
        const QString cardA = QStringLiteral("0A00") + low;
        const QString cardB = QStringLiteral("0B00") + low;
        IssueGuard &ga = atPress ? a : aAway;
        IssueGuard &gb = atPress ? b : bAway;
        QObject context;
        std::optional<IssueFinding> fa, fb;
        int calls = 0;
        ga.check(cardA, true, &context, [&](IssueFinding f) { fa = f, ++calls; });
        gb.check(cardB, true, &context, [&](IssueFinding f) { fb = f, ++calls; });
        ASSERT_TRUE(WaitUntil([&] { return calls == 2; }, std::chrono::milliseconds(30000))) << "round " << i;
        ASSERT_FALSE(fa->deskOnly) << fa->serverProblem.toStdString();
        ASSERT_FALSE(fb->deskOnly) << fb->serverProblem.toStdString();
        ASSERT_EQ(int(bool(fa->earlier)) + int(bool(fb->earlier)), 1) << "round " << i;
        const IssueFinding &asked = fa->earlier ? *fa : *fb;
        EXPECT_TRUE(asked.earlier->fromServer);
        EXPECT_EQ(asked.earlier->card, fa->earlier ? cardB : cardA) << "round " << i;
    }
    EXPECT_EQ(pg.count("SELECT count(*) FROM carddesk_first_issue_panel WHERE bits = 24"), 2 * kRounds);
    // Every press was still one statement.
    for (IssueGuard *g : {&a, &b, &aAway, &bAway})
        EXPECT_EQ(g->serverStatements(), kRounds);
}

// A shipped row is claimed in the panels' view too, so a desk reading 24 bits
// is asked about a number another desk wrote while its server was away; a
// fresh server seeds the panels' claims from the rows it holds.
TEST_F(ServerClaimTest, ShippedRowsAreClaimedAsThePanelsReadThem)
{
    auto deskA = Desk("a.sqlite", QStringLiteral("finch"));
    deskA->Record(Frame(QStringLiteral("0A004D7603"), true));
    ASSERT_TRUE(WaitUntil([&] { return deskA->syncState().waiting == 0; }, std::chrono::milliseconds(20000)));
    EXPECT_EQ(pg.count("SELECT count(*) FROM carddesk_first_issue_panel WHERE key = '4D7603' AND bits = 24"
                       " AND card = '0A004D7603'"),
              1);
    EXPECT_EQ(pg.count("SELECT count(*) FROM carddesk_first_issue_panel WHERE key = '004D7603' AND bits = 32"), 1);
    auto deskB = Desk("b.sqlite", QStringLiteral("wren"));
    IssueGuard b(GuardedRunOf(*deskB), PanelSettings(NumberView::W26, 20000));
    const auto f = CheckNow(b, QStringLiteral("0B004D7603"), true);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->earlier);
    EXPECT_TRUE(f->earlier->fromServer);
    EXPECT_EQ(f->earlier->card, "0A004D7603");
    EXPECT_EQ(f->earlier->runId, deskA->runId());

    // A server whose panels' table went (or never was): made and seeded again.
    PgConnection admin;
    QString error;
    ASSERT_TRUE(admin.connect(pg.superuserConnInfo(), &error)) << error.toStdString();
    ASSERT_TRUE(admin.exec("DROP TABLE carddesk_first_issue_panel").ok);
    auto deskC = Desk("c.sqlite", QStringLiteral("sorrel"));
    IssueGuard c(GuardedRunOf(*deskC), PanelSettings(NumberView::Dez10, 20000));
    const auto g = CheckNow(c, QStringLiteral("0C004D7603"), true);
    ASSERT_TRUE(g);
    ASSERT_TRUE(g->earlier) << g->serverProblem.toStdString();
    EXPECT_EQ(g->earlier->card, "0A004D7603");
}

// A Finch or Linnet run whose cards of one number were read back as
// verified made that many good cards: each is an issue. Its other sends of
// the number (a card that did not take, one never read back) join the
// first verified card's issue. On the desk's file and on the server alike.
TEST_F(ServerClaimTest, DuplicatesCountEachVerifiedCardOfARun)
{
    struct Row {
        const char *program;
        int run;
        const char *card;
        // What the reader told of the card: nothing, verified, mismatch.
        const char *check;
    };
    const Row rows[] = {
        // Two good cards in one run: a duplicate.
        {"finch", 1, "00000000E1", "verified"},
        {"finch", 1, "00000000E1", "verified"},
        // One that did not take, then a good one: one issue.
        {"linnet", 2, "00000000E2", "mismatch"},
        {"linnet", 2, "00000000E2", "verified"},
        // A good card, then one never read back: one issue.
        {"finch", 3, "00000000E3", "verified"},
        {"finch", 3, "00000000E3", ""},
        // A mismatch, a good card, one unread and another good one: two.
        {"linnet", 4, "00000000E4", "mismatch"},
        {"linnet", 4, "00000000E4", "verified"},
        {"linnet", 4, "00000000E4", ""},
        {"linnet", 4, "00000000E4", "verified"},
        // No card of the run verified: one issue, as a desk without a reader.
        {"finch", 5, "00000000E5", "no read"},
        {"finch", 5, "00000000E5", ""},
    };
    auto journal = Desk("verified-dups.sqlite", QStringLiteral("test"));
    int n = 0;
    for (const Row &r : rows) {
        JournalEntry e = Frame(QString::fromLatin1(r.card), true);
        e.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        e.program = QString::fromLatin1(r.program);
        e.runId = QStringLiteral("00000000-0000-4000-8000-%1").arg(r.run, 12, 10, QLatin1Char('0'));
        e.at = JournalTimeFromText(QStringLiteral("2026-03-01T12:00:%1.000Z").arg(++n, 2, 10, QLatin1Char('0')));
        journal->Record(e);
        if (*r.check) {
            JournalEntry c = VerificationEntry(e.id, QStringLiteral("COM2"), QStringLiteral("/dev/ttyUSB1"), e.cardHex,
                                               OutcomeFromText(QString::fromLatin1(r.check)).value(),
                                               QStringLiteral("%1").arg(e.cardHex), false, QString());
            c.program = e.program;
            c.runId = e.runId;
            c.at = e.at.addMSecs(500);
            journal->Record(c);
        }
    }
    ASSERT_TRUE(WaitUntil([&] { return journal->syncState().waiting == 0; }));
    const std::unique_ptr<JournalSource> sources[] = {MakeLocalSource(journal->path()),
                                                      MakeServerSource(pg.tcpConnInfo())};
    for (const auto &source : sources) {
        std::vector<DuplicateNumber> dups;
        QString error;
        ASSERT_TRUE(source->duplicates({}, &dups, &error)) << error.toStdString();
        std::vector<std::tuple<std::string, qint64, qint64>> got;
        for (const DuplicateNumber &d : dups) {
            got.emplace_back(d.cardHex.toStdString(), d.runs, d.sends);
            EXPECT_EQ(qint64(d.issues.size()), d.runs);
        }
        const std::vector<std::tuple<std::string, qint64, qint64>> expected = {{"00000000E1", 2, 2},
                                                                               {"00000000E4", 2, 4}};
        EXPECT_EQ(got, expected);
        ASSERT_EQ(dups.size(), 2u);
        // The issue the not-verified sends joined starts with the first.
        EXPECT_EQ(dups[1].first, JournalTimeFromText(QStringLiteral("2026-03-01T12:00:07.000Z")));
    }
}

}  // namespace
