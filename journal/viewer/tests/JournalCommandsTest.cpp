// carddesk-journal's commands, run as the operator runs them: the program
// with the desk's folders pointed at a temporary one.

#include "journal/viewer/tests/JournalTestData.h"
#include "journal/viewer/tests/SilentServer.h"
#include "testsupport/CsvReader.h"
#include "testsupport/PgCluster.h"
#include "testsupport/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

using namespace carddesk;
using namespace carddesk::testing;

namespace {

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

class JournalCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        JournalTestApp();
        QDir().mkpath(QString::fromStdString(dir->file("config/carddesk")));
        journalPath = QString::fromStdString(dir->file("data/carddesk/journal.sqlite"));
    }

    void SetServer(const std::string &connInfo)
    {
        QFile ini(QString::fromStdString(dir->file("config/carddesk/carddesk.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(("[Journal]\nServer=" + connInfo + "\n").c_str());
    }

    Outcome Command(const QStringList &args)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", QString::fromStdString(dir->file("data")));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(dir->file("config")));
        env.insert("TZ", "UTC");
        p.setProcessEnvironment(env);
        p.start(CARDDESK_JOURNAL_BIN, args);
        Outcome r;
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = p.readAllStandardOutput().toStdString();
        r.err = p.readAllStandardError().toStdString();
        return r;
    }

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
    ASSERT_EQ(table->size(), SampleRows().size() + 1);
    EXPECT_EQ((*table)[0][0], "id");
    EXPECT_EQ((*table)[1][2], "O'Brien's \"desk\"");
    EXPECT_EQ((*table)[1][1], "2026-03-03T12:00:00.000Z");

    const Outcome days = Command({"--csv", "--since", "2026-03-02", "--until", "2026-03-02"});
    ASSERT_EQ(days.exitCode, 0) << days.err;
    const auto some = ReadCsv(days.out);
    ASSERT_TRUE(some.has_value());
    ASSERT_EQ(some->size(), 4u);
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
    ASSERT_EQ(table->size(), 3u);
    EXPECT_EQ((*table)[1][0], "0000000002");
    EXPECT_EQ((*table)[1][6], "desk-a, desk-b");
    EXPECT_EQ((*table)[2][0], "0000000003");
    // Who, with what, where and when, for each issue of the number.
    EXPECT_EQ((*table)[0][7], "operators");
    EXPECT_EQ((*table)[1][7], "alice, bob");
    EXPECT_EQ((*table)[1][8], "sorrel");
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
    // the card in the desk's views but hex (dez10 when none are set).
    ASSERT_EQ(header.size(), 18u);
    EXPECT_EQ(header[8], "card");
    EXPECT_EQ(header[15], "verification");
    EXPECT_EQ(header[16], "bits compared");
    EXPECT_EQ(header[17], "dez10");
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
    EXPECT_EQ(same.out, r.out);
    const Outcome mismatch = Command({"--csv", "--verification", "mismatch"});
    ASSERT_EQ(mismatch.exitCode, 0) << mismatch.err;
    const auto one = ReadCsv(mismatch.out);
    ASSERT_TRUE(one.has_value());
    ASSERT_EQ(one->size(), 2u);
    EXPECT_EQ((*one)[1][8], "0000000011");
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
            const Outcome r = Command({command, "--server", "--wait", "1"});
            const std::string what = std::string(command) +
                                     (kind == SilentServer::Kind::NeverAccepts ? " (never accepts)" : " (silent)");
            EXPECT_EQ(r.exitCode, 1) << what << ": " << r.err;
            EXPECT_NE(r.err.find("the journal server did not answer within 1 s"), std::string::npos)
                << what << ": " << r.err;
            EXPECT_EQ(r.out, "") << what;
        }
        if (kind == SilentServer::Kind::AcceptsAndSaysNothing) {
            EXPECT_EQ(server.accepted(), 2);
        }
    }
    const Outcome bad = Command({"--csv", "--server", "--wait", "soon"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("--wait wants seconds"), std::string::npos) << bad.err;
}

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
        dir = std::make_unique<TempFolder>();
        SetUp();
        if (c.withJournal)
            WriteSampleJournal(journalPath);
        if (c.setting)
            SetServer(c.setting);
        const Outcome r = Command(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
        EXPECT_NE(r.err.find(c.errPart), std::string::npos) << c.name << ": " << r.err;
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
    EXPECT_EQ(pg.count("SELECT count(*) FROM carddesk_journal"), 12);

    const Outcome again = Command({"--sync"});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.out.find("shipped 0 rows"), std::string::npos) << again.out;

    const Outcome fromServer = Command({"--duplicates", "--server"});
    ASSERT_EQ(fromServer.exitCode, 0) << fromServer.err;
    EXPECT_EQ(ReadCsv(fromServer.out).value_or(CsvTable()).size(), 3u);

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
    ASSERT_FALSE(QFileInfo::exists(QString::fromStdString(dir->file("data"))));

    const Outcome r = Command({"--sync"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("shipped 0 rows (0 new on the server); 0 waiting"), std::string::npos) << r.out;
    EXPECT_EQ(pg.count("SELECT count(*) FROM pg_tables WHERE tablename = 'carddesk_journal'"), 1);
}

}  // namespace
