// Build step: renders the SVG sources to the pictures the programs draw.
//   art-render OUT-DIR SOURCE=NAME:WxH[,WxH...][:raw] ...
// writes OUT-DIR/NAME_WxH.png for every size given, rendered exactly as the
// programs rendered the sources at run time before (view box stretched to
// the whole image, antialiased). With ":raw" it writes NAME_WxH.rgba
// instead: the pixels themselves, premultiplied RGBA, one byte a channel,
// row after row, for pictures read at every start-up, where decoding a PNG
// costs more than the picture is worth (ArtPixels.h). Fails when a source
// does not render.
#include "art/ArtSvg.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QStringList>

#include <cstdio>

namespace {

bool WriteRaw(const QImage &image, const QString &file)
{
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const qsizetype row = qsizetype(rgba.width()) * 4;
    for (int y = 0; y < rgba.height(); ++y)
        if (f.write(reinterpret_cast<const char *>(rgba.constScanLine(y)), row) != row)
            return false;
    return f.flush();
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: art-render OUT-DIR SOURCE=NAME:WxH[,WxH...] ...\n");
        return 2;
    }
    const QDir out(args[1]);
    if (!out.mkpath(QStringLiteral(".")))
        return 1;
    for (qsizetype i = 2; i < args.size(); ++i) {
        QString job = args[i];
        const bool raw = job.endsWith(QLatin1String(":raw"));
        if (raw)
            job.chop(4);
        const qsizetype eq = job.indexOf(u'='), colon = job.lastIndexOf(u':');
        if (eq < 0 || colon < eq) {
            std::fprintf(stderr, "art-render: bad job %s\n", qPrintable(job));
            return 2;
        }
        const QString source = job.left(eq), name = job.mid(eq + 1, colon - eq - 1);
        for (const QString &size : job.mid(colon + 1).split(u',')) {
            const QStringList wh = size.split(u'x');
            const QSize pixels(wh.value(0).toInt(), wh.value(1).toInt());
            const QImage image = carddesk::RenderSvgSourceImage(source, pixels, 1.0);
            const QString file = out.filePath(QStringLiteral("%1_%2.%3").arg(name, size, raw ? "rgba" : "png"));
            if (image.isNull() || !(raw ? WriteRaw(image, file) : image.save(file, "PNG"))) {
                std::fprintf(stderr, "art-render: %s at %s failed\n", qPrintable(source), qPrintable(size));
                return 1;
            }
        }
    }
    return 0;
}
