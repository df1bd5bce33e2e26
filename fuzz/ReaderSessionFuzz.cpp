// The simulated reader's conversation on any traffic, after a Load key frame
// and cut into pieces of any size:
// - every reply the session sends is itself a run of well-formed frames;
// - the six key bytes of the Load key frame never appear in the log.
#include "fuzz/FuzzCheck.h"
#include "heron/ReaderFrames.h"
#include "tools/reader-sim/ReaderSimProtocol.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

namespace {

// The frame rule the simulator reads by, walked in place: start byte, a
// length of 1 to the longest, that many bytes and a check byte. A decoder
// per reply would allocate more than the session does for it.
bool IsRunOfFrames(std::span<const std::uint8_t> reply)
{
    std::size_t at = 0;
    while (at < reply.size()) {
        const std::size_t left = reply.size() - at;
        if (left < 5 || reply[at] != readersim::kStartByte)
            return false;
        const std::size_t length = reply[at + 2];
        if (length == 0 || length > readersim::kMaxFrameLength || left < length + 4)
            return false;
        if (readersim::CheckByte(reply.subspan(at + 1, length + 2)) != reply[at + length + 3])
            return false;
        at += length + 4;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::size_t chunk = (data[0] & 0x1F) + 1;
    const std::span<const std::uint8_t> stream(data + 1, size - 1);

    // The session only reads the field, so one serves every input.
    static readersim::CardField field([] {
        readersim::Card card;
        card.uid = {0x04, 0xA1, 0xB2, 0xC3};
        return std::vector<readersim::Card>{card};
    }());
    readersim::ReaderSession session(field);
    heron::Key key{};
    for (std::size_t i = 0; i < key.size() && i < stream.size(); ++i)
        key[i] = stream[i] | 0x80;  // unlikely to occur in a log line by chance
    // The key as a log line would spell it; the same for every piece.
    const std::string secret = readersim::HexText(key);
    const auto loadKey = heron::LoadKeyFrame(key);
    std::vector<std::uint8_t> traffic;
    traffic.reserve(loadKey.size() + stream.size());
    traffic.insert(traffic.end(), loadKey.begin(), loadKey.end());
    traffic.insert(traffic.end(), stream.begin(), stream.end());
    auto checkOutput = [&](const readersim::ReaderSession::Output &o) {
        check(IsRunOfFrames(o.reply));
        for (const auto &line : o.log)
            check(line.find(secret) == std::string::npos);
    };
    for (std::size_t i = 0; i < traffic.size(); i += chunk)
        checkOutput(session.feed(std::span(traffic).subspan(i, std::min(chunk, traffic.size() - i))));
    checkOutput(session.flushHeld());
    return 0;
}
