/*
 * Pins down the exact bytes of the card CSV export and how the result reaches the disk. Most tests
 * fill an ExportOptions, with the column list parsed by Columns, run a few cards through Export
 * and compare the whole text, so a change in order, padding, quoting or line ends shows up. The
 * PrivateFile tests write into a temporary folder, then check the file's mode, content and
 * neighbours.
 */
#include "batch/export/CardExport.h"
#include "batch/export/PrivateFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

using namespace carddesk;

namespace {

QList<ExportColumn> Columns(const char *list)
{
    QString error;
    auto c = ParseExportColumns(QString::fromUtf8(list), &error);
    // EXPECT rather than ASSERT, as gtest's ASSERT macros need a function returning void. A list
    // that does not parse fails the test, which carries on with no columns.
    EXPECT_TRUE(c.has_value()) << error.toStdString();
    return c.value_or(QList<ExportColumn>{});
}

std::string Export(const QList<ExportCard> &cards, ExportOptions options, QString *error = nullptr)
{
    const auto bytes = ExportCards(cards, options, error);
    // Turns a refusal into a text no export here can equal, so tests compare refusal and content
    // the same way.
    return bytes ? bytes->toStdString() : std::string("(refused)");
}

ExportCard Card(int position, std::uint64_t card, const char *name, const char *id, bool verified = true)
{
    ExportCard c;
    c.position = position;
    c.card = card;
    c.name = QString::fromUtf8(name);
    c.id = QString::fromUtf8(id);
    c.verified = verified;
    return c;
}

TEST(CardExport, EveryViewWithItsLeadingZerosAndTheHoldersFields)
{
    // The low 32 bits, 0x22334455, give dez10 0573785173 and the low 24, 0x334455, give dez8
    // 03359829. For w26 those 24 bits split into 0x33 = 51 and 0x4455 = 17493; dez13 is the whole
    // 40-bit number.
    ExportCard ann = Card(1, 0x1122334455, "Ann", "A1");
    ann.group = QStringLiteral("Lab");
    ann.start = QDate(2027, 1, 4);
    ann.end = QDate(2027, 12, 31);
    // The zero high bytes show the padding: hex keeps ten digits and dez13 thirteen. The
    // identifier 0042 keeps its zeros too, and the unset group and dates become empty fields.
    ExportCard bob = Card(2, 0x00007B11D7, "\xE7\x8E\x8B\xE5\xB0\x8F\xE6\x98\x8E", "0042");
    ExportOptions o;
    o.columns = Columns("name,id,group,start,end,hex,dez10,dez8,w26,w26-fc,w26-cn,w34,dez13,w26-8,w26-raw");
    // In w26-raw the 24 bits 0x334455 sit between two parity bits: shifted left by one they are
    // 0x6688AA, the last bit stays 0 and the leading one adds 0x2000000, giving 26688AA.
    EXPECT_EQ(Export({ann, bob}, o),
              "name,id,group,start,end,hex,dez10,dez8,w26,w26-fc,w26-cn,w34,dez13,w26-8,w26-raw\r\n"
              "Ann,A1,Lab,2027-01-04,2027-12-31,1122334455,0573785173,03359829,\"051,17493\",051,17493,\"08755,17493\","
              "0073588229205,05117493,26688AA\r\n"
              "\xE7\x8E\x8B\xE5\xB0\x8F\xE6\x98\x8E,0042,,,,00007B11D7,0008065495,08065495,\"123,04567\",123,04567,"
              "\"00123,04567\",0000008065495,12304567,2F623AE\r\n");
}

TEST(CardExport, SemicolonsNoHeaderAndQuotingByTheSeparatorInUse)
{
    ExportOptions o;
    o.columns = Columns("name,w26");
    o.separator = u';';
    o.header = false;
    // With a semicolon in use the comma in w26 forces no quotes, so 051,17493 stands bare, while
    // the first name is quoted for its semicolon. The second is quoted for its quotes, which are
    // doubled, and its line feed, which is kept.
    EXPECT_EQ(Export({Card(1, 0x1122334455, "Doe, Jo; Jr.", "1"), Card(2, 0x1122334456, "Say \"hi\"\nnow", "2")}, o),
              "\"Doe, Jo; Jr.\";051,17493\r\n"
              "\"Say \"\"hi\"\"\nnow\";051,17494\r\n");
}

struct InertCase {
    const char *name;
    const char *text;
    const char *written;
};

class InertText : public ::testing::TestWithParam<InertCase> {};

TEST_P(InertText, ASpreadsheetRunsNoHoldersField)
{
    ExportOptions o;
    o.columns = Columns("name");
    o.header = false;
    EXPECT_EQ(Export({Card(1, 1, GetParam().text, "1")}, o), std::string(GetParam().written) + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Fields, InertText,
                         ::testing::Values(InertCase{"Equals", "=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
                                           InertCase{"Plus", "+1+1", "'+1+1"}, InertCase{"Minus", "-2", "'-2"},
                                           InertCase{"At", "@SUM(A1)", "'@SUM(A1)"}, InertCase{"Tab", "\t=1", "'\t=1"},
                                           InertCase{"CarriageReturn", "\r=1", "\"'\r=1\""},
                                           // Without a mark of its own, a name that
                                           // starts with an apostrophe would lose it.
                                           InertCase{"Apostrophe", "'Neill", "''Neill"},
                                           InertCase{"InsideIsFine", "Ann-Marie =x", "Ann-Marie =x"}),
                         [](const auto &p) { return std::string(p.param.name); });

TEST(CardExport, OnlyVerifiedCardsUnlessAskedAndThenMarked)
{
    const QList<ExportCard> cards{Card(1, 0x0A00000001, "Ann", "1"), Card(2, 0x0A00000002, "Bob", "2", false),
                                  Card(3, 0x0A00000003, "Cy", "3")};
    ExportOptions o;
    o.columns = Columns("id,hex");
    EXPECT_EQ(Export(cards, o), "id,hex\r\n1,0A00000001\r\n3,0A00000003\r\n");
    o.unverified = true;
    EXPECT_EQ(Export(cards, o),
              "id,hex,checked\r\n1,0A00000001,verified\r\n2,0A00000002,unchecked\r\n3,0A00000003,verified\r\n");
}

TEST(CardExport, TwoCardsThePanelReadsAsOneAreRefusedWithThePair)
{
    // Different cards in hex, one Wiegand 26 credential: 077,30211.
    const QList<ExportCard> cards{Card(4, 0x0A004D7603, "Ann", "1"), Card(5, 0x0A00000009, "Bob", "2"),
                                  Card(9, 0x0B004D7603, "Cy", "3", false)};
    ExportOptions o;
    o.columns = Columns("name,w26");
    o.panel = NumberView::W26;
    QString error;
    // The unchecked card is not exported, so it clashes with nobody.
    EXPECT_NE(Export(cards, o, &error), "(refused)") << error.toStdString();
    o.unverified = true;
    EXPECT_EQ(Export(cards, o, &error), "(refused)");
    EXPECT_EQ(error, QStringLiteral("cards 0A004D7603 (position 4, Ann) and 0B004D7603 (position 9, Cy) are one "
                                    "credential to the panel (w26 077,30211); nothing was exported"));
    // The two cards share their low 24 bits but differ in the top byte, 0A against 0B, so compared
    // in hex they are distinct and the same list goes through.
    o.panel = NumberView::Hex;
    EXPECT_NE(Export(cards, o, &error), "(refused)") << error.toStdString();
}

TEST(CardExport, ForASpreadsheetNumbersStayTextAndTheFileSaysUtf8)
{
    ExportOptions o;
    o.columns = Columns("name,dez10,w26-cn");
    o.spreadsheet = true;
    // A field of the form ="0000004660" is a formula yielding text, which stops a spreadsheet from
    // dropping the zeros; 0x1234 is 4660. Since the formula contains quotes, the CSV field is
    // quoted and they are doubled.
    EXPECT_EQ(Export({Card(1, 0x0000001234, "=Ann", "1")}, o),
              "\xEF\xBB\xBFname,dez10,w26-cn\r\n'=Ann,\"=\"\"0000004660\"\"\",\"=\"\"04660\"\"\"\r\n");
}

TEST(CardExport, ColumnListsRefusedWithWhatIsKnown)
{
    QString error;
    EXPECT_FALSE(ParseExportColumns(QStringLiteral("name,email"), &error));
    EXPECT_NE(error.indexOf(QStringLiteral("\"email\" is not a column")), -1) << error.toStdString();
    EXPECT_NE(error.indexOf(QStringLiteral("w26-fc")), -1);
    EXPECT_FALSE(ParseExportColumns(QStringLiteral("name,,id"), &error));
    EXPECT_FALSE(ParseExportColumns(QStringLiteral("w26-fc,w26-cn,W26")).value_or(QList<ExportColumn>{}).isEmpty());
    ExportOptions o;
    EXPECT_FALSE(ExportCards({}, o, &error));
    o.columns = Columns("id");
    o.separator = u'x';
    EXPECT_FALSE(ExportCards({}, o, &error));
}

TEST(PrivateFile, OwnerOnlyWhateverTheUmaskAndReplacedWhole)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/cards.csv");
    {
        // The old file is longer than the new content and readable by others, so reusing it could
        // leave old text or the wider mode behind. The block closes it before the write under
        // test.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older and much longer export of somebody's cards\n");
        old.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    }
    // The umask belongs to the whole process. At 0 it removes no bits, so 0600 has to come from
    // the writer; it is put back before the next ASSERT, which may leave the test early.
    const mode_t was = ::umask(0);
    QString error;
    const bool ok = WritePrivateFile(path, "new\r\n", &error);
    ::umask(was);
    ASSERT_TRUE(ok) << error.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("new\r\n"));
    // Nothing of the temporary file is left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(PrivateFile, AFolderThatIsNotThereIsAPlainError)
{
    QTemporaryDir dir;
    QString error;
    EXPECT_FALSE(WritePrivateFile(dir.path() + QStringLiteral("/none/cards.csv"), "x", &error));
    EXPECT_NE(error.indexOf(QStringLiteral("No such file")), -1) << error.toStdString();
    // Here the target itself is an existing folder.
    EXPECT_FALSE(WritePrivateFile(dir.path(), "x", &error));
}

}  // namespace
