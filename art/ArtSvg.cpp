/*
 * Draws an SVG source straight into an image of the device-pixel size ArtDevicePixels gives, the
 * rule ArtPixmap also follows, so both agree on size. The image function does the work and the
 * pixmap function converts its result. A failed step returns a null result before painting starts.
 */
#include "art/ArtSvg.h"
#include "art/ArtPixels.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

namespace carddesk {

QImage RenderSvgSourceImage(const QString &source, QSize logicalSize, qreal devicePixelRatio)
{
    const QSize pixels = ArtDevicePixels(logicalSize, devicePixelRatio);
    if (pixels.isEmpty())
        return {};

    QFile file(source);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QSvgRenderer renderer(file.readAll());
    if (!renderer.isValid())
        return {};

    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Stretches the view box to the whole image: the title strip and
        // the borders are drawn to be stretched along one axis.
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    }
    // Set only after painting: a painter on a tagged image works in logical units, so at ratio 2.0
    // the device-pixel rectangle above would come out twice too large.
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

QPixmap RenderSvgSource(const QString &source, QSize logicalSize, qreal devicePixelRatio)
{
    QImage image = RenderSvgSourceImage(source, logicalSize, devicePixelRatio);
    if (image.isNull())
        return {};
    QPixmap pixmap = QPixmap::fromImage(std::move(image));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

}  // namespace carddesk
