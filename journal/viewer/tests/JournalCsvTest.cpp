// The journal's CSV, read back by an independent RFC 4180 reader.

#include "journal/viewer/JournalCsv.h"
#include "testsupport/CsvReader.h"

#include <gtest/gtest.h>

#include <string>

using namespace carddesk;
using carddesk::testing::ReadCsv;

namespace {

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

INSTANTIATE_TEST_SUITE_P(Fields, CsvFieldTest,
                         ::testing::Values(FieldCase{"CardNumber", "00A1B2C3D4", "00A1B2C3D4"},
                                           FieldCase{"Empty", "", ""}, FieldCase{"Comma", "a,b", "\"a,b\""},
                                           FieldCase{"Quotes", "say \"hi\"", "\"say \"\"hi\"\"\""},
                                           FieldCase{"CrLf", "two\r\nlines", "\"two\r\nlines\""},
                                           FieldCase{"LfAlone", "lf\nonly", "\"lf\nonly\""},
                                           FieldCase{"OtherPunctuation", "O'Brien; =1+1 \t", "O'Brien; =1+1 \t"},
                                           FieldCase{"NotAscii", "Kasse Süd 收银台", "Kasse Süd 收银台"}),
                         [](const ::testing::TestParamInfo<FieldCase> &p) { return std::string(p.param.name); });

TEST(JournalCsv, RowsReadBackExactlyWithIsoTimes)
{
    JournalEntry e = FrameEntry("COM1", "/dev/ttyUSB0", "00a1b2c3d4", 10597059, true);
    e.id = "6f1c3a52-1f7e-4e0f-9d59-3b7d1c2e6a10";
    e.at = QDateTime(QDate(2026, 3, 1), QTime(23, 5, 7, 42), Qt::UTC);
    e.desk = "desk \"north\", room 2";
    e.operatorName = "op\r\nerator";
    e.program = "sorrel";
    e.runId = "a8c1b1a4-62a4-4c52-a1e3-5a9a0dfe8f31";
    JournalEntry notSent = e;
    notSent.decimal.reset();
    notSent.outcome = JournalOutcome::NotSent;
    notSent.reason = "refused by a stalled line";

    const QByteArray csv = CsvRecord(JournalCsvHeader()) + CsvRecord(JournalCsvFields(e)) +
                           CsvRecord(JournalCsvFields(notSent));
    const auto table = ReadCsv(csv.toStdString());
    ASSERT_TRUE(table.has_value());
    ASSERT_EQ(table->size(), 3u);
    EXPECT_EQ((*table)[0][1], "time");
    const auto &row = (*table)[1];
    EXPECT_EQ(row[1], "2026-03-01T23:05:07.042Z");
    EXPECT_EQ(row[2], "desk \"north\", room 2");
    EXPECT_EQ(row[3], "op\r\nerator");
    EXPECT_EQ(row[8], "00A1B2C3D4");
    EXPECT_EQ(row[9], "10597059");
    EXPECT_EQ(row[10], "sent");
    EXPECT_EQ((*table)[2][9], "");
    EXPECT_EQ((*table)[2][10], "not sent");
    EXPECT_EQ((*table)[2][11], "refused by a stalled line");
}

}  // namespace
