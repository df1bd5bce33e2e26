#include "sorrel/DialogFont.h"

#include "platform/forms/InstalledFont.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QStringList>

#include <cmath>

namespace {

// The design's faces first, then the CJK faces Debian ships.
QStringList families()
{
    return {QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("NSimSun"),
            QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")};
}

void SetFamily(QFont &f)
{
    carddesk::SetWantedFamilies(f, families());
}

// The size the writer dialog is laid out in: by the time a sized font is
// asked for, its face is loaded, so measuring at this size loads nothing.
constexpr int kLoadedPointSize = 12;

}  // namespace

QFont DialogFont(int pointSize)
{
    QFont f;
    SetFamily(f);
    f.setPointSize(pointSize);
    return f;
}

QFont SizedFont(int pixelHeight, int averageWidth)
{
    QFont f;
    SetFamily(f);
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(pixelHeight);
    f.setWeight(QFont::Normal);
    f.setItalic(false);
    f.setUnderline(false);
    f.setStrikeOut(false);
    // A face's average character width grows in proportion to its pixel
    // size, so it is read from the size already loaded and scaled, rather
    // than from a face loaded at this size only to be measured.
    const QFont loaded = DialogFont(kLoadedPointSize);
    const qreal loadedPixels = QFontInfo(loaded).pixelSize();
    const int natural = loadedPixels > 0 ? static_cast<int>(std::lround(QFontMetricsF(loaded).averageCharWidth() *
                                                                        pixelHeight / loadedPixels))
                                         : 0;
    if (natural > 0 && averageWidth > 0)
        f.setStretch(qBound(1, averageWidth * 100 / natural, 4000));
    return f;
}
