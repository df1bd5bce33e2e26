// Every frame Finch and Linnet hand to the line, each auto-write tick
// included, is one row of the journal: as many rows as frames on the line.

#include "finch/TxtSendBox.h"
#include "finch/frmMain.h"
#include "finch/logic/Edition.h"
#include "testsupport/AppBootstrap.h"
#include "testsupport/JournalTesting.h"
#include "testsupport/PtyPair.h"
#include "testsupport/SavedEnvironment.h"
#include "testsupport/Wait.h"

#include "journal/core/JournalStore.h"
#include "journal/hook/Journal.h"
#include "platform/comm/CommControl.h"
#include "platform/forms/MessageBox.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

using namespace finch;
using carddesk::testing::PtyPair;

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

// Finch with COM1 on a pty, its port opened the operator's way, boxes
// recorded instead of shown.
struct FinchOnPty {
    FinchOnPty() { App(); }
    void openCom1()
    {
        env.set("XDG_RUNTIME_DIR", runtime.path().toStdString());
        ASSERT_TRUE(pty.ok());
        env.set("CARDDESK_COM1", pty.slavePath());
        form = std::make_unique<frmMain>(FinchEdition(), FormOptions{logs.path()});
        ASSERT_TRUE(form->Form_Load());
        form->show();
        form->CobComm->setEditText(QStringLiteral("COM1"));
        QTest::mouseClick(form->cmdPort, Qt::LeftButton);
        ASSERT_TRUE(form->MSComm1->PortOpen());
    }
    carddesk::testing::SavedEnvironment env{"XDG_RUNTIME_DIR", "CARDDESK_COM1"};
    QTemporaryDir runtime, logs;
    PtyPair pty{PtyPair::Slave::Keep};
    carddesk::MessageBoxRecorder boxes;
    std::unique_ptr<frmMain> form;
};

TEST(FinchJournal, WriteAndEveryAutoWriteTickAreRecorded)
{
    FinchOnPty desk;
    ASSERT_NO_FATAL_FAILURE(desk.openCom1());
    PtyPair &pty = desk.pty;
    {
        frmMain &form = *desk.form;
        form.TxtSend->setText(QStringLiteral("00c0ffee01"));
        QTest::mouseClick(form.CmdSend, Qt::LeftButton);
        ASSERT_EQ(pty.readMasterBytes(7).size(), 7);
        EXPECT_EQ(RowsOfThisRun("00C0FFEE01", carddesk::JournalOutcome::Sent), 1);

        form.TxtSend->setText(QStringLiteral("00C0FFEE02"));
        QTest::mouseClick(form.CmdLxSend, Qt::LeftButton);
        ASSERT_EQ(pty.readMasterBytes(7 * 3, std::chrono::milliseconds(10000)).size(), 7 * 3);
        QTest::mouseClick(form.CmdLxSend, Qt::LeftButton);
        // A tick may have gone out between the read and the stop.
        const int more = int(pty.readMasterBytes(7, std::chrono::milliseconds(700)).size()) / 7;
        EXPECT_EQ(RowsOfThisRun("00C0FFEE02", carddesk::JournalOutcome::Sent), 3 + more);

        // A short number never makes a frame, and so no row.
        form.TxtSend->setText(QStringLiteral("12345"));
        QTest::mouseClick(form.CmdSend, Qt::LeftButton);
        EXPECT_EQ(RowsOfThisRun("0000012345", carddesk::JournalOutcome::Sent) +
                      RowsOfThisRun("12345", carddesk::JournalOutcome::Sent),
                  0);
    }
    desk.form.reset();
    EXPECT_TRUE(desk.boxes.boxes.empty());
}

// Another program holds the journal file locked for seconds while auto-write
// runs: the ticks keep their half second (a row waiting for the lock on the
// window thread made them a second or more apart), and every row lands, in
// order, once the lock goes.
TEST(FinchJournal, AutoWriteKeepsItsCadenceWhileTheJournalFileIsLocked)
{
    FinchOnPty desk;
    // A journal file of this test's own: the lock it takes must not reach
    // the other tests' journal, which they may be writing at the same time.
    QTemporaryDir journalFolder;
    desk.env.set("XDG_DATA_HOME", journalFolder.path().toStdString());
    ASSERT_NO_FATAL_FAILURE(desk.openCom1());
    frmMain &form = *desk.form;
    PtyPair &pty = desk.pty;
    // One card first, so that the journal file is there to be locked.
    form.TxtSend->setText(QStringLiteral("00C0FFEE20"));
    QTest::mouseClick(form.CmdSend, Qt::LeftButton);
    ASSERT_EQ(pty.readMasterBytes(7).size(), 7);
    ASSERT_TRUE(carddesk::Journal::instance().waitUntilWritten());

    const QString card = QStringLiteral("00C0FFEE21");
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    {
        const QString name = QStringLiteral("another-program");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(carddesk::Journal::instance().path());
            ASSERT_TRUE(db.open());
            QSqlQuery lock(db);
            ASSERT_TRUE(lock.exec(QStringLiteral("BEGIN EXCLUSIVE"))) << lock.lastError().text().toStdString();

            form.TxtSend->setText(card);
            QTest::mouseClick(form.CmdLxSend, Qt::LeftButton);
            for (int i = 0; i < 8; ++i) {
                ASSERT_EQ(pty.readMasterBytes(7, std::chrono::seconds(3)).size(), 7) << "tick " << i;
                arrivals.push_back(std::chrono::steady_clock::now());
            }
            QTest::mouseClick(form.CmdLxSend, Qt::LeftButton);
            ASSERT_TRUE(lock.exec(QStringLiteral("ROLLBACK")));
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    for (std::size_t i = 1; i < arrivals.size(); ++i)
        EXPECT_LT(arrivals[i] - arrivals[i - 1], std::chrono::milliseconds(900))
            << "ticks " << i - 1 << " and " << i << " were held apart";
    // A tick may have gone out between the last read and the stop.
    const int frames = 8 + int(pty.readMasterBytes(7, std::chrono::milliseconds(700)).size()) / 7;

    ASSERT_TRUE(carddesk::Journal::instance().waitUntilWritten());
    carddesk::JournalStore store(carddesk::Journal::instance().path(), carddesk::JournalStore::Mode::ReadOnly);
    std::vector<carddesk::StoredEntry> rows;
    QString error;
    ASSERT_TRUE(store.rowsAfter(0, 1 << 20, &rows, &error)) << error.toStdString();
    std::vector<QDateTime> times;
    for (const auto &r : rows)
        if (r.entry.runId == carddesk::Journal::instance().runId() && r.entry.cardHex == card)
            times.push_back(r.entry.at);
    EXPECT_EQ(int(times.size()), frames);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end())) << "rows in the order of their frames";
}

// A Write or an auto-write tick that meets no port shows nothing in the
// window, as it always has, but the journal holds the card as not sent:
// the port never opened, closed by the operator, lost, or Linnet's port 1
// missing at start.
TEST(FinchJournal, AWriteWithNoPortIsRecordedAsNotSent)
{
    App();
    struct Case {
        const char *name;
        const Edition &edition;
        bool deviceThere;
        std::function<void(frmMain &, PtyPair &)> leavePortClosed;
        const char *card;
    };
    const auto openCom1 = [](frmMain &form) {
        form.CobComm->setEditText(QStringLiteral("COM1"));
        QTest::mouseClick(form.cmdPort, Qt::LeftButton);
        ASSERT_TRUE(form.MSComm1->PortOpen());
    };
    // clang-format off
    const Case cases[] = {
        {"Finch, port never opened", FinchEdition(), true, [](frmMain &, PtyPair &) {}, "00C0FFEE11"},
        {"Finch, port closed by the operator", FinchEdition(), true, [&](frmMain &form, PtyPair &) {
             openCom1(form);
             QTest::mouseClick(form.cmdPort, Qt::LeftButton);
             ASSERT_FALSE(form.MSComm1->PortOpen());
         }, "00C0FFEE12"},
        {"Finch, encoder lost", FinchEdition(), true, [&](frmMain &form, PtyPair &pty) {
             openCom1(form);
             pty.closeMaster();
             ASSERT_TRUE(carddesk::testing::WaitUntil([&] { return !form.MSComm1->PortOpen(); }));
         }, "00C0FFEE13"},
        {"Linnet, port 1 missing at start", LinnetEdition(), false, [](frmMain &form, PtyPair &) {
             ASSERT_FALSE(form.MSComm1->PortOpen());
         }, "00C0FFEE14"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        carddesk::testing::SavedEnvironment env{"XDG_RUNTIME_DIR", "CARDDESK_COM1"};
        QTemporaryDir runtime, logs;
        env.set("XDG_RUNTIME_DIR", runtime.path().toStdString());
        PtyPair pty{PtyPair::Slave::Keep};
        ASSERT_TRUE(pty.ok());
        env.set("CARDDESK_COM1", c.deviceThere ? pty.slavePath() : logs.filePath("no-such-tty").toStdString());
        carddesk::MessageBoxRecorder boxes;
        frmMain form(c.edition, FormOptions{logs.path()});
        ASSERT_TRUE(form.Form_Load());
        form.show();
        c.leavePortClosed(form, pty);
        if (::testing::Test::HasFatalFailure())
            return;

        const QString card = QString::fromLatin1(c.card);
        form.TxtSend->setText(card);
        QTest::mouseClick(form.CmdSend, Qt::LeftButton);
        ASSERT_TRUE(carddesk::testing::WaitUntil([&] { return !carddesk::testing::RowsOfThisRun(card).empty(); }));
        const auto rows = carddesk::testing::RowsOfThisRun(card);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows.back().outcome, carddesk::JournalOutcome::NotSent);
        EXPECT_TRUE(rows.back().reason.startsWith(QStringLiteral("port not open"))) << rows.back().reason.toStdString();
        EXPECT_EQ(rows.back().portName, QStringLiteral("COM1"));
        // The window says nothing more than it did: no cue on the number box.
        EXPECT_FALSE(form.TxtSend->property("frameNotSent").toBool());
        EXPECT_FALSE(form.TxtSend->property("shortNumber").toBool());

        // An auto-write tick is a Write too.
        QTest::mouseClick(form.CmdLxSend, Qt::LeftButton);
        EXPECT_TRUE(carddesk::testing::WaitUntil([&] { return carddesk::testing::RowsOfThisRun(card).size() >= 2; }));
        QTest::mouseClick(form.CmdLxSend, Qt::LeftButton);

        // A number that is not whole makes no frame, and so no row.
        form.TxtSend->setText(QStringLiteral("C0FFEE"));
        QTest::mouseClick(form.CmdSend, Qt::LeftButton);
        EXPECT_TRUE(carddesk::testing::RowsOfThisRun(QStringLiteral("C0FFEE")).empty());
        EXPECT_TRUE(carddesk::testing::RowsOfThisRun(QStringLiteral("0000C0FFEE")).empty());
    }
}

}  // namespace
