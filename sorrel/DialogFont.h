#pragma once
// The font face the dialogs are designed in is a Chinese system font that a
// Linux desk seldom has; the first of it and the CJK faces Debian ships
// (fonts-wqy-microhei) that is installed is looked up once and used by name,
// so the Chinese texts render either way and no text pays for a search
// through absent faces.

#include <QFont>

QFont DialogFont(int pointSize);
// A font of the given pixel height whose average character is about
// averageWidth pixels wide, like a logical font asked for by height and width.
QFont SizedFont(int pixelHeight, int averageWidth);
