#include "art/Art.h"
#include "art/ArtPixels.h"

#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QImageReader>
#include <QList>
#include <QPainter>
#include <QResource>
#include <QSet>
#include <QtGlobal>

#include <algorithm>
#include <tuple>

// Q_INIT_RESOURCE has to be used from the global namespace.
static void RegisterArtResources()
{
    Q_INIT_RESOURCE(art);
    Q_INIT_RESOURCE(art_png);
}

namespace carddesk {

namespace {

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

struct RenderingIndex {
    QHash<QString, QList<QSize>> sizes;
    QSet<QString> raw;  // renderings kept as raw pixels rather than PNG (RawKey)
};

QString RawKey(const QString &name, QSize pixels)
{
    return QStringLiteral("%1_%2x%3").arg(name).arg(pixels.width()).arg(pixels.height());
}

// Every rendered size of every picture ("<name>_<w>x<h>.png" or ".rgba"
// under ":/art/"), from the table the build writes beside the resources.
const RenderingIndex &AllRenderings()
{
    static const RenderingIndex all = [] {
        struct Entry {
            const char *name;
            int width, height;
            bool raw;
        };
        static constexpr Entry kBuilt[] = {
#include "ArtIndex.inc"
        };
        RenderingIndex found;
        for (const Entry &e : kBuilt) {
            const QString name = QLatin1String(e.name);
            found.sizes[name].append(QSize(e.width, e.height));
            if (e.raw)
                found.raw.insert(RawKey(name, QSize(e.width, e.height)));
        }
        return found;
    }();
    return all;
}

const QHash<QString, QList<QSize>> &Renderings()
{
    return AllRenderings().sizes;
}

// Reads one of the build's PNGs with the toolkit's own PNG reader. A reader
// left to detect formats asks every image-format plugin whether it can read
// the file first, which loads all of them (and the SVG module and libjpeg
// with them) just to read a PNG.
QImage ReadPng(const QString &path)
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

// A raw rendering is read where it lies in the program's resources (they are
// stored uncompressed); a file of the wrong length is no picture.
QImage ReadRaw(const QString &path, QSize pixels)
{
    const QResource resource(path);
    const qint64 row = qint64(pixels.width()) * 4;
    if (!resource.isValid() || resource.compressionAlgorithm() != QResource::NoCompression ||
        resource.size() != row * pixels.height())
        return {};
    return QImage(resource.data(), pixels.width(), pixels.height(), row, QImage::Format_RGBA8888_Premultiplied);
}

QImage ReadRendering(const QString &name, QSize pixels)
{
    const QString stem = QStringLiteral(":/art/%1_%2x%3").arg(name).arg(pixels.width()).arg(pixels.height());
    if (AllRenderings().raw.contains(RawKey(name, pixels)))
        return ReadRaw(stem + QLatin1String(".rgba"), pixels);
    return ReadPng(stem + QLatin1String(".png"));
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

// A program icon that stands in for its scalable source: it names no fixed
// sizes, so a window system asks for the sizes it asks of any scalable icon
// (the same few as before), and each is read from its rendering only when
// asked for.
class ArtIconEngine : public QIconEngine {
public:
    explicit ArtIconEngine(QString source) : m_source(std::move(source)) {}

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        // Square pictures fit a box of another shape by its shorter side.
        const int side = std::min(size.width(), size.height());
        // The window system asks for the same sizes each time the icon is
        // set on a window (more than once as a window is made and shown):
        // each size is read once.
        QPixmap &pm = m_read[side];
        if (pm.isNull())
            pm = ArtPixmap(m_source, QSize(side, side), 1.0);
        if (pm.isNull() || mode == QIcon::Normal)
            return pm;
        // Disabled and selected looks as the toolkit makes them from a pixmap.
        return QIcon(pm).pixmap(pm.size(), mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const QPixmap pm = pixmap(rect.size() * painter->device()->devicePixelRatio(), mode, state);
        painter->drawPixmap(rect, pm);
    }
    QIconEngine *clone() const override { return new ArtIconEngine(m_source); }
    QString key() const override { return QStringLiteral("carddesk-art"); }
    bool isNull() override { return false; }

private:
    QString m_source;
    QHash<int, QPixmap> m_read;
};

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
    const QSize want = ArtDevicePixels(logicalSize, devicePixelRatio);
    if (want.isEmpty())
        return {};
    const QString name = PictureName(source);
    const auto sizes = Renderings().find(name);
    if (name.isEmpty() || sizes == Renderings().end())
        return {};

    QImage image;
    if (sizes->contains(want)) {
        image = ReadRendering(name, want);
    } else {
        const QImage from = ReadRendering(name, NearestRendering(*sizes, want));
        if (!from.isNull())
            image = from.scaled(want, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    if (image.isNull())
        return {};
    QPixmap pixmap = QPixmap::fromImage(std::move(image));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon ProgramIcon(const QString &program)
{
    InitArtResources();
    if (!IsPlainName(program) || !Renderings().contains(QStringLiteral("icons_") + program))
        return {};
    // One icon per program and process, so that the application's icon and
    // a window's share the sizes already read.
    static QHash<QString, QIcon> made;
    auto it = made.find(program);
    if (it == made.end())
        it = made.insert(program, QIcon(new ArtIconEngine(QStringLiteral(":/icons/%1.svg").arg(program))));
    return *it;
}

}  // namespace carddesk
