// The simulated reader's frame decoder on any byte stream, cut anywhere:
// - the decoder accounts for every byte once (frames, skipped noise, or the
//   one unfinished frame still pending), and cutting the stream anywhere
//   changes none of the frames it finds;
// - a frame the console would build decodes back to its code and data;
// - any card file text either parses or says which line is wrong.
// The conversation built on top of the decoder has its own target
// (ReaderSessionFuzz.cpp): it costs many times more per input, and sharing a
// target would slow these cheap properties down with it.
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

    // Read whole, every byte is accounted for once: in a frame or a fault
    // (each reports the bytes it took), or still pending.
    readersim::FrameDecoder whole;
    std::size_t accounted = 0;
    std::vector<readersim::Frame> frames;
    for (const auto &d : whole.feed(stream)) {
        accounted += d.skipped;
        if (d.frame)
            frames.push_back(*d.frame);
    }
    check(accounted + whole.pending() == stream.size());

    // Cut into pieces, the same frames come out in the same order.
    readersim::FrameDecoder cut;
    std::size_t cutFrames = 0;
    for (std::size_t i = 0; i < stream.size(); i += chunk)
        for (const auto &d : cut.feed(stream.subspan(i, std::min(chunk, stream.size() - i))))
            if (d.frame) {
                check(cutFrames < frames.size());
                check(d.frame->code == frames[cutFrames].code && d.frame->data == frames[cutFrames].data);
                ++cutFrames;
            }
    check(cutFrames == frames.size());
    check(cut.pending() == whole.pending());

    if (stream.size() >= 1 && stream.size() <= readersim::kMaxFrameLength) {
        const auto built = heron::BuildFrame(stream[0], stream.subspan(1));
        check(built.has_value());
        readersim::FrameDecoder fresh;
        const auto out = fresh.feed(*built);
        check(out.size() == 1 && out[0].frame.has_value());
        check(out[0].frame->code == stream[0]);
        check(std::equal(out[0].frame->data.begin(), out[0].frame->data.end(), stream.begin() + 1));
    }

    std::vector<readersim::Card> cards;
    std::string error;
    const std::string text(reinterpret_cast<const char *>(stream.data()), stream.size());
    if (!readersim::ParseCardText(text, &cards, &error))
        check(error.rfind("line ", 0) == 0);
    return 0;
}
