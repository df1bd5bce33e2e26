// Every frame Wren hands to the line is on record in the journal: the card's
// hex digits, the decimal number in DEC, and whether it went out.

#include "wren/manual_form.h"

#include "journal/hook/Journal.h"
#include "platform/forms/MessageBox.h"
#include "testsupport/AppBootstrap.h"
#include "testsupport/JournalTesting.h"
#include "testsupport/PtyPair.h"
#include "testsupport/SavedEnvironment.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace carddesk;
using carddesk::testing::RowsOfThisRun;

namespace {

// Makes the application under the name wren, which the rows then carry as their program.
void App()
{
    carddesk::testing::GuiApp("wren");
}

// One Write and the row expected of it. The card is in upper case whatever was typed, and decimal
// stays empty in HEX, where no number was converted.
struct JournalCase {
    bool dec;
    const char *text;
    const char *card;
    std::optional<qint64> decimal;
};

// 4660 is 0x1234, so its row reads 0000001234 with 4660 beside it. The second case is the largest
// number DEC takes.
TEST(WrenJournal, WritesAreRecordedWithTheirNumbers)
{
    App();
    carddesk::testing::SavedEnvironment env{"CARDDESK_COM1"};
    const carddesk::testing::PtyPair pty(carddesk::testing::PtyPair::Slave::Keep);
    ASSERT_TRUE(pty.ok());
    pty.mapTo(1, env);
    MessageBoxRecorder boxes;
    // Tests in one process add to the same run, so rows are counted from here and not from zero.
    const std::size_t before = RowsOfThisRun().size();
    const JournalCase cases[] = {
        {true, "4660", "0000001234", 4660},
        {true, "2147483647", "007FFFFFFF", 2147483647},
        {false, "00a1B2c3D4", "00A1B2C3D4", std::nullopt},
    };
    {
        // The inner block destroys the window before the journal is read.
        manual_form form;
        form.show();
        for (const JournalCase &c : cases) {
            form.findChild<QRadioButton *>(c.dec ? "Option1" : "Option2")->setChecked(true);
            form.findChild<QLineEdit *>("Text1")->setText(c.text);
            form.findChild<QPushButton *>("Command1")->click();
        }
    }
    const auto rows = RowsOfThisRun();
    ASSERT_EQ(rows.size(), before + std::size(cases));
    // Rows come in the order of the Writes, so case i is matched with row before + i.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const JournalEntry &e = rows[before + i];
        EXPECT_EQ(e.cardHex, cases[i].card) << cases[i].text;
        EXPECT_EQ(e.decimal, cases[i].decimal) << cases[i].text;
        EXPECT_EQ(e.outcome, JournalOutcome::Sent) << cases[i].text;
        EXPECT_EQ(e.device, QString::fromStdString(pty.slavePath()));
        EXPECT_EQ(e.program, "wren");
    }
    EXPECT_TRUE(boxes.boxes.empty());
}

// A frame that could not go is recorded with its card and the reason, so a failed Write leaves a
// trace too.
TEST(WrenJournal, AFrameWithNoPortIsRecordedAsNotSent)
{
    App();
    carddesk::testing::SavedEnvironment env{"CARDDESK_COM1"};
    QTemporaryDir dir;
    const QString missing = dir.filePath("no-such-tty");
    // Set before the window is built, as the port is opened then. The name lies in a fresh, empty
    // directory, so it cannot exist.
    env.set("CARDDESK_COM1", missing.toStdString());
    MessageBoxRecorder boxes;
    const std::size_t before = RowsOfThisRun().size();
    {
        manual_form form;
        form.show();
        // The mode is left at DEC, as the window starts: 77 is 0x4D, which gives the card
        // 000000004D.
        form.findChild<QLineEdit *>("Text1")->setText("77");
        form.findChild<QPushButton *>("Command1")->click();
    }
    const auto rows = RowsOfThisRun();
    ASSERT_EQ(rows.size(), before + 1);
    EXPECT_EQ(rows.back().cardHex, "000000004D");
    EXPECT_EQ(rows.back().outcome, JournalOutcome::NotSent);
    EXPECT_TRUE(rows.back().reason.contains("does not exist")) << rows.back().reason.toStdString();
    // The device on the row is the one that was asked for, though it was never opened.
    EXPECT_EQ(rows.back().device, missing);
}

}  // namespace
