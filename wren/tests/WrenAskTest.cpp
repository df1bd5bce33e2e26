// Wren asks before a number issued earlier goes to the line, its own
// earlier Writes of this run included: numbers are typed card by card, so
// one sent twice was typed twice.

#include "wren/manual_form.h"

#include "journal/issue/IssueGuard.h"
#include "journal/question/tests/AskDesk.h"
#include "platform/forms/MessageBox.h"
#include "testsupport/AppBootstrap.h"
#include "testsupport/JournalTesting.h"
#include "testsupport/PtyPair.h"
#include "testsupport/SavedEnvironment.h"
#include "testsupport/UniqueFd.h"
#include "testsupport/Wait.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

using namespace carddesk;
using carddesk::testing::AnswerIssueBox;
using carddesk::testing::AskDesk;
using carddesk::testing::IssueBox;
using carddesk::testing::kEarlier;
using carddesk::testing::kNothingMore;
using carddesk::testing::PtyPair;
using carddesk::testing::RowsOfThisRun;
using carddesk::testing::WaitForIssueBox;

namespace {

// One desk for one test: its journal, its line and its open window. The window is declared last so
// that it goes first, while the terminal and the box recorder it uses are still there.
struct AskingWren {
    explicit AskingWren(const char *reissue = "ask", const std::string &more = {}) : desk(reissue, more)
    {
        carddesk::testing::GuiApp("wren");
        desk.journalThere();
        // COM1 must name the terminal before the window is made, as the window opens port 1 while
        // it is being built.
        pty.mapTo(1, env);
        form = std::make_unique<manual_form>();
        form->show();
    }
    // Sets the text directly and presses Write by its click method, so the focus never enters the
    // box and no padding runs. Callers therefore pass all ten digits.
    void write(const char *hex)
    {
        form->findChild<QRadioButton *>("Option2")->setChecked(true);
        form->findChild<QLineEdit *>("Text1")->setText(QString::fromLatin1(hex));
        form->findChild<QPushButton *>("Command1")->click();
    }

    AskDesk desk;
    carddesk::testing::SavedEnvironment env{"CARDDESK_COM1"};
    PtyPair pty{PtyPair::Slave::Keep};
    // Holds the boxes other than the question about an issued number; that one stays open until
    // AnswerIssueBox answers it.
    MessageBoxRecorder otherBoxes;
    std::unique_ptr<manual_form> form;
};

// The number typed is looked up at the press, in the mode the window is
// in: the press writes with no turn of the event loop.
TEST(WrenAsk, ATypedNumberGoesWithinItsPress)
{
    AskingWren w;
    ASSERT_TRUE(w.form->findChild<QRadioButton *>("Option2"));
    w.form->findChild<QRadioButton *>("Option2")->setChecked(true);
    w.form->findChild<QLineEdit *>("Text1")->setText(QStringLiteral("00ab000051"));
    ASSERT_TRUE(carddesk::testing::AnsweredAtThePress(QStringLiteral("00AB000051")));
    w.form->findChild<QPushButton *>("Command1")->click();
    EXPECT_EQ(w.pty.readMasterBytes(7, std::chrono::seconds(1), PtyPair::Events::Wait).toHex().toUpper(),
              QByteArray("669900AB000051"));
}

// One number goes through three states: never issued, issued and declined, issued and confirmed.
TEST(WrenAsk, ANumberIssuedBeforeIsAskedAbout)
{
    AskingWren w;
    w.write("00CD000001");
    EXPECT_EQ(w.pty.readMasterBytes(7).size(), 7);
    EXPECT_EQ(IssueBox(), nullptr);

    const QString card = QStringLiteral("00CD000002");
    w.desk.issuedBefore(card, kEarlier);
    // Typed in lower case but on record in upper case: the look-up has to match the card, not the
    // spelling.
    w.write("00cd000002");
    QMessageBox *box = WaitForIssueBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("wren"));
    EXPECT_TRUE(box->text().contains(card));
    EXPECT_TRUE(box->text().contains(QStringLiteral("desk-7")));
    // No is the default, so a stray Enter sends nothing.
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
    EXPECT_FALSE(AnswerIssueBox(QMessageBox::No).isEmpty());
    // Waits for a single byte and expects none before the time is up, which proves that the
    // declined frame was not merely late.
    EXPECT_TRUE(w.pty.readMasterBytes(1, kNothingMore).isEmpty());
    auto rows = RowsOfThisRun(card);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, JournalOutcome::NotSent);
    EXPECT_EQ(rows[0].reason, QStringLiteral("already issued"));

    // Pressed again without typing: declining leaves the number in the box.
    w.form->findChild<QPushButton *>("Command1")->click();
    EXPECT_FALSE(AnswerIssueBox(QMessageBox::Yes).isEmpty());
    EXPECT_EQ(w.pty.readMasterBytes(7).toHex().toUpper(), QByteArray("6699") + card.toLatin1());
    rows = RowsOfThisRun(card);
    // The declined attempt keeps its own row, so the journal now holds NotSent followed by Sent.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].outcome, JournalOutcome::Sent);
    EXPECT_EQ(rows[1].reason.toStdString(), "reissued by the operator");
    for (const auto &b : w.otherBoxes.boxes)
        ADD_FAILURE() << "box: " << b.caption.toStdString() << ": " << b.text.toStdString();
}

// In DEC the box names the number as it was typed, its hex beside it; it
// says how many times the number went and when last, and that the latest
// card failed its check, so may be lying aside rather than in a hand.
TEST(WrenAsk, TheBoxTellsTheNumberAsTypedHowOftenAndTheLatestCardsCheck)
{
    AskingWren w;
    const QString card = QStringLiteral("0022334455");
    w.desk.issuedBefore(card, kEarlier);
    w.desk.issuedBeforeAndChecked(card, kEarlier.addDays(2), JournalOutcome::NoRead);
    w.form->findChild<QRadioButton *>("Option1")->setChecked(true);
    w.form->findChild<QLineEdit *>("Text1")->setText(QStringLiteral("573785173"));
    w.form->findChild<QPushButton *>("Command1")->click();
    const QString text = AnswerIssueBox(QMessageBox::No);
    ASSERT_FALSE(text.isEmpty());
    const QString latest = kEarlier.addDays(2).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    for (const QString &piece :
         {QStringLiteral("Card number 573785173 (hex 0022334455) was issued before: 2 times; the first "),
          QStringLiteral("; the latest %1 on desk desk-7 by operator-c with wren, its card failed its check (no read)")
              .arg(latest),
          QStringLiteral("may have been put aside")})
        EXPECT_TRUE(text.contains(piece)) << text.toStdString() << "\n lacks: " << piece.toStdString();
    EXPECT_TRUE(w.pty.readMasterBytes(1, kNothingMore).isEmpty());
    for (const auto &b : w.otherBoxes.boxes)
        ADD_FAILURE() << "box: " << b.caption.toStdString() << ": " << b.text.toStdString();
}

// Nothing is entered as issued beforehand; the row left by the first Write alone brings up the
// question for the second.
TEST(WrenAsk, TheSameNumberTwiceInARunIsAskedAbout)
{
    AskingWren w;
    w.write("00CD000003");
    // Takes the first frame off the line, so that the seven bytes read later can only be the
    // second one.
    EXPECT_EQ(w.pty.readMasterBytes(7).size(), 7);
    w.write("00CD000003");
    const QString text = AnswerIssueBox(QMessageBox::Yes);
    EXPECT_TRUE(text.contains(QStringLiteral("00CD000003"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("wren"))) << text.toStdString();
    EXPECT_EQ(w.pty.readMasterBytes(7).size(), 7);
    const auto rows = RowsOfThisRun(QStringLiteral("00CD000003"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].reason, QString());
    EXPECT_EQ(rows[1].reason.toStdString(), "reissued by the operator");
}

// The box only informs and offers no way to send, yet the attempt is recorded just like a declined
// one.
TEST(WrenAsk, RefusePolicyTellsAndSendsNothing)
{
    AskingWren w("refuse");
    const QString card = QStringLiteral("00CD000004");
    w.desk.issuedBefore(card, kEarlier);
    w.write("00CD000004");
    QMessageBox *box = WaitForIssueBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->icon(), QMessageBox::Information);
    EXPECT_FALSE(AnswerIssueBox(QMessageBox::Ok).isEmpty());
    EXPECT_TRUE(w.pty.readMasterBytes(1, kNothingMore).isEmpty());
    const auto rows = RowsOfThisRun(card);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, JournalOutcome::NotSent);
    EXPECT_EQ(rows[0].reason, QStringLiteral("already issued"));
}

// Reissue=allow is the desk as it always was: the frame is on the line
// when Write returns, with no box and no reason on its row.
TEST(WrenAsk, AllowWritesAtOnceAsBefore)
{
    AskingWren w("allow");
    const QString card = QStringLiteral("00CD000005");
    w.desk.issuedBefore(card, kEarlier);
    w.write("00CD000005");
    // Takes what is on the line now, without a wait, so a frame sent later would fail here.
    EXPECT_EQ(w.pty.drainMaster().size(), 7u);
    EXPECT_EQ(IssueBox(), nullptr);
    const auto rows = RowsOfThisRun(card);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, JournalOutcome::Sent);
    EXPECT_EQ(rows[0].reason, QString());
}

// A value the desk cannot use is told once, beside the window, and the
// default (ask) holds meanwhile.
TEST(WrenAsk, AMisSetPolicyIsToldOnceAndTheDefaultHolds)
{
    AskingWren w("sometimes");
    const QString card = QStringLiteral("00CD000007");
    w.desk.issuedBefore(card, kEarlier);
    // Both rounds must bring up the question, which shows that the default policy is at work, but
    // only the first may complain about the setting.
    for (int i = 0; i < 2; ++i) {
        w.write("00CD000007");
        EXPECT_FALSE(AnswerIssueBox(QMessageBox::No).isEmpty());
    }
    ASSERT_EQ(w.otherBoxes.boxes.size(), 1u);
    EXPECT_TRUE(w.otherBoxes.boxes[0].text.contains(QStringLiteral("sometimes")))
        << w.otherBoxes.boxes[0].text.toStdString();
    EXPECT_TRUE(w.pty.readMasterBytes(1, kNothingMore).isEmpty());
}

// A journal server that takes connections and never answers: listening,
// never accepting.
struct SilentServer {
    // A failed step leaves port at 0, which the tests check before they go on. The family and
    // address are set but no port number, so the system picks a free one and getsockname tells
    // which.
    SilentServer()
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof addr;
        if (listener.get() < 0 || ::bind(listener.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            ::listen(listener.get(), 8) != 0 ||
            ::getsockname(listener.get(), reinterpret_cast<sockaddr *>(&addr), &size) != 0)
            return;
        port = ntohs(addr.sin_port);
    }
    // The desk's settings for it, the look-up waiting `waitMs` for it.
    std::string settings(int waitMs) const
    {
        // ServerWait stands ahead of the [Journal] heading; below it, the setting would belong to
        // that section. connect_timeout counts seconds, so with a wait of 200 ms it is the wait
        // that ends the look-up.
        return "ServerWait=" + std::to_string(waitMs) +
               "\n[Journal]\nServer=host=127.0.0.1 port=" + std::to_string(port) +
               " dbname=journal user=desk connect_timeout=30\n";
    }
    // The system completes connections on a listening socket by itself, so a client connects and
    // then waits for an answer that never comes.
    carddesk::testing::UniqueFd listener{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    int port = 0;
};

// The server does not answer: the card is not held past the wait, the
// desk's journal decides, and the rows say that it did so alone.
TEST(WrenAsk, ASilentServerLeavesTheDeskToDecide)
{
    SilentServer server;
    ASSERT_NE(server.port, 0);
    AskingWren w("ask", server.settings(200));

    w.write("00CD000008");
    // The frame leaves only after the look-up has given up on the server, hence the longer time to
    // read.
    EXPECT_EQ(w.pty.readMasterBytes(7, std::chrono::seconds(5)).size(), 7);
    EXPECT_EQ(IssueBox(), nullptr);
    const QString card = QStringLiteral("00CD000009");
    w.desk.issuedBefore(card, kEarlier);
    w.write("00CD000009");
    EXPECT_FALSE(AnswerIssueBox(QMessageBox::Yes).isEmpty());
    EXPECT_EQ(w.pty.readMasterBytes(7, std::chrono::seconds(5)).size(), 7);

    auto rows = RowsOfThisRun(QStringLiteral("00CD000008"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, JournalOutcome::Sent);
    EXPECT_EQ(rows[0].reason.toStdString(), "checked on this desk only");
    rows = RowsOfThisRun(card);
    ASSERT_EQ(rows.size(), 1u);
    // Both reasons apply to this card and are joined in one text, the operator's answer first.
    EXPECT_EQ(rows[0].reason.toStdString(), "reissued by the operator; checked on this desk only");
}

// Closed while the number is still being looked up (the server is given
// long): nothing goes then or later, and the row says why.
TEST(WrenAsk, ClosedWhileTheNumberIsLookedUp)
{
    SilentServer server;
    ASSERT_NE(server.port, 0);
    // A minute's wait keeps the look-up open for the whole test, so the window surely closes in
    // the middle of it.
    AskingWren w("ask", server.settings(60000));
    w.write("00CD00000A");
    w.write("00CD00000B");  // waits behind the first; goes with the window
    w.form->close();
    EXPECT_TRUE(w.pty.readMasterBytes(1, kNothingMore).isEmpty());
    EXPECT_EQ(IssueBox(), nullptr);
    auto rows = RowsOfThisRun(QStringLiteral("00CD00000A"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, JournalOutcome::NotSent);
    EXPECT_EQ(rows[0].reason.toStdString(), "the window was closed before the number was checked");
    // The second Write never had its turn, so it leaves no row at all, not even NotSent.
    EXPECT_TRUE(RowsOfThisRun(QStringLiteral("00CD00000B")).empty());
}

TEST(WrenAsk, ClosedWithTheBoxOpen)
{
    AskingWren w;
    const QString card = QStringLiteral("00CD000006");
    w.desk.issuedBefore(card, kEarlier);
    w.write("00CD000006");
    // A QPointer becomes null when its object is deleted, so the check after the close shows that
    // the box is gone and not just hidden.
    QPointer<QMessageBox> box = WaitForIssueBox();
    ASSERT_TRUE(box);
    w.form->close();
    EXPECT_FALSE(box);
    EXPECT_TRUE(w.pty.readMasterBytes(1, kNothingMore).isEmpty());
    const auto rows = RowsOfThisRun(card);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, JournalOutcome::NotSent);
    // Closing the window over the question counts as declining: same outcome and same reason as
    // answering No.
    EXPECT_EQ(rows[0].reason, QStringLiteral("already issued"));
}

}  // namespace
