// A program's sent frames read back through the desk's reader, as the
// programs meet it: JournalFrame on a window, the reader a real
// pseudo-terminal, the rows read from the journal's file on disk.

#include "journal/hook/FrameVerification.h"
#include "journal/hook/JournalFrame.h"

#include "journal/verify/DeskReaderFrames.h"
#include "platform/forms/MessageBox.h"
#include "testsupport/AppBootstrap.h"
#include "testsupport/JournalTesting.h"
#include "testsupport/PtyPair.h"
#include "testsupport/SavedEnvironment.h"
#include "testsupport/TempFolder.h"
#include "testsupport/Wait.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <set>

using namespace carddesk;
using namespace carddesk::testing;
using namespace std::chrono_literals;

namespace {

class FrameVerificationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GuiApp("journal_hook_tests");
        ASSERT_TRUE(reader.ok());
        env.set("XDG_CONFIG_HOME", dir.file("config"));
        env.set("XDG_DATA_HOME", dir.file("data"));
        env.set("CARDDESK_COM2", reader.slavePath());
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir.file("config/carddesk"))));
        settings("ascii", 1);
    }

    void settings(const char *format, int timeoutSeconds, const char *port = "COM2", const char *more = "")
    {
        QFile ini(QString::fromStdString(dir.file("config/carddesk/carddesk.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(QStringLiteral("[Verify]\nReader=%1\nFormat=%2\nTimeout=%3\n%4")
                      .arg(QLatin1String(port), QLatin1String(format))
                      .arg(timeoutSeconds)
                      .arg(QLatin1String(more))
                      .toUtf8());
    }

    // A window of its own: its verification is made from the settings as
    // they are now, and ends with it.
    void openWindow()
    {
        window = std::make_unique<QWidget>();
        window->resize(300, 200);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // Writes a card as a program does; the reader's line settles first, so
    // that its open is done before the card is read.
    void write(std::uint64_t card, bool sent = true, bool autoWriteTick = false)
    {
        // Two lead bytes, then the card's five, most significant first.
        std::array<std::uint8_t, 7> frame{0x00, 0x00};
        for (int i = 0; i < 5; ++i)
            frame[std::size_t(2 + i)] = std::uint8_t(card >> (8 * (4 - i)));
        JournalFrame(window.get(), 1, QStringLiteral("/dev/ttyUSB0"), frame.data(), frame.size(), std::nullopt, sent,
                     sent ? QString() : QStringLiteral("port lost"), autoWriteTick);
    }

    void read(std::uint64_t card, ReaderFormat format = ReaderFormat::Ascii, int times = 1)
    {
        const QByteArray frame = QByteArray::fromStdString(ReaderFrameBytes(format, card));
        ASSERT_TRUE(reader.writeMaster(frame.repeated(times), PtyPair::Events::Run));
        written += quint64(frame.size()) * quint64(times);
    }
    quint64 written = 0;  // bytes put on the reader's line so far

    // The reader opens from the event loop after the first frame: it is
    // open before a card reaches the line.
    void readerOpen()
    {
        ASSERT_NE(session(), nullptr);
        ASSERT_TRUE(WaitUntil([&] { return session()->readerOpen(); }));
    }

    VerifySession *session() const
    {
        FrameVerification *v = FrameVerification::of(window.get());
        return v ? v->session() : nullptr;
    }

    // Every byte put on the reader's line was taken off it, and what that
    // set going on this thread has gone through.
    bool lineRead() const
    {
        const bool read = WaitUntil([&] { return session() && session()->readerBytes() == written; });
        QCoreApplication::sendPostedEvents();
        return read;
    }

    static std::vector<JournalEntry> Rows(JournalOutcome outcome)
    {
        std::vector<JournalEntry> out;
        for (const JournalEntry &e : RowsOfThisRun())
            if (e.outcome == outcome)
                out.push_back(e);
        return out;
    }

    static std::vector<JournalEntry> Checks()
    {
        std::vector<JournalEntry> out;
        for (const JournalEntry &e : RowsOfThisRun())
            if (IsVerification(e.outcome))
                out.push_back(e);
        return out;
    }

    TempFolder dir;
    SavedEnvironment env{"XDG_CONFIG_HOME", "XDG_DATA_HOME", "CARDDESK_COM2", "CARDDESK_COM3"};
    PtyPair reader{PtyPair::Slave::Keep};
    MessageBoxRecorder boxes;
    std::unique_ptr<QWidget> window;
};

constexpr std::uint64_t kWritten = 0x00C0FFEE01ULL;
constexpr std::uint64_t kOther = 0x0012345678ULL;

struct CheckCase {
    const char *name;
    std::optional<std::uint64_t> cardRead;
    JournalOutcome outcome;
    const char *cardReadHex;
    const char *noticePart;  // empty: no notice, a quiet confirmation
};

// Each sent frame ends with one row that names it and the card read; the
// operator is told of a mismatch and of a card nobody read, with both
// numbers, and only shown a confirmation that goes by itself otherwise.
TEST_F(FrameVerificationTest, EachSentCardEndsVerifiedMismatchedOrUnread)
{
    ASSERT_NO_FATAL_FAILURE(openWindow());
    const CheckCase cases[] = {
        {"verified", kWritten, JournalOutcome::Verified, "00C0FFEE01", ""},
        {"mismatch", kOther, JournalOutcome::Mismatch, "0012345678", "read 0012345678"},
        {"no read", std::nullopt, JournalOutcome::NoRead, "", "nothing read within 1 s"},
    };
    std::size_t done = 0;
    for (const CheckCase &c : cases) {
        SCOPED_TRACE(c.name);
        boxes.boxes.clear();
        write(kWritten);
        if (done == 0) {
            ASSERT_NO_FATAL_FAILURE(readerOpen());
        }
        if (c.cardRead)
            read(*c.cardRead);
        ASSERT_TRUE(WaitUntil([&] { return Checks().size() == done + 1; }, std::chrono::seconds(5)));
        ++done;
        const JournalEntry check = Checks().back();
        const JournalEntry frame = Rows(JournalOutcome::Sent).back();
        EXPECT_EQ(check.outcome, c.outcome);
        EXPECT_EQ(check.verifies, frame.id);
        EXPECT_EQ(check.cardHex, "00C0FFEE01");
        EXPECT_EQ(check.cardRead, c.cardReadHex);
        EXPECT_FALSE(check.low32Only);
        EXPECT_EQ(check.portName, "COM2");
        EXPECT_EQ(check.runId, frame.runId);
        if (*c.noticePart) {
            ASSERT_EQ(boxes.boxes.size(), 1u);
            const QString text = boxes.boxes[0].text;
            EXPECT_EQ(boxes.boxes[0].parent, window.get());
            EXPECT_TRUE(text.contains(QStringLiteral("Written 00C0FFEE01"))) << text.toStdString();
            EXPECT_TRUE(text.contains(QLatin1String(c.noticePart))) << text.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral("put this card aside"))) << text.toStdString();
        } else {
            EXPECT_TRUE(boxes.boxes.empty());
            auto *confirmation = window->findChild<QLabel *>(QStringLiteral("CardVerified"));
            ASSERT_NE(confirmation, nullptr);
            EXPECT_TRUE(confirmation->isVisible());
            EXPECT_TRUE(confirmation->text().contains(QStringLiteral("00C0FFEE01")));
            EXPECT_TRUE(confirmation->testAttribute(Qt::WA_ShowWithoutActivating));
            EXPECT_TRUE(WaitUntil([&] { return !confirmation->isVisible(); }, 5s));
        }
    }
    EXPECT_EQ(Rows(JournalOutcome::Sent).size(), 3u);
}

// A card read after its write's time ran out belongs to nobody: the next
// write is not decided by it. A frame that was not sent is not awaited.
TEST_F(FrameVerificationTest, ReadsAfterTheTimeoutAndUnsentFramesDecideNothing)
{
    ASSERT_NO_FATAL_FAILURE(openWindow());
    write(kWritten);
    ASSERT_NO_FATAL_FAILURE(readerOpen());
    ASSERT_TRUE(WaitUntil([&] { return Checks().size() == 1; }, std::chrono::seconds(5)));
    EXPECT_EQ(Checks()[0].outcome, JournalOutcome::NoRead);
    read(kWritten);
    ASSERT_TRUE(lineRead());

    write(kOther, false);
    write(kWritten);
    ASSERT_TRUE(WaitUntil([&] { return Checks().size() == 2; }, std::chrono::seconds(5)));
    const JournalEntry second = Checks()[1];
    EXPECT_EQ(second.outcome, JournalOutcome::NoRead);
    EXPECT_EQ(second.verifies, Rows(JournalOutcome::Sent).back().id);
    // Nothing is awaited any more, so no row can follow.
    EXPECT_EQ(session()->waiting(), 0u);
    EXPECT_EQ(Checks().size(), 2u);
}

// A card held at the reader and read over and over: one row per write, and
// an auto-write run's ticks no more than one each.
TEST_F(FrameVerificationTest, AFloodingReaderGivesOneRowPerWrite)
{
    ASSERT_NO_FATAL_FAILURE(openWindow());
    write(kWritten);
    ASSERT_NO_FATAL_FAILURE(readerOpen());
    read(kWritten, ReaderFormat::Ascii, 50);
    ASSERT_TRUE(WaitUntil([&] { return Checks().size() == 1; }, std::chrono::seconds(5)));
    for (int tick = 0; tick < 4; ++tick) {
        write(kWritten, true, true);
        read(kWritten, ReaderFormat::Ascii, 20);
        ASSERT_TRUE(lineRead()) << "tick " << tick;
    }
    // Every tick decided, by a read or by its time running out.
    ASSERT_TRUE(WaitUntil([&] { return session()->waiting() == 0; }, std::chrono::seconds(5)));
    const auto checks = Checks();
    EXPECT_GE(checks.size(), 2u);
    EXPECT_LE(checks.size(), 5u);
    for (const JournalEntry &c : checks)
        EXPECT_EQ(c.outcome, JournalOutcome::Verified);
    // Never two rows for one frame.
    std::set<QString> frames;
    for (const JournalEntry &c : checks)
        EXPECT_TRUE(frames.insert(c.verifies).second) << c.verifies.toStdString();
}

// A decimal reader tells the low 32 bits alone: the row says only those were
// compared.
TEST_F(FrameVerificationTest, ADecimalReaderVerifiesTheLow32BitsAndSaysSo)
{
    settings("decimal", 2);
    ASSERT_NO_FATAL_FAILURE(openWindow());
    constexpr std::uint64_t card = 0xAB12345678ULL;
    write(card);
    ASSERT_NO_FATAL_FAILURE(readerOpen());
    read(card, ReaderFormat::Decimal);
    ASSERT_TRUE(WaitUntil([&] { return Checks().size() == 1; }, std::chrono::seconds(5)));
    const JournalEntry check = Checks()[0];
    EXPECT_EQ(check.outcome, JournalOutcome::Verified);
    EXPECT_TRUE(check.low32Only);
    EXPECT_EQ(check.cardRead, "0012345678");
    EXPECT_TRUE(check.reason.contains(QStringLiteral("low 32 bits"))) << check.reason.toStdString();
}

// A Wiegand 26 reader behind a converter tells 24 bits: a card whose second
// byte is not 0 verifies (compared as 32 bits it would not), the row keeps
// the six digits read, and a mismatch names both cards in the desk's views.
TEST_F(FrameVerificationTest, AW26ReaderComparesTheLow24BitsAndNamesTheDesksViews)
{
    settings("w26hex", 2, "COM2", "[Numbers]\nShow=hex,w26,dez10\n");
    ASSERT_NO_FATAL_FAILURE(openWindow());
    constexpr std::uint64_t card = 0x0A4D4D7603ULL;
    write(card);
    ASSERT_NO_FATAL_FAILURE(readerOpen());
    read(card, ReaderFormat::W26Hex);
    ASSERT_TRUE(WaitUntil([&] { return Checks().size() == 1; }, std::chrono::milliseconds(5000)));
    const JournalEntry check = Checks()[0];
    EXPECT_EQ(check.outcome, JournalOutcome::Verified);
    EXPECT_EQ(check.cardRead, "4D7603");
    EXPECT_EQ(BitsCompared(check), 24);
    EXPECT_TRUE(check.reason.contains(QStringLiteral("low 24 bits"))) << check.reason.toStdString();
    EXPECT_TRUE(boxes.boxes.empty());

    write(card);
    read(0x4D7604, ReaderFormat::W26Hex);
    ASSERT_TRUE(WaitUntil([&] { return Checks().size() == 2; }, std::chrono::milliseconds(5000)));
    EXPECT_EQ(Checks()[1].outcome, JournalOutcome::Mismatch);
    EXPECT_EQ(BitsCompared(Checks()[1]), 24);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    // The read holds no dez10: its high byte was never on the line.
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Written 0A4D4D7603 (w26 077,30211, dez10 1296922115), read 4D7604 "
                                                  "(low 24 bits, w26 077,30212): put this card aside."));
}

// The program closed while a card is awaited: the frame's row stays, and no
// verification is made up for it.
TEST_F(FrameVerificationTest, ClosingWhileACardIsAwaitedInventsNoRow)
{
    ASSERT_NO_FATAL_FAILURE(openWindow());
    write(kWritten);
    ASSERT_NO_FATAL_FAILURE(readerOpen());
    window.reset();
    // The reader went with the window: the card stays on the line.
    read(kWritten);
    ASSERT_TRUE(WaitUntil([&] { return quint64(reader.slaveInputQueue()) == written; }));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(Rows(JournalOutcome::Sent).size(), 1u);
    EXPECT_TRUE(Checks().empty());
    EXPECT_TRUE(boxes.boxes.empty());
}

// No reader on the line: told once, beside the window, and cards go on
// being written and recorded, unverified.
TEST_F(FrameVerificationTest, AnAbsentReaderIsToldOnceAndWritingGoesOn)
{
    settings("ascii", 1, "COM3");
    env.set("CARDDESK_COM3", dir.file("no-such-reader"));
    ASSERT_NO_FATAL_FAILURE(openWindow());
    for (int i = 0; i < 3; ++i)
        write(kWritten + std::uint64_t(i));
    ASSERT_TRUE(WaitUntil([&] { return !boxes.boxes.empty(); }));
    // Looked for again and again, and not told again.
    ASSERT_NE(session(), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return session()->readerLooks() >= 3; }));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_TRUE(boxes.boxes[0].text.contains(QStringLiteral("not checked"))) << boxes.boxes[0].text.toStdString();
    EXPECT_EQ(Rows(JournalOutcome::Sent).size(), 3u);
    EXPECT_TRUE(Checks().empty());
}

// No [Verify] at all: nothing is made, nothing is said, as before.
TEST_F(FrameVerificationTest, NoReaderConfiguredChangesNothing)
{
    QFile::remove(QString::fromStdString(dir.file("config/carddesk/carddesk.ini")));
    ASSERT_NO_FATAL_FAILURE(openWindow());
    write(kWritten);
    FrameVerification *v = FrameVerification::of(window.get());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->session(), nullptr);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(Rows(JournalOutcome::Sent).size(), 1u);
    EXPECT_TRUE(Checks().empty());
}

}  // namespace
