/*
 * Turns a reader's raw bytes into card numbers one byte at a time, and builds the same frames in
 * the other direction. feed() passes each byte to takeAscii() or takeLine() by format. Both gather
 * bytes in m_frame, whose length is the whole parsing state, so it carries over between calls and
 * is emptied when a frame ends or breaks. A finished frame becomes a CardRead or raises
 * m_misreads, while one broken off part-way is dropped uncounted.
 */
#include "journal/verify/DeskReaderFrames.h"

namespace carddesk {

namespace {

// Ten hex digits fill 40 bits exactly, but ten decimal digits reach 9999999999, which is beyond 32
// bits, so takeLine() checks the decimal range as well.
constexpr std::size_t kDigits = 10;
constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kLf = 0x0A;
constexpr char kUpperHex[] = "0123456789ABCDEF";

int HexValue(std::uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool IsDigitOf(ReaderFormat format, std::uint8_t c)
{
    return format == ReaderFormat::Decimal ? (c >= '0' && c <= '9') : HexValue(c) >= 0;
}

// The digits must have passed HexValue() or IsDigitOf() already, since a -1 here would wrap to a
// huge unsigned value. "1F" in base 16 gives 1, then 1 * 16 + 15 = 31.
std::uint64_t ValueOf(std::string_view digits, unsigned base)
{
    std::uint64_t v = 0;
    for (const char c : digits)
        v = v * base + static_cast<unsigned>(HexValue(static_cast<std::uint8_t>(c)));
    return v;
}

char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

}  // namespace

std::optional<ReaderFormat> ParseReaderFormat(std::string_view text)
{
    static constexpr std::pair<std::string_view, ReaderFormat> kNames[] = {{"ascii", ReaderFormat::Ascii},
                                                                           {"hex", ReaderFormat::Hex},
                                                                           {"decimal", ReaderFormat::Decimal}};
    for (const auto &[name, format] : kNames) {
        // Equal lengths keep text[i] in range below and turn away prefixes such as "asc" and empty
        // text.
        if (name.size() != text.size())
            continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i)
            same = Lower(text[i]) == name[i];
        if (same)
            return format;
    }
    return std::nullopt;
}

const char *ReaderFormatName(ReaderFormat format)
{
    switch (format) {
    case ReaderFormat::Ascii:
        return "ascii";
    case ReaderFormat::Hex:
        return "hex";
    case ReaderFormat::Decimal:
        return "decimal";
    }
    return "ascii";
}

std::vector<CardRead> DeskReaderFrames::feed(const std::uint8_t *data, std::size_t size)
{
    std::vector<CardRead> out;
    for (std::size_t i = 0; i < size; ++i) {
        if (m_format == ReaderFormat::Ascii)
            takeAscii(data[i], out);
        else
            takeLine(data[i], out);
    }
    return out;
}

void DeskReaderFrames::takeAscii(std::uint8_t byte, std::vector<CardRead> &out)
{
    // A start byte always begins a frame afresh: whatever came before it was
    // cut short, and waiting for it to finish would swallow a good frame.
    if (byte == kStx) {
        m_frame.assign(1, static_cast<char>(byte));
        return;
    }
    if (m_frame.empty())
        return;  // noise between frames
    // The index this byte would take: 1 to 10 are card digits, 11 and 12 the checksum, 13 is CR or
    // an early ETX, 14 LF and 15 ETX.
    const std::size_t at = m_frame.size();
    bool fits = false;
    bool ends = false;
    if (at <= kDigits + 2) {
        fits = HexValue(byte) >= 0;
    } else if (at == kDigits + 3) {
        ends = byte == kEtx;
        fits = ends || byte == kCr;
    } else if (at == kDigits + 4) {
        fits = byte == kLf;
    } else {
        ends = fits = byte == kEtx;
    }
    if (!fits) {
        // The offending byte is dropped too. It cannot be an STX, which was handled above, so
        // nothing is gathered until the next one.
        m_frame.clear();
        return;
    }
    m_frame.push_back(static_cast<char>(byte));
    if (!ends)
        return;
    const std::string_view text(m_frame);
    const std::uint64_t card = ValueOf(text.substr(1, kDigits), 16);
    const auto sum = static_cast<std::uint8_t>(ValueOf(text.substr(1 + kDigits, 2), 16));
    if (sum == ReaderChecksum(card))
        out.push_back(CardRead{card, false, m_frame});
    else
        ++m_misreads;
    m_frame.clear();
}

void DeskReaderFrames::takeLine(std::uint8_t byte, std::vector<CardRead> &out)
{
    // m_frame holds the digits of the line so far, and one more when the
    // line ran over: such a line can only be a misread, however it ends.
    if (IsDigitOf(m_format, byte)) {
        // Growth stops at eleven characters, so a line of fifty digits stays at eleven and counts
        // as one misread at its end.
        if (m_frame.size() <= kDigits)
            m_frame.push_back(static_cast<char>(byte));
        return;
    }
    if (byte != kCr && byte != kLf) {
        // Noise: what came before it is not part of a frame.
        m_frame.clear();
        return;
    }
    if (m_frame.empty())
        return;  // the LF of CR LF, or a blank line
    // Ten digits are not enough for decimal: 4294967295 is accepted, while 4294967296 falls
    // through to the misread count.
    if (m_frame.size() == kDigits) {
        const unsigned base = m_format == ReaderFormat::Decimal ? 10 : 16;
        const std::uint64_t value = ValueOf(m_frame, base);
        if (m_format != ReaderFormat::Decimal || value <= kLow32Mask) {
            // The line end joins the frame only after ValueOf() has run, because that must see
            // digits alone. With CR LF the frame keeps just the CR, and the LF then meets an empty
            // m_frame.
            m_frame.push_back(static_cast<char>(byte));
            out.push_back(CardRead{value, m_format == ReaderFormat::Decimal, m_frame});
            m_frame.clear();
            return;
        }
    }
    ++m_misreads;
    m_frame.clear();
}

// Bits above the fortieth play no part. For 0x0102030405 the running value goes 5, 1, 2, 0, 1, so
// the checksum digits are "01".
std::uint8_t ReaderChecksum(std::uint64_t card)
{
    std::uint8_t x = 0;
    for (int shift = 0; shift < 40; shift += 8)
        x ^= static_cast<std::uint8_t>(card >> shift);
    return x;
}

std::string ReaderCardDigits(ReaderFormat format, std::uint64_t card)
{
    std::string digits(kDigits, '0');
    if (format == ReaderFormat::Decimal) {
        // Filled from the right, so leading zeros stay: 0x0100000005 keeps only its low 32 bits
        // and prints as "0000000005".
        std::uint64_t v = card & kLow32Mask;
        for (std::size_t i = kDigits; i-- > 0; v /= 10)
            digits[i] = static_cast<char>('0' + v % 10);
    } else {
        std::uint64_t v = card & kCardNumberMask;
        for (std::size_t i = kDigits; i-- > 0; v >>= 4)
            digits[i] = kUpperHex[v & 0xF];
    }
    return digits;
}

std::string ReaderFrameBytes(ReaderFormat format, std::uint64_t card)
{
    std::string frame;
    if (format == ReaderFormat::Ascii) {
        const std::uint8_t sum = ReaderChecksum(card & kCardNumberMask);
        frame.push_back(static_cast<char>(DeskReaderFrames::kStx));
        frame += ReaderCardDigits(format, card);
        frame.push_back(kUpperHex[sum >> 4]);
        frame.push_back(kUpperHex[sum & 0xF]);
        frame += "\r\n";
        frame.push_back(static_cast<char>(DeskReaderFrames::kEtx));
        return frame;
    }
    return ReaderCardDigits(format, card) + "\r\n";
}

}  // namespace carddesk
