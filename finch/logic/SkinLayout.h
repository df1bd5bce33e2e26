#pragma once
// Where the skin's pictures stand for a window size, the outline that cuts
// the window's top corners, and what each sizing handle does. Twips in,
// twips (or pixels for the outline) out; no widgets.

#include <QPoint>
#include <QRect>
#include <Qt>

#include <array>
#include <optional>

namespace finch {

inline constexpr int kTitleHeight = 375;

// What each sizing handle of the skin is. The numbers are the handles' own
// (corners 0-3, borders 10-12, the title strip 13), kept as they were drawn.
enum class SizingCode : int {
    CornerTopLeft = 0,
    CornerTopRight = 1,
    CornerBottomLeft = 2,
    CornerBottomRight = 3,
    BorderLeft = 10,
    BorderRight = 11,
    BorderBottom = 12,
    TitleStrip = 13,
};

// Places in twips after a resize to W x H. A place that would have a negative
// size is absent: that picture keeps where it was.
struct SkinPlaces {
    std::optional<QRect> imgCorner[4];
    std::optional<QRect> imgBorder[3];
    std::optional<QRect> imgTitleButton[3];
    std::optional<QRect> imgTitleDeco;
    std::optional<QRect> lblTitle;
    std::optional<QRect> imgTitle;
    std::optional<QRect> TxtRec;
};

// txtRec* come from the edition: TxtRec at (left, top), size
// (W - rightGap) x (H - bottomGap).
SkinPlaces SkinPlacesFor(int W, int H, int txtRecLeft, int txtRecTop, int txtRecRightGap, int txtRecBottomGap);

// Pictures that never move: designed places in twips.
inline constexpr QRect kImgIconPlace{90, 90, 240, 240};
inline constexpr QRect kImgCorner0Place{0, 0, 90, kTitleHeight};

// The seven points, in pixels, of the outline of a W x H twips window: the
// two top corners cut three pixels wide and four high, the bottom square.
std::array<QPoint, 7> WindowShapePoints(int W, int H);

// The window edges a sizing handle drags; none for an unknown code.
Qt::Edges EdgesForSizingCode(SizingCode code);
// The pointer shown over a sizing handle.
Qt::CursorShape CursorForSizingCode(SizingCode code);

}  // namespace finch
