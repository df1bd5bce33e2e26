#pragma once
// The receive box keeps what the encoder sends, newest last. A chatty device
// must not grow it without bound, so only the newest text within a cap stays.

#include <QString>

namespace finch {

// Far more than a shift of encoder replies. A reply stream without line
// breaks is one paragraph to the text box, whose layout cost grows with the
// square of its length: at 16 Ki characters an append still takes tens of
// milliseconds, at 64 Ki it takes a third of a second.
inline constexpr qsizetype kTxtRecCap = 16384;

// How many characters to drop from the front of a text of currentSize once
// `added` more characters are appended, so that at most cap remain.
qsizetype ReceiveTrimCount(qsizetype currentSize, qsizetype added, qsizetype cap = kTxtRecCap);

// current + received, cut from the front to the newest cap characters.
QString AppendReceived(const QString &current, const QString &received, qsizetype cap = kTxtRecCap);

}  // namespace finch
