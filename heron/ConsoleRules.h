#pragma once
// The console's decisions that need no window: what the port box means, what
// an arrival shows and teaches, what the settings file says, and the log
// texts. The Tern window only wires its events to these.

#include "heron/ReaderFrames.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace heron {

// Log lines, each inserted with a line break after it.
inline constexpr std::string_view kConnectedText = "Connected.";
inline constexpr std::string_view kClosedText = "Closed.";
inline constexpr std::string_view kSocketErrorPrefix = "Socket error: ";
std::string ConnectingText(std::string_view address);
// Told in the log as well as on stderr: a desktop operator never sees the
// latter. The value itself is a key and is never shown.
inline constexpr std::string_view kKeyByteMalformedText =
    "Heron.ini: [Reader] KeyByte is not two hex digits; the default key is used";

// A status line as it goes into the log at the insertion point: the text and
// CR LF. A UID line ends without a line break, so a status line that comes
// right after one (the insertion point still at its end) starts a line of
// its own.
std::string StatusLogText(std::string_view text, bool afterUidLine);

// The reader's address as typed: blanks around it are forgiven, as they are
// around the TCP port.
std::string TrimmedAddress(std::string_view text);

// Descriptions for the faults the console catches before the socket does.
inline constexpr std::string_view kNotConnectedDescription = "not connected to a reader; nothing was sent";
inline constexpr std::string_view kBadPortDescription = "the TCP port must be a whole number from 1 to 65535";

// A TCP port typed by the operator: digits only (blanks around them are
// forgiven), 1 to 65535; anything else is no port at all.
std::optional<std::uint16_t> ParseTcpPort(std::string_view text);

// Text1 shows the hex of one arrival. A flooding reader can hand over
// megabytes at once, and a line box laying out millions of characters
// freezes the window, so only the first kShownArrivalBytes are spelt out,
// followed by a note of the whole size.
inline constexpr std::size_t kShownArrivalBytes = 1024;

struct ArrivalView {
    std::string text1;       // what Text1 holds afterwards
    std::optional<Uid> uid;  // the UID the arrival carries, if any
};
ArrivalView ViewOfArrival(std::span<const std::uint8_t> arrival);

// The UID line added to the log: CR LF, then the UID's hex groups.
std::string UidLogText(const Uid &uid);

// Heron.ini, section [Reader].
inline constexpr std::string_view kSettingsFile = "Heron.ini";
inline constexpr std::string_view kSettingsSection = "Reader";
inline constexpr std::uint8_t kDefaultKeyByte = 0xFF;  // the cards' transport key
inline constexpr std::string_view kDefaultAddress = "192.168.1.200";

struct ReaderSettings {
    std::uint8_t keyByte = kDefaultKeyByte;
    bool keyByteMalformed = false;  // present but not two hex digits: the default was used
    std::string address{kDefaultAddress};
    // Heron.ini exists but could not be read (not a regular file, no
    // permission): why, for the log. The defaults are used.
    std::string fileProblem;
};

// "Heron.ini: <why>; the defaults are used".
std::string SettingsFileProblemText(std::string_view why);

// Exactly two hex digits, either case.
std::optional<std::uint8_t> ParseKeyByte(std::string_view text);
ReaderSettings LoadReaderSettings(const std::string &path);

// SectorKey: the one key byte in all six places.
Key MakeSectorKey(std::uint8_t keyByte);

}  // namespace heron
