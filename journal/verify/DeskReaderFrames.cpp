#include "journal/verify/DeskReaderFrames.h"

#include <cstdio>

namespace carddesk {

namespace {

constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kLf = 0x0A;
constexpr char kUpperHex[] = "0123456789ABCDEF";
// binary: STX, length, type, five ID bytes, XOR, ETX.
constexpr std::size_t kBinarySize = 10;
constexpr std::uint8_t kBinaryLength = 0x0A;

struct FormatRow {
    ReaderFormat format;
    const char *name;
    int bits;
    std::size_t digits;  // a line format's digits; 0 for ascii and binary
    bool decimal;
};

constexpr FormatRow kFormats[] = {
    {ReaderFormat::Ascii, "ascii", 40, 0, false},     {ReaderFormat::Hex, "hex", 40, 10, false},
    {ReaderFormat::Decimal, "decimal", 32, 10, true}, {ReaderFormat::Hex12, "hex12", 40, 12, false},
    {ReaderFormat::W26Hex, "w26hex", 24, 6, false},   {ReaderFormat::Dez8, "dez8", 24, 8, true},
    {ReaderFormat::Binary, "binary", 40, 0, false},
};

const FormatRow &RowOf(ReaderFormat format)
{
    for (const FormatRow &row : kFormats)
        if (row.format == format)
            return row;
    return kFormats[0];
}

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
    return RowOf(format).decimal ? (c >= '0' && c <= '9') : HexValue(c) >= 0;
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

bool SameWord(std::string_view text, std::string_view word)
{
    if (text.size() != word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (Lower(text[i]) != word[i])
            return false;
    return true;
}

std::string Digits(std::uint64_t v, std::size_t width, unsigned base)
{
    std::string digits(width, '0');
    for (std::size_t i = width; i-- > 0; v /= base)
        digits[i] = kUpperHex[v % base];
    return digits;
}

}  // namespace

std::optional<ReaderFormat> ParseReaderFormat(std::string_view text)
{
    for (const FormatRow &row : kFormats)
        if (SameWord(text, row.name))
            return row.format;
    return std::nullopt;
}

const char *ReaderFormatName(ReaderFormat format)
{
    return RowOf(format).name;
}

const std::vector<ReaderFormat> &AllReaderFormats()
{
    static const std::vector<ReaderFormat> all = [] {
        std::vector<ReaderFormat> v;
        for (const FormatRow &row : kFormats)
            v.push_back(row.format);
        return v;
    }();
    return all;
}

int ReaderFormatBits(ReaderFormat format)
{
    return RowOf(format).bits;
}

bool ReaderFormatTakesDelimiter(ReaderFormat format)
{
    return RowOf(format).digits != 0;
}

std::optional<std::uint8_t> ParseReaderDelimiter(std::string_view text)
{
    static constexpr std::pair<std::string_view, std::uint8_t> kNames[] = {{"tab", '\t'},
                                                                           {"cr", kCr},
                                                                           {"lf", kLf},
                                                                           {"space", ' '}};
    for (const auto &[name, byte] : kNames)
        if (SameWord(text, name))
            return byte;
    if (text.size() == 4 && text[0] == '0' && Lower(text[1]) == 'x') {
        const int high = HexValue(static_cast<std::uint8_t>(text[2]));
        const int low = HexValue(static_cast<std::uint8_t>(text[3]));
        if (high >= 0 && low >= 0)
            return static_cast<std::uint8_t>(high * 16 + low);
        return std::nullopt;
    }
    if (text.size() == 1 && static_cast<std::uint8_t>(text[0]) > 0x20 && static_cast<std::uint8_t>(text[0]) < 0x7F)
        return static_cast<std::uint8_t>(text[0]);
    return std::nullopt;
}

std::vector<CardRead> DeskReaderFrames::feed(const std::uint8_t *data, std::size_t size)
{
    std::vector<CardRead> out;
    for (std::size_t i = 0; i < size; ++i) {
        switch (m_format) {
        case ReaderFormat::Ascii:
            takeAscii(data[i], out);
            break;
        case ReaderFormat::Hex12:
            takeHex12(data[i], out);
            break;
        case ReaderFormat::Binary:
            takeBinary(data[i], out);
            break;
        default:
            takeLine(data[i], out);
            break;
        }
    }
    return out;
}

bool DeskReaderFrames::isLineEnd(std::uint8_t byte) const
{
    return byte == kCr || byte == kLf || (m_delimiter && byte == *m_delimiter);
}

void DeskReaderFrames::takeAscii(std::uint8_t byte, std::vector<CardRead> &out)
{
    constexpr std::size_t kDigits = 10;
    // A start byte always begins a frame afresh: whatever came before it was
    // cut short, and waiting for it to finish would swallow a good frame.
    if (byte == kStx) {
        m_frame.assign(1, static_cast<char>(byte));
        return;
    }
    if (m_frame.empty())
        return;  // noise between frames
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
        out.push_back(CardRead{card, 40, m_frame});
    else
        ++m_misreads;
    m_frame.clear();
}

void DeskReaderFrames::takeLine(std::uint8_t byte, std::vector<CardRead> &out)
{
    const FormatRow &row = RowOf(m_format);
    // m_frame holds the digits of the line so far, and one more when the
    // line ran over: such a line can only be a misread, however it ends. A
    // delimiter is looked at first: a reader may end its digits with any
    // byte it likes, a digit of another format included.
    if (!isLineEnd(byte) && IsDigitOf(m_format, byte)) {
        if (m_frame.size() <= row.digits)
            m_frame.push_back(static_cast<char>(byte));
        return;
    }
    if (!isLineEnd(byte)) {
        // Noise: what came before it is not part of a frame.
        m_frame.clear();
        return;
    }
    if (m_frame.empty())
        return;  // the LF of CR LF, or a blank line
    if (m_frame.size() == row.digits) {
        const std::uint64_t value = ValueOf(m_frame, row.decimal ? 10 : 16);
        if (value <= BitsMask(row.bits)) {
            m_frame.push_back(static_cast<char>(byte));
            out.push_back(CardRead{value, row.bits, m_frame});
            m_frame.clear();
            return;
        }
    }
    ++m_misreads;
    m_frame.clear();
}

void DeskReaderFrames::takeHex12(std::uint8_t byte, std::vector<CardRead> &out)
{
    constexpr std::size_t kDigits = 12;
    if (HexValue(byte) < 0 || isLineEnd(byte)) {
        // A line end after a frame, or between frames, is allowed; one that
        // cuts digits short makes them a misread.
        if (!m_frame.empty() && isLineEnd(byte))
            ++m_misreads;
        m_frame.clear();
        return;
    }
    m_frame.push_back(static_cast<char>(byte));
    if (m_frame.size() < kDigits)
        return;
    // Twelve digits are a frame whether or not they check out: a digit
    // damaged on the line leaves the next frame where it was. They are never
    // slid along one by one to find a frame that checks out: a reader that
    // repeats one card sends six bytes whose XOR is zero, so every
    // whole-byte shift of them checks out too, as another card. Frames are
    // counted from a boundary: the line's start, a byte that is no digit, or
    // a pause the line's reader tells with reset().
    const std::string_view text(m_frame);
    const std::uint64_t card = ValueOf(text.substr(0, 10), 16);
    const auto sum = static_cast<std::uint8_t>(ValueOf(text.substr(10, 2), 16));
    if (sum == ReaderChecksum(card))
        out.push_back(CardRead{card, 40, m_frame});
    else
        ++m_misreads;
    m_frame.clear();
}

void DeskReaderFrames::takeBinary(std::uint8_t byte, std::vector<CardRead> &out)
{
    if (m_frame.empty()) {
        if (byte == kStx)
            m_frame.push_back(static_cast<char>(byte));
        return;  // noise between frames
    }
    m_frame.push_back(static_cast<char>(byte));
    const std::size_t at = m_frame.size() - 1;
    bool fits = true;
    if (at == 1)
        fits = byte == kBinaryLength;
    else if (at == kBinarySize - 1)
        fits = byte == kEtx;
    if (fits && at < kBinarySize - 1)
        return;
    if (fits) {
        std::uint8_t x = 0;
        for (std::size_t i = 1; i <= 7; ++i)
            x ^= static_cast<std::uint8_t>(m_frame[i]);
        if (x == static_cast<std::uint8_t>(m_frame[8])) {
            std::uint64_t card = 0;
            for (std::size_t i = 3; i <= 7; ++i)
                card = card << 8 | static_cast<std::uint8_t>(m_frame[i]);
            out.push_back(CardRead{card, 40, m_frame});
            m_frame.clear();
            return;
        }
        ++m_misreads;
    }
    // Not a frame from this start byte: the bytes after it may hold the start
    // of the next one (an ID byte can be 02), so they are read again from
    // the next start byte on.
    std::string rest = m_frame.substr(1);
    m_frame.clear();
    const std::size_t next = rest.find(static_cast<char>(kStx));
    if (next == std::string::npos)
        return;
    for (std::size_t i = next; i < rest.size(); ++i)
        takeBinary(static_cast<std::uint8_t>(rest[i]), out);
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
    card &= kCardNumberMask;
    switch (format) {
    case ReaderFormat::Ascii:
    case ReaderFormat::Hex:
        return Digits(card, 10, 16);
    case ReaderFormat::Decimal:
        return Digits(card & kLow32Mask, 10, 10);
    case ReaderFormat::Hex12:
        return Digits(card, 10, 16) + Digits(ReaderChecksum(card), 2, 16);
    case ReaderFormat::W26Hex:
        return Digits(card & kLow24Mask, 6, 16);
    case ReaderFormat::Dez8:
        return Digits(card & kLow24Mask, 8, 10);
    case ReaderFormat::Binary:
        return {};
    }
    return {};
}

std::string ReaderFrameBytes(ReaderFormat format, std::uint64_t card, std::optional<std::uint8_t> delimiter)
{
    card &= kCardNumberMask;
    std::string frame;
    if (format == ReaderFormat::Ascii) {
        const std::uint8_t sum = ReaderChecksum(card);
        frame.push_back(static_cast<char>(DeskReaderFrames::kStx));
        frame += ReaderCardDigits(format, card);
        frame.push_back(kUpperHex[sum >> 4]);
        frame.push_back(kUpperHex[sum & 0xF]);
        frame += "\r\n";
        frame.push_back(static_cast<char>(DeskReaderFrames::kEtx));
        return frame;
    }
    if (format == ReaderFormat::Binary) {
        frame.push_back(static_cast<char>(DeskReaderFrames::kStx));
        frame.push_back(static_cast<char>(kBinaryLength));
        frame.push_back('\x01');  // the card type: a read-only 125 kHz card
        std::uint8_t x = kBinaryLength ^ 0x01;
        for (int shift = 32; shift >= 0; shift -= 8) {
            const auto b = static_cast<std::uint8_t>(card >> shift);
            frame.push_back(static_cast<char>(b));
            x ^= b;
        }
        frame.push_back(static_cast<char>(x));
        frame.push_back(static_cast<char>(DeskReaderFrames::kEtx));
        return frame;
    }
    frame = ReaderCardDigits(format, card);
    if (delimiter)
        frame.push_back(static_cast<char>(*delimiter));
    else if (format == ReaderFormat::W26Hex)
        frame += "\r";
    else if (format != ReaderFormat::Hex12)
        frame += "\r\n";
    return frame;
}

}  // namespace carddesk
