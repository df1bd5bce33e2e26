#pragma once
// The font face the dialogs are designed in is a Chinese system font that a
// Linux desk seldom has; ask for it first and fall back to a CJK font Debian
// ships (fonts-wqy-microhei), so the Chinese texts render either way.

#include <QFont>

QFont DialogFont(int pointSize);
// A font of the given pixel height whose average character is about
// averageWidth pixels wide, like a logical font asked for by height and width.
QFont SizedFont(int pixelHeight, int averageWidth);
