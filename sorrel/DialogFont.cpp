#include "DialogFont.h"

#include <QFontMetrics>
#include <QStringList>

namespace {

QStringList families()
{
    return {QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("NSimSun"),
            QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")};
}

}  // namespace

QFont DialogFont(int pointSize)
{
    QFont f;
    f.setFamilies(families());
    f.setPointSize(pointSize);
    return f;
}

QFont SizedFont(int pixelHeight, int averageWidth)
{
    QFont f;
    f.setFamilies(families());
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(pixelHeight);
    f.setWeight(QFont::Normal);
    f.setItalic(false);
    f.setUnderline(false);
    f.setStrikeOut(false);
    const int natural = QFontMetrics(f).averageCharWidth();
    if (natural > 0 && averageWidth > 0)
        f.setStretch(qBound(1, averageWidth * 100 / natural, 4000));
    return f;
}
