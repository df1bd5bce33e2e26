// The journal's CSV, read back by an independent RFC 4180 reader.

#include "journal/viewer/JournalCsv.h"
#include "testsupport/CsvReader.h"

#include <gtest/gtest.h>

#include <string>

using namespace carddesk;
using carddesk::testing::ReadCsv;

namespace {

// Covers the journal's CSV in both directions. Tables of cases drive CsvField on single cells,
// first for quoting and then for the apostrophe put before text that starts like a formula. Whole
// records are then built with JournalCsvRecord and JournalCsvFields and read twice: by ReadCsv, to
// check the bytes as plain CSV, and by ReadJournalCsv, to get JournalEntry values back. A last
// table feeds ReadJournalCsv input it must refuse. Each table is a struct of cases, an empty
// fixture and an INSTANTIATE call that supplies the values.
struct FieldCase {
    const char *name;
    const char *text;
    const char *csv;
};

class CsvFieldTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(CsvFieldTest, QuotesOnlyWhatMustBeQuoted)
{
    EXPECT_EQ(CsvField(QString::fromUtf8(GetParam().text)).toStdString(), GetParam().csv);
}

// The Quotes case shows the whole rule: say "hi" has each quote doubled and is then wrapped in a
// pair of its own. LfAlone is there because a line feed without a carriage return must also force
// quoting. The name field becomes part of the test's name, so it must be unique in the table and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Fields, CsvFieldTest,
                         ::testing::Values(FieldCase{"CardNumber", "00A1B2C3D4", "00A1B2C3D4"},
                                           FieldCase{"Empty", "", ""}, FieldCase{"Comma", "a,b", "\"a,b\""},
                                           FieldCase{"Quotes", "say \"hi\"", "\"say \"\"hi\"\"\""},
                                           FieldCase{"CrLf", "two\r\nlines", "\"two\r\nlines\""},
                                           FieldCase{"LfAlone", "lf\nonly", "\"lf\nonly\""},
                                           FieldCase{"OtherPunctuation", "O'Brien; =1+1 \t", "O'Brien; =1+1 \t"},
                                           FieldCase{"NotAscii", "Kasse Süd 收银台", "Kasse Süd 收银台"}),
                         [](const ::testing::TestParamInfo<FieldCase> &p) { return std::string(p.param.name); });

struct InertCase {
    const char *name;
    const char *text;
    // Selects the rule for a leading sign: the same minus is guarded in a Text cell and left alone
    // in a Number cell.
    CsvCell cell;
    const char *csv;
};

class InertCellTest : public ::testing::TestWithParam<InertCase> {};

// What a spreadsheet would run is written as text; what was recorded comes
// back from the cell whole.
TEST_P(InertCellTest, FormulaStartsAreWrittenAsTextAndReadBackAsRecorded)
{
    const InertCase &c = GetParam();
    const QString text = QString::fromUtf8(c.text);
    const QByteArray csv = CsvField(text, c.cell);
    EXPECT_EQ(csv.toStdString(), c.csv);
    // The CRLF makes the cell a complete record. In the Empty case it is the whole input, and the
    // reader must still give one record with one empty field for [0][0] to exist.
    const auto table = ReadCsv(csv.toStdString() + "\r\n");
    ASSERT_TRUE(table.has_value());
    const QString cell = QString::fromStdString((*table)[0][0]);
    // ReadCsv undoes only the quoting, so a Text cell still carries its guard and goes through
    // CsvTextAsRecorded: -2+3 is written '-2+3 and comes back as -2+3. A Number cell has no guard
    // to take off and is compared as read.
    EXPECT_EQ(c.cell == CsvCell::Text ? CsvTextAsRecorded(cell) : cell, text);
}

// Text that already starts with an apostrophe gets a second one. Without it, a recorded '=1 would
// look the same as a guarded =1 and would lose its apostrophe on the way back. The guard goes
// inside the quotes where both are needed, as in Equals and CarriageReturn; a tab needs the guard
// but no quotes.
INSTANTIATE_TEST_SUITE_P(Cells, InertCellTest,
                         ::testing::Values(InertCase{"Equals", "=HYPERLINK(\"http://x\")", CsvCell::Text,
                                                     "\"'=HYPERLINK(\"\"http://x\"\")\""},
                                           InertCase{"Plus", "+1+cmd|' /C calc'!A0", CsvCell::Text,
                                                     "'+1+cmd|' /C calc'!A0"},
                                           InertCase{"Minus", "-2+3", CsvCell::Text, "'-2+3"},
                                           InertCase{"At", "@SUM(A1)", CsvCell::Text, "'@SUM(A1)"},
                                           InertCase{"Tab", "\t=1", CsvCell::Text, "'\t=1"},
                                           InertCase{"CarriageReturn", "\r=1", CsvCell::Text, "\"'\r=1\""},
                                           InertCase{"ApostropheKeptWhole", "'=1", CsvCell::Text, "''=1"},
                                           InertCase{"PlainApostropheText", "'quoted'", CsvCell::Text, "''quoted'"},
                                           InertCase{"FormulaSignLaterIsPlain", "a=1", CsvCell::Text, "a=1"},
                                           InertCase{"NegativeNumberStaysANumber", "-42", CsvCell::Number, "-42"},
                                           InertCase{"Empty", "", CsvCell::Text, ""}),
                         [](const auto &p) { return std::string(p.param.name); });

TEST(JournalCsv, RowsReadBackExactlyWithIsoTimes)
{
    JournalEntry e = FrameEntry("COM1", "/dev/ttyUSB0", "00a1b2c3d4", 10597059, true);
    e.id = "6f1c3a52-1f7e-4e0f-9d59-3b7d1c2e6a10";
    // The last argument of QTime is milliseconds, so 42 must come out padded as .042. The time is
    // already UTC, so the hour stays 23.
    e.at = QDateTime(QDate(2026, 3, 1), QTime(23, 5, 7, 42), Qt::UTC);
    e.desk = "desk \"north\", room 2";
    // A line break inside a value makes the text longer in lines than in records; the count of
    // three below holds only if the reader keeps it within its quotes.
    e.operatorName = "op\r\nerator";
    e.program = "sorrel";
    e.runId = "a8c1b1a4-62a4-4c52-a1e3-5a9a0dfe8f31";
    // Copied once e is filled in, so the two records differ only in the decimal, the outcome and
    // the reason.
    JournalEntry notSent = e;
    notSent.decimal.reset();
    notSent.outcome = JournalOutcome::NotSent;
    notSent.reason = "refused by a stalled line";

    const QByteArray csv = JournalCsvRecord(JournalCsvHeader()) + JournalCsvRecord(JournalCsvFields(e)) +
                           JournalCsvRecord(JournalCsvFields(notSent));
    const auto table = ReadCsv(csv.toStdString());
    ASSERT_TRUE(table.has_value());
    ASSERT_EQ(table->size(), 3u);
    // Row 0 is the header, so the entries start at row 1. The column numbers here are written by
    // hand: a column put in before the reason would shift them.
    EXPECT_EQ((*table)[0][1], "time");
    const auto &row = (*table)[1];
    EXPECT_EQ(row[1], "2026-03-01T23:05:07.042Z");
    EXPECT_EQ(row[2], "desk \"north\", room 2");
    EXPECT_EQ(row[3], "op\r\nerator");
    EXPECT_EQ(row[8], "00A1B2C3D4");
    EXPECT_EQ(row[9], "10597059");
    EXPECT_EQ(row[10], "sent");
    // A missing decimal is an empty field, not a zero.
    EXPECT_EQ((*table)[2][9], "");
    EXPECT_EQ((*table)[2][10], "not sent");
    EXPECT_EQ((*table)[2][11], "refused by a stalled line");
}

// The rows a closing program saved come back as they were recorded, by
// the same reader carddesk-journal --import uses.
TEST(JournalCsv, SavedRowsReadBackAsRecorded)
{
    JournalEntry e = FrameEntry("COM1", "/dev/ttyUSB0", "00a1b2c3d4", 10597059, true);
    e.id = "6f1c3a52-1f7e-4e0f-9d59-3b7d1c2e6a10";
    e.at = QDateTime(QDate(2026, 3, 1), QTime(23, 5, 7, 42), Qt::UTC);
    // Needs the guard and the quoting together, so the reader has to undo the quoting first and
    // then drop the apostrophe that this uncovers.
    e.desk = "=desk, \"north\"";
    e.operatorName = "-op\r\nerator";
    e.program = "wren";
    e.runId = "a8c1b1a4-62a4-4c52-a1e3-5a9a0dfe8f31";
    // The check starts as a copy of the frame, then gets its own id and names the frame's id in
    // verifies. It fills the columns that the frame leaves at their defaults.
    JournalEntry check = e;
    check.id = "7f1c3a52-1f7e-4e0f-9d59-3b7d1c2e6a10";
    check.outcome = JournalOutcome::Mismatch;
    check.decimal.reset();
    check.verifies = e.id;
    check.cardRead = "00DEADBEEF";
    check.low32Only = true;
    check.reason = "@reader";
    const QByteArray csv = JournalCsvRecord(JournalCsvHeader()) + JournalCsvRecord(JournalCsvFields(e)) +
                           JournalCsvRecord(JournalCsvFields(check));
    std::vector<JournalEntry> rows;
    QString error;
    ASSERT_TRUE(ReadJournalCsv(csv, &rows, &error)) << error.toStdString();
    ASSERT_EQ(rows.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const JournalEntry &want = i == 0 ? e : check;
        EXPECT_EQ(rows[i].id, want.id);
        EXPECT_EQ(rows[i].at, want.at);
        EXPECT_EQ(rows[i].desk, want.desk);
        EXPECT_EQ(rows[i].operatorName, want.operatorName);
        EXPECT_EQ(rows[i].program, want.program);
        EXPECT_EQ(rows[i].runId, want.runId);
        EXPECT_EQ(rows[i].portName, want.portName);
        EXPECT_EQ(rows[i].device, want.device);
        EXPECT_EQ(rows[i].cardHex, want.cardHex);
        EXPECT_EQ(rows[i].decimal, want.decimal);
        EXPECT_EQ(rows[i].outcome, want.outcome);
        EXPECT_EQ(rows[i].reason, want.reason);
        EXPECT_EQ(rows[i].verifies, want.verifies);
        EXPECT_EQ(rows[i].cardRead, want.cardRead);
        EXPECT_EQ(rows[i].low32Only, want.low32Only);
    }
}

struct NotRowsCase {
    const char *name;
    const char *text;
    // A fragment that the error text must contain; the wording around it is free to change.
    const char *says;
};

class NotJournalRowsTest : public ::testing::TestWithParam<NotRowsCase> {};

TEST_P(NotJournalRowsTest, IsRefusedWithTheRecordNamed)
{
    std::vector<JournalEntry> rows;
    QString error;
    EXPECT_FALSE(ReadJournalCsv(QByteArray(GetParam().text), &rows, &error));
    // A refused file must hand over no rows at all, so a caller cannot take part of it by mistake.
    EXPECT_TRUE(rows.empty());
    EXPECT_NE(error.indexOf(QLatin1String(GetParam().says)), -1) << error.toStdString();
}

// Records are counted with the header as the first, so the short one after it is record 2. The
// cases with a bad value have only the columns id, time, card and outcome, and the expected errors
// are about the value, so those four are enough of a header to get that far.
INSTANTIATE_TEST_SUITE_P(
    Files, NotJournalRowsTest,
    ::testing::Values(NotRowsCase{"Empty", "", "empty"},
                      NotRowsCase{"OtherHeader", "card,runs\r\n00A1B2C3D4,2\r\n", "no column \"id\""},
                      NotRowsCase{"ShortRecord", "id,time,card,outcome\r\nx,2026-03-01T23:05:07.042Z\r\n", "record 2"},
                      NotRowsCase{"BadTime", "id,time,card,outcome\r\nx,yesterday,00A1B2C3D4,sent\r\n", "yesterday"},
                      NotRowsCase{"BadOutcome", "id,time,card,outcome\r\nx,2026-03-01T23:05:07.042Z,00,lost\r\n",
                                  "lost"},
                      NotRowsCase{"NoId", "id,time,card,outcome\r\n,2026-03-01T23:05:07.042Z,00,sent\r\n", "no id"},
                      NotRowsCase{"OpenQuote", "id,time,card,outcome\r\n\"x,2026\r\n", "inside quotes"}),
    [](const auto &p) { return std::string(p.param.name); });

}  // namespace
