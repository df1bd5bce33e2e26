// A run's verification end to end on a real pseudo-terminal: frames sent,
// cards read, time running out, a reader that floods, a run that ends while
// a card is awaited.

#include "journal/verify/VerifySession.h"

#include "testsupport/AppBootstrap.h"
#include "testsupport/PtyPair.h"
#include "testsupport/SavedEnvironment.h"
#include "testsupport/Wait.h"

#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace carddesk;
using namespace carddesk::testing;
using namespace std::chrono_literals;

namespace {

// The two numbers differ in their low 32 bits as well (00BC614E against 00FF00FF), so a mismatch
// between them does not hang on the upper byte that kSessionA leaves zero.
constexpr std::uint64_t kSessionA = 0x0000BC614EULL;
constexpr std::uint64_t kSessionB = 0xFF00FF00FFULL;

class VerifySessionPty : public ::testing::Test {
protected:
    static void SetUpTestSuite() { CoreApp("journal_verify_tests"); }

    void SetUp() override
    {
        ASSERT_TRUE(line.ok());
        // Port 2 is looked up through this variable, so the session opens the pty's slave end as
        // its COM2. It has to be set before make() starts the session.
        env.set("CARDDESK_COM2", line.slavePath());
        settings.readerPort = 2;
        settings.timeout = 1s;
    }

    void make()
    {
        // The signals are connected before start(), so that anything the session reports while
        // starting is already caught.
        session = std::make_unique<VerifySession>(settings);
        QObject::connect(session.get(), &VerifySession::outcome,
                         [this](const VerifyOutcome &o) { outcomes.push_back(o); });
        QObject::connect(session.get(), &VerifySession::unavailable, [this](const QString &r) { told.push_back(r); });
        session->start();
    }

    void read(std::uint64_t card, int times = 1)
    {
        const QByteArray frame = QByteArray::fromStdString(ReaderFrameBytes(settings.format, card));
        ASSERT_TRUE(line.writeMaster(frame.repeated(times), PtyPair::Events::Run));
        written += quint64(frame.size()) * quint64(times);
    }

    // Everything put on the line was taken by the reader and handled.
    bool allRead() const
    {
        return WaitUntil([&] { return session->readerBytes() == written; });
    }

    // Everything put on the line since `from` arrived there and is still
    // waiting: nobody took it.
    bool leftOnTheLine(quint64 from) const
    {
        return WaitUntil([&] { return quint64(line.slaveInputQueue()) == written - from; });
    }

    quint64 written = 0;

    SavedEnvironment env{"CARDDESK_COM2"};
    PtyPair line{PtyPair::Slave::Keep};
    VerifySettings settings;
    std::unique_ptr<VerifySession> session;
    std::vector<VerifyOutcome> outcomes;
    std::vector<QString> told;
};

TEST_F(VerifySessionPty, EachFrameEndsVerifiedMismatchedOrUnread)
{
    make();
    ASSERT_TRUE(WaitUntil([&] { return session->readerOpen(); }));
    session->frameSent(QStringLiteral("1"), kSessionA, false);
    read(kSessionA);
    ASSERT_TRUE(WaitUntil([&] { return outcomes.size() == 1; }));
    EXPECT_EQ(outcomes[0], (VerifyOutcome{"1", kSessionA, kSessionA, 40, VerifyResult::Verified}));

    session->frameSent(QStringLiteral("2"), kSessionA, false);
    read(kSessionB);
    ASSERT_TRUE(WaitUntil([&] { return outcomes.size() == 2; }));
    EXPECT_EQ(outcomes[1], (VerifyOutcome{"2", kSessionA, kSessionB, 40, VerifyResult::Mismatch}));

    session->frameSent(QStringLiteral("3"), kSessionB, false);
    ASSERT_TRUE(WaitUntil([&] { return outcomes.size() == 3; }));
    EXPECT_EQ(outcomes[2], (VerifyOutcome{"3", kSessionB, std::nullopt, 40, VerifyResult::NoRead}));
    // The card read late is nobody's: read off the line, and no outcome.
    read(kSessionB);
    ASSERT_TRUE(allRead());
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(outcomes.size(), 3U);
    EXPECT_TRUE(told.empty());
}

TEST_F(VerifySessionPty, AFloodingReaderGivesOneOutcomePerWrite)
{
    settings.timeout = 30s;
    make();
    ASSERT_TRUE(WaitUntil([&] { return session->readerOpen(); }));
    session->frameSent(QStringLiteral("1"), kSessionA, false);
    read(kSessionA, 600);  // a minute of a card held at a reader that repeats it ten times a second
    ASSERT_TRUE(allRead());
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(outcomes.size(), 1U);
    session->frameSent(QStringLiteral("2"), kSessionA, false);
    read(kSessionB);
    ASSERT_TRUE(WaitUntil([&] { return outcomes.size() == 2; }));
    EXPECT_EQ(outcomes[1].result, VerifyResult::Mismatch);
    EXPECT_EQ(session->waiting(), 0U);
}

// A reader flooding the line with the card left on it: a read still queued
// when the next frame goes out was made before it, and is not that card's.
TEST_F(VerifySessionPty, AStaleReadOnTheLineIsNotTheNextCardsCheck)
{
    settings.timeout = 30s;
    make();
    QTest::qWait(50);
    const QByteArray stale = QByteArray::fromStdString(ReaderFrameBytes(settings.format, kSessionB));
    ASSERT_TRUE(line.writeMaster(stale, PtyPair::Events::Wait));
    // Queued on the line, not yet looked at by the loop.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (line.slaveInputQueue() != stale.size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(line.slaveInputQueue(), stale.size());
    session->frameSent(QStringLiteral("1"), kSessionA, false);
    read(kSessionA);
    ASSERT_TRUE(WaitUntil([&] { return !outcomes.empty(); }));
    EXPECT_EQ(outcomes[0], (VerifyOutcome{"1", kSessionA, kSessionA, 40, VerifyResult::Verified}));
}

// Each reader a desk has verifies a card and tells the bits it holds.
TEST_F(VerifySessionPty, EveryReaderFormatVerifiesWithTheBitsItHolds)
{
    // The second byte is not 0: a 24-bit reader compared as 32 would be a
    // mismatch.
    constexpr std::uint64_t card = 0x0A4D4D7603ULL;
    for (const ReaderFormat format : AllReaderFormats()) {
        SCOPED_TRACE(ReaderFormatName(format));
        settings.format = format;
        outcomes.clear();
        make();
        QTest::qWait(50);
        session->frameSent(QStringLiteral("1"), card, false);
        read(card);
        ASSERT_TRUE(WaitUntil([&] { return !outcomes.empty(); }));
        const int bits = ReaderFormatBits(format);
        EXPECT_EQ(outcomes[0], (VerifyOutcome{"1", card, card & BitsMask(bits), bits, VerifyResult::Verified}));
        session.reset();
    }
}

TEST_F(VerifySessionPty, ARunEndingWhileACardIsAwaitedInventsNothing)
{
    settings.timeout = 30s;
    make();
    ASSERT_TRUE(WaitUntil([&] { return session->readerOpen(); }));
    session->frameSent(QStringLiteral("1"), kSessionA, false);
    EXPECT_EQ(session->waiting(), 1U);
    session.reset();
    // The reader went with the session: the card stays on the line, and
    // nothing already queued speaks for the frame.
    read(kSessionA);
    ASSERT_TRUE(leftOnTheLine(0));
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(outcomes.empty());
}

TEST_F(VerifySessionPty, WithoutAReaderNothingHappens)
{
    settings.readerPort = 0;
    make();
    session->frameSent(QStringLiteral("1"), kSessionA, false);
    // No reader: nobody takes the card off the line.
    read(kSessionA);
    ASSERT_TRUE(leftOnTheLine(0));
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(session->readerOpen());
    EXPECT_FALSE(session->enabled());
    EXPECT_EQ(session->waiting(), 0U);
    EXPECT_TRUE(outcomes.empty());
    EXPECT_TRUE(told.empty());
}

TEST_F(VerifySessionPty, ARefusedSettingIsToldOnce)
{
    // This replaces the whole struct, so the port and timeout from SetUp are gone. The refused
    // Format turns the reader off although Reader=COM2 is valid by itself.
    settings = VerifySettingsFromTexts("[Verify]\nReader=COM2\nFormat=bcd\n", QStringLiteral("/u/carddesk.ini"), "",
                                       QStringLiteral("/etc/carddesk/carddesk.ini"));
    make();
    ASSERT_TRUE(WaitUntil([&] { return told.size() == 1; }));
    EXPECT_TRUE(told[0].contains(QStringLiteral("Format=bcd in /u/carddesk.ini"))) << told[0].toStdString();
    session->frameSent(QStringLiteral("1"), kSessionA, false);
    EXPECT_EQ(session->waiting(), 0U);
}

}  // namespace
