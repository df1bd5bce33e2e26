#include "Art.h"

#include <QDir>
#include <QHash>
#include <QImage>
#include <QList>
#include <QtGlobal>

#include <cmath>
#include <tuple>

// Q_INIT_RESOURCE has to be used from the global namespace.
static void RegisterArtResources()
{
    Q_INIT_RESOURCE(art);
    Q_INIT_RESOURCE(art_png);
}

namespace carddesk {

namespace {

// Larger than any screen at any scale; keeps a wild size from asking for
// gigabytes.
constexpr int kMaxSide = 16384;

bool IsPlainName(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (const QChar c : name) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'_' && c != u'-')
            return false;
    }
    return true;
}

// ":/skin/title.svg" -> "skin_title", the stem of its renderings; empty for
// anything that is not one of the suite's pictures.
QString PictureName(const QString &source)
{
    for (const QLatin1String folder : {QLatin1String("icons"), QLatin1String("skin")}) {
        const QString prefix = QStringLiteral(":/%1/").arg(folder);
        if (source.startsWith(prefix) && source.endsWith(QLatin1String(".svg"))) {
            const QString name = source.mid(prefix.size(), source.size() - prefix.size() - 4);
            return IsPlainName(name) ? folder + u'_' + name : QString();
        }
    }
    return {};
}

QString PngPath(const QString &name, QSize pixels)
{
    return QStringLiteral(":/art/%1_%2x%3.png").arg(name).arg(pixels.width()).arg(pixels.height());
}

// Every rendered size of every picture, read once from the resource tree
// ("<name>_<w>x<h>.png").
const QHash<QString, QList<QSize>> &Renderings()
{
    static const QHash<QString, QList<QSize>> all = [] {
        QHash<QString, QList<QSize>> found;
        for (const QString &file : QDir(QStringLiteral(":/art")).entryList(QDir::Files)) {
            const qsizetype us = file.lastIndexOf(u'_'), x = file.lastIndexOf(u'x'), dot = file.lastIndexOf(u'.');
            if (us < 0 || x < us || dot < x)
                continue;
            const QSize size(file.mid(us + 1, x - us - 1).toInt(), file.mid(x + 1, dot - x - 1).toInt());
            if (!size.isEmpty())
                found[file.left(us)].append(size);
        }
        return found;
    }();
    return all;
}

// The rendering to scale from for a size the build did not render: one
// that matches along an axis, so only the other axis is scaled; among those
// the smallest that covers the size, else the largest.
QSize NearestRendering(const QList<QSize> &sizes, QSize want)
{
    QSize best;
    auto rank = [&](QSize s) {
        const int axis = (s.width() == want.width() || s.height() == want.height()) ? 0 : 1;
        const bool covers = s.width() >= want.width() && s.height() >= want.height();
        const qint64 area = qint64(s.width()) * s.height();
        return std::tuple(axis, covers ? 0 : 1, covers ? area : -area);
    };
    for (const QSize s : sizes)
        if (!best.isValid() || rank(s) < rank(best))
            best = s;
    return best;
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

QPixmap ArtPixmap(const QString &source, QSize logicalSize, qreal devicePixelRatio)
{
    InitArtResources();
    if (logicalSize.isEmpty() || !std::isfinite(devicePixelRatio) || devicePixelRatio <= 0)
        return {};
    const double w = std::round(logicalSize.width() * devicePixelRatio);
    const double h = std::round(logicalSize.height() * devicePixelRatio);
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide)
        return {};
    const QString name = PictureName(source);
    const auto sizes = Renderings().find(name);
    if (name.isEmpty() || sizes == Renderings().end())
        return {};

    const QSize want(static_cast<int>(w), static_cast<int>(h));
    QPixmap pixmap;
    if (sizes->contains(want)) {
        pixmap.load(PngPath(name, want), "PNG");
    } else {
        const QImage from(PngPath(name, NearestRendering(*sizes, want)), "PNG");
        if (!from.isNull())
            pixmap = QPixmap::fromImage(from.scaled(want, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    if (pixmap.isNull())
        return {};
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon ProgramIcon(const QString &program)
{
    InitArtResources();
    if (!IsPlainName(program))
        return {};
    const QString name = QStringLiteral("icons_") + program;
    const auto sizes = Renderings().find(name);
    if (sizes == Renderings().end())
        return {};
    QIcon icon;
    for (const QSize s : *sizes)
        icon.addFile(PngPath(name, s), s);
    return icon;
}

}  // namespace carddesk
