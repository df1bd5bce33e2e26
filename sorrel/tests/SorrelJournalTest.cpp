// Every frame Sorrel hands to the engine is on record in the journal, with
// what became of it: written, or replaced by a later Write before the engine
// took it.

#include "sorrel/SorrelDlg.h"

#include "journal/hook/Journal.h"
#include "platform/forms/MessageBox.h"
#include "testsupport/AppBootstrap.h"
#include "testsupport/JournalTesting.h"
#include "testsupport/PtyPair.h"
#include "testsupport/SavedEnvironment.h"
#include "testsupport/Wait.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace carddesk;
using carddesk::testing::PtyPair;
using carddesk::testing::RowsOfThisRun;
using carddesk::testing::WaitUntil;

namespace {

TEST(SorrelJournal, EveryFrameHandedToTheEngineIsRecordedOnce)
{
    carddesk::testing::GuiApp("sorrel");
    QTemporaryDir dir;
    const QString oldCwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    carddesk::testing::SavedEnvironment env{"CARDDESK_COM1"};
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    env.set("CARDDESK_COM1", pty.slavePath());
    MessageBoxRecorder boxes;
    {
        SorrelDlg dlg;
        dlg.show();
        QTest::mouseClick(dlg.findChild<QPushButton *>(QString::number(SorrelDlg::IDC_OPEN)), Qt::LeftButton);
        QLineEdit *dec = dlg.findChild<QLineEdit *>(QString::number(SorrelDlg::IDC_DECNUMBER));
        dec->setText(QStringLiteral("1193040"));  // 0x123450, then one more per Write
        QPushButton *write = dlg.findChild<QPushButton *>(QString::number(SorrelDlg::IDC_WRITE));
        // Presses faster than the engine's messages are handled: some frames
        // may be replaced before the engine takes them.
        constexpr int kPresses = 6;
        for (int i = 0; i < kPresses; ++i)
            write->click();
        std::vector<std::uint8_t> line;
        ASSERT_TRUE(WaitUntil([&] {
            const auto more = pty.drainMaster();
            line.insert(line.end(), more.begin(), more.end());
            return int(RowsOfThisRun("0000123").size()) == kPresses;
        }));
        const auto rows = RowsOfThisRun("0000123");
        int sent = 0;
        for (int i = 0; i < kPresses; ++i) {
            const JournalEntry &e = rows[std::size_t(i)];
            EXPECT_EQ(e.cardHex, QStringLiteral("%1").arg(0x123450 + i, 10, 16, QChar('0')).toUpper());
            EXPECT_EQ(e.decimal, std::optional<qint64>(1193040 + i));
            EXPECT_EQ(e.portName, "COM1");
            EXPECT_EQ(e.device.toStdString(), pty.slavePath());
            if (e.outcome == JournalOutcome::Sent)
                ++sent;
            else
                EXPECT_EQ(e.reason, "replaced by the next Write before it went out");
        }
        // The last press is always written, and the line holds exactly the
        // frames recorded as sent.
        EXPECT_EQ(rows.back().outcome, JournalOutcome::Sent);
        WaitUntil(
            [&] {
                const auto more = pty.drainMaster();
                line.insert(line.end(), more.begin(), more.end());
                return false;
            },
            std::chrono::milliseconds(200));
        EXPECT_EQ(int(line.size()), 7 * sent);
    }
    EXPECT_TRUE(boxes.boxes.empty());
    env.unset("CARDDESK_COM1");
    QDir::setCurrent(oldCwd);
}

}  // namespace
