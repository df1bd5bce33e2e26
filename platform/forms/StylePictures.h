#pragma once
// The Fusion style's own pictures, read with the PNG reader named outright.
//
// Fusion draws a group box's frame from a picture in the toolkit's resources,
// and a menu bar asks it for the picture of its extension arrow as it is
// made. The style loads both by file name only, and a picture loaded that
// way is offered first to every image-format plugin installed (GIF, ICO,
// JPEG, SVG, with the SVG module and libjpeg behind them), each loaded into
// the process just to say it cannot read a PNG: a few milliseconds of every
// start-up of a window with a group box or a menu bar. The proxy installed
// here draws the same pictures, read as the PNGs they are.
//
// Window thread only. Does nothing unless the application's style is
// Fusion: another style draws its own pictures its own way.

class QApplication;

namespace carddesk {

// Call once, after the application object is made and before any window.
void InstallStylePictures(QApplication &app);

}  // namespace carddesk
