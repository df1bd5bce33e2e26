// A batch for people, as a desk meets it: the holders list an older
// spreadsheet saved (Windows-1252, semicolons, a name with a comma and one
// with a line break in quotes) and a UTF-8 list of Chinese names without a
// byte-order mark, each planned with the command line, written card by card
// in carddesk-batch's window with real keys through the encoder simulator
// and its reader, then exported for the access-control system (the file
// read back by Python's csv module, as the other side would) and handed over
// on a sheet rendered as a printer would put it down.
#include "e2e/tests/XDesk.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>

using namespace e2e;

namespace {

// At least 14, because rows 7 and 13 carry the quoted names. It must also differ from kGuests, as
// the sheet check tells the batches apart by their count. Staff numbers run from 00007 to 00206,
// well below the guests' first, 01000.
constexpr int kStaff = 200;
constexpr int kGuests = 20;

// Python's own reading of an export against the holders file it came from:
// every row's holder in the file's order, and every number with its leading
// zeros, counted up from the batch's first card.
const char *const kCheck = R"(
import csv, sys
export, holders, enc, sep, first = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5], 16)
with open(holders, newline="", encoding=enc) as f:
    people = list(csv.reader(f, delimiter=sep))[1:]
with open(export, newline="", encoding="utf-8") as f:
    rows = list(csv.DictReader(f, delimiter=";"))
assert len(rows) == len(people), (len(rows), len(people))
for i, (row, person) in enumerate(zip(rows, people)):
    card = first + i
    want = {"name": person[0], "id": person[1], "w26-fc": "%03d" % ((card >> 16) & 0xFF),
            "w26-cn": "%05d" % (card & 0xFFFF), "dez10": "%010d" % (card & 0xFFFFFFFF), "hex": "%010X" % card}
    assert row == want, (i, row, want)
print("OK", len(rows))
)";

// Gives the test a desk whose settings, journal and output files all lie under the XDesk work
// directory. startSimulator has to come before command and writeAll, since it fills the
// environment that points the programs at the simulated devices and at those directories.
class HoldersDesk : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString missing = MissingTools();
        if (!missing.isEmpty())
            GTEST_SKIP() << "not installed: " << missing.toStdString() << " (scripts/setup installs them)";
        // Looked up before the desk is built, so a machine without these tools skips the test
        // instead of failing halfway through.
        for (const char *tool : {"python3", "pdftoppm", "pdftotext"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
        desk = std::make_unique<XDesk>();
        ASSERT_TRUE(desk->ok()) << desk->why().toStdString();
        const QString config = desk->workDir() + QStringLiteral("/config/carddesk");
        ASSERT_TRUE(QDir().mkpath(config));
        ASSERT_TRUE(QDir().mkpath(desk->workDir() + QStringLiteral("/data/carddesk")));
        QFile ini(config + QStringLiteral("/carddesk.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // High=0A00 supplies the 16 bits a w26 number lacks, so w26:005,00007 plans card
        // 0A00050007. The reader is COM2, which startSimulator ties to the simulator's second
        // device. The file is flushed when ini goes out of scope, before a program can read it.
        ini.write("[Verify]\nReader=COM2\nFormat=ascii\nTimeout=3\n[Numbers]\nShow=hex,w26\nHigh=0A00\n"
                  "[Issuing]\nPanel=w26\n");
    }

    // Also runs after a skipped or failed SetUp, when desk may still be null, so it touches only
    // sim.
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

    // Starts the simulator and waits for the two device paths it prints, one a line: the first
    // becomes COM1, the encoder, and the second COM2, the card reader.
    void startSimulator()
    {
        sim.start(ProgramPath("encoder-sim"),
                  {QStringLiteral("--card-reader"), QStringLiteral("--write-ms"), QStringLiteral("70"),
                   QStringLiteral("--read-delay"), QStringLiteral("30")});
        ASSERT_TRUE(sim.waitForStarted(10000));
        QStringList lines;
        const QDeadlineTimer deadline(10000);
        while (lines.size() < 2 && !deadline.hasExpired()) {
            // Buffered lines are checked before waiting: both may arrive in one read, and then no
            // further data would come to wake waitForReadyRead. The short waits let the loop
            // notice its ten-second deadline.
            if (!sim.canReadLine() && !sim.waitForReadyRead(200))
                continue;
            while (sim.canReadLine() && lines.size() < 2)
                lines << QString::fromLocal8Bit(sim.readLine()).trimmed();
        }
        ASSERT_EQ(lines.size(), 2) << "encoder-sim gave no devices";
        extra.insert(QStringLiteral("CARDDESK_COM1"), lines[0]);
        extra.insert(QStringLiteral("CARDDESK_COM2"), lines[1]);
        // These lead to the config and data directories SetUp made; without them the programs
        // would use the user's own settings and journal.
        extra.insert(QStringLiteral("XDG_CONFIG_HOME"), desk->workDir() + QStringLiteral("/config"));
        extra.insert(QStringLiteral("XDG_DATA_HOME"), desk->workDir() + QStringLiteral("/data"));
    }

    // Writes the bytes as they are, with no text mode, so the Windows-1252 letters and the CR LF
    // line ends reach the program unchanged. A file of the same name is replaced. EXPECT is used
    // because gtest's ASSERT needs a function that returns void.
    QString file(const QString &name, const QByteArray &bytes) const
    {
        const QString path = desk->workDir() + u'/' + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    // A program run to its end on this desk: exit status, and what it said.
    std::pair<int, QString> run(const QString &program, const QStringList &args)
    {
        QProcess p;
        QProcessEnvironment env = desk->environment();
        // Laid over the desk's own environment, so a variable set in both takes its value from
        // extra.
        for (const QString &key : extra.keys())
            env.insert(key, extra.value(key));
        p.setProcessEnvironment(env);
        p.start(program, args);
        // False both when the program can't be started and when it is still running after 60
        // seconds; either way the caller sees status -1 and no text.
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished(5000);
            return {-1, {}};
        }
        // Standard output comes first, which lets the caller test for a leading "OK" even if
        // something was also written to standard error.
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError())};
    }
    std::pair<int, QString> command(const QStringList &args) { return run(ProgramPath("carddesk-batch"), args); }

    // Counts the batch's verified rows straight from the journal. It gives -1 while the journal
    // can't be opened or queried, which a caller waiting for at least one card simply treats as
    // not yet.
    int verified(const QString &batch) const
    {
        const QString path = desk->workDir() + QStringLiteral("/data/carddesk/journal.sqlite");
        int n = -1;
        const QString name = QStringLiteral("e2e-holders-reader");
        {
            // The inner block ends the query and the database handle before removeDatabase; Qt
            // complains of a connection still in use otherwise. The name is free again for the
            // next poll.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(path);
            // Read-only, so polling never creates an empty journal before the program has made its
            // own. The busy timeout waits up to two seconds for a lock the program holds while
            // writing.
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000"));
            if (db.open()) {
                QSqlQuery q(db);
                q.prepare(QStringLiteral("SELECT count(*) FROM journal WHERE batch = ? AND outcome = 'verified'"));
                q.addBindValue(batch);
                if (q.exec() && q.next())
                    n = q.value(0).toInt();
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        return n;
    }

    // Every card of the batch written in its window with Return, each one
    // waited for until the reader has verified it.
    void writeAll(const QString &batch, int cards)
    {
        Program program(*desk, ProgramPath("carddesk-batch"), desk->workDir(), extra, {batch});
        ASSERT_TRUE(program.started());
        ASSERT_NE(desk->waitForWindow(program.pid()), 0u) << "no window";
        for (int i = 1; i <= cards; ++i) {
            ASSERT_TRUE(desk->keys({QStringLiteral("Return")}));
            // Keeps Return in step with the journal: the next key goes out only once this card's
            // row is there. At least i is enough here; the exact count after the loop catches a
            // card written twice.
            ASSERT_TRUE(WaitFor([&] { return verified(batch) >= i; })) << batch.toStdString() << " card " << i;
        }
        EXPECT_EQ(verified(batch), cards);
    }

    void expectPrivate(const QString &path)
    {
        struct stat st {};
        // The mask drops the file type but keeps the setuid, setgid and sticky bits, so anything
        // beyond read and write for the owner fails.
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        EXPECT_EQ(st.st_mode & 07777, 0600u) << path.toStdString();
    }

    // A pointer because the desk may only be built once SetUp has found the tools.
    std::unique_ptr<XDesk> desk;
    QProcess sim;
    QProcessEnvironment extra;
};

TEST_F(HoldersDesk, SpreadsheetListsPlannedWrittenExportedAndHandedOver)
{
    // A fatal failure inside a helper returns from that helper only; this wrapper ends the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(startSimulator());

    QByteArray staff = "Name;Staff no;Access level;Valid from;Valid to\r\n";
    for (int i = 0; i < kStaff; ++i) {
        const QByteArray n = QByteArray::number(i);
        // Row 7 has a comma and row 13 a line break inside quotes. Row 13 must be tested before i
        // % 10 == 3, which it also meets and which would otherwise give it an umlaut name. The
        // literal is split after \xFC because a hex escape swallows every hex digit that follows,
        // and the d and e of the next part are hex digits.
        const QByteArray name = i == 7        ? QByteArray("\"Doe, Jo\"")
                                : i == 13     ? QByteArray("\"Ann\r\nSecond line\"")
                                : i % 10 == 3 ? "M\xFCller-L\xFC"
                                                "denscheid " +
                                                    n
                                              : "Holder " + n;
        staff += name + ";S" + n.rightJustified(4, '0') + ";Staff;04.01.2027;31.12.2027\r\n";
    }
    const QString staffFile = file(QStringLiteral("staff.csv"), staff);
    QByteArray guests = "name,id\n";
    // UTF-8 bytes written as escapes, so the names don't depend on the encoding of the source. The
    // row number added below keeps the four repeated names distinct.
    const char *const chinese[] = {"\xE7\x8E\x8B\xE5\xB0\x8F\xE6\x98\x8E", "\xE6\x9D\x8E\xE5\x8D\x8E",
                                   "\xE5\xBC\xA0\xE4\xBC\x9F", "\xE9\x99\x88\xE9\x9D\x99"};
    for (int i = 0; i < kGuests; ++i)
        guests += QByteArray(chinese[i % 4]) + QByteArray::number(i) + ",G" + QByteArray::number(i) + "\n";
    const QString guestsFile = file(QStringLiteral("guests.csv"), guests);

    // Columns are matched by their header text here and by position, counted from 1, for the
    // guests. The first number is 5 * 65536 + 7 = 0x050007, which under High=0A00 becomes
    // 0A00050007.
    const auto planStaff = command({QStringLiteral("--plan"), QStringLiteral("staff"), QStringLiteral("--holders"),
                                    staffFile, QStringLiteral("--holder-columns"),
                                    QStringLiteral("name=Name,id=Staff no,group=Access level,start=Valid from,"
                                                   "end=Valid to"),
                                    QStringLiteral("--first"), QStringLiteral("w26:005,00007")});
    ASSERT_EQ(planStaff.first, 0) << planStaff.second.toStdString();
    // 1000 is 0x3E8, so this batch starts at 0A000503E8.
    const auto planGuests = command({QStringLiteral("--plan"), QStringLiteral("guests"), QStringLiteral("--holders"),
                                     guestsFile, QStringLiteral("--holder-columns"), QStringLiteral("name=1,id=2"),
                                     QStringLiteral("--first"), QStringLiteral("w26:005,01000")});
    ASSERT_EQ(planGuests.first, 0) << planGuests.second.toStdString();

    ASSERT_NO_FATAL_FAILURE(writeAll(QStringLiteral("staff"), kStaff));
    ASSERT_NO_FATAL_FAILURE(writeAll(QStringLiteral("guests"), kGuests));

    const QString check = file(QStringLiteral("check.py"), kCheck);
    struct Batch {
        QString name;
        QString holders;
        const char *encoding;
        const char *separator;
        const char *first;
        int cards;
    };
    // The encoding and separator describe the holders file, not the export, which uses semicolons
    // for both. The first card must match the --first given when planning, since the script counts
    // up from it.
    for (const Batch &b : {Batch{QStringLiteral("staff"), staffFile, "cp1252", ";", "0A00050007", kStaff},
                           Batch{QStringLiteral("guests"), guestsFile, "utf-8", ",", "0A000503E8", kGuests}}) {
        SCOPED_TRACE(b.name.toStdString());
        const QString out = desk->workDir() + u'/' + b.name + QStringLiteral("-export.csv");
        // The script compares whole rows as dictionaries, so these names must be exactly its keys;
        // a column more or less fails. The first staff row has 005, 00007, 0000327687 and
        // 0A00050007.
        const auto exported = command({QStringLiteral("--export"), b.name, QStringLiteral("--columns"),
                                       QStringLiteral("name,id,w26-fc,w26-cn,dez10,hex"), QStringLiteral("--separator"),
                                       QStringLiteral(";"), QStringLiteral("--output"), out});
        ASSERT_EQ(exported.first, 0) << exported.second.toStdString();
        expectPrivate(out);
        // A failed assert in the script ends Python with a nonzero status, and its traceback, with
        // the row and the expected values, lands in the failure message.
        const auto python = run(QStandardPaths::findExecutable(QStringLiteral("python3")),
                                {check, out, b.holders, QString::fromLatin1(b.encoding),
                                 QString::fromLatin1(b.separator), QString::fromLatin1(b.first)});
        EXPECT_EQ(python.first, 0) << python.second.toStdString();
        EXPECT_TRUE(python.second.startsWith(QStringLiteral("OK %1").arg(b.cards))) << python.second.toStdString();

        const QString pdf = desk->workDir() + u'/' + b.name + QStringLiteral(".pdf");
        const auto sheet = command({QStringLiteral("--sheet"), b.name, pdf});
        ASSERT_EQ(sheet.first, 0) << sheet.second.toStdString();
        expectPrivate(pdf);
        const auto text = run(QStandardPaths::findExecutable(QStringLiteral("pdftotext")),
                              {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                               pdf, QStringLiteral("-")});
        // Both %1 marks take the same count, so the sheet must show as many cards verified as
        // planned.
        EXPECT_NE(text.second.indexOf(QStringLiteral("%1 planned · %1 verified").arg(b.cards)), -1)
            << text.second.toStdString();
        // Chosen by count, which works only while the two batches differ in size. For the guests
        // this is the name without its row number, enough for a search within the text.
        const char *firstName = b.cards == kStaff ? "Holder 0" : chinese[0];
        EXPECT_NE(text.second.indexOf(QString::fromUtf8(firstName)), -1) << text.second.toStdString();
        // The first page as a printer would put it down, kept beside the test.
        const QString png = QDir::current().filePath(QStringLiteral("sheet-") + b.name);
        // pdftoppm adds .png to the name it is given, and -singlefile keeps it to one page with no
        // page number in the name, so the size check below finds the file.
        const auto rendered = run(QStandardPaths::findExecutable(QStringLiteral("pdftoppm")),
                                  {QStringLiteral("-r"), QStringLiteral("70"), QStringLiteral("-png"),
                                   QStringLiteral("-singlefile"), pdf, png});
        EXPECT_EQ(rendered.first, 0) << rendered.second.toStdString();
        // A missing file has size 0 and fails too.
        EXPECT_GT(QFile(png + QStringLiteral(".png")).size(), 10000);
    }
}

}  // namespace
