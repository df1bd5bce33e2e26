#pragma once
// The simulated reader's side of the reader protocol, without sockets: frame
// decoding from a byte stream, the card deck and its file format, and the
// replies of one connection. Kept apart from the program so it can be fuzzed
// and tested alone.
//
// Frames both ways: 02, station address, length (code or status + data),
// code or status, data, check byte = XOR of station through the last data
// byte. Replies carry a status byte where a command carries its code.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace readersim {

using Bytes = std::vector<std::uint8_t>;
using Uid = std::array<std::uint8_t, 4>;
using Key = std::array<std::uint8_t, 6>;
using Block = std::array<std::uint8_t, 16>;

inline constexpr std::uint8_t kStartByte = 0x02;
// Longest length byte a frame may carry here; anything longer is noise, and
// waiting for up to 255 bytes of it would stall the stream. The longest frame
// either side sends is the reply to a Read of a whole sector: a status byte
// and four 16-byte blocks.
inline constexpr std::uint8_t kMaxFrameLength = 1 + 4 * 16;

// Status bytes of the replies.
enum Status : std::uint8_t {
    kOk = 0x00,
    kNoCard = 0x01,
    kNotSelected = 0x03,  // Select of a UID not on the reader
    kAuthFailed = 0x04,
    kNotAuthenticated = 0x05,  // Read of a block whose sector was not opened
    kUnknownCommand = 0x06,
    kBadData = 0x07,   // a known command with the wrong data
    kBadStart = 0x10,  // bytes that did not begin with 02
    kBadLength = 0x11,
    kBadCheck = 0x12,
};

// The reader's command codes, written down here a second time on purpose:
// the simulator is an independent peer of Heron's console, so a wrong code in
// heron/ReaderFrames.h shows up as a refused command in the tests instead of
// agreeing with itself.
enum class Command : std::uint8_t {
    Reset = 0x2D,
    Buzzer = 0x2C,
    Request = 0x31,
    Anticollision = 0x32,
    Select = 0x33,
    LoadKey = 0x35,
    Authenticate = 0x37,
    Read = 0x38,
};

std::uint8_t CheckByte(std::span<const std::uint8_t> stationThroughData);
// A reply frame: status and data, framed and checked.
Bytes ReplyFrame(std::uint8_t station, std::uint8_t status, std::span<const std::uint8_t> data = {});

struct Frame {
    std::uint8_t station = 0;
    std::uint8_t code = 0;
    Bytes data;
};

// One thing found in the stream: a frame, or a fault and how many bytes it
// swallowed.
struct Decoded {
    std::optional<Frame> frame;
    Status fault = kOk;
    std::size_t skipped = 0;
};

class FrameDecoder {
public:
    // Appends bytes and returns everything that is now complete, in order.
    // What is left is at most one unfinished frame (< 70 bytes).
    std::vector<Decoded> feed(std::span<const std::uint8_t> bytes);
    std::size_t pending() const { return m_buf.size(); }

private:
    Bytes m_buf;
    bool m_inNoise = false;
};

struct Card {
    Uid uid{};
    Key keyA{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::map<std::uint8_t, Block> blocks;  // an absent block reads as zeros
};

// Card file: one card a line, "UID8 [key=HEX12] [N=HEX32]...", blank lines
// and lines starting with # ignored. Returns false with "line N: reason".
bool ParseCardText(std::string_view text, std::vector<Card> *cards, std::string *error);
std::optional<Uid> ParseUid(std::string_view hex8);
std::string HexText(std::span<const std::uint8_t> bytes);  // "04 A1 B2 C3"

// The reader's field: a deck of cards, one of them (or none) on it.
class CardField {
public:
    explicit CardField(std::vector<Card> deck) : m_deck(std::move(deck)) {}
    const std::vector<Card> &deck() const { return m_deck; }
    // 1-based; 0 takes the card away. False when there is no such card.
    bool put(std::size_t number);
    void next();  // the following card, round the deck
    const Card *card() const { return m_current == 0 ? nullptr : &m_deck[m_current - 1]; }
    std::size_t current() const { return m_current; }
    // Bumped whenever the card changes: a selection does not outlive its card.
    std::uint64_t generation() const { return m_generation; }
    std::string describe() const;

private:
    std::vector<Card> m_deck;
    std::size_t m_current = 1;
    std::uint64_t m_generation = 0;
};

// One connection's conversation with the reader.
class ReaderSession {
public:
    struct Output {
        Bytes reply;                   // to be sent as one write
        std::vector<std::string> log;  // one line per command or fault
        bool drop = false;             // the frame limit was reached: close now
    };

    // dropAfter: close as soon as that many frames have arrived, without
    // answering the last one (0: never).
    explicit ReaderSession(CardField &field, std::size_t dropAfter = 0);

    // A Request's reply is held back so that it leaves in one write with the
    // Anticollision reply that normally follows it; holding() says one is
    // waiting, and flushHeld() releases it when no Anticollision came.
    Output feed(std::span<const std::uint8_t> bytes);
    Output flushHeld();
    bool holding() const { return !m_held.empty(); }
    std::size_t frames() const { return m_frames; }

private:
    // What one command makes of the session: the reply's status and data,
    // and the log line's words for it (named after the command to begin with).
    struct Answer {
        std::uint8_t status = kOk;
        Bytes data;
        std::string what;
    };

    Bytes answer(const Frame &f, std::vector<std::string> &log);
    // One per command; card is the card on the field, or none.
    void reset(const Frame &f, Answer &a);
    void buzzer(const Frame &f, Answer &a);
    void request(const Frame &f, const Card *card, Answer &a);
    void anticollision(const Frame &f, const Card *card, Answer &a);
    void select(const Frame &f, const Card *card, Answer &a);
    void loadKey(const Frame &f, Answer &a);
    void authenticate(const Frame &f, const Card *card, Answer &a);
    void read(const Frame &f, const Card *card, Answer &a);
    void syncCard();

    CardField &m_field;
    std::size_t m_dropAfter;
    FrameDecoder m_decoder;
    Bytes m_held;
    std::size_t m_frames = 0;
    std::uint64_t m_cardGeneration = 0;
    bool m_selected = false;
    std::optional<Key> m_key;
    int m_openSector = -1;
};

}  // namespace readersim
