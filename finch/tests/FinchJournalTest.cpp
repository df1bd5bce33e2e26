// Every frame Finch and Linnet hand to the line, each auto-write tick
// included, is one row of the journal: as many rows as frames on the line.

#include "finch/TxtSendBox.h"
#include "finch/frmMain.h"
#include "finch/logic/Edition.h"
#include "finch/tests/Pty.h"
#include "testsupport/AppBootstrap.h"

#include "journal/core/JournalStore.h"
#include "journal/hook/Journal.h"
#include "platform/comm/CommControl.h"
#include "platform/forms/MessageBox.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace finch;
using finchtest::Pty;

namespace {

void App()
{
    carddesk::testing::GuiApp("finch");
}

int RowsOfThisRun(const QString &card, carddesk::JournalOutcome outcome)
{
    // Rows reach the file from the journal's own thread.
    carddesk::Journal::instance().waitUntilWritten();
    carddesk::JournalStore store(carddesk::Journal::instance().path(), carddesk::JournalStore::Mode::ReadOnly);
    std::vector<carddesk::StoredEntry> rows;
    QString error;
    store.rowsAfter(0, 1 << 20, &rows, &error);
    int n = 0;
    for (const auto &r : rows)
        n += r.entry.runId == carddesk::Journal::instance().runId() && r.entry.cardHex == card &&
             r.entry.outcome == outcome;
    return n;
}

TEST(FinchJournal, WriteAndEveryAutoWriteTickAreRecorded)
{
    App();
    QTemporaryDir runtime, logs;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    Pty pty;
    ASSERT_TRUE(pty.ok());
    qputenv("CARDDESK_COM1", pty.slavePath().toLocal8Bit());
    carddesk::MessageBoxRecorder boxes;
    {
        frmMain form(FinchEdition(), FormOptions{logs.path()});
        ASSERT_TRUE(form.Form_Load());
        form.show();
        form.CobComm->setEditText(QStringLiteral("COM1"));
        QTest::mouseClick(form.cmdPort, Qt::LeftButton);
        ASSERT_TRUE(form.MSComm1->PortOpen());

        form.TxtSend->setText(QStringLiteral("00c0ffee01"));
        QTest::mouseClick(form.CmdSend, Qt::LeftButton);
        ASSERT_EQ(pty.read(7).size(), 7);
        EXPECT_EQ(RowsOfThisRun("00C0FFEE01", carddesk::JournalOutcome::Sent), 1);

        form.TxtSend->setText(QStringLiteral("00C0FFEE02"));
        QTest::mouseClick(form.CmdLxSend, Qt::LeftButton);
        ASSERT_EQ(pty.read(7 * 3, 10000).size(), 7 * 3);
        QTest::mouseClick(form.CmdLxSend, Qt::LeftButton);
        // A tick may have gone out between the read and the stop.
        const int more = int(pty.read(7, 700).size()) / 7;
        EXPECT_EQ(RowsOfThisRun("00C0FFEE02", carddesk::JournalOutcome::Sent), 3 + more);

        // A short number never makes a frame, and so no row.
        form.TxtSend->setText(QStringLiteral("12345"));
        QTest::mouseClick(form.CmdSend, Qt::LeftButton);
        EXPECT_EQ(RowsOfThisRun("0000012345", carddesk::JournalOutcome::Sent) +
                      RowsOfThisRun("12345", carddesk::JournalOutcome::Sent),
                  0);
    }
    EXPECT_TRUE(boxes.boxes.empty());
    qunsetenv("CARDDESK_COM1");
}

}  // namespace
