// A card's row against the writer's long work: a real writing process, held
// between two steps of a merge or an upgrade (or let go into one), is sent
// frames, its rows are looked for in the file, and it is killed with SIGKILL.
// Every frame that reached the line has its row, the file is sound, and the
// next program takes the work up where the kill left it, doubling nothing.
#include "journal/core/DeskJournal.h"
#include "journal/core/JournalStore.h"
#include "journal/core/JournalWriter.h"
#include "testsupport/JournalTesting.h"
#include "testsupport/PtyPair.h"
#include "testsupport/TempFolder.h"
#include "testsupport/Wait.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <unistd.h>

using namespace carddesk;
using namespace carddesk::testing;

namespace {

constexpr int kOlderRows = 2500;  // five batches of the merge
constexpr int kDeskRowsOfSchema1 = 60000;

JournalEntry OlderRow(int i)
{
    JournalEntry e = FrameEntry(QStringLiteral("COM1"), QStringLiteral("/dev/ttyS0"),
                                QStringLiteral("%1").arg(i, 10, 16, QChar('0')).toUpper(), std::nullopt, true);
    e.id = QStringLiteral("older-%1").arg(i);
    e.at = QDateTime::currentDateTimeUtc();
    e.desk = QStringLiteral("desk-1");
    e.operatorName = QStringLiteral("op");
    e.program = QStringLiteral("wren");
    e.runId = QStringLiteral("an-older-run");
    return e;
}

void MakeOlderJournal(const QString &path)
{
    JournalStore own(path, JournalStore::Mode::ReadWrite);
    std::vector<JournalEntry> rows;
    for (int i = 0; i < kOlderRows; ++i)
        rows.push_back(OlderRow(i));
    QString error;
    ASSERT_TRUE(own.insert(rows, &error)) << error.toStdString();
}

// A desk file as the carddesk before verification rows made it, with rows
// enough that its upgrade has real work.
void MakeDeskOfSchema1(const QString &path)
{
    const QString name = QStringLiteral("schema-1-desk");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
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
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60000)"
            " INSERT INTO journal (id, at, desk, operator, program, run_id, port, device, card, decimal, outcome,"
            " reason) SELECT 'desk-' || i, '2026-03-01T12:00:00.000Z', 'desk-a', 'carol', 'finch', 'run-1', 'COM1',"
            " '/dev/ttyUSB0', printf('%010X', i), NULL, 'sent', '' FROM n",
            "PRAGMA user_version=1",
        };
        for (const char *sql : statements)
            ASSERT_TRUE(q.exec(QLatin1String(sql))) << sql << ": " << q.lastError().text().toStdString();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// What the desk's file holds, read as another program would.
struct DeskLook {
    bool opened = false;
    int version = -1;
    qint64 rows = -1;
    qint64 distinctIds = -1;
    qint64 mergedUpTo = -1;  // -1: no mark yet
    bool verifiesIndex = false;
    std::set<QString> cards;
};

DeskLook LookAt(const QString &path, const QStringList &cards = {})
{
    DeskLook look;
    JournalStore store(path, JournalStore::Mode::ReadOnly);
    QString error;
    if (!store.open(&error))
        return look;
    look.opened = true;
    QSqlQuery q(store.database());
    if (q.exec(QStringLiteral("PRAGMA user_version")) && q.next())
        look.version = q.value(0).toInt();
    if (q.exec(QStringLiteral("SELECT count(*), count(DISTINCT id) FROM journal")) && q.next()) {
        look.rows = q.value(0).toLongLong();
        look.distinctIds = q.value(1).toLongLong();
    }
    if (q.exec(QStringLiteral("SELECT last_seq FROM merged_journals")) && q.next())
        look.mergedUpTo = q.value(0).toLongLong();
    if (q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'journal_verifies'")) && q.next())
        look.verifiesIndex = q.value(0).toInt() == 1;
    if (!cards.isEmpty()) {
        q.prepare(QStringLiteral("SELECT card FROM journal WHERE card = ?"));
        for (const QString &card : cards) {
            q.addBindValue(card);
            if (q.exec() && q.next())
                look.cards.insert(q.value(0).toString());
        }
    }
    return look;
}

// This test program again, as the writing process of the child case below.
class WritingProcess {
public:
    WritingProcess(const QString &desk, const QString &own, const std::string &line)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CARDDESK_TEST_STEPS_DESK"), desk);
        env.insert(QStringLiteral("CARDDESK_TEST_STEPS_OWN"), own);
        env.insert(QStringLiteral("CARDDESK_TEST_STEPS_LINE"), QString::fromStdString(line));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--gtest_filter=JournalWriterStepsChild.Writes")});
    }
    ~WritingProcess() { kill(); }

    // Waits for the count-th line of the process that starts with what.
    bool waitFor(const QString &what, int count = 1, int ms = 60000)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            int seen = 0;
            for (const QString &l : m_out.split(QLatin1Char('\n')))
                if (l.startsWith(what))
                    ++seen;
            if (seen >= count)
                return true;
            if (t.elapsed() > ms || m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(100);
            m_out += QString::fromLocal8Bit(m_process.readAllStandardOutput());
        }
    }
    void say(const QString &line) { m_process.write(line.toLocal8Bit() + '\n'); }
    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(10000);
    }
    const QString &said() const { return m_out; }

private:
    QProcess m_process;
    QString m_out;
};

struct Moment {
    const char *name;
    bool schema1Desk;  // the desk's file is of the schema before verification: its upgrade comes first
    int stepsLetGo;    // steps of long work let go before the frames
    bool killInStep;   // let one more step go and kill while it runs
};

void PrintTo(const Moment &m, std::ostream *os)
{
    *os << m.name;
}

std::string MomentName(const ::testing::TestParamInfo<Moment> &row)
{
    return row.param.name;
}

class RowsBeforeLongWork : public ::testing::TestWithParam<Moment> {};

// Held before a step (or killed in one), the writer still puts each frame's
// row in the file at once: the upgrade and the merge wait for rows, never
// the other way round.
TEST_P(RowsBeforeLongWork, EveryFrameOnTheLineHasItsRowAfterAKill)
{
    const Moment m = GetParam();
    JournalTestApp();
    TempFolder dir;
    const QString desk = QString::fromStdString(dir.file("journal.sqlite"));
    const QString own = QString::fromStdString(dir.file("own.sqlite"));
    ASSERT_NO_FATAL_FAILURE(MakeOlderJournal(own));
    qint64 deskRows = 0;
    if (m.schema1Desk) {
        ASSERT_NO_FATAL_FAILURE(MakeDeskOfSchema1(desk));
        deskRows = kDeskRowsOfSchema1;
    }
    PtyPair line(PtyPair::Slave::Keep);
    ASSERT_TRUE(line.ok());

    QStringList frames;
    {
        WritingProcess writer(desk, own, line.slavePath());
        for (int i = 0; i < m.stepsLetGo; ++i) {
            ASSERT_TRUE(writer.waitFor(QStringLiteral("held "), i + 1)) << writer.said().toStdString();
            writer.say(QStringLiteral("go"));
        }
        ASSERT_TRUE(writer.waitFor(QStringLiteral("held "), m.stepsLetGo + 1)) << writer.said().toStdString();
        const DeskLook held = LookAt(desk);
        for (int i = 0; i < 3; ++i) {
            const QString card = QStringLiteral("00CAFE%1").arg(i, 4, 10, QChar('0'));
            frames << card;
            writer.say(QStringLiteral("frame ") + card);
        }
        // What reached the line.
        const QByteArray sent = line.readMasterBytes(frames.size() * 11, std::chrono::seconds(20));
        ASSERT_EQ(sent, (frames.join(QLatin1Char('\n')) + QLatin1Char('\n')).toLatin1());
        // The rows come while the work stays where it was held.
        ASSERT_TRUE(WaitUntil([&] { return LookAt(desk, frames).cards.size() == std::size_t(frames.size()); }))
            << writer.said().toStdString();
        const DeskLook withRows = LookAt(desk, frames);
        EXPECT_EQ(withRows.mergedUpTo, held.mergedUpTo);
        EXPECT_EQ(withRows.verifiesIndex, held.verifiesIndex);
        EXPECT_EQ(withRows.rows, held.rows + frames.size());
        EXPECT_EQ(withRows.version, JournalStore::kSchemaVersion) << "an older file takes rows once it opened";
        if (m.killInStep) {
            writer.say(QStringLiteral("go"));
            ASSERT_TRUE(writer.waitFor(QStringLiteral("step "), m.stepsLetGo + 1)) << writer.said().toStdString();
        }
        writer.kill();
    }

    const DeskLook killed = LookAt(desk, frames);
    ASSERT_TRUE(killed.opened);
    EXPECT_EQ(killed.cards.size(), std::size_t(frames.size())) << "a frame on the line lost its row";
    EXPECT_EQ(killed.rows, killed.distinctIds);
    {
        JournalStore store(desk, JournalStore::Mode::ReadOnly);
        QString error;
        ASSERT_TRUE(store.open(&error)) << error.toStdString();
        QSqlQuery q(store.database());
        ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next());
        EXPECT_EQ(q.value(0).toString(), QStringLiteral("ok"));
    }

    // The next program finishes the upgrade and the merge, adding no row
    // twice.
    {
        JournalStore store(desk, JournalStore::Mode::ReadWrite);
        QString error;
        ASSERT_TRUE(store.open(&error)) << error.toStdString();
        for (bool more = store.upgradePending(); more;)
            ASSERT_TRUE(store.upgradeStep(&more, &error)) << error.toStdString();
    }
    QString error;
    ASSERT_TRUE(MergeJournal(own, desk, {}, nullptr, &error)) << error.toStdString();
    const DeskLook done = LookAt(desk, frames);
    EXPECT_EQ(done.rows, deskRows + kOlderRows + frames.size());
    EXPECT_EQ(done.distinctIds, done.rows);
    EXPECT_TRUE(done.verifiesIndex);
    EXPECT_EQ(done.cards.size(), std::size_t(frames.size()));
}

// The merge's steps: five batches and the read that finds no more. An older
// desk file has its upgrade's one step first.
INSTANTIATE_TEST_SUITE_P(Merge, RowsBeforeLongWork,
                         ::testing::Values(Moment{"BeforeTheFirstBatch", false, 0, false},
                                           Moment{"AfterOneBatch", false, 1, false},
                                           Moment{"WhileABatchGoesIn", false, 2, true},
                                           Moment{"BeforeTheLastBatch", false, 4, false},
                                           Moment{"AfterTheLastBatch", false, 5, false}),
                         MomentName);
INSTANTIATE_TEST_SUITE_P(Upgrade, RowsBeforeLongWork,
                         ::testing::Values(Moment{"BeforeTheIndexIsBuilt", true, 0, false},
                                           Moment{"WhileTheIndexIsBuilt", true, 0, true},
                                           Moment{"AfterTheIndexBeforeTheMerge", true, 1, false},
                                           Moment{"WhileTheMergeFollowsTheUpgrade", true, 2, true},
                                           Moment{"TheMergeHalfWay", true, 4, false}),
                         MomentName);

// The writing process of the test above: a frame on the line, then its row;
// long work held before each step until told "go". Does nothing unless
// started by it.
TEST(JournalWriterStepsChild, Writes)
{
    const QString desk = qEnvironmentVariable("CARDDESK_TEST_STEPS_DESK");
    if (desk.isEmpty())
        GTEST_SKIP() << "started only by RowsBeforeLongWork";
    JournalTestApp();
    const int line = ::open(qgetenv("CARDDESK_TEST_STEPS_LINE").constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(line, 0);

    std::mutex mutex;
    int letGo = 0;
    bool saidHeld = false;
    auto say = [](const QString &text) { std::cout << text.toStdString() << std::endl; };
    JournalWriter::Callbacks callbacks;
    callbacks.openAtStart = true;
    auto merge = std::make_shared<JournalMerge>(qEnvironmentVariable("CARDDESK_TEST_STEPS_OWN"));
    callbacks.work = [merge](JournalStore &file, QString *error) {
        bool done = false;
        if (!merge->step(file, &done, nullptr, error))
            return JournalWriter::Step::Failed;
        return done ? JournalWriter::Step::Done : JournalWriter::Step::More;
    };
    callbacks.workFailed = [&](const QString &why) { say(QStringLiteral("failed ") + why); };
    callbacks.mayStep = [&](const QString &what) {
        std::lock_guard lock(mutex);
        if (letGo == 0) {
            if (!saidHeld)
                say(QStringLiteral("held ") + what);
            saidHeld = true;
            return false;
        }
        --letGo;
        saidHeld = false;
        say(QStringLiteral("step ") + what);
        return true;
    };
    JournalWriter writer(desk, 1000, std::chrono::milliseconds(200), callbacks);
    for (std::string command; std::getline(std::cin, command);) {
        if (command == "go") {
            {
                std::lock_guard lock(mutex);
                ++letGo;
            }
            writer.nudge();
        } else if (command.rfind("frame ", 0) == 0) {
            const std::string card = command.substr(6);
            const std::string bytes = card + "\n";
            ASSERT_EQ(::write(line, bytes.data(), bytes.size()), ssize_t(bytes.size()));
            JournalEntry e = FrameEntry(QStringLiteral("COM1"), QStringLiteral("/dev/ttyS0"),
                                        QString::fromStdString(card), std::nullopt, true);
            e.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            e.at = QDateTime::currentDateTimeUtc();
            e.runId = QStringLiteral("the-killed-run");
            writer.append(std::move(e));
        }
    }
    writer.stop(nullptr);
    ::close(line);
}

}  // namespace
