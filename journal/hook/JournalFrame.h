#pragma once
// The one call a program makes after it handed a card's frame to the line
// (or failed to): the frame's row goes to the program-wide journal, and the
// first trouble with the journal in this run is shown to the operator in a
// box over the window, once the event being handled is done. Rows that could
// be saved nowhere when the program closes are shown in a box over the
// window, if it is still there, before the program ends. Where the desk has
// a reader beside the encoder, a frame that was sent is read back and its
// verification recorded too (FrameVerification).

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

class QWidget;

namespace carddesk {

// frame: the seven bytes of the write frame (two lead bytes, then the five
// bytes of the card number). autoWriteTick: the frame is a tick of an
// auto-write run, which writes the same number to the card under the encoder
// until stopped. Returns the id of the frame's row, which the frame's
// check row (FrameVerification::recorded) names.
QString JournalFrame(QWidget *window, int portNumber, const QString &device, const std::uint8_t *frame,
                     std::size_t size, std::optional<qint64> decimal, bool sent, const QString &reason = {},
                     bool autoWriteTick = false);

// The card number's ten hex digits in a frame, upper case.
QString CardHexOfFrame(const std::uint8_t *frame, std::size_t size);

}  // namespace carddesk
