// Sorrel asks before a number issued earlier goes to the engine, its own
// earlier Writes of this run included (a number typed twice); its number
// and count step only for a frame handed to the line.

#include "sorrel/SorrelDlg.h"

#include "journal/issue/IssueGuard.h"
#include "journal/question/tests/AskDesk.h"
#include "platform/forms/MessageBox.h"
#include "testsupport/AppBootstrap.h"
#include "testsupport/JournalTesting.h"
#include "testsupport/PtyPair.h"
#include "testsupport/SavedEnvironment.h"
#include "testsupport/Wait.h"

#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace carddesk;
using carddesk::testing::AnswerIssueBox;
using carddesk::testing::AskDesk;
using carddesk::testing::IssueBox;
using carddesk::testing::kEarlier;
using carddesk::testing::kNothingMore;
using carddesk::testing::PtyPair;
using carddesk::testing::RowsOfThisRun;
using carddesk::testing::WaitForIssueBox;
using carddesk::testing::WaitUntil;

namespace {

// Sorrel with COM1 open on a pty, in a folder of its own for Info.ini.
struct AskingSorrel {
    explicit AskingSorrel(const char *reissue = "ask") : desk(reissue)
    {
        carddesk::testing::GuiApp("sorrel");
        desk.journalThere();
        oldCwd = QDir::currentPath();
        QDir::setCurrent(cwd.path());
        env.set("CARDDESK_COM1", pty.slavePath());
        dlg = std::make_unique<SorrelDlg>();
        dlg->show();
        QTest::mouseClick(dlg->findChild<QPushButton *>(QString::number(SorrelDlg::IDC_OPEN)), Qt::LeftButton);
        dec = dlg->findChild<QLineEdit *>(QString::number(SorrelDlg::IDC_DECNUMBER));
        count = dlg->findChild<QLineEdit *>(QString::number(SorrelDlg::IDC_COUNT));
        write = dlg->findChild<QPushButton *>(QString::number(SorrelDlg::IDC_WRITE));
    }
    ~AskingSorrel()
    {
        dlg.reset();
        QDir::setCurrent(oldCwd);
    }
    void press(qint64 decimal)
    {
        dec->setText(QString::number(decimal));
        write->click();
    }
    static QString card(qint64 decimal) { return QStringLiteral("%1").arg(decimal, 10, 16, QChar('0')).toUpper(); }

    AskDesk desk;
    QTemporaryDir cwd;
    QString oldCwd;
    carddesk::testing::SavedEnvironment env{"CARDDESK_COM1"};
    PtyPair pty;
    MessageBoxRecorder otherBoxes;
    std::unique_ptr<SorrelDlg> dlg;
    QLineEdit *dec = nullptr;
    QLineEdit *count = nullptr;
    QPushButton *write = nullptr;
};

// A new number goes unasked; a number sent before by another run is asked
// about: No keeps the card and the numbers where they were, Yes writes it
// and steps them.
TEST(SorrelAsk, ANumberIssuedBeforeIsAskedAbout)
{
    AskingSorrel s;
    ASSERT_TRUE(s.dlg->PortOpen());
    s.press(2000001);
    EXPECT_EQ(s.pty.readMasterBytes(7).size(), 7);
    EXPECT_EQ(IssueBox(), nullptr);
    EXPECT_EQ(s.dec->text(), QStringLiteral("02000002"));

    const QString card = AskingSorrel::card(2000010);
    s.desk.issuedBefore(card, kEarlier);
    const QString countBefore = s.count->text();
    s.press(2000010);
    QMessageBox *box = WaitForIssueBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("sorrel"));
    EXPECT_TRUE(box->text().contains(card));
    EXPECT_TRUE(box->text().contains(QStringLiteral("operator-b")));
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
    EXPECT_FALSE(AnswerIssueBox(QMessageBox::No).isEmpty());
    EXPECT_TRUE(s.pty.readMasterBytes(1, kNothingMore).isEmpty());
    EXPECT_EQ(s.dec->text(), QStringLiteral("2000010"));
    EXPECT_EQ(s.count->text(), countBefore);
    auto rows = RowsOfThisRun(card);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, JournalOutcome::NotSent);
    EXPECT_EQ(rows[0].reason, QStringLiteral("already issued"));
    EXPECT_EQ(rows[0].decimal, std::optional<qint64>(2000010));

    s.write->click();
    EXPECT_FALSE(AnswerIssueBox(QMessageBox::Yes).isEmpty());
    EXPECT_EQ(s.pty.readMasterBytes(7).toHex().toUpper(), QByteArray("6699") + card.toLatin1());
    EXPECT_TRUE(WaitUntil([&] { return RowsOfThisRun(card).size() == 2; }));
    rows = RowsOfThisRun(card);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].outcome, JournalOutcome::Sent);
    EXPECT_EQ(rows[1].reason, QStringLiteral("reissued by the operator"));
    EXPECT_EQ(s.dec->text(), QStringLiteral("02000011"));
    EXPECT_NE(s.count->text(), countBefore);
    EXPECT_TRUE(s.otherBoxes.boxes.empty());
}

// Sorrel steps its number card by card: the same number written twice in
// one run means it was typed twice, and is asked about.
TEST(SorrelAsk, TheSameNumberTwiceInARunIsAskedAbout)
{
    AskingSorrel s;
    ASSERT_TRUE(s.dlg->PortOpen());
    s.press(2000020);
    EXPECT_EQ(s.pty.readMasterBytes(7).size(), 7);
    EXPECT_EQ(IssueBox(), nullptr);
    s.press(2000020);
    const QString text = AnswerIssueBox(QMessageBox::No);
    EXPECT_TRUE(text.contains(AskingSorrel::card(2000020))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("sorrel"))) << text.toStdString();
    EXPECT_TRUE(s.pty.readMasterBytes(1, kNothingMore).isEmpty());
    EXPECT_TRUE(WaitUntil([&] { return RowsOfThisRun(AskingSorrel::card(2000020)).size() == 2; }));
    // The first one's row comes with the engine's report, which may be
    // after the operator's No.
    const auto rows = RowsOfThisRun(AskingSorrel::card(2000020));
    ASSERT_EQ(rows.size(), 2u);
    const auto held = std::find_if(rows.begin(), rows.end(),
                                   [](const JournalEntry &e) { return e.outcome == JournalOutcome::NotSent; });
    ASSERT_NE(held, rows.end());
    EXPECT_EQ(held->reason, QStringLiteral("already issued"));
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                            [](const JournalEntry &e) { return e.outcome == JournalOutcome::Sent; }),
              1);
}

// The number Sorrel steps to after a Write is looked up at the next press:
// that press goes to the engine with no turn of the event loop.
TEST(SorrelAsk, TheSteppedNumberGoesWithinItsPress)
{
    AskingSorrel s;
    ASSERT_TRUE(s.dlg->PortOpen());
    s.press(2000040);
    EXPECT_EQ(s.pty.readMasterBytes(7).size(), 7);
    ASSERT_EQ(s.dec->text(), QStringLiteral("02000041"));
    // The first frame's row comes with the engine's report.
    ASSERT_TRUE(WaitUntil([] { return RowsOfThisRun(AskingSorrel::card(2000040)).size() == 1; }));
    ASSERT_TRUE(carddesk::testing::AnsweredAtThePress(AskingSorrel::card(2000041)));
    s.write->click();
    EXPECT_EQ(s.pty.readMasterBytes(7, std::chrono::seconds(1), PtyPair::Events::Wait).toHex().toUpper(),
              QByteArray("6699") + AskingSorrel::card(2000041).toLatin1());
}

// Presses faster than the look-ups answer: each is one frame, each with
// the number the one before stepped to, none asked about.
TEST(SorrelAsk, PressesWhileALookUpRunsGoInOrder)
{
    AskingSorrel s;
    ASSERT_TRUE(s.dlg->PortOpen());
    s.dec->setText(QStringLiteral("2000030"));
    for (int i = 0; i < 3; ++i)
        s.write->click();
    ASSERT_TRUE(WaitUntil([&] { return RowsOfThisRun(QStringLiteral("00001E84")).size() == 3; }));
    EXPECT_EQ(IssueBox(), nullptr);
    const auto rows = RowsOfThisRun(QStringLiteral("00001E84"));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(rows[std::size_t(i)].cardHex, AskingSorrel::card(2000030 + i));
    EXPECT_EQ(s.dec->text(), QStringLiteral("02000033"));
}

TEST(SorrelAsk, RefusePolicyTellsAndSendsNothing)
{
    AskingSorrel s("refuse");
    ASSERT_TRUE(s.dlg->PortOpen());
    const QString card = AskingSorrel::card(2000040);
    s.desk.issuedBefore(card, kEarlier);
    s.press(2000040);
    QMessageBox *box = WaitForIssueBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->icon(), QMessageBox::Information);
    EXPECT_FALSE(AnswerIssueBox(QMessageBox::Ok).isEmpty());
    EXPECT_TRUE(s.pty.readMasterBytes(1, kNothingMore).isEmpty());
    EXPECT_EQ(s.dec->text(), QStringLiteral("2000040"));
    const auto rows = RowsOfThisRun(card);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, JournalOutcome::NotSent);
    EXPECT_EQ(rows[0].reason, QStringLiteral("already issued"));
}

// Closed by the program (a signal, the session's end) with the box up:
// nothing goes, the row is there.
TEST(SorrelAsk, ClosedWithTheBoxOpen)
{
    AskingSorrel s;
    ASSERT_TRUE(s.dlg->PortOpen());
    const QString card = AskingSorrel::card(2000050);
    s.desk.issuedBefore(card, kEarlier);
    s.press(2000050);
    QPointer<QMessageBox> box = WaitForIssueBox();
    ASSERT_TRUE(box);
    s.dlg->close();
    EXPECT_FALSE(box);
    EXPECT_TRUE(s.pty.readMasterBytes(1, kNothingMore).isEmpty());
    const auto rows = RowsOfThisRun(card);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, JournalOutcome::NotSent);
    EXPECT_EQ(rows[0].reason, QStringLiteral("already issued"));
}

}  // namespace
