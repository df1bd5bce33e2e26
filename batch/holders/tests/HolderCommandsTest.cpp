// A batch from a holders file, against a real journal file: planned (from a
// range or the file's own numbers), bad lines refused or left out, numbers
// issued before left out with their holders, then written, and its status,
// export and hand-over sheet.

#include "batch/export/ExportCommand.h"
#include "batch/holders/HolderPlan.h"
#include "batch/logic/BatchJournal.h"
#include "batch/logic/BatchRows.h"
#include "batch/sheet/SheetCommand.h"
#include "journal/hook/Journal.h"
#include "testsupport/AppBootstrap.h"
#include "testsupport/JournalTesting.h"
#include "testsupport/TempFolder.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace carddesk;
using carddesk::testing::TempFolder;

namespace {

// As an older spreadsheet saves it: Windows-1252, semicolons, CRLF, a name
// with a comma and one with a line break in quotes.
const QByteArray kStaff = "Name;Personnel no;Access;Valid from;Valid to;Badge\r\n"
                          "M\xFCller;P1;Lab;04.01.2027;31.12.2027;0000004660\r\n"
                          "\"Doe, Jo\";P2;Lab;04.01.2027;;0000004661\r\n"
                          "\"Ann\r\nSecond\";P3;Office;;;0000004662\r\n"
                          "Roe;P4;Office;2027-02-01;2027-03-01;0000004663\r\n";

class HolderCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        carddesk::testing::GuiApp("carddesk-batch");
        Journal::Options o;
        o.path = journalPath;
        o.program = QStringLiteral("batch");
        o.readServerSetting = false;
        o.retryMs = 50;
        journal = std::make_unique<Journal>(o);
        desk.leadingHigh = 0x0A00;
        desk.show = {NumberView::Hex, NumberView::W26};
        desk.panel = NumberView::W26;
    }

    QString file(const char *name, const QByteArray &bytes)
    {
        const QString path = QString::fromStdString(dir.file(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    RecordRows recorder()
    {
        return [this](std::vector<JournalEntry> rows, QString *error) {
            for (JournalEntry &e : rows)
                journal->Record(std::move(e));
            if (journal->waitUntilWritten())
                return true;
            *error = QStringLiteral("not written");
            return false;
        };
    }

    // --plan NAME --holders FILE --holder-columns COLUMNS [--first FIRST]
    CommandResult plan(const char *name, const QString &path, const char *columns, const char *first,
                       bool skipBad = false, EarlierIssues earlier = EarlierIssues::Refuse, QString *report = nullptr)
    {
        PlanRequest r;
        r.name = QString::fromUtf8(name);
        r.first = QString::fromUtf8(first);
        r.earlier = earlier;
        CommandResult result;
        QString left;
        if (!HoldersIntoPlan({path, QString::fromUtf8(columns), skipBad}, desk, &r, &left, &result))
            return result;
        if (report)
            *report = left;
        return PlanCommand(r, desk, journalPath, QStringLiteral("test"), recorder());
    }

    BatchState read(const char *name)
    {
        BatchState s;
        QString error;
        EXPECT_TRUE(ReadBatch(journalPath, QString::fromUtf8(name), &s, &error)) << error.toStdString();
        return s;
    }

    void record(const JournalEntry &e)
    {
        journal->Record(e);
        ASSERT_TRUE(journal->waitUntilWritten());
    }

    // A frame of the number at position, and its check when result is set.
    void write(const char *batch, int position, std::optional<VerifyResult> result, std::uint64_t cardRead = 0)
    {
        BatchNumber n = *read(batch).at(position);
        const JournalEntry frame = BatchFrameRow(QString::fromUtf8(batch), n, QStringLiteral("COM1"),
                                                 QStringLiteral("/dev/pts/9"), true, {});
        record(frame);
        if (!result)
            return;
        n.frameId = frame.id;
        VerifyOutcome v;
        v.frameId = frame.id.toStdString();
        v.cardWritten = n.card;
        v.cardRead = *result == VerifyResult::Verified ? n.card : cardRead;
        v.result = *result;
        record(BatchCheckRow(QString::fromUtf8(batch), n, QStringLiteral("COM1"), QStringLiteral("/dev/pts/9"), v));
    }

    TempFolder dir;
    QString journalPath = QString::fromStdString(dir.file("journal.sqlite"));
    DeskNumbers desk;
    std::unique_ptr<Journal> journal;
};

TEST_F(HolderCommands, ARangeGivesEachHolderTheNextNumberInTheFilesOrder)
{
    const QString staff = file("staff.csv", kStaff);
    const CommandResult r = plan("North", staff, "name=Name,id=Personnel no,group=Access,start=4,end=5",
                                 "w26:051,17493");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const BatchState s = read("North");
    ASSERT_EQ(s.numbers().size(), 4u);
    struct Want {
        std::uint64_t card;
        const char *name, *id, *group, *start, *end;
    };
    const Want want[] = {{0x0A00334455, "M\xC3\xBCller", "P1", "Lab", "2027-01-04", "2027-12-31"},
                         {0x0A00334456, "Doe, Jo", "P2", "Lab", "2027-01-04", ""},
                         {0x0A00334457, "Ann\r\nSecond", "P3", "Office", "", ""},
                         {0x0A00334458, "Roe", "P4", "Office", "2027-02-01", "2027-03-01"}};
    for (int i = 0; i < 4; ++i) {
        const BatchNumber &n = s.numbers()[std::size_t(i)];
        SCOPED_TRACE(i);
        EXPECT_EQ(n.card, want[i].card);
        EXPECT_EQ(n.holderName, QString::fromUtf8(want[i].name));
        EXPECT_EQ(n.holderId, QString::fromUtf8(want[i].id));
        EXPECT_EQ(n.holderGroup, QString::fromUtf8(want[i].group));
        EXPECT_EQ(n.holderStart, QString::fromUtf8(want[i].start));
        EXPECT_EQ(n.holderEnd, QString::fromUtf8(want[i].end));
    }

    const CommandResult status = StatusCommand(QStringLiteral("North"), desk, journalPath);
    ASSERT_EQ(status.exitCode, 0);
    const QStringList lines = status.out.split(u'\n');
    EXPECT_EQ(lines[0], QStringLiteral("position,card,state,voided,hex,w26,name,id"));
    EXPECT_EQ(lines[2], QStringLiteral("2,0A00334456,planned,0,0A00334456,\"051,17494\",\"Doe, Jo\",P2"));
}

TEST_F(HolderCommands, TheFilesOwnCardNumbersInTheirView)
{
    const QString staff = file("staff.csv", kStaff);
    const CommandResult r = plan("Badges", staff, "name=1,id=2,card=dez10:Badge", "");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const BatchState s = read("Badges");
    ASSERT_EQ(s.numbers().size(), 4u);
    // dez10 lacks the top byte: the desk's High= gives it.
    EXPECT_EQ(s.numbers()[0].card, 0x0A00001234u);
    EXPECT_EQ(s.numbers()[3].card, 0x0A00001237u);

    // Numbers from both a range and the file: which would be meant?
    EXPECT_EQ(plan("Both", staff, "name=1,id=2,card=dez10:Badge", "w26:051,1").exitCode, 2);
    EXPECT_EQ(plan("Neither", staff, "name=1,id=2", "").exitCode, 2);
    EXPECT_EQ(plan("BadView", staff, "name=1,id=2,card=dec:Badge", "").exitCode, 2);
    EXPECT_EQ(plan("NoColumn", staff, "name=Surname,id=2", "w26:051,1").exitCode, 2);
    EXPECT_EQ(plan("NoFile", QString::fromStdString(dir.file("none.csv")), "name=1,id=2", "w26:051,1").exitCode, 2);
}

TEST_F(HolderCommands, BadLinesAreListedAndNothingIsPlannedUnlessToldToLeaveThemOut)
{
    const QString staff = file("bad.csv", "Name,Id,From\r\nAnn,1,2027-01-04\r\n,2,\r\nBob,3,2027-02-30\r\nCy,4,\r\n"
                                          "Di,1,\r\n");
    const CommandResult refused = plan("Bad", staff, "name=Name,id=Id,start=From", "w26:051,100");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.indexOf(QStringLiteral("line 3: no name\n")), -1) << refused.err.toStdString();
    EXPECT_NE(refused.err.indexOf(QStringLiteral("line 4: start date \"2027-02-30\" is not a date\n")), -1);
    EXPECT_NE(refused.err.indexOf(QStringLiteral("line 6: identifier \"1\" is also on line 2\n")), -1);
    EXPECT_NE(refused.err.indexOf(QStringLiteral("--skip-bad-lines")), -1);
    EXPECT_FALSE(read("Bad").planned());

    QString report;
    const CommandResult taken = plan("Bad", staff, "name=Name,id=Id,start=From", "w26:051,100", true,
                                     EarlierIssues::Refuse, &report);
    ASSERT_EQ(taken.exitCode, 0) << taken.err.toStdString();
    EXPECT_TRUE(report.startsWith(QStringLiteral("3 lines of "))) << report.toStdString();
    const BatchState s = read("Bad");
    ASSERT_EQ(s.numbers().size(), 2u);
    EXPECT_EQ(s.numbers()[1].holderName, QStringLiteral("Cy"));
    EXPECT_EQ(s.numbers()[1].card, 0x0A00330065u);
}

TEST_F(HolderCommands, ANumberLeftOutTakesItsHolderWithIt)
{
    // Doe's number went out before, from another program.
    JournalEntry earlier = FrameEntry(QStringLiteral("COM1"), QStringLiteral("/dev/ttyUSB0"),
                                      QStringLiteral("0A00334456"), std::nullopt, true);
    earlier.program = QStringLiteral("finch");
    record(earlier);
    const QString staff = file("staff.csv", kStaff);
    EXPECT_EQ(plan("Left", staff, "name=1,id=2", "w26:051,17493").exitCode, 1);
    const CommandResult r = plan("Left", staff, "name=1,id=2", "w26:051,17493", false, EarlierIssues::LeaveOut);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const BatchState s = read("Left");
    ASSERT_EQ(s.numbers().size(), 3u);
    // Nobody else is handed Doe's number, and nobody moves up to another's.
    EXPECT_EQ(s.numbers()[1].holderId, QStringLiteral("P3"));
    EXPECT_EQ(s.numbers()[1].card, 0x0A00334457u);
    for (const BatchNumber &n : s.numbers())
        EXPECT_NE(n.holderId, QStringLiteral("P2"));
}

TEST_F(HolderCommands, ExportAndSheetOfWhatWasWritten)
{
    const QString staff = file("staff.csv", kStaff);
    ASSERT_EQ(plan("Out", staff, "name=1,id=2", "w26:051,00017").exitCode, 0);
    write("Out", 1, VerifyResult::Verified);
    write("Out", 2, VerifyResult::Mismatch, 0x0A00000001);
    write("Out", 3, std::nullopt);  // written, the read never came
    write("Out", 4, VerifyResult::Verified);

    ExportRequest e;
    e.columns = QStringLiteral("name,id,w26-fc,w26-cn,dez10");
    e.separator = QStringLiteral(";");
    CommandResult out = ExportCommand(QStringLiteral("Out"), e, desk, journalPath);
    ASSERT_EQ(out.exitCode, 0) << out.err.toStdString();
    EXPECT_EQ(out.out, QString::fromUtf8("name;id;w26-fc;w26-cn;dez10\r\n"
                                         "M\xC3\xBCller;P1;051;00017;0003342353\r\n"
                                         "Roe;P4;051;00020;0003342356\r\n"));
    e.unverified = true;
    e.header = false;
    e.output = QString::fromStdString(dir.file("out.csv"));
    out = ExportCommand(QStringLiteral("Out"), e, desk, journalPath);
    ASSERT_EQ(out.exitCode, 0) << out.err.toStdString();
    QFile f(e.output);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("M\xC3\xBCller;P1;051;00017;0003342353;verified\r\n"
                                      "\"Ann\r\nSecond\";P3;051;00019;0003342355;unchecked\r\n"
                                      "Roe;P4;051;00020;0003342356;verified\r\n"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(e.output).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    e.columns = QStringLiteral("name,email");
    EXPECT_EQ(ExportCommand(QStringLiteral("Out"), e, desk, journalPath).exitCode, 2);
    e.columns = QStringLiteral("id");
    EXPECT_EQ(ExportCommand(QStringLiteral("Nobody"), e, desk, journalPath).exitCode, 1);

    SheetHeading heading;
    QList<SheetRow> rows;
    SheetOfBatch(read("Out"), desk, QStringLiteral("here"), QStringLiteral("me"), &heading, &rows);
    EXPECT_EQ(heading.planned, 4);
    EXPECT_EQ(heading.verified, 2);
    EXPECT_EQ(heading.unchecked, 1);
    EXPECT_EQ(heading.views, QStringList({QStringLiteral("hex"), QStringLiteral("w26")}));
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[1].holder, QStringLiteral("Ann\r\nSecond"));
    EXPECT_EQ(rows[1].numbers, QStringList({QStringLiteral("0A00330013"), QStringLiteral("051,00019")}));
    EXPECT_FALSE(rows[1].verified);
    EXPECT_TRUE(rows[1].issuedAt.isValid());
    // The rows name the desk and operator that wrote the cards.
    EXPECT_NE(heading.desk, QStringLiteral("here"));

    const QString pdf = QString::fromStdString(dir.file("sheet.pdf"));
    const CommandResult sheet = SheetCommand(QStringLiteral("Out"), pdf, SheetPaper::Letter, desk, journalPath);
    ASSERT_EQ(sheet.exitCode, 0) << sheet.err.toStdString();
    ASSERT_EQ(::stat(QFile::encodeName(pdf).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (!QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()) {
        QProcess p;
        p.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
        ASSERT_TRUE(p.waitForFinished(60000));
        const QString text = QString::fromUtf8(p.readAllStandardOutput());
        EXPECT_NE(text.indexOf(QString::fromUtf8("M\xC3\xBCller")), -1) << text.toStdString();
        EXPECT_NE(text.indexOf(QStringLiteral("051,00020")), -1);
        EXPECT_NE(text.indexOf(QStringLiteral("4 planned · 2 verified · 1 written, not read back")), -1)
            << text.toStdString();
    }
}

}  // namespace
