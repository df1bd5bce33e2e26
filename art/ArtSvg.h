#pragma once
// Rendering the SVG sources themselves, with the SVG module. Only the build's
// renderer (art-render), the contact sheet and the tests use it; the programs
// draw the PNGs the build made (Art.h), so they never load the SVG module.

#include <QPixmap>
#include <QSize>
#include <QString>

namespace carddesk {

// Renders an SVG resource (or file) at logicalSize x devicePixelRatio device
// pixels, stretching the view box to the whole image, and tags the result
// with that ratio. An absent or unreadable picture, an empty size or a bad
// ratio gives a null image. Needs a QGuiApplication.
QImage RenderSvgSourceImage(const QString &source, QSize logicalSize, qreal devicePixelRatio);
QPixmap RenderSvgSource(const QString &source, QSize logicalSize, qreal devicePixelRatio);

}  // namespace carddesk
