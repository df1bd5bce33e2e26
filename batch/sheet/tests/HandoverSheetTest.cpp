/*
 * Writes real sheets to a temporary directory and checks them with poppler's command-line tools.
 * The parameterised test runs once per paper size and covers page count, fonts, file mode, the
 * text of each page and a rendered image; a second test covers a batch without rows. Rows and
 * Heading supply the sample data, and the checks for the first page depend on which rows they make
 * special. Without poppler the tests are skipped, not failed.
 */
#include "batch/sheet/HandoverSheet.h"

#include "testsupport/AppBootstrap.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

using namespace carddesk;

namespace {

// What poppler's tools make of a PDF: the sheet is checked as a reader of
// the file sees it, not as the code that drew it.
QString Poppler(const QString &tool, const QStringList &args)
{
    QProcess p;
    p.start(tool, args);
    // A tool that fails or takes longer than a minute records a failure but does not stop the
    // test. The empty string returned then makes the caller's searches for expected text fail as
    // well.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        ADD_FAILURE() << tool.toStdString() << " failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

const QString kChinese = QString::fromUtf8("\xE7\x8E\x8B\xE5\xB0\x8F\xE6\x98\x8E");  // Wang Xiaoming

// Three rows are special: 2 has a Chinese name, 3 a line break in its name, and 5 was not read
// back. Numbers follow the position, so row 2 carries 0A00000002 and 051,17494.
QList<SheetRow> Rows(int n)
{
    QList<SheetRow> rows;
    for (int i = 1; i <= n; ++i) {
        SheetRow r;
        r.position = i;
        r.holder = i == 2 ? kChinese : i == 3 ? QStringLiteral("Ann\nSecond Line") : QStringLiteral("Holder %1").arg(i);
        r.id = QStringLiteral("ID%1").arg(i, 4, 10, QLatin1Char('0'));
        r.numbers = {QStringLiteral("0A0000%1").arg(i, 4, 10, QLatin1Char('0')),
                     QStringLiteral("051,%1").arg(17492 + i)};
        r.issuedAt = QDateTime(QDate(2027, 1, 4), QTime(9, 30));
        r.verified = i != 5;
        rows.append(r);
    }
    return rows;
}

// The single unchecked card matches row 5 of Rows, and planned is two above the row count so that
// the two figures cannot be confused in the text.
SheetHeading Heading(int rows)
{
    SheetHeading h;
    h.batch = QStringLiteral("North Wing");
    h.desk = QStringLiteral("desk-3");
    h.operatorName = QStringLiteral("jmiller");
    h.views = {QStringLiteral("hex"), QStringLiteral("w26")};
    h.planned = rows + 2;
    h.verified = rows - 1;
    h.unchecked = 1;
    h.voided = 1;
    h.skipped = 2;
    h.printedAt = QDateTime(QDate(2027, 1, 4), QTime(12, 0));
    return h;
}

struct PaperCase {
    const char *name;
    SheetPaper paper;
    const char *pageSize;  // as pdfinfo names it
};

class Sheets : public ::testing::TestWithParam<PaperCase> {};

TEST_P(Sheets, EveryCardOnItsPageWithTheHeadingAndNumbers)
{
    carddesk::testing::GuiApp("carddesk-batch");
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()) {
        GTEST_SKIP() << "poppler-utils is not installed (scripts/setup installs it)";
    }
    const int perPage = SheetRowsPerPage(GetParam().paper);
    // The first-page checks look for rows 2, 3 and 5, so that page must hold at least those.
    ASSERT_GE(perPage, 10);
    // With 12 rows a page this is 27: rows 1 to 12, 13 to 24 and 25 to 27.
    const int n = 2 * perPage + 3;  // three pages, the last one short
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sheet.pdf"));
    QString error;
    ASSERT_TRUE(WriteHandoverSheet(path, Heading(n), Rows(n), GetParam().paper, &error)) << error.toStdString();

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask keeps the permission bits and the set-id and sticky bits, so the mode has to be
    // exactly read and write for the owner.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    const QString info = Poppler(QStringLiteral("pdfinfo"), {path});
    // The line end in the pattern keeps a count such as 30 from passing as 3.
    EXPECT_NE(info.indexOf(QRegularExpression(QStringLiteral("Pages:\\s+3\\n"))), -1) << info.toStdString();
    EXPECT_NE(info.indexOf(QString::fromLatin1(GetParam().pageSize)), -1) << info.toStdString();

    const QString fonts = Poppler(QStringLiteral("pdffonts"), {path});
    // The Chinese face is listed only if the sheet really drew with it, which the name in row 2
    // brings about.
    EXPECT_NE(fonts.indexOf(QStringLiteral("WenQuanYi")), -1) << fonts.toStdString();

    for (int page = 1; page <= 3; ++page) {
        const QString text = Poppler(QStringLiteral("pdftotext"),
                                     {QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                                      QString::number(page), path, QStringLiteral("-")});
        SCOPED_TRACE("page " + std::to_string(page));
        EXPECT_NE(text.indexOf(QStringLiteral("Page %1 of 3").arg(page)), -1) << text.toStdString();
        EXPECT_NE(text.indexOf(QStringLiteral("batch North Wing")), -1);
        EXPECT_NE(text.indexOf(QStringLiteral("jmiller")), -1);
        EXPECT_NE(text.indexOf(QStringLiteral("%1 planned").arg(n + 2)), -1);
        EXPECT_NE(text.indexOf(QStringLiteral("Signature")), -1);
        // The first and last card of the page, and none of the next page's.
        const int first = (page - 1) * perPage + 1;
        const int last = std::min(n, page * perPage);
        EXPECT_NE(text.indexOf(QStringLiteral("ID%1").arg(first, 4, 10, QLatin1Char('0'))), -1);
        EXPECT_NE(text.indexOf(QStringLiteral("ID%1").arg(last, 4, 10, QLatin1Char('0'))), -1);
        // Page 1 must not contain ID0013, the first card of page 2. This catches rows that are
        // repeated or spill over between pages.
        EXPECT_EQ(text.indexOf(QStringLiteral("ID%1").arg(last + 1, 4, 10, QLatin1Char('0'))), -1);
        if (page == 1) {
            EXPECT_NE(text.indexOf(kChinese), -1);
            EXPECT_NE(text.indexOf(QStringLiteral("Ann Second Line")), -1);
            EXPECT_NE(text.indexOf(QStringLiteral("0A00000002")), -1);
            EXPECT_NE(text.indexOf(QStringLiteral("051,17494")), -1);
            EXPECT_NE(text.indexOf(QStringLiteral("not read back")), -1);
            EXPECT_NE(text.indexOf(QStringLiteral("verified")), -1);
            EXPECT_NE(text.indexOf(QStringLiteral("Identifier")), -1);
        }
    }

    // A page as an image, as a printer would put it down.
    Poppler(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("50"), QStringLiteral("-png"),
                                         QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                         QStringLiteral("1"), path, dir.filePath(QStringLiteral("page"))});
    // pdftoppm adds the page number to the given prefix, padded to the digits of the page count;
    // with three pages that is a plain 1.
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("page-1.png"))));
}

INSTANTIATE_TEST_SUITE_P(Papers, Sheets,
                         ::testing::Values(PaperCase{"A4", SheetPaper::A4, "(A4)"},
                                           PaperCase{"Letter", SheetPaper::Letter, "(letter)"}),
                         [](const auto &p) { return std::string(p.param.name); });

// With no rows the rounded-up page count would be 0, so this holds the lower limit of one page in
// place. It also leaves out the error argument, which is optional.
TEST(Sheets, ABatchWithNothingToHandOverIsStillOnePage)
{
    carddesk::testing::GuiApp("carddesk-batch");
    if (QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty()) {
        GTEST_SKIP() << "poppler-utils is not installed (scripts/setup installs it)";
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("empty.pdf"));
    ASSERT_TRUE(WriteHandoverSheet(path, Heading(0), {}, SheetPaper::A4));
    EXPECT_NE(Poppler(QStringLiteral("pdfinfo"), {path}).indexOf(QRegularExpression(QStringLiteral("Pages:\\s+1\\n"))),
              -1);
}

}  // namespace
