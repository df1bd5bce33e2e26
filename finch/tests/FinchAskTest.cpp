// Finch and Linnet ask before a number issued earlier goes to the line: the
// box names the earlier issue, No sends nothing and records why, Yes sends.
// A retry of the card just written and an auto-write run's ticks are one
// issue and are not asked again, unless the card just written was read back
// as verified: then a second good card would carry the number.

#include "finch/TxtSendBox.h"
#include "finch/frmMain.h"
#include "finch/logic/Edition.h"
#include "journal/question/tests/AskDesk.h"
#include "testsupport/AppBootstrap.h"
#include "testsupport/JournalTesting.h"
#include "testsupport/PtyPair.h"

#include "journal/issue/IssueGuard.h"
#include "journal/ship/FirstIssue.h"
#include "journal/ship/JournalServer.h"
#include "journal/verify/DeskReaderFrames.h"
#include "platform/comm/CommControl.h"
#include "platform/forms/MessageBox.h"
#include "testsupport/PgCluster.h"

#include <QComboBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace finch;
using carddesk::JournalEntry;
using carddesk::JournalOutcome;
using carddesk::testing::AnswerIssueBox;
using carddesk::testing::AskDesk;
using carddesk::testing::IssueBox;
using carddesk::testing::kEarlier;
using carddesk::testing::kNothingMore;
using carddesk::testing::PtyPair;
using carddesk::testing::RowsOfThisRun;
using carddesk::testing::WaitForIssueBox;

namespace {

// Finch (or Linnet) on a pty as COM1, with a desk of its own; boxes other
// than the question are recorded.
struct AskingWriter {
    explicit AskingWriter(const char *reissue = "ask", const Edition &edition = FinchEdition(),
                          const std::string &moreSettings = {})
        : desk(reissue, moreSettings)
    {
        carddesk::testing::GuiApp(edition.programName.toLatin1().constData());
        desk.journalThere();
        env.set("XDG_RUNTIME_DIR", runtime.path().toStdString());
        env.set("CARDDESK_COM1", pty.slavePath());
        form = std::make_unique<frmMain>(edition, FormOptions{logs.path()});
        if (!form->Form_Load())
            return;
        form->show();
        if (form->cmdPort) {
            form->CobComm->setEditText(QStringLiteral("COM1"));
            QTest::mouseClick(form->cmdPort, Qt::LeftButton);
        }
    }
    void write(const QString &card)
    {
        form->TxtSend->setText(card);
        QTest::mouseClick(form->CmdSend, Qt::LeftButton);
    }
    std::vector<JournalEntry> rows(const QString &card) { return RowsOfThisRun(card); }

    AskDesk desk;
    carddesk::testing::SavedEnvironment env{"XDG_RUNTIME_DIR", "CARDDESK_COM1"};
    QTemporaryDir runtime, logs;
    PtyPair pty{PtyPair::Slave::Keep};
    carddesk::MessageBoxRecorder otherBoxes;
    std::unique_ptr<frmMain> form;
};

// A desk whose panel reads Wiegand 26: a number the panel takes for one
// issued before is asked about, in each edition's own words, naming both
// cards and what the panel reads. One edition a run, as a program is.
QString PanelQuestion(const Edition &edition)
{
    AskingWriter w("ask", edition, "Panel=w26\n");
    EXPECT_TRUE(w.form->MSComm1->PortOpen());
    w.desk.issuedBefore(QStringLiteral("0A004D7603"), kEarlier);
    w.write(QStringLiteral("0b004d7603"));
    const QString text = AnswerIssueBox(QMessageBox::No);
    EXPECT_TRUE(w.pty.readMasterBytes(1, kNothingMore).isEmpty());
    const auto rows = w.rows(QStringLiteral("0B004D7603"));
    EXPECT_EQ(rows.size(), 1u);
    if (!rows.empty()) {
        EXPECT_EQ(rows[0].reason, QStringLiteral("already issued"));
    }
    return text;
}

TEST(FinchAsk, ANumberThePanelReadsAsOneIssuedBeforeIsAskedAbout)
{
    const QString text = PanelQuestion(FinchEdition());
    EXPECT_TRUE(text.startsWith(
        QStringLiteral("Card 0B004D7603 is 077,30211 to the panel, the same as card 0A004D7603, issued ")))
        << text.toStdString();
}

TEST(LinnetAsk, ANumberThePanelReadsAsOneIssuedBeforeIsAskedAboutInItsOwnWords)
{
    const QString text = PanelQuestion(LinnetEdition());
    EXPECT_TRUE(text.contains(QStringLiteral("0B004D7603 (077,30211 = 0A004D7603)"))) << text.toStdString();
}

TEST(FinchAsk, ANewNumberGoesWithoutAQuestion)
{
    AskingWriter w;
    ASSERT_TRUE(w.form->MSComm1->PortOpen());
    w.write(QStringLiteral("00ab000001"));
    EXPECT_EQ(w.pty.readMasterBytes(7).size(), 7);
    EXPECT_EQ(IssueBox(), nullptr);
    const auto rows = w.rows(QStringLiteral("00AB000001"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, JournalOutcome::Sent);
    EXPECT_EQ(rows[0].reason, QString());
}

// The number is looked up at the press: it writes with no turn of the
// event loop, and a number issued before has its question up within the
// press.
TEST(FinchAsk, ANumberLookedUpAtThePressGoesWithinIt)
{
    AskingWriter w;
    ASSERT_TRUE(w.form->MSComm1->PortOpen());
    const QString fresh = QStringLiteral("00AB000011"), issued = QStringLiteral("00AB000012");
    w.desk.issuedBefore(issued, kEarlier);
    w.form->TxtSend->setText(fresh.toLower());
    ASSERT_TRUE(carddesk::testing::AnsweredAtThePress(fresh));
    w.form->CmdSend->click();
    EXPECT_EQ(w.pty.readMasterBytes(7, std::chrono::seconds(1), PtyPair::Events::Wait).toHex().toUpper(),
              QByteArray("6699") + fresh.toLatin1());

    w.form->TxtSend->setText(issued);
    ASSERT_TRUE(carddesk::testing::AnsweredAtThePress(issued));
    w.form->CmdSend->click();
    EXPECT_NE(IssueBox(), nullptr);
    EXPECT_FALSE(AnswerIssueBox(QMessageBox::No).isEmpty());
    EXPECT_TRUE(w.pty.readMasterBytes(1, kNothingMore).isEmpty());
    const auto rows = w.rows(issued);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].reason, QStringLiteral("already issued"));
}

// A number another run sent: the box names it and the earlier issue, asks,
// and keeps the card back unless the operator says Yes.
TEST(FinchAsk, ANumberIssuedBeforeIsAskedAbout)
{
    AskingWriter w;
    ASSERT_TRUE(w.form->MSComm1->PortOpen());
    const QString card = QStringLiteral("00AB000002");
    w.desk.issuedBefore(card, kEarlier);

    w.write(card.toLower());
    QMessageBox *box = WaitForIssueBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), FinchEdition().messageCaption);
    EXPECT_EQ(box->icon(), QMessageBox::Question);
    EXPECT_TRUE(box->isModal());
    const QString text = box->text();
    for (const QString &part : {card, kEarlier.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                QStringLiteral("desk-7"), QStringLiteral("operator-b"), QStringLiteral("wren")})
        EXPECT_TRUE(text.contains(part)) << part.toStdString() << " not in " << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("Write it again?"))) << text.toStdString();
    EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
    EXPECT_EQ(box->escapeButton(), box->button(QMessageBox::No));
    // Nothing goes while the operator reads.
    EXPECT_TRUE(w.pty.readMasterBytes(1, std::chrono::milliseconds(200)).isEmpty());

    // Escape is No.
    QTest::keyClick(box, Qt::Key_Escape);
    ASSERT_TRUE(carddesk::testing::WaitUntil([] { return IssueBox() == nullptr; }));
    EXPECT_TRUE(w.pty.readMasterBytes(1, kNothingMore).isEmpty());
    auto rows = w.rows(card);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, JournalOutcome::NotSent);
    EXPECT_EQ(rows[0].reason, QStringLiteral("already issued"));

    // Asked again at the next Write; Yes writes it.
    w.write(card);
    EXPECT_FALSE(AnswerIssueBox(QMessageBox::Yes).isEmpty());
    EXPECT_EQ(w.pty.readMasterBytes(7).toHex().toUpper(), QByteArray("6699") + card.toLatin1());
    rows = w.rows(card);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].outcome, JournalOutcome::Sent);
    EXPECT_EQ(rows[1].reason, QStringLiteral("reissued by the operator"));

    // Write again with the card just written is a retry: no question, and
    // the row says again why it went.
    w.write(card);
    EXPECT_EQ(w.pty.readMasterBytes(7).size(), 7);
    EXPECT_EQ(IssueBox(), nullptr);
    rows = w.rows(card);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].reason, QStringLiteral("reissued by the operator"));
    EXPECT_TRUE(w.otherBoxes.boxes.empty());
}

TEST(FinchAsk, RefusePolicyTellsAndSendsNothing)
{
    AskingWriter w("refuse");
    ASSERT_TRUE(w.form->MSComm1->PortOpen());
    const QString card = QStringLiteral("00AB000003");
    w.desk.issuedBefore(card, kEarlier);
    w.write(card);
    QMessageBox *box = WaitForIssueBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->icon(), QMessageBox::Information);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    EXPECT_TRUE(box->text().contains(QStringLiteral("desk-7")));
    EXPECT_TRUE(box->text().contains(QStringLiteral("does not write a number twice")));
    EXPECT_EQ(AnswerIssueBox(QMessageBox::Ok), box->text());
    EXPECT_TRUE(w.pty.readMasterBytes(1, kNothingMore).isEmpty());
    const auto rows = w.rows(card);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, JournalOutcome::NotSent);
    EXPECT_EQ(rows[0].reason, QStringLiteral("already issued"));
}

// Auto-write is one issue: asked once when it starts. No leaves it off;
// Yes starts it, and its ticks go unasked.
TEST(FinchAsk, AutoWriteAsksOnceWhenItStarts)
{
    AskingWriter w;
    ASSERT_TRUE(w.form->MSComm1->PortOpen());
    const QString card = QStringLiteral("00AB000004");
    w.desk.issuedBefore(card, kEarlier);
    w.form->TxtSend->setText(card);

    QTest::mouseClick(w.form->CmdLxSend, Qt::LeftButton);
    EXPECT_FALSE(AnswerIssueBox(QMessageBox::No).isEmpty());
    EXPECT_FALSE(w.form->tmrAutoWrite->isActive());
    EXPECT_TRUE(w.pty.readMasterBytes(1, kNothingMore).isEmpty());
    auto rows = w.rows(card);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, JournalOutcome::NotSent);
    EXPECT_EQ(rows[0].reason, QStringLiteral("already issued"));

    QTest::mouseClick(w.form->CmdLxSend, Qt::LeftButton);
    EXPECT_FALSE(AnswerIssueBox(QMessageBox::Yes).isEmpty());
    EXPECT_TRUE(w.form->tmrAutoWrite->isActive());
    EXPECT_EQ(w.form->CmdLxSend->text(), FinchEdition().cmdLxSendOn);
    int questions = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] { questions += IssueBox() != nullptr; });
    watch.start(20);
    ASSERT_EQ(w.pty.readMasterBytes(7 * 3, std::chrono::seconds(10)).size(), 7 * 3);
    QTest::mouseClick(w.form->CmdLxSend, Qt::LeftButton);
    watch.stop();
    EXPECT_EQ(questions, 0);
    EXPECT_FALSE(w.form->tmrAutoWrite->isActive());
    const int more = int(w.pty.readMasterBytes(7, kNothingMore).size()) / 7;
    rows = w.rows(card);
    ASSERT_EQ(int(rows.size()), 1 + 3 + more);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].outcome, JournalOutcome::Sent);
        EXPECT_EQ(rows[i].reason, QStringLiteral("reissued by the operator"));
    }
}

// The window goes while the box is up (closed by the program as a signal
// closes it, or destroyed): nothing is sent, the row says the card was held
// back, and the box goes with the window.
void WindowGoneWithTheBoxOpen(bool destroy)
{
    AskingWriter w;
    ASSERT_TRUE(w.form->MSComm1->PortOpen());
    const QString card = QStringLiteral("00AB000005");
    w.desk.issuedBefore(card, kEarlier);
    w.write(card);
    QPointer<QMessageBox> box = WaitForIssueBox();
    ASSERT_TRUE(box);
    if (destroy)
        w.form.reset();
    else
        w.form->close();
    ASSERT_TRUE(carddesk::testing::WaitUntil([&] { return !box; }));
    EXPECT_TRUE(w.pty.readMasterBytes(1, kNothingMore).isEmpty());
    const auto rows = w.rows(card);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, JournalOutcome::NotSent);
    EXPECT_EQ(rows[0].reason, QStringLiteral("already issued"));
}

TEST(FinchAsk, WindowClosedWithTheBoxOpen)
{
    WindowGoneWithTheBoxOpen(false);
}

TEST(FinchAsk, WindowDestroyedWithTheBoxOpen)
{
    WindowGoneWithTheBoxOpen(true);
}

// Write pressed twice while the first press is still being looked up: each
// press is one frame, in order, none lost.
TEST(FinchAsk, PressesWhileALookUpRunsGoInOrder)
{
    AskingWriter w;
    ASSERT_TRUE(w.form->MSComm1->PortOpen());
    w.write(QStringLiteral("00AB000007"));
    w.write(QStringLiteral("00AB000008"));
    const QByteArray bytes = w.pty.readMasterBytes(14);
    EXPECT_EQ(bytes.toHex().toUpper(), QByteArray("669900AB000007669900AB000008"));
    EXPECT_TRUE(w.pty.readMasterBytes(1, kNothingMore).isEmpty());
}

TEST(FinchAsk, LinnetAsksInChinese)
{
    AskingWriter w("ask", LinnetEdition());
    ASSERT_TRUE(w.form->MSComm1->PortOpen());
    const QString card = QStringLiteral("00AB000009");
    w.desk.issuedBefore(card, kEarlier);
    w.write(card);
    QMessageBox *box = WaitForIssueBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), LinnetEdition().messageCaption);
    EXPECT_TRUE(box->text().contains(card));
    EXPECT_TRUE(box->text().contains(QStringLiteral("operator-b")));
    EXPECT_TRUE(box->text().endsWith(QStringLiteral("是否再写一次？"))) << box->text().toStdString();
    EXPECT_EQ(box->button(QMessageBox::Yes)->text(), QStringLiteral("是"));
    EXPECT_EQ(box->button(QMessageBox::No)->text(), QStringLiteral("否"));
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
    // Enter takes the default: No.
    QTest::keyClick(box, Qt::Key_Return);
    ASSERT_TRUE(carddesk::testing::WaitUntil([] { return IssueBox() == nullptr; }));
    EXPECT_TRUE(w.pty.readMasterBytes(1, kNothingMore).isEmpty());
    const auto rows = w.rows(card);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].reason, QStringLiteral("already issued"));
}

// Finch or Linnet with the desk's reader on a pty as COM2: the cards written
// are read back, and what the reader told decides whether Write with the
// card just written is a retry.
struct ReadingWriter {
    explicit ReadingWriter(const Edition &edition)
        : env{"CARDDESK_COM2"}, writer("ask", edition, "[Verify]\nReader=COM2\nFormat=ascii\nTimeout=1\n")
    {}
    // Set before the window writes its first card, when its reader's
    // settings are read.
    struct ReaderThere {
        ReaderThere(carddesk::testing::PtyPair &reader, carddesk::testing::SavedEnvironment &env)
        {
            env.set("CARDDESK_COM2", reader.slavePath());
        }
    };
    PtyPair reader{PtyPair::Slave::Keep};
    carddesk::testing::SavedEnvironment env;
    ReaderThere there{reader, env};
    AskingWriter writer;

    void read(quint64 card)
    {
        ASSERT_TRUE(reader.writeMaster(QByteArray::fromStdString(
                                           carddesk::ReaderFrameBytes(carddesk::ReaderFormat::Ascii, card)),
                                       PtyPair::Events::Run));
    }
    // The check row of the card's latest frame, once it is on record.
    std::optional<JournalOutcome> checkOf(const QString &card,
                                          std::chrono::milliseconds within = std::chrono::seconds(10))
    {
        std::optional<JournalOutcome> out;
        const auto look = [&] {
            for (const JournalEntry &row : writer.rows(card))
                if (carddesk::IsVerification(row.outcome))
                    out = row.outcome;
            return out.has_value();
        };
        if (!look())
            carddesk::testing::WaitUntil(look, within);
        return out;
    }
};

struct RetryCase {
    const char *name;
    // What the reader tells of the card before Write is pressed with it
    // again: a card read, another card read, or nothing yet.
    enum { Verified, Mismatch, NoRead, StillWaiting } told;
    bool asked;
};

class FinchRetry : public ::testing::TestWithParam<bool> {};

// Write pressed again with the card just written: a retry while that card
// has no `verified` row (another card read, nothing read, the read still
// awaited), a second issue asked about once it has. After a Yes the card
// then written is one that may not take: its retry goes unasked again.
TEST_P(FinchRetry, IsAskedOnlyAfterTheCardJustWrittenVerified)
{
    const Edition &edition = GetParam() ? LinnetEdition() : FinchEdition();
    ReadingWriter r(edition);
    AskingWriter &w = r.writer;
    ASSERT_TRUE(w.form->MSComm1->PortOpen());
    const RetryCase cases[] = {
        {"verified", RetryCase::Verified, true},
        {"another card read", RetryCase::Mismatch, false},
        {"nothing read", RetryCase::NoRead, false},
        {"read still awaited", RetryCase::StillWaiting, false},
    };
    // Numbers of each edition's own, should both run in one process.
    const QString prefix = GetParam() ? QStringLiteral("00AD0000") : QStringLiteral("00AC0000");
    // The reader opens from the event loop after the first card: that card
    // is read until its check comes, and the reader is open from then on.
    const QString first = prefix + QStringLiteral("00");
    w.write(first);
    ASSERT_EQ(w.pty.readMasterBytes(7).size(), 7);
    ASSERT_TRUE(carddesk::testing::WaitUntil([&] {
        r.read(first.toULongLong(nullptr, 16));
        return carddesk::testing::WaitUntil([&] { return r.checkOf(first, std::chrono::milliseconds(0)).has_value(); },
                                            std::chrono::milliseconds(300));
    }));
    ASSERT_EQ(r.checkOf(first), JournalOutcome::Verified);
    int n = 0;
    for (const RetryCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString card = prefix + QStringLiteral("%1").arg(++n, 2, 10, QLatin1Char('0'));
        const quint64 value = card.toULongLong(nullptr, 16);
        w.write(card);
        ASSERT_EQ(w.pty.readMasterBytes(7).size(), 7);
        ASSERT_EQ(IssueBox(), nullptr);
        if (c.told == RetryCase::Verified || c.told == RetryCase::Mismatch) {
            r.read(c.told == RetryCase::Verified ? value : value ^ 0xFF);
            EXPECT_EQ(r.checkOf(card),
                      c.told == RetryCase::Verified ? JournalOutcome::Verified : JournalOutcome::Mismatch);
        } else if (c.told == RetryCase::NoRead) {
            EXPECT_EQ(r.checkOf(card), JournalOutcome::NoRead);
        }
        w.write(card);
        if (!c.asked) {
            EXPECT_EQ(w.pty.readMasterBytes(7).toHex().toUpper(), QByteArray("6699") + card.toLatin1());
            EXPECT_EQ(IssueBox(), nullptr);
            continue;
        }
        QMessageBox *box = WaitForIssueBox();
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->text().contains(card)) << box->text().toStdString();
        EXPECT_TRUE(w.pty.readMasterBytes(1, kNothingMore).isEmpty());
        EXPECT_FALSE(AnswerIssueBox(QMessageBox::Yes).isEmpty());
        EXPECT_EQ(w.pty.readMasterBytes(7).size(), 7);
        // The card written after the Yes has not been read back: a retry.
        w.write(card);
        EXPECT_EQ(w.pty.readMasterBytes(7).size(), 7);
        EXPECT_EQ(IssueBox(), nullptr);
        // The reader's waits for this card end before the next card's
        // read, which would otherwise be taken for one of them.
        int sent = 0, checked = 0;
        ASSERT_TRUE(carddesk::testing::WaitUntil([&] {
            sent = checked = 0;
            for (const JournalEntry &row : w.rows(card)) {
                sent += row.outcome == JournalOutcome::Sent;
                checked += carddesk::IsVerification(row.outcome);
            }
            return checked == sent;
        }));
        EXPECT_EQ(sent, 3);
    }
}

// The journal server away when a number another desk issued first is
// written: the desk decides alone and the card goes. Once the server is back
// and the card's row shipped, the operator is told in a notice beside the
// window that leaves the keyboard where it was, naming the card, the other
// desk and when, in the program's language.
class FinchServerAway : public ::testing::TestWithParam<bool> {};

TEST_P(FinchServerAway, ACardWrittenWhileTheServerWasAwayIsToldOnceItMeetsTheOtherIssue)
{
    carddesk::testing::PgCluster pg;
    std::string error;
    ASSERT_TRUE(pg.start(&error)) << error;
    const QString card = GetParam() ? QStringLiteral("00AE000001") : QStringLiteral("00AF000001");
    {
        // The other desk's first issue, as its claim left it.
        carddesk::PgConnection other;
        QString why;
        ASSERT_TRUE(other.connect(pg.tcpConnInfo(), &why)) << why.toStdString();
        ASSERT_TRUE(carddesk::EnsureServerSchema(other, &why)) << why.toStdString();
        carddesk::FirstIssueRow first;
        first.card = card;
        first.at = carddesk::testing::kEarlier;
        first.desk = QStringLiteral("desk-9");
        first.operatorName = QStringLiteral("operator-z");
        first.program = QStringLiteral("wren");
        first.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        ASSERT_TRUE(carddesk::ClaimFirstIssue(other, first).inserted);
    }
    const Edition &edition = GetParam() ? LinnetEdition() : FinchEdition();
    AskingWriter w("ask", edition, "[Journal]\nServer=" + pg.tcpConnInfo() + "\n");
    ASSERT_TRUE(w.form->MSComm1->PortOpen());
    ASSERT_TRUE(pg.stop());

    w.write(card);
    EXPECT_EQ(w.pty.readMasterBytes(7, std::chrono::seconds(10)).size(), 7);
    EXPECT_EQ(IssueBox(), nullptr);
    ASSERT_TRUE(pg.restart(&error)) << error;

    // Said through the suite's notice beside the window (which stands
    // transient for it without the keyboard; the test records it).
    const auto told = [&] {
        int n = 0;
        for (const carddesk::MessageBoxRequest &box : w.otherBoxes.boxes)
            n += box.text.contains(card);
        return n;
    };
    ASSERT_TRUE(carddesk::testing::WaitUntil([&] { return told() > 0; }, std::chrono::seconds(30)));
    const carddesk::MessageBoxRequest *notice = nullptr;
    for (const carddesk::MessageBoxRequest &box : w.otherBoxes.boxes)
        if (box.text.contains(card))
            notice = &box;
    const QString text = notice->text;
    for (const QString &part :
         {card, QStringLiteral("desk-9"), QStringLiteral("operator-z"),
          carddesk::testing::kEarlier.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))})
        EXPECT_TRUE(text.contains(part)) << part.toStdString() << " not in " << text.toStdString();
    if (GetParam())
        EXPECT_TRUE(text.contains(QStringLiteral("两张卡带有同一卡号"))) << text.toStdString();
    else
        EXPECT_TRUE(text.contains(QStringLiteral("Two cards now carry this number"))) << text.toStdString();
    EXPECT_EQ(notice->caption, edition.messageCaption);
    EXPECT_EQ(notice->parent, w.form.get());
    EXPECT_EQ(notice->icon, QMessageBox::Warning);
    // Once, though both the claim and the shipped row could say it.
    EXPECT_EQ(told(), 1);
    const auto rows = w.rows(card);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, JournalOutcome::Sent);
    EXPECT_EQ(rows[0].reason, QStringLiteral("checked on this desk only"));
}

INSTANTIATE_TEST_SUITE_P(Editions, FinchServerAway, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &p) { return p.param ? "Linnet" : "Finch"; });

INSTANTIATE_TEST_SUITE_P(Editions, FinchRetry, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &p) { return p.param ? "Linnet" : "Finch"; });

}  // namespace
