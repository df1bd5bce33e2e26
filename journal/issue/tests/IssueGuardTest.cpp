// The check before a number goes out again: its settings, the desk's journal
// (real files, real locks) and, with a server, the claim on a real
// PostgreSQL cluster.

#include "journal/issue/DeskIssues.h"
#include "journal/issue/IssueGuard.h"

#include "journal/core/JournalStore.h"
#include "journal/hook/Journal.h"
#include "testsupport/JournalTesting.h"
#include "testsupport/TempFolder.h"

#include <QSqlDatabase>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace carddesk;
using carddesk::testing::JournalTestApp;
using carddesk::testing::PumpUntil;
using carddesk::testing::TempFolder;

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
        SettingsCase{"UserWinsPerKey", "[Issuing]\nReissue=Allow\n", "[Issuing]\nReissue=refuse\nServerWait=50\n",
                     ReissuePolicy::Allow, 50, ""},
        SettingsCase{"EmptyValueFallsThrough", "[Issuing]\nReissue=\n", "[Issuing]\nReissue=refuse\n",
                     ReissuePolicy::Refuse, 300, ""},
        SettingsCase{"ZeroWaitIsTheDeskAlone", "[issuing]\nserverwait= 0 \n", "", ReissuePolicy::Ask, 0, ""},
        SettingsCase{"UnknownPolicy", "[Issuing]\nReissue=never\n", "[Issuing]\nReissue=allow\n", ReissuePolicy::Ask,
                     300,
                     "[Issuing] Reissue= in /home/op/.config/carddesk/carddesk.ini is \"never\", but it takes ask, "
                     "refuse or allow; ask is used."},
        SettingsCase{"WaitNotANumber", "", "[Issuing]\nServerWait=0.3s\n", ReissuePolicy::Ask, 300,
                     "[Issuing] ServerWait= in /etc/carddesk/carddesk.ini is \"0.3s\", but it takes a whole number of "
                     "milliseconds from 0 to 60000; 300 is used."},
        SettingsCase{"WaitNegative", "[Issuing]\nServerWait=-5\n", "", ReissuePolicy::Ask, 300, "\"-5\""},
        SettingsCase{"WaitTooLong", "[Issuing]\nServerWait=600000\nReissue=refuse\n", "", ReissuePolicy::Refuse, 300,
                     "\"600000\""}),
    [](const ::testing::TestParamInfo<SettingsCase> &p) { return std::string(p.param.name); });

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
    if (!PumpUntil([&] { return calls > 0; }, 10000))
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
    IssueGuard guard(mine, Settings());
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
        IssueGuard guard(mine, Settings());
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
    IssueGuard guard(mine, Settings());
    QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("exclusive"));
    {
        holder.setDatabaseName(QString::fromStdString(path));
        ASSERT_TRUE(holder.open());
        QSqlQuery q(holder);
        ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE")));
        ASSERT_TRUE(q.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        const auto held = CheckNow(guard, QStringLiteral("0000000003"), true);
        ASSERT_TRUE(held);
        EXPECT_FALSE(held->earlier);
        EXPECT_TRUE(held->deskProblem.contains(QString::fromStdString(path))) << held->deskProblem.toStdString();
        ASSERT_TRUE(q.exec(QStringLiteral("COMMIT")));
    }
    holder.close();
    holder = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("exclusive"));
    // Let go, the file is read again.
    const auto after = CheckNow(guard, QStringLiteral("0000000003"), true);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->deskProblem.isEmpty()) << after->deskProblem.toStdString();
    EXPECT_TRUE(after->earlier);
}

TEST_F(DeskLookupTest, AllowLooksNothingUpAndAGoneContextGetsNothing)
{
    Journal other(DeskOptions(path, QStringLiteral("wren")));
    other.Record(Frame(QStringLiteral("0000000004"), true));
    ASSERT_TRUE(other.waitUntilWritten());
    {
        IssueGuard allow(other, Settings(ReissuePolicy::Allow));
        const auto f = CheckNow(allow, QStringLiteral("0000000004"), true);
        ASSERT_TRUE(f);
        EXPECT_FALSE(f->earlier);
    }
    IssueGuard guard(other, Settings());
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

}  // namespace
