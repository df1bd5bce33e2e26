/*
 * Converts port data between bytes and text; a character beyond 16 bits, held as two QChars,
 * becomes two '?'.
 */
#include "platform/comm/AnsiText.h"

namespace carddesk {

QString TextFromBytes(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes);
}

QByteArray BytesFromText(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (const QChar c : text)
        out.append(c.unicode() <= 0xFF ? static_cast<char>(c.unicode()) : '?');
    return out;
}

}  // namespace carddesk
