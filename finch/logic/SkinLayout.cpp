/*
 * Works out the skin's geometry from a window size in twips, holding no state. SkinPlacesFor runs
 * the size-dependent places through place, which drops impossible ones; WindowShapePoints turns
 * the same size into pixels. The two switches give a handle's edges and its pointer, and must
 * change together so the pointer matches the drag.
 */
#include "finch/logic/SkinLayout.h"

#include <cmath>

namespace finch {

static std::optional<QRect> place(int left, int top, int width, int height)
{
    // Only the size is tested: zero passes, and so does a negative left, as for the first title
    // button when W is under 820.
    if (width < 0 || height < 0)
        return std::nullopt;
    return QRect(left, top, width, height);
}

SkinPlaces SkinPlacesFor(int W, int H, int txtRecLeft, int txtRecTop, int txtRecRightGap, int txtRecBottomGap)
{
    SkinPlaces s;
    s.imgCorner[0] = kImgCorner0Place;
    s.imgCorner[1] = place(W - 90, 0, 90, kTitleHeight);
    s.imgCorner[2] = place(0, H - 150, 150, 150);
    s.imgCorner[3] = place(W - 150, H - 150, 150, 150);
    // 525 is the title strip's 375 plus the bottom corner's 150; at H = 500 the height is -25, so
    // the place is absent.
    s.imgBorder[0] = place(0, kTitleHeight, 45, H - 525);
    s.imgBorder[1] = place(W - 45, kTitleHeight, 45, H - 525);
    s.imgBorder[2] = place(150, H - 45, W - 300, 45);
    s.imgTitleButton[0] = place(W - 820, 0, 240, kTitleHeight);
    s.imgTitleButton[1] = place(W - 580, 0, 240, kTitleHeight);
    s.imgTitleButton[2] = place(W - 340, 0, 240, kTitleHeight);
    s.imgTitleDeco = place(W - 980, 0, 930, kTitleHeight);
    s.lblTitle = place(0, 120, W - 345, 330);
    s.imgTitle = place(0, 0, W, kTitleHeight);
    s.TxtRec = place(txtRecLeft, txtRecTop, W - txtRecRightGap, H - txtRecBottomGap);
    return s;
}

// 15 twips to a pixel, halves to the even neighbour (the default rounding mode).
static int TwipsToPixels(int twips)
{
    return static_cast<int>(std::nearbyint(twips / 15.0));
}

std::array<QPoint, 7> WindowShapePoints(int W, int H)
{
    const int w = TwipsToPixels(W);
    const int h = TwipsToPixels(H);
    // The first point is repeated last to close the outline. 45 twips are 3 pixels: W = 4800 gives
    // a top edge from 3 to 317 and w = 320.
    return {QPoint(0, h), QPoint(0, 4), QPoint(3, 0), QPoint(TwipsToPixels(W - 45), 0),
            QPoint(w, 4), QPoint(w, h), QPoint(0, h)};
}

Qt::Edges EdgesForSizingCode(SizingCode code)
{
    switch (code) {
    case SizingCode::CornerTopLeft:
        return Qt::TopEdge | Qt::LeftEdge;
    case SizingCode::CornerTopRight:
        return Qt::TopEdge | Qt::RightEdge;
    case SizingCode::CornerBottomLeft:
        return Qt::BottomEdge | Qt::LeftEdge;
    case SizingCode::CornerBottomRight:
        return Qt::BottomEdge | Qt::RightEdge;
    case SizingCode::BorderLeft:
        return Qt::LeftEdge;
    case SizingCode::BorderRight:
        return Qt::RightEdge;
    case SizingCode::BorderBottom:
        return Qt::BottomEdge;
    case SizingCode::TitleStrip:
        return Qt::TopEdge;
    }
    // Reached only by a number cast to SizingCode that has no name there, such as 5.
    return {};
}

Qt::CursorShape CursorForSizingCode(SizingCode code)
{
    switch (code) {
    case SizingCode::CornerTopLeft:
    case SizingCode::CornerBottomRight:
        return Qt::SizeFDiagCursor;
    case SizingCode::CornerTopRight:
    case SizingCode::CornerBottomLeft:
        return Qt::SizeBDiagCursor;
    case SizingCode::BorderLeft:
    case SizingCode::BorderRight:
        return Qt::SizeHorCursor;
    case SizingCode::BorderBottom:
    case SizingCode::TitleStrip:
        return Qt::SizeVerCursor;
    }
    return Qt::ArrowCursor;
}

}  // namespace finch
