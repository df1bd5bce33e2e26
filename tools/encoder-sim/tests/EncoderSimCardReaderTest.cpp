// The simulator's card and desk reader, driven as a process over its two
// pseudo-terminals; what its reader says is taken apart by the programs' own
// reader parser.

#include "journal/verify/DeskReaderFrames.h"
#include "journal/verify/VerifySession.h"
#include "testsupport/AppBootstrap.h"
#include "testsupport/SavedEnvironment.h"
#include "testsupport/Wait.h"
#include "tools/encoder-sim/tests/SimulatorProcess.h"

#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace {

using carddesk::CardRead;
using carddesk::DeskReaderFrames;
using carddesk::ReaderFormat;
using carddesk::testing::Simulator;
using carddesk::testing::SimulatorPath;

// Builds the 7-byte encoder frame: 66 99, then the low 40 bits of the number as five bytes,
// highest first. kA, 0x0000BC614E, becomes 66 99 00 00 BC 61 4E; bits above the 40th would be
// dropped without a word.
QByteArray FrameOf(std::uint64_t card)
{
    QByteArray frame("\x66\x99", 2);
    for (int shift = 32; shift >= 0; shift -= 8)
        frame.append(static_cast<char>((card >> shift) & 0xFF));
    return frame;
}

// Reads the reader's line until `count` cards came or five seconds passed.
std::vector<CardRead> ReadCards(int fd, DeskReaderFrames &frames, std::size_t count)
{
    // The parser belongs to the caller, so its misread count runs on from one call to the next.
    // The result can be shorter than asked for when time runs out, so callers check its size
    // before indexing.
    std::vector<CardRead> cards;
    const QDeadlineTimer deadline(5000);
    while (cards.size() < count && !deadline.hasExpired()) {
        // The descriptor is non-blocking, so this wait keeps the loop from spinning. It is kept to
        // 20 ms so that the deadline is looked at again soon on a silent line; a poll that times
        // out just leads to a read that returns nothing.
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 20);
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            const auto got = frames.feed(std::string_view(buf, static_cast<std::size_t>(n)));
            // One read can complete several cards and all of them are kept, so the result may
            // exceed the count. A card reported twice within one read therefore fails the callers'
            // check for exactly one.
            cards.insert(cards.end(), got.begin(), got.end());
        }
    }
    return cards;
}

// The numbers differ in what a narrow reader loses. kA fits in 24 bits and comes through whole; kB
// is cut to 345678AB by 32 bits and to 5678AB by 24; kC is cut to 00FF00FF and FF00FF.
constexpr std::uint64_t kA = 0x0000BC614EULL;
constexpr std::uint64_t kB = 0x12345678ABULL;
constexpr std::uint64_t kC = 0xFF00FF00FFULL;

// One run of the simulator: its extra options, the cards written in order and what must come back.
// The two lists run in parallel, and the test indexes the second by the first, so it needs at
// least as many entries.
struct ReaderCase {
    const char *name;
    QStringList args;
    ReaderFormat format;
    std::vector<std::uint64_t> written;
    std::vector<std::uint64_t> read;  // what the reader reports after each
    // The total for the whole run, not per write: a misread at every second read gives 1 over
    // three writes, one at every read gives 2 over two.
    std::uint64_t misreads;
    // Has to agree with --reader-delimiter in the options, since the simulator and the parser are
    // told separately: tab goes with '\t', 0x1E with 0x1E.
    std::optional<std::uint8_t> delimiter = std::nullopt;  // what the programs are told ends a number
    // GoogleTest finds this by argument lookup and prints the case's name for the parameter.
    friend void PrintTo(const ReaderCase &c, std::ostream *os) { *os << c.name; }
};

class EncoderSimCardReader : public ::testing::TestWithParam<ReaderCase> {};

// Works in lockstep: a card is written, and its report is awaited before the next write, so report
// i belongs to write i. A write the card did not take still yields a report, of the old number:
// with every second write failing, kA, kB, kC, kA reads back as kA, kA, kC, kC.
TEST_P(EncoderSimCardReader, ReportsWhatTheCardHoldsAfterEachWrite)
{
    const ReaderCase &c = GetParam();
    QStringList args{"--card-reader"};
    args += c.args;
    Simulator sim(args);
    ASSERT_TRUE(sim.ok());
    // ok() speaks for the encoder line alone, so the reader's descriptor needs its own check
    // before it is polled.
    ASSERT_GE(sim.readerFd(), 0) << sim.readerPath().toStdString();
    EXPECT_NE(sim.readerPath(), sim.linePath());

    // One parser serves the whole run, because the misreads compared at the end add up over all
    // the writes.
    DeskReaderFrames frames(c.format, c.delimiter);
    for (std::size_t i = 0; i < c.written.size(); ++i) {
        ASSERT_TRUE(sim.write(FrameOf(c.written[i])));
        const auto cards = ReadCards(sim.readerFd(), frames, 1);
        ASSERT_EQ(cards.size(), 1U) << "write " << i;
        EXPECT_EQ(cards[0].card, c.read[i]) << "write " << i;
        EXPECT_EQ(cards[0].bits, carddesk::ReaderFormatBits(c.format));
    }
    // Compared after the last card has come. A misread does not stand in for a card: the loop
    // above has already required the right number after each write.
    EXPECT_EQ(frames.misreads(), c.misreads);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Faults, EncoderSimCardReader, ::testing::Values(
    ReaderCase{"AsciiByDefault", {}, ReaderFormat::Ascii, {kA, kB}, {kA, kB}, 0},
    ReaderCase{"Hex", {"--reader-format", "hex", "--read-delay", "0"}, ReaderFormat::Hex, {kA, kC}, {kA, kC}, 0},
    ReaderCase{"DecimalTellsTheLow32Bits", {"--reader-format", "decimal", "--read-delay", "10"}, ReaderFormat::Decimal,
               {kA, kB}, {kA & 0xFFFFFFFFULL, kB & 0xFFFFFFFFULL}, 0},
    ReaderCase{"EverySecondWriteFails", {"--write-fails", "2", "--read-delay", "0"}, ReaderFormat::Ascii,
               {kA, kB, kC, kA}, {kA, kA, kC, kC}, 0},
    ReaderCase{"FirstWriteFailsOnABlankCard", {"--write-fails", "1", "--read-delay", "0"}, ReaderFormat::Ascii,
               {kA}, {0}, 0},
    ReaderCase{"LockedCard", {"--locked-card", "1122334455", "--read-delay", "0"}, ReaderFormat::Ascii,
               {kA, kB}, {0x1122334455ULL, 0x1122334455ULL}, 0},
    ReaderCase{"MisreadBeforeEverySecondRead", {"--misread-every", "2", "--read-delay", "0"}, ReaderFormat::Ascii,
               {kA, kB, kC}, {kA, kB, kC}, 1},
    ReaderCase{"HexMisreadEveryRead", {"--misread-every", "1", "--reader-format", "hex", "--read-delay", "0"},
               ReaderFormat::Hex, {kA, kB}, {kA, kB}, 2},
    ReaderCase{"DecimalMisread", {"--misread-every", "1", "--reader-format", "decimal", "--read-delay", "0"},
               ReaderFormat::Decimal, {kA}, {kA & 0xFFFFFFFFULL}, 1},
    ReaderCase{"Hex12", {"--reader-format", "hex12", "--read-delay", "0"}, ReaderFormat::Hex12, {kA, kB}, {kA, kB}, 0},
    ReaderCase{"Hex12Misread", {"--reader-format", "hex12", "--misread-every", "1", "--read-delay", "0"},
               ReaderFormat::Hex12, {kA, kC}, {kA, kC}, 2},
    ReaderCase{"W26HexTellsTheLow24Bits", {"--reader-format", "w26hex", "--read-delay", "0"}, ReaderFormat::W26Hex,
               {kA, kB}, {kA & 0xFFFFFFULL, kB & 0xFFFFFFULL}, 0},
    ReaderCase{"W26HexMisread", {"--reader-format", "w26hex", "--misread-every", "2", "--read-delay", "0"},
               ReaderFormat::W26Hex, {kA, kB}, {kA & 0xFFFFFFULL, kB & 0xFFFFFFULL}, 1},
    ReaderCase{"Dez8TellsTheLow24Bits", {"--reader-format", "dez8", "--read-delay", "0"}, ReaderFormat::Dez8,
               {kA, kC}, {kA & 0xFFFFFFULL, kC & 0xFFFFFFULL}, 0},
    ReaderCase{"Binary", {"--reader-format", "binary", "--read-delay", "0"}, ReaderFormat::Binary, {kA, kC},
               {kA, kC}, 0},
    ReaderCase{"BinaryMisread", {"--reader-format", "binary", "--misread-every", "1", "--read-delay", "0"},
               ReaderFormat::Binary, {kB}, {kB}, 1},
    ReaderCase{"DecimalEndedByTab", {"--reader-format", "decimal", "--reader-delimiter", "tab", "--read-delay", "0"},
               ReaderFormat::Decimal, {kA, kB}, {kA & 0xFFFFFFFFULL, kB & 0xFFFFFFFFULL}, 0, '\t'},
    ReaderCase{"Dez8EndedByAChosenByte", {"--reader-format", "dez8", "--reader-delimiter", "0x1E", "--read-delay", "0"},
               ReaderFormat::Dez8, {kC}, {kC & 0xFFFFFFULL}, 0, 0x1E},
    ReaderCase{"EverySecondCardIsBad", {"--bad-card-every", "2", "--read-delay", "0"}, ReaderFormat::Ascii,
               {kA, kB, kC, kB}, {kA, kA, kC, kC}, 0},
    ReaderCase{"TheCardTakesItsNumberAfterTheWrite", {"--write-ms", "70", "--read-delay", "0"}, ReaderFormat::Ascii,
               {kA, kB}, {kA, kB}, 0}),
    [](const auto &p) { return std::string(p.param.name); });
// clang-format on

// Each reader a desk has, played by the simulator: a card written through
// its encoder line is verified by the programs' own read-back, which
// compares the bits the reader holds. The card's second byte is not 0, so a
// 24-bit reader compared as 32 would be a mismatch.
TEST(EncoderSimCardReaderProcess, EveryReaderFormatVerifiesACard)
{
    // The session below works from the event loop, so the application is set up before any session
    // exists.
    carddesk::testing::CoreApp("encoder_sim_reader_tests");
    // Cut to 24 bits this is 4D7603, to 32 bits 4D4D7603, so the two widths cannot be mistaken for
    // each other.
    constexpr std::uint64_t card = 0x0A4D4D7603ULL;
    for (const ReaderFormat format : carddesk::AllReaderFormats()) {
        SCOPED_TRACE(carddesk::ReaderFormatName(format));
        // The encoder line is opened here for writing, but the reader's is left to the session.
        // Two descriptors reading one pseudo-terminal would take bytes from each other.
        Simulator sim({"--card-reader", "--read-delay", "0", "--reader-format", carddesk::ReaderFormatName(format)},
                      true, false);
        ASSERT_TRUE(sim.ok());
        carddesk::testing::SavedEnvironment env{"CARDDESK_COM2"};
        // Set before the session starts, and anew in each round, since each simulator names its
        // own pseudo-terminal. The number in the variable's name goes with readerPort below.
        env.set("CARDDESK_COM2", sim.readerPath().toStdString());
        carddesk::VerifySettings settings;
        settings.readerPort = 2;
        settings.format = format;
        settings.timeout = std::chrono::seconds(10);
        carddesk::VerifySession session(settings);
        std::vector<carddesk::VerifyOutcome> outcomes;
        std::vector<QString> told;
        QObject::connect(&session, &carddesk::VerifySession::outcome,
                         [&](const carddesk::VerifyOutcome &o) { outcomes.push_back(o); });
        // Collected as well so that a reader that cannot be used ends the wait at once and fails
        // with its reason.
        QObject::connect(&session, &carddesk::VerifySession::unavailable, [&](const QString &r) { told.push_back(r); });
        session.start();
        // The reader opens from the loop; what the simulator says before that
        // waits on its line and is read once it is open.
        QCoreApplication::processEvents();
        // The session hears of the card before the frame goes out: with a read delay of 0 the
        // report can follow the write immediately.
        session.frameSent(QStringLiteral("1"), card, false);
        ASSERT_TRUE(sim.write(FrameOf(card)));
        ASSERT_TRUE(carddesk::testing::WaitUntil([&] { return !outcomes.empty() || !told.empty(); }));
        // This also guards the lines below: the wait ended because one of the lists was filled, so
        // if this one is empty, outcomes[0] exists.
        ASSERT_TRUE(told.empty()) << told[0].toStdString();
        const int bits = carddesk::ReaderFormatBits(format);
        EXPECT_EQ(outcomes[0].result, carddesk::VerifyResult::Verified);
        EXPECT_EQ(outcomes[0].bitsCompared, bits);
        // The reader tells just its own width, so the expected number is cut the same way; a
        // 24-bit format must give 4D7603.
        EXPECT_EQ(outcomes[0].cardRead, card & carddesk::BitsMask(bits));
    }
}

TEST(EncoderSimCardReaderProcess, WithNoCardTheReaderStaysSilent)
{
    Simulator sim({"--card-reader", "--no-card", "--read-delay", "0"});
    ASSERT_TRUE(sim.ok());
    ASSERT_TRUE(sim.write(FrameOf(kA)));
    // sawLine discards the lines it passes over, so expectations have to stand in the order in
    // which the simulator logs.
    EXPECT_TRUE(sim.sawLine("card 0000BC614E"));
    // The report would have gone to the line before this line was logged.
    EXPECT_TRUE(sim.sawLine("no card"));
    char buf[64];
    // Needs no waiting: the descriptor is non-blocking, so an empty line gives -1 at once, while a
    // single stray byte would fail the check.
    EXPECT_LT(::read(sim.readerFd(), buf, sizeof buf), 1);
}

TEST(EncoderSimCardReaderProcess, LogsEachReadAndWhatTheCardKept)
{
    // Both faults fall on the second round: the write of kB fails, and the read that follows is
    // preceded by a misread.
    Simulator sim({"--card-reader", "--write-fails", "2", "--misread-every", "2", "--read-delay", "0"});
    ASSERT_TRUE(sim.ok());
    ASSERT_TRUE(sim.write(FrameOf(kA)));
    EXPECT_TRUE(sim.sawLine("read 0000BC614E"));
    ASSERT_TRUE(sim.write(FrameOf(kB)));
    EXPECT_TRUE(sim.sawLine("card keeps 0000BC614E"));
    EXPECT_TRUE(sim.sawLine("misread"));
    // This is a second such line, not the one matched after the first write, which was consumed
    // there. It shows that the reader reports the old number after the failed write.
    EXPECT_TRUE(sim.sawLine("read 0000BC614E"));
}

// A card the reader missed is read when it is presented again, on a line of
// standard input or on SIGUSR1; what it holds then is what the write left.
TEST(EncoderSimCardReaderProcess, ACardMissedIsReadWhenPresentedAgain)
{
    // The two counts give each write its own fate: the first is stored and read, the second stored
    // but missed by the reader, the third read but not stored.
    Simulator sim({"--card-reader", "--no-read-every", "2", "--bad-card-every", "3", "--read-delay", "0"});
    ASSERT_TRUE(sim.ok());
    DeskReaderFrames frames(ReaderFormat::Ascii);
    ASSERT_TRUE(sim.write(FrameOf(kA)));
    ASSERT_EQ(ReadCards(sim.readerFd(), frames, 1).size(), 1U);
    ASSERT_TRUE(sim.write(FrameOf(kB)));
    // Waiting for this line makes sure the miss is over before the card is presented again.
    EXPECT_TRUE(sim.sawLine("no card"));
    sim.process().write("present\n");
    // Has to come before ReadCards: QProcess may still hold the written line in its buffer, and
    // the waiting inside sawLine sends it out, whereas ReadCards polls a bare descriptor and would
    // not.
    EXPECT_TRUE(sim.sawLine("present"));
    auto cards = ReadCards(sim.readerFd(), frames, 1);
    ASSERT_EQ(cards.size(), 1U);
    EXPECT_EQ(cards[0].card, kB);
    // The third card is bad: it keeps kB, and shows it when presented.
    ASSERT_TRUE(sim.write(FrameOf(kC)));
    EXPECT_TRUE(sim.sawLine("bad card keeps 12345678AB"));
    cards = ReadCards(sim.readerFd(), frames, 1);
    ASSERT_EQ(cards.size(), 1U);
    EXPECT_EQ(cards[0].card, kB);
    sim.signal(SIGUSR1);
    cards = ReadCards(sim.readerFd(), frames, 1);
    ASSERT_EQ(cards.size(), 1U);
    EXPECT_EQ(cards[0].card, kB);
}

TEST(EncoderSimCardReaderProcess, RefusesBadReaderOptions)
{
    // Two kinds of refusal: values out of range or malformed, such as a locked card of three
    // digits, and reader options given without --card-reader. --write-ms 70 is refused here for
    // the latter reason; the same value works in the cases above.
    for (const QStringList &args :
         {QStringList{"--card-reader", "--reader-format", "bcd"}, QStringList{"--card-reader", "--locked-card", "123"},
          QStringList{"--card-reader", "--locked-card", "00000000XY"},
          QStringList{"--card-reader", "--write-fails", "0"}, QStringList{"--card-reader", "--misread-every", "x"},
          QStringList{"--card-reader", "--read-delay", "-1"}, QStringList{"--no-card"},
          QStringList{"--reader-format", "hex"}, QStringList{"--write-ms", "70"},
          QStringList{"--card-reader", "--bad-card-every", "0"},
          QStringList{"--card-reader", "--no-read-every", "-2"}}) {
        // Started directly, since Simulator would take the first line of output for a path and
        // none is expected here.
        QProcess p;
        p.start(SimulatorPath(), args);
        // A simulator that accepted the options would go on running, and shows up here as a
        // timeout.
        ASSERT_TRUE(p.waitForFinished(5000)) << args.join(' ').toStdString();
        EXPECT_EQ(p.exitCode(), 2) << args.join(' ').toStdString();
        // Whoever starts the simulator reads the pseudo-terminal's path from standard output, so a
        // refusal must leave nothing there.
        EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
    }
}

TEST(EncoderSimCardReaderProcess, HelpListsTheReaderOptions)
{
    QProcess p;
    p.start(SimulatorPath(), {"--help"});
    ASSERT_TRUE(p.waitForFinished(5000));
    const QString help = QString::fromLocal8Bit(p.readAllStandardOutput());
    // The last entry is not an option but the word typed on standard input to present the card
    // again.
    for (const char *option :
         {"--card-reader", "--read-delay", "--reader-format", "--write-fails", "--locked-card", "--no-card",
          "--misread-every", "--write-ms", "--bad-card-every", "--no-read-every", "present"})
        EXPECT_TRUE(help.contains(QLatin1String(option))) << option;
}

}  // namespace
