/*
 * Converts layout measures to pixels, by a fixed twips scale or by a font's measured base units.
 * Rectangles round place and size separately, so a right edge can differ by a pixel from its own
 * rounded position.
 */
#include "platform/forms/Twips.h"

#include <QFontMetrics>
#include <cmath>

namespace carddesk {

int TwipsToPixels(int twips)
{
    return static_cast<int>(std::nearbyint(static_cast<double>(twips) / kTwipsPerPixel));
}

int PixelsToTwips(int pixels)
{
    return pixels * kTwipsPerPixel;
}

QRect TwipsRect(int left, int top, int width, int height)
{
    return QRect(TwipsToPixels(left), TwipsToPixels(top), TwipsToPixels(width), TwipsToPixels(height));
}

DialogBaseUnits DialogBaseUnitsFor(const QFont &font)
{
    // The average width over the 52 Latin letters, as the dialog manager
    // measures it, rather than the font's own average-width field.
    const QFontMetrics fm(font);
    static const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const int total = fm.horizontalAdvance(letters);
    // total / 26 is twice the average of 52 letters; adding 1 before halving rounds it: 350 gives
    // 13, then 7.
    return DialogBaseUnits{(total / 26 + 1) / 2, fm.height()};
}

static int mulDiv(int a, int b, int c)
{
    // Multiplying as double avoids int overflow; halves go away from zero, so 2 * 7 / 4 = 3.5
    // gives 4.
    return static_cast<int>(std::lround(static_cast<double>(a) * b / c));
}

QRect DialogUnitsRect(const DialogBaseUnits &base, int x, int y, int w, int h)
{
    return QRect(mulDiv(x, base.cx, 4), mulDiv(y, base.cy, 8), mulDiv(w, base.cx, 4), mulDiv(h, base.cy, 8));
}

}  // namespace carddesk
