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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::size_t chunk = (data[0] & 0x1F) + 1;
    const std::span<const std::uint8_t> stream(data + 1, size - 1);

    readersim::Card card;
    card.uid = {0x04, 0xA1, 0xB2, 0xC3};
    readersim::CardField field({card});
    readersim::ReaderSession session(field);
    heron::Key key{};
    for (std::size_t i = 0; i < key.size() && i < stream.size(); ++i)
        key[i] = stream[i] | 0x80;  // unlikely to occur in a log line by chance
    // The key as a log line would spell it; the same for every piece.
    const std::string secret = readersim::HexText(key);
    std::vector<std::uint8_t> traffic(stream.begin(), stream.end());
    const auto loadKey = heron::LoadKeyFrame(key);
    traffic.insert(traffic.begin(), loadKey.begin(), loadKey.end());
    auto checkOutput = [&](const readersim::ReaderSession::Output &o) {
        readersim::FrameDecoder replies;
        std::size_t framed = 0;
        for (const auto &d : replies.feed(o.reply)) {
            check(d.frame.has_value());
            framed += 5 + d.frame->data.size();
        }
        check(framed == o.reply.size());
        for (const auto &line : o.log)
            check(line.find(secret) == std::string::npos);
    };
    for (std::size_t i = 0; i < traffic.size(); i += chunk)
        checkOutput(session.feed(std::span(traffic).subspan(i, std::min(chunk, traffic.size() - i))));
    checkOutput(session.flushHeld());
    return 0;
}
