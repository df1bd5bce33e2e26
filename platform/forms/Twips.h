#pragma once
// Window places of the form-based programs are laid out in twips (1/1440
// inch) at 15 twips to a pixel; the dialog program is laid out in dialog units.

#include <QFont>
#include <QRect>

namespace carddesk {

inline constexpr int kTwipsPerPixel = 15;

// twips / 15, rounded to the nearest integer, halves to the even neighbour.
int TwipsToPixels(int twips);
int PixelsToTwips(int pixels);
QRect TwipsRect(int left, int top, int width, int height);

// Dialog units to pixels from the dialog font's average character size, the
// way the desk's dialog manager converts them: x * cx / 4 and y * cy / 8,
// rounded to nearest.
struct DialogBaseUnits {
    int cx = 0;  // average character width in pixels
    int cy = 0;  // character height in pixels
};
DialogBaseUnits DialogBaseUnitsFor(const QFont &font);
QRect DialogUnitsRect(const DialogBaseUnits &base, int x, int y, int w, int h);

}  // namespace carddesk
