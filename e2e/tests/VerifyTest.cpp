// Cards read back at a desk with a reader beside the encoder, as the operator
// meets it: Sorrel and Finch on a private X server with a window manager,
// driven by real keys and clicks, writing through the encoder simulator that
// holds the card and plays the reader. A card verified is on record in the
// journal's file; a card that reads another number is told in a notice that
// belongs to the window, stays above it, and leaves the keyboard where it was.
#include "e2e/tests/XDesk.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace e2e;

namespace {

struct Row {
    QString card;
    QString outcome;
    QString verifies;
    QString cardRead;
    QString id;
};

class VerifyDesk : public ::testing::Test {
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
        ini.write("[Verify]\nReader=COM2\nFormat=ascii\nTimeout=5\n");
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

    // The simulator, with a card and a reader: its first line is the
    // encoder's device, its second the reader's.
    void startSimulator(const QStringList &faults = {})
    {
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

    // The journal's rows as they are on disk now, oldest first.
    std::vector<Row> rows() const
    {
        const QString path = desk->workDir() + QStringLiteral("/data/carddesk/journal.sqlite");
        std::vector<Row> out;
        if (!QFile::exists(path))
            return out;
        const QString name = QStringLiteral("e2e-journal-reader");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(path);
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000"));
            if (db.open()) {
                QSqlQuery q(db);
                if (q.exec(QStringLiteral("SELECT card, outcome, coalesce(verifies, ''), coalesce(card_read, ''), id "
                                          "FROM journal ORDER BY seq")))
                    while (q.next())
                        out.push_back({q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                                       q.value(3).toString(), q.value(4).toString()});
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        return out;
    }

    std::vector<Row> rowsOf(const QString &outcome) const
    {
        std::vector<Row> out;
        for (const Row &r : rows())
            if (r.outcome == outcome)
                out.push_back(r);
        return out;
    }

    // The card-check notice of the process, once shown.
    unsigned long notice(qint64 pid) const
    {
        unsigned long box = 0;
        WaitFor([&] {
            const auto found = desk->xdotool({QStringLiteral("search"), QStringLiteral("--all"),
                                              QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                              QString::number(pid), QStringLiteral("--name"),
                                              QStringLiteral("^Card check$")});
            box = found ? found->trimmed().split('\n').value(0).toULong() : 0;
            return box != 0;
        });
        return box;
    }

    QString transientFor(unsigned long window) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), desk->display());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), "WM_TRANSIENT_FOR"});
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished(5000);
            return {};
        }
        const auto m =
            QRegularExpression(QStringLiteral("0x[0-9a-fA-F]+")).match(QString::fromLatin1(p.readAllStandardOutput()));
        return m.hasMatch() ? QString::number(m.captured().toULong(nullptr, 16)) : QString();
    }

    unsigned long activeWindow() const
    {
        const auto active = desk->xdotool({QStringLiteral("getactivewindow")});
        return active ? active->trimmed().toULong() : 0;
    }

    // The notice is where the operator sees it: a screenshot kept beside the
    // test's output, and the notice's text read off the window's name and
    // its owner.
    void keepScreenshot(const QString &file) const
    {
        const QImage shot = desk->screenshot();
        ASSERT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(QDir::current().filePath(file)));
    }

    std::unique_ptr<XDesk> desk;
    QProcess sim;
    QProcessEnvironment extra;
};

struct VerifySpot {
    int x;
    int y;
};
// Finch's controls from its window's top left: their places in twips / 15.
const VerifySpot kCmdPort{188, 44}, kTxtSend{200, 82};

TEST_F(VerifyDesk, FinchWritesACardThatIsReadBackAndRecordedAsVerified)
{
    ASSERT_NO_FATAL_FAILURE(startSimulator());
    Program finch(*desk, ProgramPath("finch"), desk->workDir(), extra);
    ASSERT_TRUE(finch.started());
    const unsigned long w = desk->waitForWindow(finch.pid());
    ASSERT_NE(w, 0u) << "no window";
    ASSERT_TRUE(desk->click(w, kCmdPort.x, kCmdPort.y));
    ASSERT_TRUE(desk->click(w, kTxtSend.x, kTxtSend.y));
    ASSERT_TRUE(desk->type(QStringLiteral("0a1b2c3d4e")));
    ASSERT_TRUE(desk->keys({QStringLiteral("Return")}));
    ASSERT_TRUE(WaitFor([&] { return rowsOf("verified").size() == 1; })) << "no verified row on disk";
    const std::vector<Row> sent = rowsOf("sent");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].card, "0A1B2C3D4E");
    const Row check = rowsOf("verified")[0];
    EXPECT_EQ(check.verifies, sent[0].id);
    EXPECT_EQ(check.cardRead, "0A1B2C3D4E");
    // Quietly: no notice to close.
    EXPECT_EQ(desk->xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                             QStringLiteral("--pid"), QString::number(finch.pid()), QStringLiteral("--name"),
                             QStringLiteral("^Card check$")})
                  .value_or(QByteArray())
                  .trimmed(),
              QByteArray());
}

TEST_F(VerifyDesk, FinchTellsOfACardHoldingAnotherNumberAndKeepsTheKeyboard)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty())
        GTEST_SKIP() << "not installed: xprop (scripts/setup installs it)";
    ASSERT_NO_FATAL_FAILURE(startSimulator({QStringLiteral("--locked-card"), QStringLiteral("00DEADBEEF")}));
    Program finch(*desk, ProgramPath("finch"), desk->workDir(), extra);
    ASSERT_TRUE(finch.started());
    const unsigned long w = desk->waitForWindow(finch.pid());
    ASSERT_NE(w, 0u) << "no window";
    ASSERT_TRUE(desk->click(w, kCmdPort.x, kCmdPort.y));
    ASSERT_TRUE(desk->click(w, kTxtSend.x, kTxtSend.y));
    ASSERT_TRUE(desk->type(QStringLiteral("0a1b2c3d4e")));
    ASSERT_TRUE(desk->keys({QStringLiteral("Return")}));

    const unsigned long box = notice(finch.pid());
    ASSERT_NE(box, 0u) << "no notice of the mismatch";
    EXPECT_EQ(transientFor(box), QString::number(w));
    ASSERT_TRUE(WaitFor([&] { return rowsOf("mismatch").size() == 1; }));
    EXPECT_EQ(rowsOf("mismatch")[0].cardRead, "00DEADBEEF");
    ASSERT_NO_FATAL_FAILURE(keepScreenshot(QStringLiteral("finch-card-check-notice.png")));

    // The keyboard stayed in the number box: the next number typed is the
    // next card written.
    EXPECT_EQ(activeWindow(), w);
    QStringList erase{QStringLiteral("End")};
    for (int i = 0; i < 10; ++i)
        erase << QStringLiteral("BackSpace");
    ASSERT_TRUE(desk->keys(erase));
    ASSERT_TRUE(desk->type(QStringLiteral("0000000042")));
    ASSERT_TRUE(desk->keys({QStringLiteral("Return")}));
    ASSERT_TRUE(WaitFor([&] { return rowsOf("mismatch").size() == 2; }));
    const std::vector<Row> sent = rowsOf("sent");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].card, "0000000042");
}

// Sorrel with the keyboard alone: Open, then Write; the written number is
// the Hex Number box's, stepped from the decimal one.
TEST_F(VerifyDesk, SorrelWritesAVerifiedCardAndTellsOfALockedOne)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty())
        GTEST_SKIP() << "not installed: xprop (scripts/setup installs it)";
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "locked card" : "good card");
        if (sim.state() != QProcess::NotRunning) {
            sim.terminate();
            ASSERT_TRUE(sim.waitForFinished(5000));
        }
        QFile::remove(desk->workDir() + QStringLiteral("/data/carddesk/journal.sqlite"));
        ASSERT_NO_FATAL_FAILURE(startSimulator(
            locked ? QStringList{QStringLiteral("--locked-card"), QStringLiteral("00DEADBEEF")} : QStringList{}));
        {
            QFile ini(desk->workDir() + QStringLiteral("/Info.ini"));
            ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ini.write("[nNum]\r\nport=12345678\r\nport2=00007\r\n[nNum2]\r\nnum=0000000001\r\n");
        }
        Program sorrel(*desk, ProgramPath("sorrel"), desk->workDir(), extra);
        ASSERT_TRUE(sorrel.started());
        const unsigned long w = desk->waitForWindow(sorrel.pid());
        ASSERT_NE(w, 0u) << "no window";
        // Write has the focus at start; Open is two stops on; Write is the
        // stop after the Hex Number box.
        ASSERT_TRUE(desk->keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Return")}));
        ASSERT_TRUE(desk->keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"),
                                QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Return")}));
        const QString outcome = locked ? QStringLiteral("mismatch") : QStringLiteral("verified");
        ASSERT_TRUE(WaitFor([&] { return rowsOf(outcome).size() == 1; })) << "no " << outcome.toStdString() << " row";
        const std::vector<Row> sent = rowsOf("sent");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].card, "0000BC614E");
        EXPECT_EQ(rowsOf(outcome)[0].verifies, sent[0].id);
        if (locked) {
            const unsigned long box = notice(sorrel.pid());
            ASSERT_NE(box, 0u) << "no notice of the mismatch";
            EXPECT_EQ(transientFor(box), QString::number(w));
            EXPECT_EQ(activeWindow(), w);
            ASSERT_NO_FATAL_FAILURE(keepScreenshot(QStringLiteral("sorrel-card-check-notice.png")));
        }
        sorrel.process().terminate();
        ASSERT_TRUE(sorrel.process().waitForFinished(20000));
    }
}

}  // namespace
