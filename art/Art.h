#pragma once
// The suite's own artwork. The SVG drawings in this folder are the sources;
// the build renders each of them to PNG at the sizes the programs use
// (art-render, see CMakeLists.txt), and the programs draw those PNGs, so no
// program loads the SVG module or an image-format plugin to start. Pictures
// are named as their sources are:
//   ":/icons/<program>.svg"  program icons (sorrel, finch, linnet, wren, heron)
//   ":/skin/<name>.svg"      Finch's window skin; names, sizes and roles in README.md
// The SVG sources stay compiled in under those names too.

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace carddesk {

// Registers the artwork resources. Idempotent and cheap; the functions below
// call it themselves. Call it before loading ":/icons/..." or ":/skin/..."
// by path when none of them has run yet, because a linker may drop the
// resource table of an object library that nothing references.
void InitArtResources();

// The picture of an SVG source at logicalSize x devicePixelRatio device
// pixels, tagged with that ratio so it paints logicalSize big. Sizes the
// build rendered come as rendered; another size is scaled from the nearest
// rendering, along one axis only where one matches (the strips and borders
// are uniform along their stretch, so they stay exact). A picture without a
// rendering, an empty size or a bad ratio gives a null pixmap. Needs a
// QGuiApplication.
QPixmap ArtPixmap(const QString &source, QSize logicalSize, qreal devicePixelRatio);

// The same; the name callers used when the pictures were rendered at run time.
inline QPixmap RenderSvg(const QString &source, QSize logicalSize, qreal devicePixelRatio)
{
    return ArtPixmap(source, logicalSize, devicePixelRatio);
}

// The icon of one program at every rendered size; an empty icon when the
// program has none.
QIcon ProgramIcon(const QString &program);

}  // namespace carddesk
