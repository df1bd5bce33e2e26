// A journal disk that stops answering: Finch's journal on a file system of
// its own (a loop-mounted image), frozen with fsfreeze while Finch runs, so
// every write to it waits in the kernel as on a dead disk. Cards still go
// out, the operator is told the rows wait, SIGTERM frees the port and the
// single-instance lock at once (a new Finch starts), and the rows that never
// reached the file are left whole in a file of their own elsewhere.
#include "e2e/tests/XDesk.h"
#include "journal/core/JournalStore.h"
#include "testsupport/PtyPair.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <unistd.h>

using namespace e2e;
using carddesk::testing::PtyPair;

namespace {

bool RunTool(const QString &tool, const QStringList &args, QString *output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(tool, args);
    if (!p.waitForStarted(5000))
        return false;
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(5000);
        return false;
    }
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A small ext4 file system in an image, mounted for the test alone.
class LoopDisk {
public:
    LoopDisk()
    {
        if (::geteuid() != 0) {
            m_why = QStringLiteral("mounting and freezing a file system needs root");
            return;
        }
        const QString image = m_dir.filePath(QStringLiteral("disk.img"));
        m_mount = m_dir.filePath(QStringLiteral("disk"));
        QString said;
        if (!QDir().mkpath(m_mount) || !RunTool(QStringLiteral("truncate"), {QStringLiteral("-s32M"), image}, &said) ||
            !RunTool(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), image}, &said)) {
            m_why = QStringLiteral("no file system image could be made: ") + said;
            return;
        }
        if (!RunTool(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image, m_mount}, &said)) {
            m_why = QStringLiteral("the image could not be mounted (a container without loop devices?): ") + said;
            return;
        }
        m_mounted = true;
    }
    ~LoopDisk()
    {
        if (!m_mounted)
            return;
        thaw();
        for (int i = 0; i < 50 && !RunTool(QStringLiteral("umount"), {m_mount}); ++i)
            QThread::msleep(100);
    }
    bool ok() const { return m_mounted; }
    QString why() const { return m_why; }
    QString path() const { return m_mount; }
    bool freeze()
    {
        m_frozen = RunTool(QStringLiteral("fsfreeze"), {QStringLiteral("-f"), m_mount});
        return m_frozen;
    }
    void thaw()
    {
        if (m_frozen)
            RunTool(QStringLiteral("fsfreeze"), {QStringLiteral("-u"), m_mount});
        m_frozen = false;
    }

private:
    QTemporaryDir m_dir;
    QString m_mount;
    QString m_why;
    bool m_mounted = false;
    bool m_frozen = false;
};

// The disk thawed when the test ends, however it ends, before the programs
// are ended: a process waiting on a frozen disk cannot be.
class Thaw {
public:
    explicit Thaw(LoopDisk &disk) : m_disk(disk) {}
    ~Thaw() { m_disk.thaw(); }

private:
    LoopDisk &m_disk;
};

qint64 RowsIn(const QString &journal)
{
    carddesk::JournalStore store(journal, carddesk::JournalStore::Mode::ReadOnly);
    QString error;
    if (!store.open(&error))
        return -1;
    QSqlQuery q(store.database());
    return q.exec(QStringLiteral("SELECT count(*) FROM journal")) && q.next() ? q.value(0).toLongLong() : -1;
}

QStringList UnsavedFiles(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("journal-unsaved-*.csv")}, QDir::Files);
}

TEST(FrozenJournalDisk, CardsGoOnTheOperatorIsToldAndANewStartWorksAfterSigterm)
{
    const QString missing = MissingTools();
    if (!missing.isEmpty())
        GTEST_SKIP() << "not installed: " << missing.toStdString() << " (scripts/setup installs them)";
    LoopDisk disk;
    if (!disk.ok())
        GTEST_SKIP() << disk.why().toStdString();
    XDesk desk;
    ASSERT_TRUE(desk.ok()) << desk.why().toStdString();
    PtyPair line(PtyPair::Slave::Keep);
    ASSERT_TRUE(line.ok());

    QTemporaryDir home;
    const QString config = home.filePath(QStringLiteral("config"));
    const QString temp = home.filePath(QStringLiteral("tmp"));
    const QString journal = disk.path() + QStringLiteral("/journal.sqlite");
    ASSERT_TRUE(QDir().mkpath(config + QStringLiteral("/carddesk")));
    ASSERT_TRUE(QDir().mkpath(temp));
    {
        QFile ini(config + QStringLiteral("/carddesk/carddesk.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Journal]\nFile=" + QFile::encodeName(journal) + "\n");
    }
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("CARDDESK_COM1"), QString::fromStdString(line.slavePath()));
    extra.insert(QStringLiteral("HOME"), home.path());
    extra.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    extra.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    extra.insert(QStringLiteral("TMPDIR"), temp);
    const auto readLine = [&line](qsizetype n) {
        return line.readMasterBytes(n, std::chrono::seconds(20), PtyPair::Events::Wait);
    };

    // Its standard error kept in a file: the same process, through exec.
    const QString said = home.filePath(QStringLiteral("finch-said.txt"));
    Program finch(desk, QStringLiteral("/bin/sh"), desk.workDir(), extra,
                  {QStringLiteral("-c"), QStringLiteral("exec \"$0\" 2>>\"$1\""), ProgramPath("finch"), said});
    ASSERT_TRUE(finch.started());
    const auto finchSaid = [&said] {
        QFile f(said);
        return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
    };
    const unsigned long w = desk.waitForWindow(finch.pid());
    ASSERT_NE(w, 0u) << "no window";
    // Pixels from the window's top left: the controls' places in twips / 15.
    ASSERT_TRUE(desk.click(w, 188, 44));  // OpenPort
    ASSERT_TRUE(desk.click(w, 200, 82));  // the number box
    const auto writeCard = [&](const QString &card) {
        QStringList keys{QStringLiteral("End")};
        for (int i = 0; i < 12; ++i)
            keys << QStringLiteral("BackSpace");
        return desk.keys(keys) && desk.type(card) && desk.keys({QStringLiteral("Return")});
    };
    ASSERT_TRUE(writeCard(QStringLiteral("0a1b2c3d01")));
    EXPECT_EQ(readLine(7).toHex(), QByteArray("66990a1b2c3d01"));
    // The first row is on the disk before it stops answering.
    ASSERT_TRUE(WaitFor([&] { return RowsIn(journal) == 1; })) << "the first card's row never came";

    std::unique_ptr<Program> second;
    {
        ASSERT_TRUE(disk.freeze()) << "fsfreeze failed";
        Thaw thaw(disk);
        // Nothing of the test touches the disk from here until the thaw.
        ASSERT_TRUE(writeCard(QStringLiteral("0a1b2c3d02")));
        EXPECT_EQ(readLine(7).toHex(), QByteArray("66990a1b2c3d02")) << "a card held by its row";
        ASSERT_TRUE(writeCard(QStringLiteral("0a1b2c3d03")));
        EXPECT_EQ(readLine(7).toHex(), QByteArray("66990a1b2c3d03")) << "a card held by its row";

        // The notice, beside the window.
        const auto journalNotice = [&] {
            const auto found = desk.xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--pid"), QString::number(finch.pid()),
                                             QStringLiteral("--name"), QStringLiteral("^Issuing journal$")});
            return found && !found->trimmed().isEmpty();
        };
        const QString told =
            QStringLiteral("2 cards not yet on record: the journal's disk %1 is not answering").arg(journal);
        EXPECT_TRUE(WaitFor([&] { return finchSaid().contains(told); }, 30000))
            << "nobody was told the rows wait: " << finchSaid().toStdString();
        EXPECT_TRUE(WaitFor(journalNotice, 10000)) << "no box for the operator";

        // Asked to go: the port and the lock are let go at once, so a new
        // start finds neither held, while the old process still waits for
        // the disk.
        ::kill(pid_t(finch.pid()), SIGTERM);
        second = std::make_unique<Program>(desk, ProgramPath("finch"), desk.workDir(), extra);
        ASSERT_TRUE(second->started());
        // A second instance that meets the lock ends at once, with no window.
        EXPECT_NE(desk.waitForWindow(second->pid(), 40000), 0u) << "a new start did not come up";
        EXPECT_EQ(second->process().state(), QProcess::Running);

        // The rows that waited go whole into a file of their own, off the
        // frozen disk, within a bounded time.
        ASSERT_TRUE(WaitFor([&] { return !UnsavedFiles(temp).isEmpty(); }, 60000)) << "no file of unsaved rows";
        QFile saved(temp + QLatin1Char('/') + UnsavedFiles(temp).value(0));
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        const QByteArray rows = saved.readAll();
        EXPECT_TRUE(rows.contains("0A1B2C3D02")) << rows.constData();
        EXPECT_TRUE(rows.contains("0A1B2C3D03")) << rows.constData();
        EXPECT_FALSE(rows.contains("0A1B2C3D01")) << "a row already on record was saved again";
    }
    // Thawed: the old process ends.
    EXPECT_TRUE(finch.process().waitForFinished(30000)) << "the first Finch outlived its disk";
}

QStringList JournalBoxes(const XDesk &desk, qint64 pid)
{
    const auto found = desk.xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                     QString::number(pid), QStringLiteral("--name"),
                                     QStringLiteral("^Issuing journal$")});
    return found ? QString::fromLatin1(found->trimmed()).split(QLatin1Char('\n'), Qt::SkipEmptyParts) : QStringList();
}

// Rows the journal never took, at a close by hand: their file is said in a
// box the operator answers, before the program goes.
TEST(JournalRowsSavedElsewhere, AreSaidInABoxWhenTheWindowCloses)
{
    const QString missing = MissingTools();
    if (!missing.isEmpty())
        GTEST_SKIP() << "not installed: " << missing.toStdString() << " (scripts/setup installs them)";
    XDesk desk;
    ASSERT_TRUE(desk.ok()) << desk.why().toStdString();
    PtyPair line(PtyPair::Slave::Keep);
    ASSERT_TRUE(line.ok());
    QTemporaryDir home;
    const QString config = home.filePath(QStringLiteral("config"));
    const QString journal = home.filePath(QStringLiteral("journal/journal.sqlite"));
    ASSERT_TRUE(QDir().mkpath(config + QStringLiteral("/carddesk")));
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral("journal"))));
    {
        QFile ini(config + QStringLiteral("/carddesk/carddesk.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Journal]\nFile=" + QFile::encodeName(journal) + "\n");
        // A journal the desk marked read-only: every row is refused.
        QFile file(journal);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    }
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("CARDDESK_COM1"), QString::fromStdString(line.slavePath()));
    extra.insert(QStringLiteral("HOME"), home.path());
    extra.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    extra.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    extra.insert(QStringLiteral("TMPDIR"), home.filePath(QStringLiteral("data")));

    Program finch(desk, ProgramPath("finch"), desk.workDir(), extra);
    ASSERT_TRUE(finch.started());
    const unsigned long w = desk.waitForWindow(finch.pid());
    ASSERT_NE(w, 0u) << "no window";
    ASSERT_TRUE(desk.click(w, 188, 44));  // OpenPort
    ASSERT_TRUE(desk.click(w, 200, 82));  // the number box
    ASSERT_TRUE(desk.type(QStringLiteral("0a1b2c3d11")) && desk.keys({QStringLiteral("Return")}));
    EXPECT_EQ(line.readMasterBytes(7, std::chrono::seconds(20), PtyPair::Events::Wait).toHex(),
              QByteArray("66990a1b2c3d11"));
    // The refusal's own notice first.
    ASSERT_TRUE(WaitFor([&] { return !JournalBoxes(desk, finch.pid()).isEmpty(); })) << "the refusal was not said";
    const QStringList before = JournalBoxes(desk, finch.pid());

    // Closed as the operator closes it: the window manager's close.
    ASSERT_TRUE(desk.xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(w)}));
    ASSERT_TRUE(desk.keys({QStringLiteral("alt+F4")}));
    QString box;
    ASSERT_TRUE(WaitFor([&] {
        for (const QString &id : JournalBoxes(desk, finch.pid()))
            if (!before.contains(id))
                box = id;
        return !box.isEmpty();
    })) << "no box said where the rows went";
    const QStringList saved = QDir(home.filePath(QStringLiteral("journal")))
                                  .entryList({QStringLiteral("journal-unsaved-*.csv")}, QDir::Files);
    EXPECT_EQ(saved.size(), 1) << "the rows went nowhere beside the journal";
    // The box waits for its answer; the program ends with it.
    EXPECT_EQ(finch.process().state(), QProcess::Running);
    ASSERT_TRUE(desk.xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), box}));
    ASSERT_TRUE(desk.keys({QStringLiteral("Return")}));
    EXPECT_TRUE(finch.process().waitForFinished(20000)) << "the program did not end with the box";
}

}  // namespace
