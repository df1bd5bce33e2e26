// The simulated encoder's decoder on any line traffic, cut into any pieces:
// every byte fed is accounted for exactly once (in a frame, a stray byte, an
// incomplete frame, or still pending), every frame is seven bytes starting
// 66 99, and its card number is the hex of the last five.
#include "fuzz/FuzzCheck.h"
#include "tools/encoder-sim/EncoderFrameDecoder.h"

#include <cstdint>
#include <cstdlib>

using namespace carddesk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The first byte chooses how the rest is cut up and where the line goes quiet.
    const std::uint8_t shape = data[0];
    const std::size_t chunk = (shape & 0x0F) + 1;
    const bool quietBetween = (shape & 0x10) != 0;
    ++data;
    --size;

    EncoderFrameDecoder decoder;
    std::size_t accounted = 0;
    auto tally = [&](const std::vector<EncoderEvent> &events) {
        for (const auto &e : events) {
            accounted += e.bytes.size();
            switch (e.kind) {
            case EncoderEvent::Kind::Frame:
                check(e.bytes.size() == 7 && e.bytes[0] == 0x66 && e.bytes[1] == 0x99);
                check(e.cardNumber().size() == 10);
                check(e.describe() == "card " + e.cardNumber());
                break;
            case EncoderEvent::Kind::StrayByte:
                check(e.bytes.size() == 1);
                break;
            case EncoderEvent::Kind::IncompleteFrame:
                check(!e.bytes.empty() && e.bytes.size() < 7 && e.bytes[0] == 0x66);
                break;
            }
        }
    };
    for (std::size_t i = 0; i < size; i += chunk) {
        const std::size_t n = std::min(chunk, size - i);
        tally(decoder.feed(data + i, n));
        if (quietBetween)
            tally(decoder.quiet(EncoderFrameDecoder::kQuietMs));
    }
    tally(decoder.quiet(EncoderFrameDecoder::kQuietMs));
    check(!decoder.pending());
    check(accounted == size);
    return 0;
}
