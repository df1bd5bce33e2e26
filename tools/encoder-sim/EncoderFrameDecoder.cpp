/*
 * Turns the raw bytes of the line into events, one byte at a time, with the partly received frame
 * as the only state kept between calls. A chunk may therefore end anywhere in a frame: the next
 * feed() carries on from there, and quiet() gives up what is left once the caller reports a long
 * enough silence. The text functions render those events for the log.
 */
#include "tools/encoder-sim/EncoderFrameDecoder.h"

namespace carddesk {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void AppendHex(std::string &out, std::uint8_t byte)
{
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0x0F];
}

}  // namespace

std::string HexBytes(const std::vector<std::uint8_t> &bytes)
{
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            out += ' ';
        AppendHex(out, bytes[i]);
    }
    return out;
}

std::string EncoderEvent::cardNumber() const
{
    std::string out;
    if (kind != Kind::Frame)
        return out;
    // Skips the two start bytes: 66 99 00 00 BC 61 4E gives 0000BC614E.
    for (std::size_t i = 2; i < bytes.size(); ++i)
        AppendHex(out, bytes[i]);
    return out;
}

std::string EncoderEvent::describe() const
{
    switch (kind) {
    case Kind::Frame:
        return "card " + cardNumber();
    case Kind::StrayByte:
        return "error: stray byte " + HexBytes(bytes);
    case Kind::IncompleteFrame:
        return "error: incomplete frame " + HexBytes(bytes);
    }
    return {};
}

std::vector<EncoderEvent> EncoderFrameDecoder::feed(const std::uint8_t *data, std::size_t size)
{
    std::vector<EncoderEvent> events;
    for (std::size_t i = 0; i < size; ++i)
        take(data[i], events);
    return events;
}

void EncoderFrameDecoder::take(std::uint8_t byte, std::vector<EncoderEvent> &events)
{
    if (partial_.empty()) {
        if (byte == kStart0)
            partial_.push_back(byte);
        else
            events.push_back({EncoderEvent::Kind::StrayByte, {byte}});
        return;
    }
    if (partial_.size() == 1 && byte != kStart1) {
        // 0x66 without 0x99 was no start after all; this byte may be one.
        events.push_back({EncoderEvent::Kind::StrayByte, {kStart0}});
        partial_.clear();
        // Goes one level deep at most, as partial_ is now empty: in 66 66 99 the first 66 is stray
        // and the second begins a frame.
        take(byte, events);
        return;
    }
    // After the two start bytes every byte is card number, whatever its
    // value: that is how a frame cut short swallows the next one.
    partial_.push_back(byte);
    if (partial_.size() == kFrameSize) {
        events.push_back({EncoderEvent::Kind::Frame, partial_});
        partial_.clear();
    }
}

std::vector<EncoderEvent> EncoderFrameDecoder::quiet(int quietMs)
{
    std::vector<EncoderEvent> events;
    if (!partial_.empty() && quietMs >= kQuietMs) {
        // The event gets its own copy before the clear, so a second call in the same silence
        // reports nothing.
        events.push_back({EncoderEvent::Kind::IncompleteFrame, partial_});
        partial_.clear();
    }
    return events;
}

}  // namespace carddesk
