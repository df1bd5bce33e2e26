/*
 * Checks the steps that turn the bytes of a CSV file into holders, first one by one and then
 * together. Bytes are decoded to text, a separator is detected, the text is split into rows that
 * remember their line in the file, and a mapping such as name=1,id=2 picks the columns.
 * ReadHolderFile gives the header and rows, and TakeHolders sorts the rows into holders and bad
 * lines with a reason for each. Line numbers count from 1 and include the header, skipped lines
 * and breaks inside quotes, so they match what an editor shows.
 */
#include "batch/holders/HolderImport.h"

#include <gtest/gtest.h>

#include <string>

using namespace carddesk;

namespace {

struct DecodeCase {
    const char *name;
    QByteArray bytes;
    const char *encoding;
    QString text;
};

class Decoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decoding, ReadsTheFileAsItsWriterMeantIt)
{
    const auto &c = GetParam();
    const HolderText t = DecodeHolderBytes(c.bytes);
    EXPECT_EQ(t.encoding, QString::fromLatin1(c.encoding));
    EXPECT_EQ(t.text, c.text);
}

// A byte order mark decides the encoding and is dropped from the text. Without one, bytes that are
// valid UTF-8 are read as UTF-8, which covers plain ASCII, and others as Windows-1252. A byte that
// Windows-1252 leaves unassigned, such as 0x81, becomes the code point of the same value, so no
// input byte is lost. The UTF-16 cases pass their length of 6 because QByteArray would otherwise
// stop at the first zero byte.
INSTANTIATE_TEST_SUITE_P(
    Files, Decoding,
    ::testing::Values(DecodeCase{"Utf8WithBom", QByteArray("\xEF\xBB\xBFname;id\r\nJos\xC3\xA9;1"), "UTF-8 with BOM",
                                 QString::fromUtf8("name;id\r\nJos\xC3\xA9;1")},
                      DecodeCase{"Utf8ChineseNoBom", QByteArray("\xE7\x8E\x8B\xE5\xB0\x8F\xE6\x98\x8E,7"), "UTF-8",
                                 QString::fromUtf8("\xE7\x8E\x8B\xE5\xB0\x8F\xE6\x98\x8E,7")},
                      // An umlaut, the euro sign and curly quotes from the 0x80..0x9F block
                      // that Latin-1 would turn into controls.
                      DecodeCase{"Cp1252", QByteArray("M\xFCller \x80 \x93x\x94 \x9F"), "Windows-1252",
                                 QString::fromUtf8("M\xC3\xBCller \xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D \xC5\xB8")},
                      DecodeCase{"Cp1252UnassignedByteKept", QByteArray("a\x81z"), "Windows-1252",
                                 QString::fromUtf16(u"a\u0081z")},
                      DecodeCase{"Utf16LeWithBom", QByteArray("\xFF\xFEn\0a\0", 6), "UTF-16LE", QStringLiteral("na")},
                      DecodeCase{"Utf16BeWithBom", QByteArray("\xFE\xFF\0n\0a", 6), "UTF-16BE", QStringLiteral("na")},
                      DecodeCase{"PlainAscii", QByteArray("a,b"), "UTF-8", QStringLiteral("a,b")}),
    [](const auto &p) { return std::string(p.param.name); });

struct Utf8Case {
    const char *name;
    QByteArray bytes;
    bool valid;
};

class Utf8Validity : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Validity, TellsUtf8FromOtherBytes)
{
    EXPECT_EQ(IsValidUtf8(GetParam().bytes.constData(), GetParam().bytes.size()), GetParam().valid);
}

// The refused sequences each break a different rule. C0 AF spells the one-byte character 0x2F in
// two bytes, ED A0 80 is the surrogate U+D800, F4 90 80 80 is U+110000, just past the last code
// point, and E7 8E lacks its third byte. E9 announces two continuation bytes but a space follows.
// That space also ends the hex escape, which would otherwise swallow the letters a and b.
INSTANTIATE_TEST_SUITE_P(Bytes, Utf8Validity,
                         ::testing::Values(Utf8Case{"FourByte", QByteArray("\xF0\x9F\x98\x80"), true},
                                           Utf8Case{"Overlong", QByteArray("\xC0\xAF"), false},
                                           Utf8Case{"Surrogate", QByteArray("\xED\xA0\x80"), false},
                                           Utf8Case{"PastUnicode", QByteArray("\xF4\x90\x80\x80"), false},
                                           Utf8Case{"CutAtEnd", QByteArray("ab\xE7\x8E"), false},
                                           // "é" in 1252 followed by two letters.
                                           Utf8Case{"LatinAccentBeforeLetters", QByteArray("Jos\xE9 ab"), false}),
                         [](const auto &p) { return std::string(p.param.name); });

struct SeparatorCase {
    const char *name;
    const char *text;
    char16_t separator;
};

class Separators : public ::testing::TestWithParam<SeparatorCase> {};

TEST_P(Separators, FoundFromTheFile)
{
    EXPECT_EQ(DetectSeparator(QString::fromUtf8(GetParam().text)), QChar(GetParam().separator));
}

// What counts is a separator that cuts the records into equal numbers of fields, with quoted text
// left out, not the one that occurs most often. With a single column there is nothing to count and
// the comma is the default.
INSTANTIATE_TEST_SUITE_P(
    Files, Separators,
    ::testing::Values(SeparatorCase{"Comma", "name,id,group\nA,1,x\nB,2,y\n", u','},
                      SeparatorCase{"Semicolon", "name;id\nA;1\nB;2\n", u';'},
                      SeparatorCase{"Tab", "name\tid\tgroup\nA\t1\tx\n", u'\t'},
                      // Commas inside quoted names outnumber the semicolons
                      // of a line but split no record evenly.
                      SeparatorCase{"SemicolonWithQuotedCommas",
                                    "name;id\n\"Doe, John, Jr.\";1\n\"Roe, Ann\";2\nPlain;3\n", u';'},
                      SeparatorCase{"CommaWithSemicolonsInOneName", "name,id\n\"a;b;c\",1\nB,2\nC,3\n", u','},
                      SeparatorCase{"OneColumn", "name\nA\nB\n", u','}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(CsvSplit, QuotesAndLineBreaksInsideFieldsKeepLaterLineNumbers)
{
    const QString text = QStringLiteral("name;id\r\n"
                                        "\"Ann\r\nSecond line\";1\r\n"
                                        "\"Say \"\"hi\"\"\";2\r\n"
                                        "\r\n"
                                        ";;\r\n"
                                        "Bob;3\n"
                                        "Cy;4");
    const CsvSplit s = SplitCsv(text, u';');
    // Zero means that no quote was left open, which is unambiguous because lines count from 1.
    EXPECT_EQ(s.unclosedQuoteLine, 0);
    ASSERT_EQ(s.rows.size(), 5);
    EXPECT_EQ(s.rows[0].line, 1);
    EXPECT_EQ(s.rows[1].line, 2);
    EXPECT_EQ(s.rows[1].fields, QStringList({QStringLiteral("Ann\r\nSecond line"), QStringLiteral("1")}));
    EXPECT_EQ(s.rows[2].line, 4);
    EXPECT_EQ(s.rows[2].fields.first(), QStringLiteral("Say \"hi\""));
    // The blank line and the line of only separators are skipped but counted.
    EXPECT_EQ(s.rows[3].line, 7);
    EXPECT_EQ(s.rows[3].fields, QStringList({QStringLiteral("Bob"), QStringLiteral("3")}));
    // The last record has no line break after it and must still be returned.
    EXPECT_EQ(s.rows[4].line, 8);
    EXPECT_EQ(s.rows[4].fields, QStringList({QStringLiteral("Cy"), QStringLiteral("4")}));
}

TEST(CsvSplit, AQuoteNeverClosedIsReportedAtTheLineItOpened)
{
    const CsvSplit s = SplitCsv(QStringLiteral("a,b\nc,\"d\ne,f\n"), u',');
    EXPECT_EQ(s.rows.size(), 1);
    EXPECT_EQ(s.unclosedQuoteLine, 2);
}

TEST(CsvSplit, StopsWhenAskedAndReportsProgressToTheEnd)
{
    QString text;
    for (int i = 0; i < 50000; ++i) {
        text += QStringLiteral("name %1,%1\n").arg(i);
    }
    // Starting below zero lets the first progress call report 0 and still pass the check that
    // progress does not go backwards.
    qsizetype last = -1;
    qsizetype total = 0;
    const CsvSplit whole = SplitCsv(text, u',', [&](qsizetype done, qsizetype all) {
        EXPECT_GE(done, last);
        last = done;
        total = all;
    });
    EXPECT_EQ(whole.rows.size(), 50000);
    // Progress is measured in characters of the text, not in rows, and the last call has to report
    // the full length so that a progress display can finish.
    EXPECT_EQ(last, text.size());
    EXPECT_EQ(total, text.size());

    // The flag is already set when splitting starts, and the result must then fall short of the
    // full 50000 rows. The text is long so that a splitter that looks at the flag only now and
    // then still meets it before the end.
    std::atomic_bool stop{true};
    EXPECT_LT(SplitCsv(text, u',', {}, &stop).rows.size(), 50000);
}

struct DateCase {
    const char *name;
    const char *text;
    // Says how the file orders slashed dates: true for day first, false for month first, and
    // nullopt when that is not known.
    std::optional<bool> dayFirst;
    QDate date;  // null: refused
};

class Dates : public ::testing::TestWithParam<DateCase> {};

TEST_P(Dates, ReadOrRefused)
{
    const auto &c = GetParam();
    QString why;
    const auto d = ParseHolderDate(QString::fromUtf8(c.text), c.dayFirst, &why);
    if (c.date.isNull()) {
        // The message is evaluated only when the check fails, that is when d holds a date, so the
        // dereference does not touch an empty optional.
        EXPECT_FALSE(d.has_value()) << d->toString(Qt::ISODate).toStdString();
        EXPECT_FALSE(why.isEmpty());
    } else {
        ASSERT_TRUE(d.has_value()) << why.toStdString();
        EXPECT_EQ(*d, c.date);
    }
}

// Dates that start with the year and dotted dates, which are day first, have one reading and need
// no hint. For a slashed date a number over 12 settles the order: in 13/01/2027 the 13 can only be
// the day. 05/05/2027 is the same date both ways, but 04/01/2027 is 4 January or 1 April and is
// refused until dayFirst decides. Days that do not exist, such as 31.02.2027, are refused and not
// rolled over into March. A bare number is not taken for a date either.
INSTANTIATE_TEST_SUITE_P(
    Forms, Dates,
    ::testing::Values(DateCase{"Iso", "2027-01-04", std::nullopt, QDate(2027, 1, 4)},
                      DateCase{"IsoWithBlanks", " 2027-1-4 ", std::nullopt, QDate(2027, 1, 4)},
                      DateCase{"YearFirstSlashed", "2027/01/04", std::nullopt, QDate(2027, 1, 4)},
                      DateCase{"Dotted", "04.01.2027", std::nullopt, QDate(2027, 1, 4)},
                      DateCase{"DottedShortYear", "4.1.27", std::nullopt, QDate(2027, 1, 4)},
                      DateCase{"SlashedDayOver12", "13/01/2027", std::nullopt, QDate(2027, 1, 13)},
                      DateCase{"SlashedMonthFirstDayOver12", "01/13/2027", std::nullopt, QDate(2027, 1, 13)},
                      DateCase{"SlashedSameBothWays", "05/05/2027", std::nullopt, QDate(2027, 5, 5)},
                      DateCase{"SlashedAmbiguous", "04/01/2027", std::nullopt, QDate()},
                      DateCase{"SlashedFileDayFirst", "04/01/2027", true, QDate(2027, 1, 4)},
                      DateCase{"SlashedFileMonthFirst", "04/01/2027", false, QDate(2027, 4, 1)},
                      DateCase{"NoSuchDay", "31.02.2027", std::nullopt, QDate()},
                      DateCase{"NoSuchMonth", "2027-13-01", std::nullopt, QDate()},
                      DateCase{"Words", "next Monday", std::nullopt, QDate()},
                      DateCase{"SpreadsheetSerial", "46391", std::nullopt, QDate()}),
    [](const auto &p) { return std::string(p.param.name); });

struct ColumnsCase {
    const char *name;
    const char *mapping;
    bool ok;
};

class ColumnSpecs : public ::testing::TestWithParam<ColumnsCase> {};

TEST_P(ColumnSpecs, ParsedOrRefusedWithAReason)
{
    QString error;
    const auto c = ParseHolderColumns(QString::fromUtf8(GetParam().mapping), &error);
    EXPECT_EQ(c.has_value(), GetParam().ok) << error.toStdString();
    if (!GetParam().ok) {
        EXPECT_FALSE(error.isEmpty());
    }
}

// Name and id are required; the other fields may be left out. A field may appear once and has to
// name a column, and card also needs a view before the colon, since the column alone does not say
// how the number is written.
INSTANTIATE_TEST_SUITE_P(
    Specs, ColumnSpecs,
    ::testing::Values(ColumnsCase{"NameAndId", "name=Name,id=2", true},
                      ColumnsCase{"Everything", "name=1,id=2,group=Access,start=From,end=To,card=w26:Badge", true},
                      ColumnsCase{"NoId", "name=1", false}, ColumnsCase{"NoName", "id=1", false},
                      ColumnsCase{"UnknownField", "name=1,id=2,email=3", false},
                      ColumnsCase{"Twice", "name=1,id=2,name=3", false}, ColumnsCase{"NoColumn", "name=,id=2", false},
                      ColumnsCase{"CardWithoutView", "name=1,id=2,card=5", false}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(ColumnSpecs, CardNamesItsViewAndColumn)
{
    const auto c = ParseHolderColumns(QStringLiteral("name=Name, id=Staff no, card=W26:Badge number"));
    ASSERT_TRUE(c.has_value());
    // Blanks around an entry are dropped while those inside a header stay, and the view is folded
    // to lower case, so W26 and w26 name the same view.
    EXPECT_EQ(c->id, QStringLiteral("Staff no"));
    EXPECT_EQ(c->cardView, QStringLiteral("w26"));
    EXPECT_EQ(c->card, QStringLiteral("Badge number"));
}

TEST(HolderColumnLookup, HeaderTextFirstThenNumber)
{
    const QStringList header{QStringLiteral("Name"), QStringLiteral("2"), QStringLiteral("Group")};
    QString error;
    // Results count from 0 and -1 means not found, while numbers in a mapping count from 1.
    // Headers are compared without regard to case or surrounding blanks. No header reads 3, so
    // that text is taken as the third column, index 2; 4 is past the end, and the message says how
    // many columns there are.
    EXPECT_EQ(FindHolderColumn(header, QStringLiteral("name"), &error), 0);
    EXPECT_EQ(FindHolderColumn(header, QStringLiteral(" GROUP "), &error), 2);
    // A header that reads as a number is that column, not the second.
    EXPECT_EQ(FindHolderColumn(header, QStringLiteral("2"), &error), 1);
    EXPECT_EQ(FindHolderColumn(header, QStringLiteral("3"), &error), 2);
    EXPECT_EQ(FindHolderColumn(header, QStringLiteral("4"), &error), -1);
    EXPECT_NE(error.indexOf(QStringLiteral("has 3")), -1) << error.toStdString();
    EXPECT_EQ(FindHolderColumn(header, QStringLiteral("Email"), &error), -1);
    // Id and id are equal once case is ignored, so neither is picked and the mapping is refused.
    EXPECT_EQ(FindHolderColumn({QStringLiteral("Id"), QStringLiteral("id")}, QStringLiteral("ID"), &error), -1);
    EXPECT_NE(error.indexOf(QStringLiteral("two columns")), -1);
}

// A card reader of plain decimal numbers up to 99999, for the tests of what
// the import does with what a view says.
std::optional<std::uint64_t> ReadSmallDecimal(const QString &text, QString *why)
{
    bool ok = false;
    // The conversion is base 10, so leading zeros do not change the value and 00017 gives 17. Text
    // that is empty, not a number or too large for 64 bits clears ok.
    const auto v = text.toULongLong(&ok);
    if (!ok || v > 99999) {
        *why = QStringLiteral("not a number up to 99999");
        return std::nullopt;
    }
    return v;
}

TEST(TakeHolders, EveryBadLineWithItsLineAndWhy)
{
    const QByteArray file = "Surname;Staff no;Access;From;To;Badge\r\n"
                            "Ann;A1;Lab;2027-01-04;2027-12-31;00017\r\n"
                            ";A2;Lab;;;18\r\n"
                            "\"Multi\r\nline\";;Lab;;;19\r\n"
                            "Bob;A1;Lab;;;20\r\n"
                            "Cy;A3;Lab;31.02.2027;;21\r\n"
                            "Di;A4;Lab;;someday;22\r\n"
                            "Ed;A5;Lab;2027-06-01;2027-05-01;23\r\n"
                            "Flo;A6;Lab;;;123456\r\n"
                            "Gus;A7;Lab;;;17\r\n"
                            "Hal;A8;Lab;;;\r\n"
                            "\"Doe, Ivy\";A9;Lab;04.01.2027;;24\r\n";
    const HolderFile f = ReadHolderFile(file);
    EXPECT_EQ(f.separator, QChar(u';'));
    QString error;
    const auto columns = ParseHolderColumns(
        QStringLiteral("name=surname,id=Staff no,group=3,start=From,end=To,card=dez:Badge"));
    ASSERT_TRUE(columns.has_value());
    // The reader gets only the cell text, not the view name from the mapping, so choosing a reader
    // that suits the view is up to the caller.
    const auto taken = TakeHolders(f, *columns, ReadSmallDecimal, &error);
    ASSERT_TRUE(taken.has_value()) << error.toStdString();

    ASSERT_EQ(taken->holders.size(), 2);
    EXPECT_EQ(taken->holders[0].name, QStringLiteral("Ann"));
    EXPECT_EQ(taken->holders[0].id, QStringLiteral("A1"));
    EXPECT_EQ(taken->holders[0].group, QStringLiteral("Lab"));
    EXPECT_EQ(taken->holders[0].start, QDate(2027, 1, 4));
    EXPECT_EQ(taken->holders[0].end, QDate(2027, 12, 31));
    EXPECT_EQ(taken->holders[0].card, std::optional<std::uint64_t>(17));
    EXPECT_EQ(taken->holders[1].name, QStringLiteral("Doe, Ivy"));
    EXPECT_EQ(taken->holders[1].line, 13);

    const std::vector<std::pair<int, QString>> expected{
        {3, QStringLiteral("no name")},
        {4, QStringLiteral("no identifier")},
        {6, QStringLiteral("identifier \"A1\" is also on line 2")},
        {7, QStringLiteral("start date \"31.02.2027\" is not a date")},
        {8, QStringLiteral("end date \"someday\" is not a date")},
        {9, QStringLiteral("ends (2027-05-01) before it starts (2027-06-01)")},
        {10, QStringLiteral("card \"123456\": not a number up to 99999")},
        {11, QStringLiteral("card \"17\" is also on line 2")},
        {12, QStringLiteral("no card number")},
    };
    ASSERT_EQ(taken->bad.size(), qsizetype(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(taken->bad[qsizetype(i)].line, expected[i].first);
        EXPECT_EQ(taken->bad[qsizetype(i)].why, expected[i].second);
    }
}

TEST(TakeHolders, SlashedDatesReadTheWayTheFileShows)
{
    const QByteArray header = "name,id,start\n";
    // Lists the start dates of the taken holders first and the refused lines after them, so the
    // result is not in file order when a line is refused.
    auto startOf = [&](const QByteArray &rows) {
        const auto taken = TakeHolders(ReadHolderFile(header + rows),
                                       *ParseHolderColumns(QStringLiteral("name=name,id=id,start=start")), {});
        QStringList out;
        for (const Holder &h : taken->holders) {
            out << h.start.toString(Qt::ISODate);
        }
        for (const BadHolderLine &b : taken->bad) {
            out << QStringLiteral("line %1 refused").arg(b.line);
        }
        return out;
    };
    // 25/12 can only be day first, and that decides 04/01 on the line before it, so the whole
    // column has to be looked at before any row is taken.
    EXPECT_EQ(startOf("A,1,04/01/2027\nB,2,25/12/2027\n"),
              QStringList({QStringLiteral("2027-01-04"), QStringLiteral("2027-12-25")}));
    EXPECT_EQ(startOf("A,1,04/01/2027\nB,2,12/25/2027\n"),
              QStringList({QStringLiteral("2027-04-01"), QStringLiteral("2027-12-25")}));
    // No number here is over 12, so nothing settles the order and both lines are refused instead
    // of guessed.
    EXPECT_EQ(startOf("A,1,04/01/2027\nB,2,05/02/2027\n"),
              QStringList({QStringLiteral("line 2 refused"), QStringLiteral("line 3 refused")}));
    // Both ways at once: nothing the file says can be trusted for the rest.
    EXPECT_EQ(startOf("A,1,04/01/2027\nB,2,25/12/2027\nC,3,12/25/2027\n"),
              QStringList(
                  {QStringLiteral("2027-12-25"), QStringLiteral("2027-12-25"), QStringLiteral("line 2 refused")}));
}

TEST(TakeHolders, AMappingThatDoesNotFitTheFileIsRefusedWhole)
{
    const HolderFile f = ReadHolderFile("Name,Id\nA,1\n");
    QString error;
    EXPECT_FALSE(TakeHolders(f, *ParseHolderColumns(QStringLiteral("name=Name,id=Staff")), {}, &error));
    EXPECT_EQ(error, QStringLiteral("no column is headed \"Staff\""));
    // Column 2 exists, but a card is mapped and no card reader is given, so the import is refused
    // as a whole and not line by line.
    EXPECT_FALSE(TakeHolders(f, *ParseHolderColumns(QStringLiteral("name=Name,id=Id,card=hex:2")), {}, &error));
}

TEST(TakeHolders, ShortRowsReadAsEmptyCells)
{
    const auto taken = TakeHolders(ReadHolderFile("name,id,group\nAnn,1\nBob\n"),
                                   *ParseHolderColumns(QStringLiteral("name=1,id=2,group=3")), {});
    // Ann's row lacks the group cell, which may be empty, so she is taken. Bob's row lacks the
    // identifier too, which is required, so his line is reported like one with an empty cell.
    ASSERT_EQ(taken->holders.size(), 1);
    EXPECT_TRUE(taken->holders[0].group.isEmpty());
    ASSERT_EQ(taken->bad.size(), 1);
    EXPECT_EQ(taken->bad[0].line, 3);
    EXPECT_EQ(taken->bad[0].why, QStringLiteral("no identifier"));
}

}  // namespace

namespace {

TEST(ReadHolderFile, AFirstLineNamingTheSeparatorIsTakenAndCounted)
{
    // Commas outnumber the semicolons, but the file says what it is.
    const HolderFile f = ReadHolderFile("sep=;\r\nName, first;Id\r\nDoe, Jo, Jr.;1\r\n");
    EXPECT_EQ(f.separator, QChar(u';'));
    EXPECT_EQ(f.header, QStringList({QStringLiteral("Name, first"), QStringLiteral("Id")}));
    ASSERT_EQ(f.rows.size(), 1);
    EXPECT_EQ(f.rows[0].line, 3);
    EXPECT_EQ(f.rows[0].fields.first(), QStringLiteral("Doe, Jo, Jr."));
    // Only as the very first line.
    EXPECT_EQ(ReadHolderFile("Name,Id\r\nsep=;,1\r\n").separator, QChar(u','));
}

}  // namespace
