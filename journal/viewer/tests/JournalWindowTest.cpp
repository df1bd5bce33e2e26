// The journal window driven by its widgets' names, offscreen.

#include "journal/viewer/JournalWindow.h"
#include "journal/viewer/tests/JournalTestData.h"
#include "testsupport/AppBootstrap.h"
#include "testsupport/CsvReader.h"
#include "testsupport/TempFolder.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace carddesk;
using namespace carddesk::testing;

namespace {

QApplication &App()
{
    return GuiApp("journal_window_tests");
}

class JournalWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dir.file("data")));
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir.file("config")));
        WriteSampleJournal(QString::fromStdString(dir.file("data/carddesk/journal.sqlite")));
    }
    template <class W>
    W *child(JournalWindow &w, const char *name)
    {
        W *c = w.findChild<W *>(QLatin1String(name));
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    TempFolder dir;
};

TEST_F(JournalWindowTest, ShowsFiltersFindsDuplicatesAndExportsTheView)
{
    JournalWindow w;
    w.show();
    auto *table = child<QTableWidget>(w, "TblRows");
    ASSERT_EQ(table->rowCount(), int(SampleRows().size()));
    EXPECT_EQ(table->item(0, 8)->text(), "00000000AB");

    QTest::keyClicks(child<QLineEdit>(w, "TxtCard"), "00000000a");
    QTest::mouseClick(child<QPushButton>(w, "CmdShow"), Qt::LeftButton);
    EXPECT_EQ(table->rowCount(), 1);

    child<QLineEdit>(w, "TxtCard")->clear();
    child<QCheckBox>(w, "ChkDuplicates")->setChecked(true);
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(0, 0)->text(), "0000000002");

    const QString out = QString::fromStdString(dir.file("dups.csv"));
    QString error;
    ASSERT_TRUE(w.exportCsv(out, &error)) << error.toStdString();
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const auto csv = ReadCsv(f.readAll().toStdString());
    ASSERT_TRUE(csv.has_value());
    ASSERT_EQ(csv->size(), 3u);
    EXPECT_EQ((*csv)[2][0], "0000000003");

    EXPECT_TRUE(child<QLabel>(w, "LblSync")->text().contains("No journal server is set"));
}

}  // namespace
