// The simulated reader on any byte stream, cut anywhere:
// - the decoder accounts for every byte once (frames, skipped noise, or the
//   one unfinished frame still pending), and cutting the stream anywhere
//   changes none of the frames it finds;
// - a frame the console would build decodes back to its code and data;
// - every reply the session sends is itself a run of well-formed frames;
// - the six key bytes of a Load key frame never appear in the log;
// - any card file text either parses or says which line is wrong.
#include "FuzzCheck.h"
#include "ReaderFrames.h"
#include "ReaderSimProtocol.h"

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
    std::vector<readersim::Frame> cutFrames;
    for (std::size_t i = 0; i < stream.size(); i += chunk)
        for (const auto &d : cut.feed(stream.subspan(i, std::min(chunk, stream.size() - i))))
            if (d.frame)
                cutFrames.push_back(*d.frame);
    check(cutFrames.size() == frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i)
        check(cutFrames[i].code == frames[i].code && cutFrames[i].data == frames[i].data);
    check(cut.pending() == whole.pending());

    if (stream.size() >= 1 && stream.size() <= readersim::kMaxFrameLength) {
        const auto built = heron::BuildFrame(stream[0], stream.subspan(1));
        readersim::FrameDecoder fresh;
        const auto out = fresh.feed(built);
        check(out.size() == 1 && out[0].frame.has_value());
        check(out[0].frame->code == stream[0]);
        check(std::equal(out[0].frame->data.begin(), out[0].frame->data.end(), stream.begin() + 1));
    }

    readersim::Card card;
    card.uid = {0x04, 0xA1, 0xB2, 0xC3};
    readersim::CardField field({card});
    readersim::ReaderSession session(field);
    heron::Key key{};
    for (std::size_t i = 0; i < key.size() && i < stream.size(); ++i)
        key[i] = stream[i] | 0x80;  // unlikely to occur in a log line by chance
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
        const std::string secret = readersim::HexText(key);
        for (const auto &line : o.log)
            check(line.find(secret) == std::string::npos);
    };
    for (std::size_t i = 0; i < traffic.size(); i += chunk)
        checkOutput(session.feed(std::span(traffic).subspan(i, std::min(chunk, traffic.size() - i))));
    checkOutput(session.flushHeld());

    std::vector<readersim::Card> cards;
    std::string error;
    const std::string text(reinterpret_cast<const char *>(stream.data()), stream.size());
    if (!readersim::ParseCardText(text, cards, &error))
        check(error.rfind("line ", 0) == 0);
    return 0;
}
