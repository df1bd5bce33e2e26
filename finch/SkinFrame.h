#pragma once
// The chrome of the card writer's window: a frameless window cut to its
// outline, with a drawn title bar, title buttons, borders and corners that
// size it, and the skin's background. It knows nothing of ports or frames;
// frmMain builds the writer on top of it and gives the content its place.

#include "finch/logic/Edition.h"
#include "finch/logic/SkinLayout.h"

#include <QFont>
#include <QPixmap>
#include <QWidget>

#include <initializer_list>

class QLabel;

namespace finch {

class SkinImage;

// An edition's font over the one a widget would have had.
QFont EditionFont(const FontSpec &wanted, const QFont &base);

class SkinFrame : public QWidget {
    Q_OBJECT
public:
    explicit SkinFrame(const Edition &edition, QWidget *parent = nullptr);

    const Edition &edition() const { return m_edition; }

    // The skin's pictures, by their design names (also their object names).
    SkinImage *imgTitle = nullptr;
    QLabel *lblTitle = nullptr;
    SkinImage *imgIcon = nullptr;
    SkinImage *imgTitleDeco = nullptr;
    SkinImage *imgTitleButton[3] = {};
    SkinImage *imgTitleButtonPic[2] = {};
    SkinImage *imgCorner[4] = {};
    SkinImage *imgBorder[3] = {};

    // The state to come back to from the notification area: normal or
    // maximised, recorded on every resize that does not minimise.
    Qt::WindowState LastState = Qt::WindowNoState;

    // The window's resize handler. Here the skin alone follows the size; a
    // window with content places it too.
    virtual void Form_Resize();
    void SetWindowShape();
    void imgTitleButton_Click(int index);
    void lblTitle_MouseDown(Qt::MouseButton button);
    void lblTitle_DblClick();
    // Shared by the sizing handles: the corners, the borders, the title strip.
    void Sizing_MouseDown(SizingCode code, Qt::MouseButton button);
    void Sizing_MouseMove(SizingCode code);

protected:
    // Puts the skin's pictures where the present size wants them, records
    // LastState and cuts the outline; returns the places, the content's
    // among them. Not for a minimised window.
    SkinPlaces placeSkin();
    // Raises the skin's pictures in their order, with the content's labels
    // under the bottom corners and its controls above everything.
    void stackPictures(std::initializer_list<QWidget *> labels, std::initializer_list<QWidget *> controls);
    static void placeTwips(QWidget *w, const QRect &twips);

    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildSkin();

    const Edition &m_edition;
    QPixmap m_background;
    bool m_movePending = false;  // pressed on the title, not yet dragged
};

}  // namespace finch
