/*
 * Plays a card reader's side of a framed byte protocol. FrameDecoder cuts the incoming bytes, in
 * whatever pieces they come, into checked frames and faults; ReaderSession answers each one with a
 * reply frame and a log line. The session remembers the selection, the loaded key and the open
 * sector between commands, so a read succeeds only after a select and an authenticate with the
 * right key. Cards are parsed from text and stand in a CardField, whose generation counter tells a
 * session that the card was changed.
 */
#include "tools/reader-sim/ReaderSimProtocol.h"

#include "common/CardCodec.h"

#include <algorithm>

namespace readersim {

// XOR of the bytes, so 01 02 04 gives 07 and an empty span gives 0. The start byte must be left
// out by the caller.
std::uint8_t CheckByte(std::span<const std::uint8_t> stationThroughData)
{
    std::uint8_t c = 0;
    for (std::uint8_t b : stationThroughData)
        c ^= b;
    return c;
}

// Lays out start byte, station, length, status, data and check byte. The length counts the status
// and the data only: four data bytes give length 5 and a frame of 9 bytes. It has to fit one byte,
// so data may hold at most 254; the longest answer here is a read of four blocks, 64 bytes.
Bytes ReplyFrame(std::uint8_t station, std::uint8_t status, std::span<const std::uint8_t> data)
{
    // One allocation a reply: growing from the header would take up to three.
    Bytes f;
    f.reserve(5 + data.size());
    f.insert(f.end(), {kStartByte, station, static_cast<std::uint8_t>(1 + data.size()), status});
    f.insert(f.end(), data.begin(), data.end());
    // The check byte is computed over the frame as it stands before the append, without the start
    // byte.
    f.push_back(CheckByte(std::span(f).subspan(1)));
    return f;
}

// Appends to what earlier calls left in m_buf, then walks it with `at`. An unfinished frame stops
// the walk with `at` still on its start byte, so the next call looks at it afresh with more bytes
// behind it.
std::vector<Decoded> FrameDecoder::feed(std::span<const std::uint8_t> bytes)
{
    m_buf.insert(m_buf.end(), bytes.begin(), bytes.end());
    std::vector<Decoded> out;
    std::size_t at = 0;
    while (at < m_buf.size()) {
        if (m_buf[at] != kStartByte) {
            // One fault for the whole run of noise up to the next start byte.
            const auto next = std::find(m_buf.begin() + static_cast<std::ptrdiff_t>(at), m_buf.end(), kStartByte);
            // A run cut by the end of a read goes on in the next one.
            const auto n = static_cast<std::size_t>(next - m_buf.begin()) - at;
            // Noise 41 42 at the end of one read and 43 at the head of the next make one fault,
            // with a count of 2; the 43 is skipped without a second report.
            if (!m_inNoise)
                out.push_back({std::nullopt, kBadStart, n});
            // Stays set only if no start byte was found, which means the run may go on in the next
            // read.
            m_inNoise = next == m_buf.end();
            at += n;
            continue;
        }
        m_inNoise = false;
        // The length is the third byte, so it can't be looked at before three are there.
        if (m_buf.size() - at < 3)
            break;
        const std::uint8_t length = m_buf[at + 2];
        // Zero is refused because the length includes the code byte, which every frame has.
        // Skipping just one byte matters: the real start byte may be among the next ones.
        if (length == 0 || length > kMaxFrameLength) {
            // Not a frame after all: skip its start byte and look again.
            out.push_back({std::nullopt, kBadLength, 1});
            at += 1;
            continue;
        }
        // Three bytes up to and including the length, then the counted bytes, then the check byte:
        // length 2 makes 6 bytes.
        const std::size_t total = 3u + length + 1u;
        if (m_buf.size() - at < total)
            break;
        // Station, length byte and the counted bytes: the same stretch that ReplyFrame() checks.
        const std::span<const std::uint8_t> body(m_buf.data() + at + 1, 2u + length);
        if (CheckByte(body) != m_buf[at + total - 1]) {
            out.push_back({std::nullopt, kBadCheck, total});
        } else {
            Frame f;
            f.station = m_buf[at + 1];
            f.code = m_buf[at + 3];
            // With length 1 the frame is 5 bytes and both ends of this range are at + 4, so the
            // data is empty.
            f.data.assign(m_buf.begin() + static_cast<std::ptrdiff_t>(at + 4),
                          m_buf.begin() + static_cast<std::ptrdiff_t>(at + total - 1));
            out.push_back({std::move(f), kOk, total});
        }
        at += total;
    }
    // Drops the used bytes once, after the walk; erasing inside the loop would shift the positions
    // that `at` counts from.
    m_buf.erase(m_buf.begin(), m_buf.begin() + static_cast<std::ptrdiff_t>(at));
    return out;
}

namespace {

// -1 for anything that is not a hex digit of either case.
int HexDigitOf(char c)
{
    const auto v = carddesk::HexDigitValue(c);
    return v > 15 ? -1 : int{v};
}

// Takes exactly 2 * N digits with no separators or prefix, and gives nothing at all if one is
// wrong. "1F" becomes 1 * 16 + 15 = 31.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> ParseHex(std::string_view s)
{
    if (s.size() != 2 * N)
        return std::nullopt;
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        const int hi = HexDigitOf(s[2 * i]);
        const int lo = HexDigitOf(s[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return out;
}

// The words are views into `line`, so they last only as long as its text. Counting \r as a blank
// lets files with CRLF line ends parse the same.
std::vector<std::string_view> Words(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r')
            ++j;
        // Blanks at the end of the line leave j equal to i, which must not add an empty word:
        // callers use front() on the first one.
        if (j > i)
            words.push_back(line.substr(i, j - i));
        i = j;
    }
    return words;
}

// Null for an unknown code; callers test for it before building a string.
const char *CommandName(std::uint8_t code)
{
    switch (static_cast<Command>(code)) {
    case Command::Reset:
        return "Reset";
    case Command::Buzzer:
        return "Buzzer";
    case Command::Request:
        return "Request";
    case Command::Anticollision:
        return "Anticollision";
    case Command::Select:
        return "Select";
    case Command::LoadKey:
        return "Load key";
    case Command::Authenticate:
        return "Authenticate";
    case Command::Read:
        return "Read";
    }
    return nullptr;
}

const char *StatusName(std::uint8_t s)
{
    switch (s) {
    case kOk:
        return "ok";
    case kNoCard:
        return "no card";
    case kNotSelected:
        return "not selected";
    case kAuthFailed:
        return "authentication failed";
    case kNotAuthenticated:
        return "not authenticated";
    case kUnknownCommand:
        return "unknown command";
    case kBadData:
        return "bad data";
    case kBadStart:
        return "bad start byte";
    case kBadLength:
        return "bad length";
    case kBadCheck:
        return "bad check byte";
    }
    return "?";
}

}  // namespace

std::optional<Uid> ParseUid(std::string_view hex8)
{
    return ParseHex<4>(hex8);
}

// Two digits a byte with single spaces between, so 04 A2 gives "04 A2"; no bytes give an empty
// string.
std::string HexText(std::span<const std::uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string s;
    for (std::uint8_t b : bytes) {
        if (!s.empty())
            s.push_back(' ');
        s.push_back(kDigits[b >> 4]);
        s.push_back(kDigits[b & 0x0F]);
    }
    return s;
}

// Each card line is a UID followed by key= and block= words in any order; if one is repeated, the
// last wins. `cards` is replaced only when the whole text is good and stays as it was on failure.
// `error` may be null.
bool ParseCardText(std::string_view text, std::vector<Card> *cards, std::string *error)
{
    const auto fail = [&](std::size_t lineNo, const std::string &why) {
        if (error)
            *error = "line " + std::to_string(lineNo) + ": " + why;
        return false;
    };
    std::vector<Card> parsed;
    std::size_t lineNo = 0;
    while (!text.empty()) {
        // Blank and comment lines count too, so the number in an error matches the file.
        ++lineNo;
        const std::size_t nl = text.find('\n');
        // Without a newline nl is npos and substr takes the rest, so a last line with no line end
        // is still read.
        const std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        const auto words = Words(line);
        if (words.empty() || words[0].front() == '#')
            continue;
        Card card;
        const auto uid = ParseUid(words[0]);
        if (!uid)
            return fail(lineNo, "a card line starts with its UID, 8 hex digits");
        card.uid = *uid;
        for (std::size_t i = 1; i < words.size(); ++i) {
            const std::string_view w = words[i];
            const std::size_t eq = w.find('=');
            if (eq == std::string_view::npos)
                return fail(lineNo, "expected key=HEX12 or BLOCK=HEX32");
            const std::string_view name = w.substr(0, eq);
            const std::string_view value = w.substr(eq + 1);
            if (name == "key") {
                const auto k = ParseHex<6>(value);
                if (!k)
                    return fail(lineNo, "a key is 12 hex digits");
                card.keyA = *k;
                continue;
            }
            // Two plain digits at most, checked before std::stoi, which throws on text it can't
            // convert. "07" is block 7, "007" is refused.
            if (name.empty() || name.size() > 2 ||
                !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return fail(lineNo, "a block number is 0 to 63");
            const int number = std::stoi(std::string(name));
            // Two digits still allow 64 to 99.
            if (number > 63)
                return fail(lineNo, "a block number is 0 to 63");
            const auto block = ParseHex<16>(value);
            if (!block)
                return fail(lineNo, "a block is 32 hex digits");
            card.blocks[static_cast<std::uint8_t>(number)] = *block;
        }
        parsed.push_back(card);
    }
    if (parsed.empty())
        return fail(lineNo, "no card in the file");
    *cards = std::move(parsed);
    return true;
}

// Cards count from 1, and 0 is accepted too. Putting the same number again still raises the
// generation, so sessions treat it as a card newly laid down.
bool CardField::put(std::size_t number)
{
    if (number > m_deck.size())
        return false;
    m_current = number;
    ++m_generation;
    return true;
}

void CardField::next()
{
    if (m_deck.empty())
        return;
    // With three cards 3 goes back to 1, and 0 goes on to 1.
    m_current = m_current >= m_deck.size() ? 1 : m_current + 1;
    ++m_generation;
}

std::string CardField::describe() const
{
    if (!card())
        return "no card on the reader";
    return "card " + std::to_string(m_current) + " of " + std::to_string(m_deck.size()) + " on the reader: UID " +
           HexText(card()->uid);
}

ReaderSession::ReaderSession(CardField &field, std::size_t dropAfter)
    : m_field(field), m_dropAfter(dropAfter), m_cardGeneration(field.generation())
{}

// Compares generations when a command comes, so the field needs no link back to its sessions. A
// changed card loses the selection and the open sector; the loaded key stays.
void ReaderSession::syncCard()
{
    if (m_cardGeneration != m_field.generation()) {
        m_cardGeneration = m_field.generation();
        m_selected = false;
        m_openSector = -1;
    }
}

ReaderSession::Output ReaderSession::feed(std::span<const std::uint8_t> bytes)
{
    Output out;
    for (Decoded &d : m_decoder.feed(bytes)) {
        if (!d.frame) {
            // A held reply belongs to an earlier frame, so it goes out ahead of the error reply.
            out.reply.insert(out.reply.end(), m_held.begin(), m_held.end());
            m_held.clear();
            out.log.push_back(std::string("bad frame (") + StatusName(d.fault) + ", " + std::to_string(d.skipped) +
                              (d.skipped == 1 ? " byte)" : " bytes)"));
            // A fault carries no decoded station, so the reply uses 0.
            const Bytes r = ReplyFrame(0x00, d.fault);
            out.reply.insert(out.reply.end(), r.begin(), r.end());
            continue;
        }
        ++m_frames;
        // Only well-formed frames count, and 0 turns this off. With 3, frames 1 and 2 are answered
        // and the third is logged without an answer; replies already gathered in this call are
        // still returned.
        if (m_dropAfter != 0 && m_frames >= m_dropAfter) {
            out.log.push_back(std::string(CommandName(d.frame->code) ? CommandName(d.frame->code) : "frame") +
                              " arrived: frame " + std::to_string(m_frames) + ", dropping the connection");
            out.drop = true;
            return out;
        }
        const bool isAnticollision = d.frame->code == static_cast<std::uint8_t>(Command::Anticollision);
        // Any other command lets the held reply go first. This includes a second Request, whose
        // answer would otherwise overwrite the one in m_held.
        if (!isAnticollision) {
            out.reply.insert(out.reply.end(), m_held.begin(), m_held.end());
            m_held.clear();
        }
        Bytes r = answer(*d.frame, out.log);
        if (d.frame->code == static_cast<std::uint8_t>(Command::Request)) {
            // The answer to a Request waits here, to leave in one output with the Anticollision
            // reply that follows, or through flushHeld() if nothing does.
            m_held = std::move(r);
            continue;
        }
        if (isAnticollision) {
            out.reply.insert(out.reply.end(), m_held.begin(), m_held.end());
            m_held.clear();
        }
        out.reply.insert(out.reply.end(), r.begin(), r.end());
    }
    return out;
}

ReaderSession::Output ReaderSession::flushHeld()
{
    Output out;
    out.reply = std::move(m_held);
    // A moved-from vector has no promised contents, so it is emptied explicitly.
    m_held.clear();
    return out;
}

Bytes ReaderSession::answer(const Frame &f, std::vector<std::string> &log)
{
    // Must come before the handlers, or they would judge a new card by the old card's selection
    // and open sector.
    syncCard();
    const Card *card = m_field.card();
    const char *name = CommandName(f.code);
    Answer a;
    a.what = name ? name : "command " + HexText(std::span(&f.code, 1));

    switch (static_cast<Command>(f.code)) {
    case Command::Reset:
        reset(f, a);
        break;
    case Command::Buzzer:
        buzzer(f, a);
        break;
    case Command::Request:
        request(f, card, a);
        break;
    case Command::Anticollision:
        anticollision(f, card, a);
        break;
    case Command::Select:
        select(f, card, a);
        break;
    case Command::LoadKey:
        loadKey(f, a);
        break;
    case Command::Authenticate:
        authenticate(f, card, a);
        break;
    case Command::Read:
        read(f, card, a);
        break;
    default:
        a.status = kUnknownCommand;
        break;
    }
    // Logged after the handler, since handlers add details such as the block or UID to a.what.
    log.push_back(a.what + ": " + StatusName(a.status));
    return ReplyFrame(f.station, a.status, a.data);
}

// Refuses a frame with data before touching any state. A good reset ends the selection and closes
// the sector but keeps the loaded key.
void ReaderSession::reset(const Frame &f, Answer &a)
{
    if (!f.data.empty()) {
        a.status = kBadData;
        return;
    }
    m_selected = false;
    m_openSector = -1;
}

void ReaderSession::buzzer(const Frame &f, Answer &a)
{
    if (f.data.size() != 1)
        a.status = kBadData;
}

void ReaderSession::request(const Frame &f, const Card *card, Answer &a)
{
    if (f.data.size() != 1)
        a.status = kBadData;
    else if (!card)
        a.status = kNoCard;
    else
        a.data = {0x04, 0x00};  // answer to request of a 4-byte-UID card
}

void ReaderSession::anticollision(const Frame &f, const Card *card, Answer &a)
{
    if (f.data.size() != 1)
        a.status = kBadData;
    else if (!card)
        a.status = kNoCard;
    else
        a.data.assign(card->uid.begin(), card->uid.end());
    if (card)
        a.what += " -> UID " + HexText(card->uid);
}

void ReaderSession::select(const Frame &f, const Card *card, Answer &a)
{
    if (f.data.size() != 5) {
        a.status = kBadData;
        return;
    }
    // The UID starts at the second byte; the first is not looked at.
    const Uid uid{f.data[1], f.data[2], f.data[3], f.data[4]};
    a.what += " " + HexText(uid);
    if (!card) {
        a.status = kNoCard;
    } else if (uid != card->uid) {
        a.status = kNotSelected;
    } else {
        m_selected = true;
        // Selecting again closes the sector, so a new authenticate is needed before the next read.
        m_openSector = -1;
        a.data = {0x08};  // select acknowledge of a 1K card
    }
}

void ReaderSession::loadKey(const Frame &f, Answer &a)
{
    // The key itself is never written anywhere.
    a.what = "Load key (" + std::to_string(f.data.size()) + " bytes)";
    // A key of the wrong size is refused and the one loaded earlier stays in force.
    if (f.data.size() != 6)
        a.status = kBadData;
    else
        m_key = Key{f.data[0], f.data[1], f.data[2], f.data[3], f.data[4], f.data[5]};
}

// Expects 0x60, the block and the four UID bytes. The card is checked first, then the selection,
// then the key, so the status names the first step that is missing. Success opens the whole sector
// of four blocks: block 7 opens sector 7 / 4 = 1.
void ReaderSession::authenticate(const Frame &f, const Card *card, Answer &a)
{
    if (f.data.size() != 6 || f.data[0] != 0x60 || f.data[1] > 63) {
        a.status = kBadData;
        return;
    }
    const Uid uid{f.data[2], f.data[3], f.data[4], f.data[5]};
    a.what += " block " + std::to_string(f.data[1]) + " " + HexText(uid);
    if (!card)
        a.status = kNoCard;
    else if (!m_selected || uid != card->uid)
        a.status = kNotSelected;
    else if (!m_key || *m_key != card->keyA)
        a.status = kAuthFailed;
    else
        m_openSector = f.data[1] / 4;
}

// The first and last block must share a sector: from block 6, two blocks end at 7 and pass, as
// both give 1 when divided by 4; three would end at 8, in sector 2, and are refused.
void ReaderSession::read(const Frame &f, const Card *card, Answer &a)
{
    // First byte: the block; second: how many blocks, within one sector.
    if (f.data.size() != 2 || f.data[0] > 63 || f.data[1] < 1 || f.data[1] > 4 ||
        (f.data[0] + f.data[1] - 1) / 4 != f.data[0] / 4) {
        a.status = kBadData;
        return;
    }
    a.what += " block " + std::to_string(f.data[0]);
    if (!card) {
        a.status = kNoCard;
        return;
    }
    // -1 stands for no open sector and never equals a real one, which runs from 0 to 15.
    if (m_openSector != f.data[0] / 4) {
        a.status = kNotAuthenticated;
        return;
    }
    for (int i = 0; i < f.data[1]; ++i) {
        const auto it = card->blocks.find(static_cast<std::uint8_t>(f.data[0] + i));
        // A block the card text didn't name reads as sixteen zero bytes, not as an error.
        const Block b = it == card->blocks.end() ? Block{} : it->second;
        a.data.insert(a.data.end(), b.begin(), b.end());
    }
}

}  // namespace readersim
