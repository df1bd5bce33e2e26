// A desk's day with a batch, as the operator meets it: carddesk-batch on a
// private X server with a window manager, driven by real keys, writing a
// Wiegand 26 batch through the encoder simulator, whose card goes bad twice
// and is once not read. One Retry, one Void, one Skip; the program killed
// outright twice, once with a mismatch waiting for a choice and once between
// a frame and its read, and opened again each time where it stood. At the
// end the command line and the journal's rows tell the same batch.
#include "e2e/tests/XDesk.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

using namespace e2e;

namespace {

const QString kBatch = QStringLiteral("north wing");

struct BatchRow {
    int position;
    QString card;
    QString outcome;
};

class BatchDesk : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString missing = MissingTools();
        if (!missing.isEmpty())
            GTEST_SKIP() << "not installed: " << missing.toStdString() << " (scripts/setup installs them)";
        desk = std::make_unique<XDesk>();
        ASSERT_TRUE(desk->ok()) << desk->why().toStdString();
        const QString config = desk->workDir() + QStringLiteral("/config/carddesk");
        ASSERT_TRUE(QDir().mkpath(config));
        QFile ini(config + QStringLiteral("/carddesk.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // A card nobody reads is given up on after three seconds, well past
        // the simulator's read of a second.
        ini.write("[Verify]\nReader=COM2\nFormat=ascii\nTimeout=3\n[Numbers]\nShow=w26,dez10\n");
    }

    void TearDown() override
    {
        if (sim.state() != QProcess::NotRunning) {
            sim.terminate();
            if (!sim.waitForFinished(5000)) {
                sim.kill();
                sim.waitForFinished(5000);
            }
        }
    }

    void startSimulator(const QStringList &faults)
    {
        sim.setProcessChannelMode(QProcess::SeparateChannels);
        sim.start(ProgramPath("encoder-sim"), QStringList{QStringLiteral("--card-reader")} + faults);
        ASSERT_TRUE(sim.waitForStarted(10000));
        QStringList lines;
        const QDeadlineTimer deadline(10000);
        while (lines.size() < 2 && !deadline.hasExpired()) {
            if (!sim.canReadLine() && !sim.waitForReadyRead(200))
                continue;
            while (sim.canReadLine() && lines.size() < 2)
                lines << QString::fromLocal8Bit(sim.readLine()).trimmed();
        }
        ASSERT_EQ(lines.size(), 2) << "encoder-sim gave no devices";
        extra.insert(QStringLiteral("CARDDESK_COM1"), lines[0]);
        extra.insert(QStringLiteral("CARDDESK_COM2"), lines[1]);
        extra.insert(QStringLiteral("XDG_CONFIG_HOME"), desk->workDir() + QStringLiteral("/config"));
        extra.insert(QStringLiteral("XDG_DATA_HOME"), desk->workDir() + QStringLiteral("/data"));
    }

    // The cards the simulator's encoder took, in order.
    QStringList framesSeen()
    {
        // No event loop runs here: the pipe is read as its bytes are waited for.
        while (sim.waitForReadyRead(100))
            simLog += QString::fromLocal8Bit(sim.readAllStandardOutput());
        simLog += QString::fromLocal8Bit(sim.readAllStandardOutput());
        QStringList cards;
        for (const QString &line : simLog.split(QLatin1Char('\n'))) {
            const qsizetype at = line.indexOf(QLatin1String(" card "));
            if (at > 0 && line.size() == at + 16)
                cards << line.mid(at + 6);
        }
        return cards;
    }

    // carddesk-batch run as a command on this desk: its exit status and
    // standard output.
    std::pair<int, QString> command(const QStringList &args)
    {
        QProcess p;
        QProcessEnvironment env = desk->environment();
        for (const QString &key : extra.keys())
            env.insert(key, extra.value(key));
        p.setProcessEnvironment(env);
        p.start(ProgramPath("carddesk-batch"), args);
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished(5000);
            return {-1, {}};
        }
        const QString err = QString::fromUtf8(p.readAllStandardError());
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()) + (p.exitCode() ? err : QString())};
    }

    // The batch's rows as they are on disk now, oldest first.
    std::vector<BatchRow> rows() const
    {
        const QString path = desk->workDir() + QStringLiteral("/data/carddesk/journal.sqlite");
        std::vector<BatchRow> out;
        if (!QFile::exists(path))
            return out;
        const QString name = QStringLiteral("e2e-batch-reader");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(path);
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000"));
            if (db.open()) {
                QSqlQuery q(db);
                q.prepare(QStringLiteral("SELECT coalesce(position, 0), card, outcome FROM journal WHERE batch = ? "
                                         "ORDER BY seq"));
                q.addBindValue(kBatch);
                if (q.exec())
                    while (q.next())
                        out.push_back({q.value(0).toInt(), q.value(1).toString(), q.value(2).toString()});
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        return out;
    }

    int count(int position, const char *outcome) const
    {
        int n = 0;
        for (const BatchRow &r : rows())
            n += r.position == position && r.outcome == QLatin1String(outcome);
        return n;
    }

    bool waitForRow(int position, const char *outcome, int times = 1)
    {
        return WaitFor([&] { return count(position, outcome) >= times; });
    }

    std::unique_ptr<Program> open()
    {
        auto program = std::make_unique<Program>(*desk, ProgramPath("carddesk-batch"), desk->workDir(), extra,
                                                 QStringList{kBatch});
        EXPECT_TRUE(program->started());
        window = desk->waitForWindow(program->pid());
        EXPECT_NE(window, 0u) << "no window";
        return program;
    }

    void killHard(std::unique_ptr<Program> &program)
    {
        ::kill(pid_t(program->pid()), SIGKILL);
        EXPECT_TRUE(program->process().waitForFinished(10000));
        program.reset();
    }

    // A box of the program's, once it is up: its answer typed and given.
    bool answer(qint64 pid, const QString &title, const QString &text)
    {
        unsigned long box = 0;
        WaitFor([&] {
            const auto found = desk->xdotool({QStringLiteral("search"), QStringLiteral("--all"),
                                              QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                              QString::number(pid), QStringLiteral("--name"), title});
            box = found ? found->trimmed().split('\n').value(0).toULong() : 0;
            return box != 0;
        });
        if (!box)
            return false;
        desk->xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(box)}, 5000);
        return desk->type(text) && desk->keys({QStringLiteral("Return")});
    }

    // Writes the batch's number at `position`, which the simulator takes
    // well: Return, and the card verified.
    void writeVerified(int position)
    {
        ASSERT_TRUE(desk->keys({QStringLiteral("Return")}));
        ASSERT_TRUE(waitForRow(position, "verified"))
            << "position " << position << " not verified; frames " << framesSeen().join(' ').toStdString() << "; "
            << rows().size() << " rows, the last " << rows().back().outcome.toStdString() << " "
            << rows().back().position;
    }

    std::unique_ptr<XDesk> desk;
    QProcess sim;
    QString simLog;
    QProcessEnvironment extra;
    unsigned long window = 0;
};

TEST_F(BatchDesk, TwentyCardsWithARetryAVoidASkipAndTwoCrashes)
{
    // Every 9th card written keeps its old number and the 13th is not read:
    // positions 9 and 17 go bad and 12 is missed, as the writes fall. Reads
    // come a second after the write, so a kill between the two is a kill
    // after the frame's row and before its read.
    ASSERT_NO_FATAL_FAILURE(
        startSimulator({QStringLiteral("--write-ms"), QStringLiteral("70"), QStringLiteral("--read-delay"),
                        QStringLiteral("1000"), QStringLiteral("--bad-card-every"), QStringLiteral("9"),
                        QStringLiteral("--no-read-every"), QStringLiteral("13")}));
    const auto planned = command({QStringLiteral("--plan"), kBatch, QStringLiteral("--first"),
                                  QStringLiteral("w26:051,17493"), QStringLiteral("--count"), QStringLiteral("20")});
    ASSERT_EQ(planned.first, 0) << planned.second.toStdString();

    auto batch = open();
    {
        // A second window on the same batch is told who holds it, and goes.
        QProcess second;
        QProcessEnvironment env = desk->environment();
        for (const QString &key : extra.keys())
            env.insert(key, extra.value(key));
        second.setProcessEnvironment(env);
        second.start(ProgramPath("carddesk-batch"), {kBatch});
        ASSERT_TRUE(second.waitForStarted(10000));
        QString said;
        WaitFor([&] {
            second.waitForReadyRead(100);
            said += QString::fromUtf8(second.readAllStandardError());
            return said.contains(QLatin1Char('\n'));
        });
        EXPECT_TRUE(said.contains(QStringLiteral("The batch north wing is being written in another window: ")))
            << said.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("process %1").arg(batch->pid()))) << said.toStdString();
        second.kill();
        second.waitForFinished(5000);
        desk->xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window)}, 5000);
    }
    for (int position = 1; position <= 8; ++position)
        ASSERT_NO_FATAL_FAILURE(writeVerified(position));
    ASSERT_TRUE(desk->keys({QStringLiteral("Return")}));
    ASSERT_TRUE(waitForRow(9, "mismatch"));

    // Killed with the mismatch's choices up: opened again on the same card.
    killHard(batch);
    batch = open();
    ASSERT_TRUE(desk->keys({QStringLiteral("alt+r")}));
    ASSERT_TRUE(waitForRow(9, "verified")) << "the Retry did not verify";
    ASSERT_NO_FATAL_FAILURE(writeVerified(10));
    ASSERT_NO_FATAL_FAILURE(writeVerified(11));
    ASSERT_TRUE(desk->keys({QStringLiteral("Return")}));
    ASSERT_TRUE(waitForRow(12, "no read"));
    ASSERT_TRUE(desk->keys({QStringLiteral("alt+s")}));
    ASSERT_TRUE(answer(batch->pid(), QStringLiteral("^Skip the number$"), QStringLiteral("not read twice")));
    ASSERT_TRUE(waitForRow(12, "skipped"));

    // Killed between the frame and its read: opened again, the card is
    // "written, not read back", and Read back reads it without a second write.
    ASSERT_TRUE(desk->keys({QStringLiteral("Return")}));
    ASSERT_TRUE(waitForRow(13, "sent"));
    killHard(batch);
    ASSERT_EQ(count(13, "verified") + count(13, "mismatch") + count(13, "no read"), 0)
        << "the read came before the kill";
    batch = open();
    ASSERT_TRUE(desk->keys({QStringLiteral("alt+b")}));
    // The operator holds the card to the reader again; once more should the
    // first come before the window took the press.
    bool verified = false;
    for (int tries = 0; tries < 5 && !verified; ++tries) {
        sim.write("present\n");
        verified = WaitFor([&] { return count(13, "verified") == 1; }, 3000);
    }
    ASSERT_TRUE(verified) << "Read back did not verify";
    EXPECT_EQ(count(13, "sent"), 1) << "written twice";

    for (int position = 14; position <= 16; ++position)
        ASSERT_NO_FATAL_FAILURE(writeVerified(position));
    ASSERT_TRUE(desk->keys({QStringLiteral("Return")}));
    ASSERT_TRUE(waitForRow(17, "mismatch"));
    // The card stopped on, as the operator sees it, kept beside the test's output.
    const QImage stopped = desk->screenshot();
    if (!stopped.isNull())
        stopped.save(QDir::current().filePath(QStringLiteral("batch-mismatch.png")));
    ASSERT_TRUE(desk->keys({QStringLiteral("alt+v")}));
    ASSERT_TRUE(answer(batch->pid(), QStringLiteral("^Void the card$"), QStringLiteral("cracked")));
    ASSERT_TRUE(waitForRow(17, "void"));
    for (int position = 17; position <= 20; ++position)
        ASSERT_NO_FATAL_FAILURE(writeVerified(position));
    const QImage shot = desk->screenshot();
    if (!shot.isNull())
        shot.save(QDir::current().filePath(QStringLiteral("batch-finished.png")));

    // What the command line says of the batch.
    const auto list = command({QStringLiteral("--list")});
    EXPECT_EQ(list.second, QStringLiteral("name,planned,verified,void,skipped,left,state\n"
                                          "north wing,20,19,1,1,0,finished\n"));
    const auto status = command({QStringLiteral("--status"), kBatch});
    ASSERT_EQ(status.first, 0);
    const QStringList lines = status.second.trimmed().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 21);
    EXPECT_EQ(lines[0], QStringLiteral("position,card,state,voided,w26,dez10"));
    EXPECT_EQ(lines[12], QStringLiteral("12,0000334460,skipped,0,\"051,17504\",0003359840"));
    EXPECT_EQ(lines[17], QStringLiteral("17,0000334465,verified,1,\"051,17509\",0003359845"));

    // And the journal: every number but the skipped one on exactly one
    // verified card, each state as --status has it, and every frame the
    // encoder took on record.
    QMap<QString, int> verifiedCards;
    int sentRows = 0;
    for (const BatchRow &r : rows()) {
        verifiedCards[r.card] += r.outcome == QLatin1String("verified");
        sentRows += r.outcome == QLatin1String("sent");
    }
    for (int position = 1; position <= 20; ++position) {
        const QStringList fields = lines[position].split(QLatin1Char(','));
        const QString card = fields.value(1);
        EXPECT_EQ(fields.value(0).toInt(), position);
        EXPECT_EQ(verifiedCards.value(card), position == 12 ? 0 : 1) << card.toStdString();
        EXPECT_EQ(fields.value(2), position == 12 ? QStringLiteral("skipped") : QStringLiteral("verified"));
    }
    const QStringList frames = framesSeen();
    EXPECT_EQ(frames.size(), sentRows);
    EXPECT_EQ(sentRows, 22);  // 20 numbers, the Retry's and the voided card's second writes
}

}  // namespace
