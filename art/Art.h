#pragma once
// The suite's own artwork, compiled in as Qt resources (art.qrc):
//   ":/icons/<program>.svg"  program icons (sorrel, finch, linnet, wren, heron)
//   ":/skin/<name>.svg"      Finch's window skin; names, sizes and roles in README.md

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace carddesk {

// Registers the artwork resources. Idempotent and cheap; RenderSvg and
// ProgramIcon call it themselves. Call it before loading ":/icons/..." or
// ":/skin/..." by path when neither of them has run yet, because a linker
// may drop the resource table of an object library that nothing references.
void InitArtResources();

// Renders an SVG resource (or file) at logicalSize x devicePixelRatio device
// pixels and tags the pixmap with that ratio, so it paints logicalSize big.
// An absent or unreadable picture, an empty size or a bad ratio gives a null
// pixmap. Needs a QGuiApplication.
QPixmap RenderSvg(const QString &resource, QSize logicalSize, qreal devicePixelRatio);

// The icon of one program, from ":/icons/<program>.svg"; an empty icon when
// the program has none.
QIcon ProgramIcon(const QString &program);

}  // namespace carddesk
