// One journal per desk: which file the programs write, who may read and
// write it, and the rows an account kept in a journal of its own before.
//
// The cases about other accounts run this test program again as those
// accounts (setpriv with ids no account of the machine has, so nothing is
// added to the system's account files and nothing is left behind after a
// crash). They need root, which CI has; elsewhere they are skipped.

#include "journal/core/DeskJournal.h"
#include "journal/core/JournalSettings.h"
#include "journal/core/JournalStore.h"
#include "journal/hook/Journal.h"
#include "testsupport/JournalTesting.h"
#include "testsupport/SavedEnvironment.h"
#include "testsupport/TempFolder.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QUuid>

#include <gtest/gtest.h>

#include <filesystem>
#include <grp.h>
#include <iostream>
#include <map>
#include <optional>
#include <pwd.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace carddesk;
using carddesk::testing::JournalTestApp;
using carddesk::testing::SavedEnvironment;
using carddesk::testing::TempFolder;

namespace {

std::vector<JournalEntry> ReadWhole(const QString &path)
{
    JournalStore store(path, JournalStore::Mode::ReadOnly);
    std::vector<StoredEntry> rows;
    QString error;
    EXPECT_TRUE(store.rowsAfter(0, 1 << 30, &rows, &error)) << error.toStdString();
    std::vector<JournalEntry> out;
    for (auto &r : rows)
        out.push_back(r.entry);
    return out;
}

QByteArray Digest(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

struct stat StatOf(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

JournalEntry Row(const QString &card, const QString &id = {})
{
    JournalEntry e = FrameEntry(QStringLiteral("COM1"), QStringLiteral("/dev/ttyS0"), card, std::nullopt, true);
    e.id = id;
    return e;
}

// A row as a program of an older run left it in a file.
JournalEntry Stored(const QString &card, const QString &id = {})
{
    JournalEntry e = Row(card, id.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces) : id);
    e.at = QDateTime::currentDateTimeUtc();
    e.desk = QStringLiteral("desk-1");
    e.operatorName = QStringLiteral("op");
    e.program = QStringLiteral("wren");
    e.runId = QStringLiteral("an-older-run");
    return e;
}

// The variables the lookup reads, pointed into one test's folder: no
// settings, no desk folder unless the test makes one, the account's own
// journal inside.
struct LookupPlace {
    TempFolder dir;
    SavedEnvironment env{"XDG_DATA_HOME", "XDG_CONFIG_HOME", "CARDDESK_DESK_DIR"};
    std::string desk = dir.file("desk");
    QString userJournal = QString::fromStdString(dir.file("data/carddesk/journal.sqlite"));
    QString deskJournal = QString::fromStdString(desk + "/journal.sqlite");

    LookupPlace()
    {
        JournalTestApp();
        env.set("XDG_DATA_HOME", dir.file("data"));
        env.set("XDG_CONFIG_HOME", dir.file("config"));
        env.set("CARDDESK_DESK_DIR", desk);
    }
    void makeDesk(mode_t mode = 02770) const
    {
        ASSERT_EQ(::mkdir(desk.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(desk.c_str(), mode), 0);
    }
};

Journal::Options LookedUp()
{
    Journal::Options o;
    o.program = QStringLiteral("finch");
    o.readServerSetting = false;
    o.retryMs = 50;
    return o;
}

}  // namespace

// ---- the lookup's order -------------------------------------------------

namespace {

struct LookupCase {
    const char *name;
    const char *userText;
    const char *siteText;
    bool deskFolder;
    JournalLocation::Source source;
    const char *path;  // "desk", "user" or the path expected
    const char *problemPart;
};

class JournalLookupTest : public ::testing::TestWithParam<LookupCase> {};

}  // namespace

TEST_P(JournalLookupTest, FindsTheFileInOrder)
{
    const LookupCase &c = GetParam();
    TempFolder dir;
    const QString desk = QString::fromStdString(dir.file("desk"));
    if (c.deskFolder) {
        ASSERT_EQ(::mkdir(dir.file("desk").c_str(), 02770), 0);
    }
    const QString user = QString::fromStdString(dir.file("data/carddesk/journal.sqlite"));
    const JournalLocation where = JournalLocationFromTexts(c.userText,
                                                           QStringLiteral("/home/op/.config/carddesk/carddesk.ini"),
                                                           c.siteText, QStringLiteral("/etc/carddesk/carddesk.ini"),
                                                           desk, user);
    EXPECT_EQ(where.source, c.source);
    const QString expected = QLatin1String(c.path) == QLatin1String("desk")   ? desk + QStringLiteral("/journal.sqlite")
                             : QLatin1String(c.path) == QLatin1String("user") ? user
                                                                              : QString::fromUtf8(c.path);
    EXPECT_EQ(where.path, expected);
    if (*c.problemPart)
        EXPECT_TRUE(where.problem.contains(QString::fromUtf8(c.problemPart))) << where.problem.toStdString();
    else
        EXPECT_TRUE(where.problem.isEmpty()) << where.problem.toStdString();
}

using Source = JournalLocation::Source;
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Order, JournalLookupTest,
    ::testing::Values(
        LookupCase{"NothingSetNoDesk", "", "", false, Source::User, "user", ""},
        LookupCase{"DeskFolderExists", "", "", true, Source::Desk, "desk", ""},
        LookupCase{"UserFileWinsOverDesk", "[Journal]\nFile=/srv/cards/j.sqlite\n", "", true, Source::Setting,
                   "/srv/cards/j.sqlite", ""},
        LookupCase{"UserFileWinsOverSite", "[journal]\nfile = /srv/a.sqlite\n", "[Journal]\nFile=/srv/b.sqlite\n",
                   true, Source::Setting, "/srv/a.sqlite", ""},
        LookupCase{"SiteFileWinsOverDesk", "[Journal]\nServer=host=db\n", "[Journal]\nFile=/srv/b.sqlite\n", true,
                   Source::Setting, "/srv/b.sqlite", ""},
        LookupCase{"EmptyUserValueKeepsTheUsualPlace", "[Journal]\nFile=\n", "[Journal]\nFile=/srv/b.sqlite\n",
                   true, Source::Desk, "desk", ""},
        LookupCase{"NoteAfterThePath", "[Journal]\nFile=/srv/cards/j.sqlite   ; the desk's copy\n", "", true,
                   Source::Setting, "/srv/cards/j.sqlite", ""},
        LookupCase{"OtherSectionsIgnored", "[Ports]\nFile=/srv/x.sqlite\n", "", false, Source::User, "user", ""},
        LookupCase{"RelativePathRefused", "[Journal]\nFile=cards.sqlite\n", "", true, Source::Desk, "desk",
                   "is not an absolute path (\"cards.sqlite\")"},
        LookupCase{"CleanedPath", "", "[Journal]\nFile=/srv//cards/./j.sqlite\n", false, Source::Setting,
                   "/srv/cards/j.sqlite", ""}),
    [](const auto &p) { return std::string(p.param.name); });
// clang-format on

// [Journal] File= in the user's carddesk.ini, read from disk: the programs
// write there (even with a desk folder beside), the window reads there, and
// a setting that cannot be used is said once, with the first row.
TEST(JournalLookup, SettingInTheUsersFileIsWhereEveryoneGoes)
{
    LookupPlace place;
    place.makeDesk();
    const std::string config = place.dir.file("config/carddesk");
    std::filesystem::create_directories(config);
    const QString chosen = QString::fromStdString(place.dir.file("chosen/j.sqlite"));
    std::filesystem::create_directories(place.dir.file("chosen"));
    for (const bool relative : {false, true}) {
        {
            QFile ini(QString::fromStdString(config + "/carddesk.ini"));
            ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ini.write("[Journal]\nFile=" + (relative ? QByteArray("j.sqlite") : QFile::encodeName(chosen)) + "\n");
        }
        const QString expected = relative ? place.deskJournal : chosen;
        EXPECT_EQ(DefaultJournalPath(), expected);
        Journal journal(LookedUp());
        QSignalSpy notices(&journal, &Journal::notice);
        EXPECT_EQ(journal.path(), expected);
        journal.Record(Row(QStringLiteral("00ABCDEF01")));
        journal.Record(Row(QStringLiteral("00ABCDEF02")));
        ASSERT_TRUE(journal.waitUntilWritten());
        EXPECT_EQ(notices.size(), relative ? 1 : 0);
        if (relative && !notices.isEmpty()) {
            EXPECT_TRUE(notices.at(0).at(0).toString().contains(QStringLiteral("not an absolute path")));
        }
        EXPECT_EQ(ReadWhole(expected).size(), 2u);
    }
}

// The lookup with nothing to point it elsewhere is the account's own file:
// what every test of the suite relies on (EndOfRun.cpp keeps the machine's
// desk folder out of their way).
TEST(JournalLookup, TestsNeverSeeTheMachinesDesk)
{
    EXPECT_NE(DeskJournalFolder(), QStringLiteral("/var/lib/carddesk"));
    SavedEnvironment env{"CARDDESK_DESK_DIR"};
    EXPECT_EQ(DeskJournalFolder(), QStringLiteral("/var/lib/carddesk"));
}

// ---- modes of the files made ---------------------------------------------

namespace {

struct ModeCase {
    const char *name;
    mode_t folderMode;
    mode_t umask;
    mode_t fileMode;  // of the journal, its -wal and its -shm
};

class JournalModeTest : public ::testing::TestWithParam<ModeCase> {};

}  // namespace

// While a program has the file open, SQLite keeps -wal and -shm beside it:
// all three have the mode, whatever the umask, and the folder's group.
TEST_P(JournalModeTest, JournalAndCompanionsTakeTheFoldersMode)
{
    const ModeCase &c = GetParam();
    JournalTestApp();
    TempFolder dir;
    const std::string folder = dir.file("j");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
    const mode_t saved = ::umask(c.umask);
    Journal::Options o = LookedUp();
    o.path = QString::fromStdString(folder + "/journal.sqlite");
    Journal journal(o);
    journal.Record(Row(QStringLiteral("00ABCDEF01")));
    const bool written = journal.waitUntilWritten();
    ::umask(saved);
    ASSERT_TRUE(written);
    const gid_t group = StatOf(folder).st_gid;
    for (const char *suffix : {"", "-wal", "-shm"}) {
        const struct stat st = StatOf(folder + "/journal.sqlite" + suffix);
        EXPECT_EQ(st.st_mode & 07777, c.fileMode) << suffix;
        EXPECT_EQ(st.st_gid, group) << suffix;
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, JournalModeTest,
                         ::testing::Values(ModeCase{"DeskFolderWideUmask", 02770, 022, 0660},
                                           ModeCase{"DeskFolderTightUmask", 02770, 077, 0660},
                                           ModeCase{"PlainFolder", 0755, 022, 0600},
                                           ModeCase{"PlainFolderOpenUmask", 0777, 0, 0600}),
                         [](const auto &p) { return std::string(p.param.name); });

// An account's own journal from an older carddesk is 0644: narrowed on the
// next write, and a narrower one is never widened.
TEST(OwnJournal, WiderThanItsOwnerIsNarrowedNeverWidened)
{
    for (const mode_t before : {mode_t(0644), mode_t(0666), mode_t(0400 | 0200)}) {
        LookupPlace place;
        std::filesystem::create_directories(QFileInfo(place.userJournal).absolutePath().toStdString());
        {
            JournalStore store(place.userJournal, JournalStore::Mode::ReadWrite);
            QString error;
            ASSERT_TRUE(store.insert({Stored(QStringLiteral("0000000001"))}, &error)) << error.toStdString();
        }
        ASSERT_EQ(::chmod(place.userJournal.toLocal8Bit().constData(), before), 0);
        Journal journal(LookedUp());
        ASSERT_EQ(journal.path(), place.userJournal);
        journal.Record(Row(QStringLiteral("0000000002")));
        ASSERT_TRUE(journal.waitUntilWritten());
        EXPECT_EQ(StatOf(place.userJournal.toStdString()).st_mode & 0777, 0600u) << std::oct << before;
        EXPECT_EQ(ReadWhole(place.userJournal).size(), 2u);
    }
}

// Rows a program could not record when it closed go to a CSV of their own,
// beside the desk's journal if need be: the account's alone, whatever the
// folder and the umask.
TEST(UnsavedRows, FileIsTheAccountsAlone)
{
    JournalTestApp();
    TempFolder dir;
    const std::string folder = dir.file("desk");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 02777), 0);
    const std::string path = folder + "/journal.sqlite";
    ASSERT_TRUE(QFile(QString::fromStdString(path)).open(QIODevice::WriteOnly));
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);  // refused, even for root
    const mode_t saved = ::umask(0);
    Journal::Options o = LookedUp();
    o.path = QString::fromStdString(path);
    Journal journal(o);
    journal.Record(Row(QStringLiteral("00ABCDEF01")));
    journal.close();
    ::umask(saved);
    ASSERT_FALSE(journal.unsavedFile().isEmpty());
    EXPECT_EQ(StatOf(journal.unsavedFile().toStdString()).st_mode & 0777, 0600u);
}

// ---- the account's older rows ---------------------------------------------

// The rows an account kept in its own journal join the desk's file once, by
// their ids: a row the desk already has is not doubled, a second start adds
// nothing, rows written to the old file since are picked up, and the old
// file is left byte for byte as it was.
TEST(DeskMerge, OlderRowsJoinTheDeskFileOnceAndTheOldFileStaysAsItWas)
{
    LookupPlace place;
    place.makeDesk();
    std::filesystem::create_directories(QFileInfo(place.userJournal).absolutePath().toStdString());
    const QString shared = QStringLiteral("11111111-1111-1111-1111-111111111111");
    {
        JournalStore own(place.userJournal, JournalStore::Mode::ReadWrite);
        JournalStore desk(place.deskJournal, JournalStore::Mode::ReadWrite);
        QString error;
        std::vector<JournalEntry> old;
        for (int i = 0; i < 1200; ++i)  // more than one batch
            old.push_back(Stored(QStringLiteral("%1").arg(i, 10, 16, QChar('0')).toUpper()));
        old.push_back(Stored(QStringLiteral("00000000AA"), shared));
        ASSERT_TRUE(own.insert(old, &error)) << error.toStdString();
        // Already on the desk: shipped from the account's file to a server
        // and read back, or a merge cut short.
        ASSERT_TRUE(desk.insert({Stored(QStringLiteral("00000000AA"), shared)}, &error)) << error.toStdString();
    }
    const QByteArray before = Digest(place.userJournal);
    ASSERT_FALSE(before.isEmpty());

    auto runOnce = [&](const QString &card) {
        Journal journal(LookedUp());
        EXPECT_EQ(journal.path(), place.deskJournal);
        journal.Record(Row(card));
        // The older rows go in between the run's own, and may still be on
        // their way when its row is in.
        EXPECT_TRUE(journal.waitUntilSettled());
    };
    runOnce(QStringLiteral("00ABCDEF01"));
    // carddesk-journal reads the file the programs write.
    EXPECT_EQ(DefaultJournalPath(), place.deskJournal);
    std::vector<JournalEntry> rows = ReadWhole(place.deskJournal);
    EXPECT_EQ(rows.size(), 1200u + 1u + 1u);
    EXPECT_EQ(Digest(place.userJournal), before);

    runOnce(QStringLiteral("00ABCDEF02"));
    EXPECT_EQ(ReadWhole(place.deskJournal).size(), 1200u + 1u + 2u);

    // An older program of the account still wrote to its own file.
    {
        JournalStore own(place.userJournal, JournalStore::Mode::ReadWrite);
        QString error;
        ASSERT_TRUE(own.insert({Stored(QStringLiteral("00000000BB"))}, &error)) << error.toStdString();
    }
    runOnce(QStringLiteral("00ABCDEF03"));
    rows = ReadWhole(place.deskJournal);
    EXPECT_EQ(rows.size(), 1200u + 1u + 3u + 1u);
    std::set<QString> ids;
    for (const JournalEntry &e : rows)
        ids.insert(e.id);
    EXPECT_EQ(ids.size(), rows.size()) << "a row was doubled";

    JournalStore desk(place.deskJournal, JournalStore::Mode::ReadOnly);
    QString error;
    ASSERT_TRUE(desk.open(&error)) << error.toStdString();
    QSqlQuery q(desk.database());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT count(*) FROM merged_journals")) && q.next());
    EXPECT_EQ(q.value(0).toInt(), 1);
}

// MergeJournal alone: what it counts as added, and nothing at all for the
// journal merged into itself.
TEST(DeskMerge, CountsOnlyRowsNewToTheDesk)
{
    JournalTestApp();
    TempFolder dir;
    const QString own = QString::fromStdString(dir.file("own.sqlite"));
    const QString desk = QString::fromStdString(dir.file("desk.sqlite"));
    {
        JournalStore a(own, JournalStore::Mode::ReadWrite);
        JournalStore b(desk, JournalStore::Mode::ReadWrite);
        QString error;
        ASSERT_TRUE(
            a.insert({Stored("0000000001", "a"), Stored("0000000002", "b"), Stored("0000000003", "c")}, &error));
        ASSERT_TRUE(b.insert({Stored("0000000002", "b")}, &error));
    }
    qint64 added = -1;
    QString error;
    ASSERT_TRUE(MergeJournal(own, desk, {}, &added, &error)) << error.toStdString();
    EXPECT_EQ(added, 2);
    ASSERT_TRUE(MergeJournal(own, desk, {}, &added, &error)) << error.toStdString();
    EXPECT_EQ(added, 0);
    ASSERT_TRUE(MergeJournal(desk, desk, {}, &added, &error)) << error.toStdString();
    EXPECT_EQ(added, 0);
    EXPECT_EQ(ReadWhole(desk).size(), 3u);
}

// ---- other accounts -------------------------------------------------------

namespace {

// Ids no account or group of this machine has.
struct ThrowawayIds {
    gid_t deskGroup = 0;
    uid_t operatorA = 0, operatorB = 0, outsider = 0;

    static std::optional<ThrowawayIds> find()
    {
        std::vector<unsigned> free;
        for (unsigned id = 61000; id < 62000 && free.size() < 4; ++id)
            if (!::getpwuid(id) && !::getgrgid(id))
                free.push_back(id);
        if (free.size() < 4)
            return std::nullopt;
        return ThrowawayIds{free[0], free[1], free[2], free[3]};
    }
};

struct ChildRun {
    int exitCode = -1;
    QString out;
};

// This test program again, as uid (its own group first, then the extra
// groups), running one of the child cases below. Not as root, it runs as
// this account.
class Child {
public:
    Child(std::optional<uid_t> uid, const std::vector<gid_t> &groups, const QProcessEnvironment &env,
          const QString &binary)
    {
        QStringList args{QStringLiteral("--gtest_filter=DeskJournalChild.Records")};
        QString program = binary;
        if (uid) {
            QStringList ids;
            for (gid_t g : groups)
                ids << QString::number(g);
            args = QStringList{QStringLiteral("--reuid=%1").arg(*uid), QStringLiteral("--regid=%1").arg(*uid),
                               ids.isEmpty() ? QStringLiteral("--clear-groups")
                                             : QStringLiteral("--groups=%1").arg(ids.join(QLatin1Char(','))),
                               QStringLiteral("--"), binary} +
                   args;
            program = QStringLiteral("setpriv");
        }
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setReadChannel(QProcess::StandardOutput);
        m_process.start(program, args);
    }
    ~Child()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool waitForLine(const QString &line, int ms = 30000)
    {
        QElapsedTimer t;
        t.start();
        while (!m_out.contains(line + QLatin1Char('\n'))) {
            if (t.elapsed() > ms || (m_process.state() == QProcess::NotRunning && !m_process.bytesAvailable()))
                return false;
            m_process.waitForReadyRead(100);
            m_out += QString::fromLocal8Bit(m_process.readAll());
        }
        return true;
    }
    void say(const QByteArray &line) { m_process.write(line + '\n'); }
    ChildRun finish(int ms = 60000)
    {
        m_process.closeWriteChannel();
        ChildRun r;
        if (!m_process.waitForFinished(ms)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
        m_out += QString::fromLocal8Bit(m_process.readAllStandardOutput());
        r.exitCode = m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
        r.out = m_out;
        if (r.exitCode != 0)
            std::cerr << "child said:\n"
                      << m_out.toStdString() << QString::fromLocal8Bit(m_process.readAllStandardError()).toStdString();
        return r;
    }

private:
    QProcess m_process;
    QString m_out;
};

QString ValueOf(const QString &out, const QString &key)
{
    for (const QString &line : out.split(QLatin1Char('\n')))
        if (line.startsWith(key + QLatin1Char(' ')))
            return line.mid(key.size() + 1);
    return {};
}

// A folder others may pass through, with a copy of this test program they
// can run (the build tree may be where they cannot).
struct SharedPlace {
    TempFolder dir;
    QString binary = QString::fromStdString(dir.file("desk-test"));
    std::string desk = dir.file("desk");

    SharedPlace()
    {
        ::chmod(dir.path().c_str(), 0755);
        std::filesystem::copy_file(QCoreApplication::applicationFilePath().toStdString(), binary.toStdString());
        ::chmod(binary.toLocal8Bit().constData(), 0755);
    }
    // The account's home, data and config folders, its own.
    QProcessEnvironment envFor(const std::string &name, std::optional<uid_t> uid) const
    {
        const std::string home = dir.file("home-" + name);
        std::filesystem::create_directories(home + "/config");
        if (uid) {
            for (const std::string &p : {home, home + "/config"})
                EXPECT_EQ(::chown(p.c_str(), *uid, *uid), 0);
        }
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("HOME"), QString::fromStdString(home));
        env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(home + "/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(home + "/config"));
        env.insert(QStringLiteral("CARDDESK_DESK_DIR"), QString::fromStdString(desk));
        env.insert(QStringLiteral("CARDDESK_TEST_DESK_CHILD"), QString::fromStdString(name));
        for (const char *keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"})
            if (qEnvironmentVariableIsSet(keep))
                env.insert(QLatin1String(keep), qEnvironmentVariable(keep));
        return env;
    }
};

}  // namespace

// What a child does: records a card as its account, through the journal the
// lookup finds; says where and what it was told. With CARDDESK_TEST_DESK_HOLD
// it keeps the journal open until told to go on, then records a second card.
TEST(DeskJournalChild, Records)
{
    const QString name = qEnvironmentVariable("CARDDESK_TEST_DESK_CHILD");
    if (name.isEmpty())
        GTEST_SKIP() << "started only by the tests of other accounts";
    // The tightest an operator's session might have: the modes must hold.
    ::umask(077);
    JournalTestApp();
    Journal journal(LookedUp());
    int notices = 0;
    QObject::connect(&journal, &Journal::notice, [&](const QString &text) {
        ++notices;
        std::cout << "NOTICE " << text.simplified().toStdString() << std::endl;
    });
    journal.Record(Row(QStringLiteral("00000000") + name.left(2).toUpper()));
    ASSERT_TRUE(journal.waitUntilWritten());
    std::cout << "PATH " << journal.path().toStdString() << std::endl;
    if (qEnvironmentVariableIsSet("CARDDESK_TEST_DESK_HOLD")) {
        std::cout << "HOLDING" << std::endl;
        std::string line;
        std::getline(std::cin, line);
    }
    journal.Record(Row(QStringLiteral("00000001") + name.left(2).toUpper()));
    ASSERT_TRUE(journal.waitUntilWritten());
    std::cout << "NOTICES " << notices << std::endl;
}

// Two operator accounts in the desk's group, each with its own umask 077:
// the first account's program makes the journal and holds it open, the
// second writes beside it; both rows are in the one file, which is the
// group's (0660 with -wal and -shm) and which an account outside the group
// cannot read.
TEST(DeskAccounts, TwoOperatorsWriteOneJournalOnlyTheirGroupReads)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run as two throwaway accounts";
    const auto ids = ThrowawayIds::find();
    ASSERT_TRUE(ids);
    JournalTestApp();
    SharedPlace place;
    ASSERT_EQ(::mkdir(place.desk.c_str(), 0700), 0);
    ASSERT_EQ(::chown(place.desk.c_str(), 0, ids->deskGroup), 0);
    ASSERT_EQ(::chmod(place.desk.c_str(), 02770), 0);
    const std::string journal = place.desk + "/journal.sqlite";

    QProcessEnvironment envA = place.envFor("aa", ids->operatorA);
    envA.insert(QStringLiteral("CARDDESK_TEST_DESK_HOLD"), QStringLiteral("1"));
    Child a(ids->operatorA, {ids->deskGroup}, envA, place.binary);
    ASSERT_TRUE(a.waitForLine(QStringLiteral("HOLDING")));

    // While the first program runs: its -wal and -shm are there.
    for (const char *suffix : {"", "-wal", "-shm"}) {
        const struct stat st = StatOf(journal + suffix);
        EXPECT_EQ(st.st_mode & 07777, 0660u) << suffix;
        EXPECT_EQ(st.st_gid, ids->deskGroup) << suffix;
        EXPECT_EQ(st.st_uid, ids->operatorA) << suffix;
    }
    Child b(ids->operatorB, {ids->deskGroup}, place.envFor("bb", ids->operatorB), place.binary);
    const ChildRun rb = b.finish();
    ASSERT_EQ(rb.exitCode, 0);
    EXPECT_EQ(ValueOf(rb.out, QStringLiteral("PATH")).toStdString(), journal);
    EXPECT_EQ(ValueOf(rb.out, QStringLiteral("NOTICES")), QStringLiteral("0")) << rb.out.toStdString();
    a.say("go");
    const ChildRun ra = a.finish();
    ASSERT_EQ(ra.exitCode, 0);
    EXPECT_EQ(ValueOf(ra.out, QStringLiteral("NOTICES")), QStringLiteral("0")) << ra.out.toStdString();

    std::map<QString, int> byOperator;
    for (const JournalEntry &e : ReadWhole(QString::fromStdString(journal)))
        ++byOperator[e.operatorName];
    EXPECT_EQ(byOperator[QString::number(ids->operatorA)], 2);
    EXPECT_EQ(byOperator[QString::number(ids->operatorB)], 2);
    EXPECT_EQ(byOperator.size(), 2u);
    EXPECT_EQ(StatOf(journal).st_mode & 07777, 0660u);
    EXPECT_EQ(StatOf(journal).st_gid, ids->deskGroup);

    // An account outside the group reads nothing of it.
    QProcess outsider;
    outsider.start(QStringLiteral("setpriv"),
                   {QStringLiteral("--reuid=%1").arg(ids->outsider), QStringLiteral("--regid=%1").arg(ids->outsider),
                    QStringLiteral("--clear-groups"), QStringLiteral("--"), QStringLiteral("cat"),
                    QString::fromStdString(journal)});
    ASSERT_TRUE(outsider.waitForFinished(10000));
    EXPECT_NE(outsider.exitCode(), 0);
    EXPECT_TRUE(outsider.readAllStandardOutput().isEmpty());
}

namespace {

struct RefusalCase {
    const char *name;
    bool needsRoot;
    const char *deskGroup;  // "dialout", "desk" (a throwaway group) or "own"
    bool inGroup;           // the child's account is in the folder's group
    bool foreignJournal;    // a journal of another group is in the folder
    std::vector<const char *> said;
    std::vector<const char *> notSaid;
};

class DeskRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

}  // namespace

// A desk folder or journal this account cannot write: its rows go to its
// own journal, and the operator is told once why, with the folder's owner,
// group and mode and the remedy that fits.
TEST_P(DeskRefusalTest, FallsBackToTheOwnJournalAndSaysSoOnce)
{
    const RefusalCase &c = GetParam();
    const bool root = ::geteuid() == 0;
    if (c.needsRoot && !root)
        GTEST_SKIP() << "needs root, to make the folder another group's";
    const auto ids = ThrowawayIds::find();
    ASSERT_TRUE(ids);
    JournalTestApp();
    SharedPlace place;
    ASSERT_EQ(::mkdir(place.desk.c_str(), 0700), 0);
    std::optional<uid_t> as;
    std::vector<gid_t> groups;
    if (root) {
        const group *dialout = ::getgrnam("dialout");
        ASSERT_TRUE(dialout || std::string(c.deskGroup) != "dialout");
        const gid_t gid = std::string(c.deskGroup) == "dialout" ? dialout->gr_gid : ids->deskGroup;
        ASSERT_EQ(::chown(place.desk.c_str(), 0, gid), 0);
        ASSERT_EQ(::chmod(place.desk.c_str(), 02770), 0);
        if (c.foreignJournal) {
            const std::string j = place.desk + "/journal.sqlite";
            ASSERT_TRUE(QFile(QString::fromStdString(j)).open(QIODevice::WriteOnly));
            ASSERT_EQ(::chown(j.c_str(), 0, 0), 0);
            ASSERT_EQ(::chmod(j.c_str(), 0640), 0);
        }
        as = ids->operatorA;
        if (c.inGroup)
            groups.push_back(gid);
    } else {
        // This account's own folder, closed to writing even for it.
        ASSERT_EQ(::chmod(place.desk.c_str(), 0550), 0);
    }
    Child child(as, groups, place.envFor("op", as), place.binary);
    const ChildRun r = child.finish();
    ::chmod(place.desk.c_str(), 0770);
    ASSERT_EQ(r.exitCode, 0);
    const QString own = QString::fromStdString(place.dir.file("home-op/data/carddesk/journal.sqlite"));
    EXPECT_EQ(ValueOf(r.out, QStringLiteral("PATH")), own);
    EXPECT_EQ(ValueOf(r.out, QStringLiteral("NOTICES")), QStringLiteral("1"));
    const QString notice = ValueOf(r.out, QStringLiteral("NOTICE"));
    EXPECT_TRUE(notice.contains(own)) << notice.toStdString();
    EXPECT_TRUE(notice.contains(QString::fromStdString(place.desk))) << notice.toStdString();
    for (const char *part : c.said)
        EXPECT_TRUE(notice.contains(QString::fromUtf8(part))) << part << "\n" << notice.toStdString();
    for (const char *part : c.notSaid)
        EXPECT_FALSE(notice.contains(QString::fromUtf8(part))) << part << "\n" << notice.toStdString();
    EXPECT_EQ(ReadWhole(own).size(), 2u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Kinds, DeskRefusalTest,
    ::testing::Values(
        // Root: the folder of a group the account is not in. Not root: the
        // account's own folder without its write bit.
        RefusalCase{"FolderNotWritable", false, "desk", false, false,
                    {"journal folder", "cannot be written", "(owner "}, {"adduser"}},
        RefusalCase{"DialoutFolder", true, "dialout", false, false,
                    {"owner root, group dialout, mode 2770", "sudo adduser $USER dialout"}, {}},
        RefusalCase{"JournalOfAnotherGroup", true, "desk", true, true,
                    {"journal.sqlite (owner root, group root, mode 0640)", "belongs to the group root",
                     "sudo chgrp"}, {"adduser"}}),
    [](const auto &p) { return std::string(p.param.name); });
// clang-format on
