/*
 * Checks the simulated reader without any process or socket, by feeding bytes in and comparing
 * what comes out. Requests are built here by hand or with Frame, while expected replies come from
 * the simulator's own ReplyFrame. The decoder is tested alone first, then a session on top of a
 * card field, then the card text that fills such a field. A session keeps its held request,
 * selection, loaded key and open sector from one feed to the next, so the order of steps inside a
 * test matters.
 */
#include "tools/reader-sim/ReaderSimProtocol.h"

#include <gtest/gtest.h>

using namespace readersim;

namespace {

Bytes Frame(std::uint8_t code, Bytes data)
{
    // The length counts the code and the data but not the check byte: code 0x31 with data 0x52
    // gives 02 00 02 31 52 61. Its high byte stays 0, so data must not exceed 254 bytes.
    Bytes f{0x02, 0x00, static_cast<std::uint8_t>(1 + data.size()), code};
    f.insert(f.end(), data.begin(), data.end());
    std::uint8_t c = 0;
    // Starts at 1 because the check byte does not cover the start byte.
    for (std::size_t i = 1; i < f.size(); ++i)
        c ^= f[i];
    f.push_back(c);
    return f;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes kReset = {0x02, 0x00, 0x01, 0x2D, 0x2C};
const Bytes kRequest = {0x02, 0x00, 0x02, 0x31, 0x52, 0x61};
const Bytes kAnticoll = {0x02, 0x00, 0x02, 0x32, 0x93, 0xA3};
// The data is the first block and the number of blocks, here one block from block 1.
const Bytes kRead = {0x02, 0x00, 0x03, 0x38, 0x01, 0x01, 0x3B};

TEST(FrameDecoder, FindsFramesAndFaultsHoweverTheStreamIsCut)
{
    struct Case {
        const char *name;
        Bytes stream;
        std::vector<Status> expected;  // kOk stands for a good frame
        // Bytes the decoder still holds at the end: the first 4 of a 7-byte frame stay, waiting
        // for the rest.
        std::size_t left;
    };
    // A run of noise counts as one kBadStart, however many bytes it has. After a bad length the
    // bytes left of that header are such a run, hence kBadLength, kBadStart and then the good
    // frame. The limit lies between 0x41 (status and 64 data bytes, accepted) and 0x42 (refused).
    const Case cases[] = {
        {"one frame", kReset, {kOk}, 0},
        {"two joined", Cat({kRequest, kAnticoll}), {kOk, kOk}, 0},
        {"half a frame waits", Bytes(kRead.begin(), kRead.begin() + 4), {}, 4},
        {"noise run before a frame", Cat({{0xFF, 0x00, 0x13}, kReset}), {kBadStart, kOk}, 0},
        {"wrong check byte", {0x02, 0x00, 0x01, 0x2D, 0x2D}, {kBadCheck}, 0},
        {"zero length", Cat({{0x02, 0x00, 0x00}, kReset}), {kBadLength, kBadStart, kOk}, 0},
        {"absurd length", Cat({{0x02, 0x00, 0xF0}, kReset}), {kBadLength, kBadStart, kOk}, 0},
        {"longest frame: a whole sector's read reply", ReplyFrame(0, kOk, Bytes(64, 0x5A)), {kOk}, 0},
        {"one byte longer", Cat({{0x02, 0x00, 0x42}, kReset}), {kBadLength, kBadStart, kOk}, 0},
        {"frame after bad check", Cat({{0x02, 0x00, 0x01, 0x2D, 0x00}, kRead}), {kBadCheck, kOk}, 0},
    };
    for (const Case &c : cases) {
        // Whole, and byte by byte: the same things in the same order.
        for (bool split : {false, true}) {
            // A new decoder for each run, so that bytes left from one case cannot join the next.
            FrameDecoder d;
            std::vector<Status> got;
            const auto take = [&](std::span<const std::uint8_t> part) {
                for (const Decoded &x : d.feed(part))
                    got.push_back(x.frame ? kOk : x.fault);
            };
            if (split)
                for (std::uint8_t b : c.stream)
                    take(std::span(&b, 1));
            else
                take(c.stream);
            EXPECT_EQ(got, c.expected) << c.name << (split ? " (byte by byte)" : "");
            EXPECT_EQ(d.pending(), c.left) << c.name;
        }
    }
}

class Session : public ::testing::Test {
protected:
    Session() : field(MakeDeck()), session(field) {}
    // EXPECT rather than ASSERT, since ASSERT may only be used in a function returning void.
    static std::vector<Card> MakeDeck()
    {
        std::vector<Card> deck;
        std::string error;
        EXPECT_TRUE(ParseCardText("04A1B2C3 1=00112233445566778899AABBCCDDEEFF\n"
                                  "# second card, own key\n"
                                  "1A2B3C4D key=A0A1A2A3A4A5\n",
                                  &deck, &error))
            << error;
        return deck;
    }
    // Keeps the whole output in last, so that a test can look at the log as well as the reply.
    Bytes feed(const Bytes &b) { return last = session.feed(b), last.reply; }

    // Must stay declared above session, which is constructed from it. Tests change the card here
    // and the session follows.
    CardField field;
    ReaderSession session;
    ReaderSession::Output last;
};

TEST_F(Session, RequestAndAnticollisionAnswerInOneRunEndingWithUidAndOneByte)
{
    Bytes reply = feed(kRequest);
    EXPECT_TRUE(reply.empty());  // held for the anticollision
    EXPECT_TRUE(session.holding());
    reply = feed(kAnticoll);
    EXPECT_FALSE(session.holding());
    // Stops the test before the iterators below could reach in front of a short reply.
    ASSERT_GT(reply.size(), 12u);
    const std::size_t n = reply.size();
    EXPECT_EQ(Bytes(reply.end() - 5, reply.end() - 1), (Bytes{0x04, 0xA1, 0xB2, 0xC3}));
    EXPECT_EQ(reply, Cat({ReplyFrame(0, kOk, Bytes{0x04, 0x00}), ReplyFrame(0, kOk, Bytes{0x04, 0xA1, 0xB2, 0xC3})}));
    EXPECT_EQ(n, 16u);

    // A Request on its own is answered when released.
    feed(kRequest);
    EXPECT_EQ(session.flushHeld().reply, ReplyFrame(0, kOk, Bytes{0x04, 0x00}));

    // 0 leaves the reader without a card; the cards themselves count from 1. With none there, both
    // commands are answered kNoCard.
    field.put(0);
    EXPECT_EQ(feed(Cat({kRequest, kAnticoll})), Cat({ReplyFrame(0, kNoCard), ReplyFrame(0, kNoCard)}));
}

TEST_F(Session, SelectLoadKeyAuthenticateReadFollowTheCardOnTheReader)
{
    const Key ff{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const auto select = [&](Bytes uid) { return Frame(0x33, Cat({{0x93}, uid})); };
    const auto auth = [&](Bytes uid) { return Frame(0x37, Cat({{0x60, 0x01}, uid})); };
    const Bytes uid1{0x04, 0xA1, 0xB2, 0xC3};
    const Bytes loadFF = Frame(0x35, Bytes(ff.begin(), ff.end()));

    struct Step {
        const char *name;
        Bytes in;
        Bytes out;
    };
    // All steps share one session, so they cannot be reordered: the read of block 1 works only
    // because the step before it authenticated, and the reset then undoes that.
    const Step steps[] = {
        {"read before authentication", kRead, ReplyFrame(0, kNotAuthenticated)},
        {"select of another UID", select({0, 0, 0, 0}), ReplyFrame(0, kNotSelected)},
        {"authenticate unselected", Cat({loadFF, auth(uid1)}), Cat({ReplyFrame(0, kOk), ReplyFrame(0, kNotSelected)})},
        {"select, key, authenticate", Cat({select(uid1), loadFF, auth(uid1)}),
         Cat({ReplyFrame(0, kOk, Bytes{0x08}), ReplyFrame(0, kOk), ReplyFrame(0, kOk)})},
        {"read block 1", kRead,
         ReplyFrame(0, kOk,
                    Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE,
                          0xFF})},
        {"reset closes the sector", Cat({kReset, kRead}), Cat({ReplyFrame(0, kOk), ReplyFrame(0, kNotAuthenticated)})},
        {"bad check byte", {0x02, 0x00, 0x01, 0x2D, 0x00}, ReplyFrame(0, kBadCheck)},
        {"unknown command", Frame(0x7E, {}), ReplyFrame(0, kUnknownCommand)},
        {"known command, wrong data", Frame(0x2D, {0x01}), ReplyFrame(0, kBadData)},
    };
    for (const Step &s : steps)
        EXPECT_EQ(feed(s.in), s.out) << s.name;

    // The second card wants its own key; the transport key fails.
    field.put(2);
    const Bytes uid2{0x1A, 0x2B, 0x3C, 0x4D};
    EXPECT_EQ(feed(Cat({select(uid2), loadFF, auth(uid2)})),
              Cat({ReplyFrame(0, kOk, Bytes{0x08}), ReplyFrame(0, kOk), ReplyFrame(0, kAuthFailed)}));
    // No new select is sent, so this also shows that a failed authentication leaves the card
    // selected. The deck gives this card no block data, and the block reads as sixteen zero bytes.
    EXPECT_EQ(feed(Cat({Frame(0x35, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}), auth(uid2), kRead})),
              Cat({ReplyFrame(0, kOk), ReplyFrame(0, kOk), ReplyFrame(0, kOk, Bytes(16, 0x00))}));
    // Switching cards ends the selection.
    field.next();
    // The same read succeeded just above, so only the change of card can explain the refusal.
    EXPECT_EQ(feed(kRead), ReplyFrame(0, kNotAuthenticated));
}

TEST_F(Session, EveryReplyIsAFrameTheSimulatorsOwnRulesAccept)
{
    // A Read of a whole sector is the longest reply: status and 64 bytes.
    const Bytes uid1{0x04, 0xA1, 0xB2, 0xC3};
    // Blocks 4 to 7 make 4 x 16 = 64 bytes. The key is six 0xFF because the first card's line
    // names none.
    const Bytes reply = feed(Cat({Frame(0x33, Cat({{0x93}, uid1})), Frame(0x35, Bytes(6, 0xFF)),
                                  Frame(0x37, Cat({{0x60, 0x04}, uid1})), Frame(0x38, {0x04, 0x04})}));
    FrameDecoder d;
    const auto decoded = d.feed(reply);
    // Must be an ASSERT, as decoded[3] is indexed below.
    ASSERT_EQ(decoded.size(), 4u);
    for (const Decoded &x : decoded)
        ASSERT_TRUE(x.frame.has_value()) << "fault " << int{x.fault};
    EXPECT_EQ(decoded[3].frame->data.size(), 64u);
    EXPECT_EQ(d.pending(), 0u);
}

TEST_F(Session, TheKeyNeverReachesTheLog)
{
    feed(Frame(0x35, {0x5E, 0xC2, 0xE7, 0x4B, 0x3A, 0x91}));
    ASSERT_EQ(last.log.size(), 1u);
    EXPECT_EQ(last.log[0], "Load key (6 bytes): ok");
    // Each byte is searched for separately, so a log showing only part of the key would fail too.
    for (const char *piece : {"5E", "C2", "E7", "4B", "3A", "91", "5e"})
        EXPECT_EQ(last.log[0].find(piece), std::string::npos);
}

TEST(SessionDrop, ClosesOnTheNthFrameWithoutAnsweringIt)
{
    CardField field({Card{}});
    ReaderSession s(field, 2);
    // The session is set to drop at frame 2. The reset is answered, the request is counted but
    // gets no reply, and the anticollision behind it is not even counted.
    const auto out = s.feed(Cat({kReset, kRequest, kAnticoll}));
    EXPECT_TRUE(out.drop);
    EXPECT_EQ(out.reply, ReplyFrame(0, kOk));
    EXPECT_EQ(s.frames(), 2u);
}

TEST(CardText, ParsesCardsAndRefusesWhatIsNotACard)
{
    std::vector<Card> cards;
    std::string error;
    // Mixes CRLF and LF, a blank line, a comment, indentation and lower-case hex, all of which
    // must be accepted. The second card has no key and gets six 0xFF.
    ASSERT_TRUE(ParseCardText("\r\n# deck\n  04a1b2c3   key=ffffffffff00 4=000102030405060708090A0B0C0D0E0F\r\n"
                              "DEADBEEF\n",
                              &cards, &error));
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].uid, (Uid{0x04, 0xA1, 0xB2, 0xC3}));
    EXPECT_EQ(cards[0].keyA, (Key{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}));
    EXPECT_EQ(cards[0].blocks.at(4)[15], 0x0F);
    EXPECT_EQ(cards[1].keyA, (Key{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));

    const std::pair<const char *, const char *> bad[] = {
        {"04A1B2C\n", "line 1: a card line starts with its UID, 8 hex digits"},
        {"# only comments\n", "line 1: no card in the file"},
        {"04A1B2C3 key=FF\n", "line 1: a key is 12 hex digits"},
        {"04A1B2C3\n04A1B2C3 64=000102030405060708090A0B0C0D0E0F\n", "line 2: a block number is 0 to 63"},
        {"04A1B2C3 1=0001\n", "line 1: a block is 32 hex digits"},
        {"04A1B2C3 junk\n", "line 1: expected key=HEX12 or BLOCK=HEX32"},
    };
    for (const auto &[text, why] : bad) {
        // Starts with one card, so that a failed parse which emptied the list or added to it would
        // show.
        std::vector<Card> untouched(1);
        EXPECT_FALSE(ParseCardText(text, &untouched, &error)) << text;
        EXPECT_EQ(error, why) << text;
        EXPECT_EQ(untouched.size(), 1u);
    }
}

}  // namespace
