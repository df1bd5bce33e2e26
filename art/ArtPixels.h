#pragma once
// The device-pixel size a picture is drawn at, one rule for the build's
// renderer and for the programs: both must agree on which rendering a
// logical size and a screen's ratio ask for.

#include <QSize>
#include <QtGlobal>

#include <cmath>

namespace carddesk {

// Larger than any screen at any scale; keeps a wild size from asking for
// gigabytes.
inline constexpr int kMaxArtSide = 16384;

// logicalSize x devicePixelRatio, rounded to whole device pixels. An empty
// size for an empty logical size, a ratio that is not a positive number, or
// a side under one pixel or over kMaxArtSide.
inline QSize ArtDevicePixels(QSize logicalSize, qreal devicePixelRatio)
{
    if (logicalSize.isEmpty() || !std::isfinite(devicePixelRatio) || devicePixelRatio <= 0)
        return {};
    const double w = std::round(logicalSize.width() * devicePixelRatio);
    const double h = std::round(logicalSize.height() * devicePixelRatio);
    if (w < 1 || h < 1 || w > kMaxArtSide || h > kMaxArtSide)
        return {};
    return {static_cast<int>(w), static_cast<int>(h)};
}

}  // namespace carddesk
