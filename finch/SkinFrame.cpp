/*
 * Builds and runs the drawn chrome of a frameless window: child pictures stand in for title bar,
 * buttons, borders and corners. The constructor creates them once, and each resize or window state
 * change reaches the virtual Form_Resize, where placeSkin lays them out in twips and cuts the
 * window's outline anew. Mouse signals from the pictures and filtered events from lblTitle become
 * minimise, maximise, close, move and size requests, with moving and sizing left to the window
 * system. The pictures must exist before placeSkin or stackPictures runs, since stackPictures
 * raises them without a null check.
 */
#include "finch/SkinFrame.h"

#include "finch/SkinImage.h"
#include "platform/forms/InstalledFont.h"

#include "art/Art.h"
#include "platform/forms/Twips.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

namespace finch {

static const QColor kFace(224, 224, 224);

// Empty families and a size of zero or less keep what the base has. Bold has no such unset value:
// it is written each time, so a bold base turns regular when the edition does not ask for bold.
QFont EditionFont(const FontSpec &wanted, const QFont &base)
{
    QFont f = base;
    if (!wanted.families.isEmpty())
        carddesk::SetWantedFamilies(f, wanted.families);
    if (wanted.pointSize > 0)
        f.setPointSizeF(wanted.pointSize);
    f.setBold(wanted.bold);
    return f;
}

// The edition is held by reference, not copied, so it must outlive the frame.
SkinFrame::SkinFrame(const Edition &edition, QWidget *parent) : QWidget(parent), m_edition(edition)
{
    // The window draws its own title bar, borders and corners.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setWindowTitle(m_edition.windowText);
    setWindowIcon(carddesk::ProgramIcon(m_edition.programName));
    // Set before buildSkin(), because the title's font is derived from font() there.
    if (!m_edition.windowFont.families.isEmpty())
        setFont(EditionFont(m_edition.windowFont, font()));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kFace);
    pal.setColor(QPalette::Button, kFace);
    setPalette(pal);
    setAutoFillBackground(true);
    // The window is still hidden here, so Qt holds the resize event back until it is shown.
    // Form_Resize therefore does not meet pictures that buildSkin() has yet to create.
    resize(carddesk::TwipsToPixels(m_edition.width), carddesk::TwipsToPixels(m_edition.height));
    buildSkin();
}

void SkinFrame::placeTwips(QWidget *w, const QRect &twips)
{
    w->setGeometry(carddesk::TwipsRect(twips.x(), twips.y(), twips.width(), twips.height()));
}

void SkinFrame::buildSkin()
{
    carddesk::InitArtResources();
    // The frame is the parent of each picture and deletes it; nothing here needs a delete of its
    // own.
    const auto picture = [this](const QString &name, const char *resource) {
        auto *img = new SkinImage(name, QString::fromLatin1(resource), this);
        return img;
    };
    imgTitle = picture(QStringLiteral("imgTitle"), ":/skin/title.svg");
    placeTwips(imgTitle, QRect(45, 0, 7305, kTitleHeight));
    connect(imgTitle, &SkinImage::pressed, this,
            [this](Qt::MouseButton b) { Sizing_MouseDown(SizingCode::TitleStrip, b); });
    connect(imgTitle, &SkinImage::moved, this, [this] { Sizing_MouseMove(SizingCode::TitleStrip); });

    lblTitle = new QLabel(m_edition.lblTitle, this);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    // Markup in an edition's title is shown as typed instead of being interpreted.
    lblTitle->setTextFormat(Qt::PlainText);
    lblTitle->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblTitle->setAttribute(Qt::WA_TranslucentBackground);
    lblTitle->setFont(EditionFont(m_edition.lblTitleFont, font()));
    {
        QPalette pal = lblTitle->palette();
        pal.setColor(QPalette::WindowText, QColor(107, 36, 0));
        lblTitle->setPalette(pal);
    }
    // A QLabel has no press or move signals like those of SkinImage, so its mouse events are taken
    // in eventFilter().
    lblTitle->installEventFilter(this);

    imgIcon = new SkinImage(QStringLiteral("imgIcon"), QStringLiteral(":/icons/%1.svg").arg(m_edition.programName),
                            this);
    placeTwips(imgIcon, kImgIconPlace);

    imgTitleDeco = picture(QStringLiteral("Image1"), ":/skin/title_deco.svg");

    static const char *const buttons[3] = {":/skin/btn_min.svg", ":/skin/btn_max.svg", ":/skin/btn_close.svg"};
    for (int i = 0; i < 3; ++i) {
        imgTitleButton[i] = picture(QStringLiteral("imgTitleButton(%1)").arg(i), buttons[i]);
        // The index is captured by value; a reference to i would be dead by the time of a click.
        connect(imgTitleButton[i], &SkinImage::clicked, this, [this, i] { imgTitleButton_Click(i); });
    }
    // These two are never shown. They hold the artwork names that imgTitleButton_Click() copies to
    // the middle button: 0 for a normal window, 1 for a maximised one.
    static const char *const glyphs[2] = {":/skin/btn_max.svg", ":/skin/btn_restore.svg"};
    for (int i = 0; i < 2; ++i) {
        imgTitleButtonPic[i] = picture(QStringLiteral("imgTitleButtonPic(%1)").arg(i), glyphs[i]);
        placeTwips(imgTitleButtonPic[i], QRect(0, 0, 240, kTitleHeight));
        imgTitleButtonPic[i]->hide();
    }

    static const char *const corners[4] = {":/skin/corner_tl.svg", ":/skin/corner_tr.svg", ":/skin/corner_bl.svg",
                                           ":/skin/corner_br.svg"};
    // Same order as the artwork above and as the cases in Sizing_MouseMove(); reordering one alone
    // would give a corner another corner's edges or cursor.
    static constexpr SizingCode cornerCodes[4] = {SizingCode::CornerTopLeft, SizingCode::CornerTopRight,
                                                  SizingCode::CornerBottomLeft, SizingCode::CornerBottomRight};
    for (int i = 0; i < 4; ++i) {
        const SizingCode code = cornerCodes[i];
        imgCorner[i] = picture(QStringLiteral("imgCorner(%1)").arg(i), corners[i]);
        connect(imgCorner[i], &SkinImage::pressed, this,
                [this, code](Qt::MouseButton b) { Sizing_MouseDown(code, b); });
        connect(imgCorner[i], &SkinImage::moved, this, [this, code] { Sizing_MouseMove(code); });
    }
    // The top left corner does not move with the size, so it is placed once and placeSkin() starts
    // at index 1.
    placeTwips(imgCorner[0], kImgCorner0Place);
    static const char *const borders[3] = {":/skin/border_left.svg", ":/skin/border_right.svg",
                                           ":/skin/border_bottom.svg"};
    static constexpr SizingCode borderCodes[3] = {SizingCode::BorderLeft, SizingCode::BorderRight,
                                                  SizingCode::BorderBottom};
    for (int i = 0; i < 3; ++i) {
        const SizingCode code = borderCodes[i];
        imgBorder[i] = picture(QStringLiteral("imgBorder(%1)").arg(i), borders[i]);
        connect(imgBorder[i], &SkinImage::pressed, this,
                [this, code](Qt::MouseButton b) { Sizing_MouseDown(code, b); });
        connect(imgBorder[i], &SkinImage::moved, this, [this, code] { Sizing_MouseMove(code); });
    }

    m_background = carddesk::RenderSvg(QStringLiteral(":/skin/background.svg"), QSize(120, 24), devicePixelRatioF());
}

// Each raise() puts a widget above all its siblings, so the last one raised ends on top. Null
// entries are allowed: an edition without a port chooser passes null for those controls.
void SkinFrame::stackPictures(std::initializer_list<QWidget *> labels, std::initializer_list<QWidget *> controls)
{
    // Bottom to top: where pictures overlap, the upper one takes the press.
    // So the strip of imgTitle above lblTitle is the top sizing edge and the
    // rest of the title bar, under lblTitle, moves the window.
    // clang-format off
    QWidget *const under[] = {imgTitle, imgTitleDeco, lblTitle, imgBorder[0], imgBorder[1], imgBorder[2],
                              imgCorner[0], imgCorner[1], imgTitleButton[0], imgTitleButton[1],
                              imgTitleButton[2], imgIcon, imgTitleButtonPic[0], imgTitleButtonPic[1]};
    // clang-format on
    for (QWidget *w : under)
        w->raise();
    for (QWidget *w : labels)
        if (w)
            w->raise();
    // Raised after the labels, so that a label reaching into a bottom corner does not take the
    // presses meant for sizing.
    imgCorner[2]->raise();
    imgCorner[3]->raise();
    for (QWidget *w : controls)
        if (w)
            w->raise();
}

SkinPlaces SkinFrame::placeSkin()
{
    const int W = carddesk::PixelsToTwips(width());
    const int H = carddesk::PixelsToTwips(height());
    // The layout works in twips throughout; the pixel size is converted once above and
    // placeTwips() converts each result back.
    const SkinPlaces p = SkinPlacesFor(W, H, m_edition.TxtRec.left, m_edition.TxtRec.top, m_edition.txtRecRightGap,
                                       m_edition.txtRecBottomGap);
    // A place that cannot be (a negative size in a tiny window) is skipped;
    // the others still go.
    const auto apply = [](QWidget *w, const std::optional<QRect> &r) {
        if (w && r)
            placeTwips(w, *r);
    };
    apply(imgCorner[1], p.imgCorner[1]);
    apply(imgCorner[2], p.imgCorner[2]);
    apply(imgCorner[3], p.imgCorner[3]);
    for (int i = 0; i < 3; ++i)
        apply(imgBorder[i], p.imgBorder[i]);
    for (int i = 0; i < 3; ++i)
        apply(imgTitleButton[i], p.imgTitleButton[i]);
    apply(imgTitleDeco, p.imgTitleDeco);
    apply(lblTitle, p.lblTitle);
    apply(imgTitle, p.imgTitle);

    // Full screen is recorded as normal too, since only the maximised state is told apart.
    LastState = isMaximized() ? Qt::WindowMaximized : Qt::WindowNoState;
    // The mask is fixed in pixels and does not follow the size: left as it was, it would cut off
    // whatever a larger window gained.
    SetWindowShape();
    return p;
}

void SkinFrame::Form_Resize()
{
    if (!isMinimized())
        placeSkin();
}

// The size goes in as twips, while the points that come back are used as window pixels. Outside
// the mask the window neither paints nor takes the mouse.
void SkinFrame::SetWindowShape()
{
    const auto points = WindowShapePoints(carddesk::PixelsToTwips(width()), carddesk::PixelsToTwips(height()));
    const QPolygon polygon(QList<QPoint>(points.begin(), points.end()));
    setMask(QRegion(polygon, Qt::WindingFill));
}

// Tests the three state bits instead of comparing with WindowNoState, because an active window
// also carries WindowActive and would fail such a comparison.
static bool isNormalState(const QWidget *w)
{
    return (w->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) == 0;
}

void SkinFrame::imgTitleButton_Click(int index)
{
    switch (index) {
    case 0:
        showMinimized();
        break;
    case 1:
        if (!isNormalState(this)) {
            // Also the way out of full screen, which counts as not normal here.
            showNormal();
            imgTitleButton[1]->setPicture(imgTitleButtonPic[0]->picture());
        } else {
            showMaximized();
            imgTitleButton[1]->setPicture(imgTitleButtonPic[1]->picture());
        }
        break;
    case 2:
        close();
        break;
    default:
        break;
    }
}

void SkinFrame::lblTitle_MouseDown(Qt::MouseButton button)
{
    // The desktop's move loop starts once the pointer drags: started on the
    // press itself it would take the release, and a double click on the
    // title would never arrive.
    m_movePending = button == Qt::LeftButton && isNormalState(this);
}

// Goes through the button's handler so that the middle button's picture changes along with the
// state.
void SkinFrame::lblTitle_DblClick()
{
    imgTitleButton_Click(1);
}

void SkinFrame::Sizing_MouseDown(SizingCode code, Qt::MouseButton button)
{
    if (button != Qt::LeftButton || !isNormalState(this))
        return;
    // A code that yields no edges starts nothing, and windowHandle() is null until the window has
    // a native one.
    const Qt::Edges edges = EdgesForSizingCode(code);
    if (QWindow *w = windowHandle(); w && edges)
        w->startSystemResize(edges);
}

// SkinImage tracks the mouse, so this runs on plain hovering, before any button is down.
void SkinFrame::Sizing_MouseMove(SizingCode code)
{
    if (!isNormalState(this))
        return;
    QWidget *picture = nullptr;
    switch (code) {
    case SizingCode::CornerTopLeft:
        picture = imgCorner[0];
        break;
    case SizingCode::CornerTopRight:
        picture = imgCorner[1];
        break;
    case SizingCode::CornerBottomLeft:
        picture = imgCorner[2];
        break;
    case SizingCode::CornerBottomRight:
        picture = imgCorner[3];
        break;
    case SizingCode::BorderLeft:
        picture = imgBorder[0];
        break;
    case SizingCode::BorderRight:
        picture = imgBorder[1];
        break;
    case SizingCode::BorderBottom:
        picture = imgBorder[2];
        break;
    case SizingCode::TitleStrip:
        picture = imgTitle;
        break;
    }
    if (picture)
        picture->setCursor(CursorForSizingCode(code));
}

// Returning true keeps the event from the label. A double click arrives as press, release, double
// click, release: the first press sets m_movePending, its release clears it, and the third event
// toggles the size. Events of other watched objects go on to QWidget.
bool SkinFrame::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == lblTitle) {
        if (event->type() == QEvent::MouseButtonPress) {
            lblTitle_MouseDown(static_cast<QMouseEvent *>(event)->button());
            return true;
        }
        if (event->type() == QEvent::MouseMove) {
            const auto *move = static_cast<QMouseEvent *>(event);
            // The button and the state are checked again, as either may have changed since the
            // press.
            if (m_movePending && (move->buttons() & Qt::LeftButton) && isNormalState(this)) {
                // Cleared first, so one press starts at most one move loop however many move
                // events follow.
                m_movePending = false;
                if (QWindow *w = windowHandle())
                    w->startSystemMove();
            }
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            m_movePending = false;
            return true;
        }
        if (event->type() == QEvent::MouseButtonDblClick) {
            m_movePending = false;
            lblTitle_DblClick();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SkinFrame::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    Form_Resize();
}

void SkinFrame::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Minimising need not change the size, so a resize event alone would not tell an override of
    // Form_Resize() about it.
    if (event->type() == QEvent::WindowStateChange)
        Form_Resize();
}

void SkinFrame::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    if (m_background.isNull())
        return;
    QPainter painter(this);
    // Drawn on the frame itself, over the automatic fill and beneath the child pictures; the
    // offset is in pixels, not twips.
    painter.drawPixmap(3, 25, m_background);
}

}  // namespace finch
