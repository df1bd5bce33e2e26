#pragma once
// The serial programs treat port data as text of one character per byte.
// Latin-1 is the one mapping that keeps every byte value both ways.

#include <QByteArray>
#include <QString>

namespace carddesk {

// Each byte becomes the character with that code.
QString TextFromBytes(const QByteArray &bytes);
// Each character with a code up to 255 becomes that byte; any other
// character, which no byte can carry, becomes '?'.
QByteArray BytesFromText(const QString &text);

}  // namespace carddesk
