/*
 * Drives the import dialog through its widgets with small CSV files written to a temporary
 * directory. A test opens a file, waits for holdersTaken, sets the column boxes and reads back the
 * summary, the mapping text or the accepted holders. Holder results are waited for after openFile,
 * because the call may return before they are there. The mapping text is also run through
 * ParseHolderColumns and TakeHolders, which holds the dialog and the command line to one notation.
 */
#include "batch/holders/HolderImportDialog.h"

#include "testsupport/AppBootstrap.h"
#include "testsupport/Wait.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace carddesk;
using carddesk::testing::WaitUntil;

namespace {

// findChild returns the first match, so this relies on the dialog having one button box.
QPushButton *TakeButton(HolderImportDialog &d)
{
    return d.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
}

TEST(HolderImportDialog, PreviewMappingBadLinesAndTheChoiceToLeaveThemOut)
{
    carddesk::testing::GuiApp("carddesk-batch");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("staff.csv"));
    {
        // The inner scope closes the file, and so flushes it, before the dialog opens it.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Windows-1252, semicolons, a header the dialog recognises for the
        // name but not for the identifier.
        f.write("Name;Personnel;Badge\r\nM\xFCller;S1;051,00001\r\n;S2;051,00002\r\nRoe;S3;300,00003\r\n"
                "\"Doe, Jo\";S4;051,00004\r\n");
    }
    HolderImportDialog d(0x0A00);
    int takes = 0;
    QObject::connect(&d, &HolderImportDialog::holdersTaken, [&] { ++takes; });
    d.show();
    d.openFile(path);
    ASSERT_TRUE(WaitUntil([&] { return takes >= 1; }));

    auto *preview = d.findChild<QTableWidget *>();
    ASSERT_EQ(preview->rowCount(), 4);
    EXPECT_EQ(preview->item(0, 0)->text(), QString::fromUtf8("M\xC3\xBC"
                                                             "ller"));
    EXPECT_EQ(preview->verticalHeaderItem(3)->text(), QStringLiteral("line 5"));
    // Index 0 of a column box means no column and index n the nth column. Personnel is not
    // recognised, so the identifier stays at 0 and nothing can be taken yet.
    EXPECT_EQ(d.columnBox(QStringLiteral("name"))->currentIndex(), 1);
    EXPECT_EQ(d.columnBox(QStringLiteral("id"))->currentIndex(), 0);
    EXPECT_FALSE(TakeButton(d)->isEnabled());

    d.columnBox(QStringLiteral("id"))->setCurrentIndex(2);
    d.columnBox(QStringLiteral("view"))->setCurrentText(QStringLiteral("w26"));
    takes = 0;
    d.columnBox(QStringLiteral("card"))->setCurrentIndex(3);
    auto *summary = d.findChild<QLabel *>(QStringLiteral("summary"));
    ASSERT_TRUE(WaitUntil([&] { return summary->text().contains(QStringLiteral("lines cannot")); }));
    EXPECT_EQ(summary->text(), QStringLiteral("2 holders can be taken · 2 lines cannot"));
    const QString bad = d.findChild<QPlainTextEdit *>(QStringLiteral("badLines"))->toPlainText();
    EXPECT_TRUE(bad.startsWith(QStringLiteral("line 3: no name\nline 4: card \"300,00003\""))) << bad.toStdString();
    EXPECT_FALSE(TakeButton(d)->isEnabled());

    EXPECT_EQ(d.columnsMapping(), QStringLiteral("name=Name,id=Personnel,card=w26:Badge"));
    d.findChild<QCheckBox *>()->setChecked(true);
    ASSERT_TRUE(TakeButton(d)->isEnabled());
    TakeButton(d)->click();
    EXPECT_EQ(d.QDialog::result(), QDialog::Accepted);
    ASSERT_EQ(d.holders().holders.size(), 2);
    EXPECT_EQ(d.holders().holders[1].name, QStringLiteral("Doe, Jo"));
    // 051 is 0x33 and sits above the 16 bits of 00004; the 0x0A00 given to the constructor sits
    // above that byte.
    EXPECT_EQ(d.holders().holders[1].card, std::optional<std::uint64_t>(0x0A00330004));
    EXPECT_TRUE(d.skipBadLines());
}

TEST(HolderImportDialog, TheCommandLineIsGivenColumnsItFindsTheSame)
{
    carddesk::testing::GuiApp("carddesk-batch");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("numbers.csv"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Headers that read as other columns' numbers, one twice, one with
        // a comma: each must still name the column chosen.
        f.write("Name;1;Group;Group;\"Valid, from\"\r\nAnn;A1;x;y;2027-01-04\r\n");
    }
    HolderImportDialog d(0);
    int takes = 0;
    QObject::connect(&d, &HolderImportDialog::holdersTaken, [&] { ++takes; });
    d.openFile(path);
    ASSERT_TRUE(WaitUntil([&] { return takes >= 1; }));
    d.columnBox(QStringLiteral("name"))->setCurrentIndex(1);
    d.columnBox(QStringLiteral("id"))->setCurrentIndex(2);
    d.columnBox(QStringLiteral("group"))->setCurrentIndex(4);
    d.columnBox(QStringLiteral("start"))->setCurrentIndex(5);
    const QString mapping = d.columnsMapping();
    // The second column is written as its header, 1, because header text is looked up before
    // numbers. Group occurs twice and the last header contains the comma that separates mapping
    // entries, so those two are written as column numbers 4 and 5.
    EXPECT_EQ(mapping, QStringLiteral("name=Name,id=1,group=4,start=5"));
    // Read back by the command line's own parser against the same file.
    const auto columns = ParseHolderColumns(mapping);
    ASSERT_TRUE(columns.has_value());
    const auto taken = TakeHolders(ReadHolderFile([&] {
                                       QFile f(path);
                                       f.open(QIODevice::ReadOnly);
                                       return f.readAll();
                                   }()),
                                   *columns, {});
    ASSERT_TRUE(taken.has_value());
    ASSERT_EQ(taken->holders.size(), 1);
    EXPECT_EQ(taken->holders[0].id, QStringLiteral("A1"));
    EXPECT_EQ(taken->holders[0].group, QStringLiteral("y"));
    EXPECT_EQ(taken->holders[0].start, QDate(2027, 1, 4));
}

}  // namespace
