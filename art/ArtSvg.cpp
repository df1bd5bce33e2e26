#include "ArtSvg.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

namespace carddesk {

namespace {

constexpr int kMaxSide = 16384;

}  // namespace

QImage RenderSvgSourceImage(const QString &source, QSize logicalSize, qreal devicePixelRatio)
{
    if (logicalSize.isEmpty() || !std::isfinite(devicePixelRatio) || devicePixelRatio <= 0)
        return {};
    const double w = std::round(logicalSize.width() * devicePixelRatio);
    const double h = std::round(logicalSize.height() * devicePixelRatio);
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide)
        return {};

    QFile file(source);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QSvgRenderer renderer(file.readAll());
    if (!renderer.isValid())
        return {};

    QImage image(static_cast<int>(w), static_cast<int>(h), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Stretches the view box to the whole image: the title strip and
        // the borders are drawn to be stretched along one axis.
        renderer.render(&painter, QRectF(0, 0, w, h));
    }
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
