#pragma once
// Reader command frames and the reply rules of the console: pure functions on
// bytes, no sockets and no windows, so they can be tested, fuzzed and
// benchmarked alone.
//
// A frame is 02, station address, length (code + data), command code, data,
// and a check byte that XORs everything from the station address through the
// last data byte.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace heron {

using ReaderFrame = std::vector<std::uint8_t>;
using Uid = std::array<std::uint8_t, 4>;
using Key = std::array<std::uint8_t, 6>;

inline constexpr std::uint8_t kStartByte = 0x02;
inline constexpr std::uint8_t kStationAddress = 0x00;

enum class ReaderCommand : std::uint8_t {
    Reset = 0x2D,
    Buzzer = 0x2C,
    Request = 0x31,
    Anticollision = 0x32,
    Select = 0x33,
    LoadKey = 0x35,
    Authenticate = 0x37,
    Read = 0x38,
};

// XOR of station address, length, code and data: the frame's last byte.
std::uint8_t CheckByte(std::uint8_t station, std::uint8_t length, std::uint8_t code,
                       std::span<const std::uint8_t> data);

// Any frame from a code and up to 254 data bytes; nothing for more, which
// the length byte cannot count.
std::optional<ReaderFrame> BuildFrame(std::uint8_t code, std::span<const std::uint8_t> data);

ReaderFrame ResetFrame();
ReaderFrame BuzzerFrame();
ReaderFrame RequestFrame();
ReaderFrame AnticollisionFrame();
ReaderFrame SelectFrame(const Uid &uid);
ReaderFrame LoadKeyFrame(const Key &key);
ReaderFrame AuthenticateFrame(const Uid &uid);
ReaderFrame ReadFrame();

// What each command button of the console sends, frames back to back.
enum class ReaderAction { Reset, Buzzer, Request, Select, Read };
std::vector<ReaderFrame> ActionFrames(ReaderAction action, const Uid &uid, const Key &key);
// The same, as the one run of bytes that goes on the wire.
std::vector<std::uint8_t> ActionBytes(ReaderAction action, const Uid &uid, const Key &key);

// Each byte as upper-case hex without a leading zero, then one blank:
// 02 0A FF -> "2 A FF ".
std::string HexByteText(std::span<const std::uint8_t> bytes);

// An arrival of more than 12 bytes carries a card UID: the four bytes just
// before its last byte. Nothing else of the reply is looked at.
inline constexpr std::size_t kUidMinArrival = 13;
std::optional<Uid> UidOfReply(std::span<const std::uint8_t> arrival);

}  // namespace heron
