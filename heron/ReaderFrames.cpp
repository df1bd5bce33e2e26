#include "heron/ReaderFrames.h"

#include <cassert>

namespace heron {

std::uint8_t CheckByte(std::uint8_t station, std::uint8_t length, std::uint8_t code, std::span<const std::uint8_t> data)
{
    std::uint8_t c = station ^ length ^ code;
    for (std::uint8_t b : data)
        c ^= b;
    return c;
}

std::optional<ReaderFrame> BuildFrame(std::uint8_t code, std::span<const std::uint8_t> data)
{
    if (data.size() > 254)
        return std::nullopt;
    const auto length = static_cast<std::uint8_t>(1 + data.size());
    ReaderFrame f;
    f.reserve(data.size() + 5);
    f.push_back(kStartByte);
    f.push_back(kStationAddress);
    f.push_back(length);
    f.push_back(code);
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(CheckByte(kStationAddress, length, code, data));
    return f;
}

namespace {

ReaderFrame Build(ReaderCommand cmd, std::initializer_list<std::uint8_t> data)
{
    // The commands' own frames carry a few bytes at most: always built.
    return *BuildFrame(static_cast<std::uint8_t>(cmd), std::span<const std::uint8_t>(data.begin(), data.size()));
}

}  // namespace

ReaderFrame ResetFrame()
{
    return Build(ReaderCommand::Reset, {});
}
ReaderFrame BuzzerFrame()
{
    // Goes out as 02 00 02 2C 0A 24: length 2 is the code and one data byte, and 00 ^ 02 ^ 2C ^ 0A
    // = 24.
    return Build(ReaderCommand::Buzzer, {0x0A});
}
ReaderFrame RequestFrame()
{
    return Build(ReaderCommand::Request, {0x52});
}
ReaderFrame AnticollisionFrame()
{
    return Build(ReaderCommand::Anticollision, {0x93});
}

ReaderFrame SelectFrame(const Uid &uid)
{
    return Build(ReaderCommand::Select, {0x93, uid[0], uid[1], uid[2], uid[3]});
}

ReaderFrame LoadKeyFrame(const Key &key)
{
    return Build(ReaderCommand::LoadKey, {key[0], key[1], key[2], key[3], key[4], key[5]});
}

ReaderFrame AuthenticateFrame(const Uid &uid)
{
    return Build(ReaderCommand::Authenticate, {0x60, 0x01, uid[0], uid[1], uid[2], uid[3]});
}

ReaderFrame ReadFrame()
{
    return Build(ReaderCommand::Read, {0x01, 0x01});
}

std::vector<ReaderFrame> ActionFrames(ReaderAction action, const Uid &uid, const Key &key)
{
    switch (action) {
    case ReaderAction::Reset:
        return {ResetFrame()};
    case ReaderAction::Buzzer:
        return {BuzzerFrame()};
    case ReaderAction::Request:
        return {RequestFrame(), AnticollisionFrame()};
    case ReaderAction::Select:
        // The key goes before the Authenticate frame, which carries the UID but no key.
        return {SelectFrame(uid), LoadKeyFrame(key), AuthenticateFrame(uid)};
    case ReaderAction::Read:
        return {ReadFrame()};
    }
    // Reached only by a value outside the enum, which yields no frames.
    return {};
}

std::vector<std::uint8_t> ActionBytes(ReaderAction action, const Uid &uid, const Key &key)
{
    std::vector<std::uint8_t> out;
    for (const ReaderFrame &f : ActionFrames(action, uid, key))
        out.insert(out.end(), f.begin(), f.end());
    return out;
}

std::string HexByteText(std::span<const std::uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(bytes.size() * 3);
    for (std::uint8_t b : bytes) {
        if (b >= 0x10)
            s.push_back(kDigits[b >> 4]);
        s.push_back(kDigits[b & 0x0F]);
        s.push_back(' ');
    }
    return s;
}

std::optional<Uid> UidOfReply(std::span<const std::uint8_t> arrival)
{
    const std::size_t n = arrival.size();
    if (n < kUidMinArrival)
        return std::nullopt;
    // At the minimum of 13 bytes the indexes are 8 to 11, so none can fall below zero.
    return Uid{arrival[n - 5], arrival[n - 4], arrival[n - 3], arrival[n - 2]};
}

}  // namespace heron
