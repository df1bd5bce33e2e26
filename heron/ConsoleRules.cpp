/*
 * Turns typed text, the settings file and raw arrivals into plain values and log strings for the
 * window that calls it. The parsers for the port and the key byte return an empty optional for
 * input they refuse, so a caller must test the result before using it. Nothing is kept between
 * calls: settings are read into a fresh ReaderSettings that starts at its defaults.
 */
#include "heron/ConsoleRules.h"

#include "common/CardCodec.h"

#include "platform/profile/PrivateProfile.h"

namespace heron {

std::string ConnectingText(std::string_view address)
{
    std::string s = "Connecting to ";
    s += address;
    s += "....";
    return s;
}

namespace {

// -1 for anything that is not a hex digit of either case.
int HexDigitOf(char c)
{
    const auto v = carddesk::HexDigitValue(c);
    return v > 15 ? -1 : int{v};
}

std::string_view Trimmed(std::string_view s)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

}  // namespace

std::string StatusLogText(std::string_view text, bool afterUidLine)
{
    std::string s = afterUidLine ? "\r\n" : "";
    s += text;
    s += "\r\n";
    return s;
}

std::string TrimmedAddress(std::string_view text)
{
    return std::string(Trimmed(text));
}

std::optional<std::uint16_t> ParseTcpPort(std::string_view text)
{
    text = Trimmed(text);
    if (text.empty())
        return std::nullopt;
    unsigned long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned long>(c - '0');
        // Checked after each digit, so value is at most 65535 before the next multiplication and
        // cannot overflow however many digits are typed: 70000 is refused at its fifth digit.
        // Leading zeros pass, so 0080 gives 80.
        if (value > 65535)
            return std::nullopt;
    }
    if (value == 0)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

ArrivalView ViewOfArrival(std::span<const std::uint8_t> arrival)
{
    ArrivalView v;
    if (arrival.size() <= kShownArrivalBytes) {
        v.text1 = HexByteText(arrival);
    } else {
        v.text1 = HexByteText(arrival.first(kShownArrivalBytes));
        v.text1 += "... (" + std::to_string(arrival.size()) + " bytes)";
    }
    // Takes the whole arrival, not the shown part: the UID's place is counted from the end, which
    // the cut above would move.
    v.uid = UidOfReply(arrival);
    return v;
}

std::string UidLogText(const Uid &uid)
{
    return "\r\n" + HexByteText(uid);
}

std::optional<std::uint8_t> ParseKeyByte(std::string_view text)
{
    if (text.size() != 2)
        return std::nullopt;
    const int hi = HexDigitOf(text[0]);
    const int lo = HexDigitOf(text[1]);
    if (hi < 0 || lo < 0)
        return std::nullopt;
    // "A5" gives 10 * 16 + 5 = 165.
    return static_cast<std::uint8_t>(hi * 16 + lo);
}

ReaderSettings LoadReaderSettings(const std::string &path)
{
    ReaderSettings s;
    const carddesk::PrivateProfile ini(path);
    s.fileProblem = ini.loadError();
    // An absent key reads as empty; an empty value counts as absent too.
    const std::string key = ini.get(kSettingsSection, "KeyByte", "", 16);
    if (!key.empty()) {
        // A malformed value leaves keyByte at its default and raises the flag, so the caller can
        // report the fault without the value.
        if (const auto b = ParseKeyByte(key))
            s.keyByte = *b;
        else
            s.keyByteMalformed = true;
    }
    const std::string address = ini.get(kSettingsSection, "Address", "", 256);
    if (!address.empty())
        s.address = address;
    return s;
}

std::string SettingsFileProblemText(std::string_view why)
{
    std::string s(kSettingsFile);
    s += ": ";
    s += why;
    s += "; the defaults are used";
    return s;
}

Key MakeSectorKey(std::uint8_t keyByte)
{
    Key k;
    k.fill(keyByte);
    return k;
}

}  // namespace heron
