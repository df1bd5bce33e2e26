#include "Art.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QtGlobal>

#include <cmath>

// Q_INIT_RESOURCE has to be used from the global namespace.
static void RegisterArtResources()
{
    Q_INIT_RESOURCE(art);
}

namespace carddesk {

namespace {

// Larger than any screen at any scale; keeps a wild size from asking for
// gigabytes.
constexpr int kMaxSide = 16384;

bool IsProgramName(const QString &program)
{
    if (program.isEmpty())
        return false;
    for (const QChar c : program) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'_' && c != u'-')
            return false;
    }
    return true;
}

}  // namespace

void InitArtResources()
{
    static const bool registered = [] {
        RegisterArtResources();
        return true;
    }();
    (void)registered;
}

QPixmap RenderSvg(const QString &resource, QSize logicalSize, qreal devicePixelRatio)
{
    InitArtResources();
    if (logicalSize.isEmpty() || !std::isfinite(devicePixelRatio) || devicePixelRatio <= 0)
        return {};
    const double w = std::round(logicalSize.width() * devicePixelRatio);
    const double h = std::round(logicalSize.height() * devicePixelRatio);
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide)
        return {};

    QFile file(resource);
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
    QPixmap pixmap = QPixmap::fromImage(std::move(image));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon ProgramIcon(const QString &program)
{
    InitArtResources();
    if (!IsProgramName(program))
        return {};
    const QString path = QStringLiteral(":/icons/%1.svg").arg(program);
    if (!QFile::exists(path))
        return {};
    QIcon icon(path);
    if (!icon.pixmap(QSize(16, 16)).isNull())
        return icon;
    // Without the SVG icon engine plugin the icon above stays empty; fall
    // back to pixmaps at the sizes a taskbar, a title bar and a tray ask for.
    QIcon fallback;
    for (const int side : {16, 20, 24, 32, 40, 48, 64, 96, 128, 256}) {
        const QPixmap pixmap = RenderSvg(path, QSize(side, side), 1.0);
        if (!pixmap.isNull())
            fallback.addPixmap(pixmap);
    }
    return fallback;
}

}  // namespace carddesk
