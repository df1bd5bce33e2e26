// The desk's claims on new numbers as the programs of a desk share them: a
// table every account of the desk may use and nobody else, one that is not
// the desk's left alone, and a table held by another program handed to the
// guard's thread instead of waited on at the press.

#include "journal/issue/DeskClaims.h"
#include "journal/issue/IssueGuard.h"
#include "journal/question/IssueQuestion.h"

#include "journal/hook/Journal.h"
#include "testsupport/JournalTesting.h"
#include "testsupport/TempFolder.h"
#include "testsupport/Wait.h"

#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace carddesk;
using carddesk::testing::JournalTestApp;
using carddesk::testing::TempFolder;
using carddesk::testing::WaitUntil;

namespace {

Journal::Options ClaimingRun(const std::string &path, const QString &program)
{
    Journal::Options o;
    o.path = QString::fromStdString(path);
    o.program = program;
    o.readServerSetting = false;
    o.retryMs = 50;
    return o;
}

IssuingSettings AskingSettings()
{
    IssuingSettings s;
    s.reissue = ReissuePolicy::Ask;
    return s;
}

GuardedRun RunNamed(const QString &path, const QString &run, const QString &program)
{
    GuardedRun r;
    r.path = path;
    r.runId = run;
    r.desk = QStringLiteral("desk-1");
    r.operatorName = QStringLiteral("operator-%1").arg(program);
    r.program = program;
    return r;
}

class DeskClaimsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        JournalTestApp();
        // A desk's folder that hands its group down, as the package makes it.
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 02770), 0);
        // The desk's journal, which names the table.
        {
            Journal made(ClaimingRun(journal.toStdString(), QStringLiteral("wren")));
            made.Record(FrameEntry("COM1", "/dev/ttyUSB0", QStringLiteral("00000C1A00"), std::nullopt, true));
            ASSERT_TRUE(made.waitUntilWritten());
        }
        table = DeskClaims::tablePath(journal);
        ASSERT_FALSE(table.isEmpty());
    }
    TempFolder dir;
    std::string folder = dir.file("desk");
    QString journal = QString::fromStdString(folder + "/journal.sqlite");
    QString table;  // named after the journal, once it is there
};

// A claim by another run is the number's earlier issue, named as the
// question names it; this run's own claim is not; the table is the desk's:
// read and write for the journal's group, nothing for anyone else.
TEST_F(DeskClaimsTest, AnotherRunsClaimIsAnEarlierIssueAndTheTableIsTheDesks)
{
    const GuardedRun first = RunNamed(journal, QStringLiteral("run-a"), QStringLiteral("finch"));
    const GuardedRun second = RunNamed(journal, QStringLiteral("run-b"), QStringLiteral("linnet"));
    DeskClaims a(journal), b(journal);
    const QString card = QStringLiteral("00000C1A11");

    const DeskClaims::Claim byA = a.claim(card, first, std::chrono::milliseconds(0));
    ASSERT_TRUE(byA.taken) << byA.problem.toStdString();
    EXPECT_FALSE(byA.earlier);
    const DeskClaims::Claim again = a.claim(card, first, std::chrono::milliseconds(0));
    ASSERT_TRUE(again.taken);
    EXPECT_FALSE(again.earlier) << "this run's own claim counted against it";

    const DeskClaims::Claim byB = b.claim(card, second, std::chrono::milliseconds(0));
    ASSERT_TRUE(byB.taken) << byB.problem.toStdString();
    ASSERT_TRUE(byB.earlier);
    EXPECT_EQ(byB.earlier->runId, QStringLiteral("run-a"));
    EXPECT_EQ(byB.earlier->program, QStringLiteral("finch"));
    EXPECT_EQ(byB.earlier->operatorName, QStringLiteral("operator-finch"));
    EXPECT_EQ(byB.earlier->desk, QStringLiteral("desk-1"));
    EXPECT_LE(byB.earlier->at.secsTo(QDateTime::currentDateTimeUtc()), 60);
    // The first claim stays the earlier one for a third program too.
    DeskClaims c(journal);
    const DeskClaims::Claim byC = c.claim(card, RunNamed(journal, QStringLiteral("run-c"), QStringLiteral("wren")),
                                          std::chrono::milliseconds(0));
    ASSERT_TRUE(byC.earlier);
    EXPECT_EQ(byC.earlier->runId, QStringLiteral("run-a"));

    struct stat st {
    }, desk{};
    ASSERT_EQ(::stat(QFile::encodeName(table).constData(), &st), 0);
    ASSERT_EQ(::stat(folder.c_str(), &desk), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_gid, desk.st_gid);
}

// A file at the table's name that is not the desk's (open to everyone, or
// a link) is neither used nor changed; the press answers from the journal.
TEST_F(DeskClaimsTest, AFileThatIsNotTheDesksIsLeftAlone)
{
    struct Case {
        const char *name;
        bool link;
    };
    for (const Case c : {Case{"open to everyone", false}, Case{"a link", true}}) {
        SCOPED_TRACE(c.name);
        const QByteArray name = QFile::encodeName(table);
        ::unlink(name.constData());
        const std::string elsewhere = dir.file("elsewhere");
        if (c.link) {
            ASSERT_EQ(::symlink(elsewhere.c_str(), name.constData()), 0);
        } else {
            const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL, 0666);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::fchmod(fd, 0666), 0);
            ::close(fd);
        }
        DeskClaims claims(journal);
        const DeskClaims::Claim got = claims.claim(QStringLiteral("00000C1A12"),
                                                   RunNamed(journal, QStringLiteral("run-a"), QStringLiteral("finch")),
                                                   std::chrono::milliseconds(0));
        EXPECT_FALSE(got.taken);
        EXPECT_FALSE(got.problem.isEmpty());
        struct stat st {};
        if (c.link) {
            EXPECT_NE(::stat(elsewhere.c_str(), &st), 0) << "the link was followed";
        } else {
            ASSERT_EQ(::stat(name.constData(), &st), 0);
            EXPECT_EQ(st.st_size, 0) << "the planted file was written";
        }

        Journal mine(ClaimingRun(journal.toStdString(), QStringLiteral("finch")));
        IssueGuard guard(GuardedRunOf(mine), AskingSettings());
        const auto f = guard.answerNow(QStringLiteral("00000C1A13"), true);
        ASSERT_TRUE(f);
        EXPECT_FALSE(f->earlier);
        ::unlink(name.constData());
    }
}

// Another program holding the table this moment: the press does not wait
// for it but hands the number to the guard's thread, which waits a little
// and then answers from the journal alone.
TEST_F(DeskClaimsTest, ATableHeldByAnotherProgramIsLeftToTheGuardsThread)
{
    Journal mine(ClaimingRun(journal.toStdString(), QStringLiteral("finch")));
    IssueGuard guard(GuardedRunOf(mine), AskingSettings());
    // Made by a first press.
    ASSERT_TRUE(guard.answerNow(QStringLiteral("00000C1A20"), true));
    const int holder = ::open(QFile::encodeName(table).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    const QString card = QStringLiteral("00000C1A21");
    EXPECT_FALSE(guard.answerNow(card, true));
    EXPECT_EQ(guard.lookUps().atPress, 2);
    EXPECT_EQ(guard.lookUps().answeredAtPress, 1);
    std::optional<IssueFinding> later;
    QObject context;
    guard.check(card, true, &context, [&](IssueFinding f) { later = f; });
    ASSERT_TRUE(WaitUntil([&] { return later.has_value(); }));
    EXPECT_FALSE(later->earlier);
    EXPECT_EQ(guard.lookUps().handedOff, 1);
    ::close(holder);

    // Free again: the press claims at once.
    EXPECT_TRUE(guard.answerNow(QStringLiteral("00000C1A22"), true));
}

}  // namespace
