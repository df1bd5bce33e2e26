#pragma once
// A picture of the window's skin: draws its artwork (named by its SVG source,
// drawn from the PNGs the build rendered) stretched to its own size, crisp at
// the screen's pixel ratio, and reports the mouse. A missing picture draws
// nothing and breaks nothing.

#include <QPixmap>
#include <QWidget>

namespace finch {

class SkinImage : public QWidget {
    Q_OBJECT
public:
    SkinImage(const QString &objectName, const QString &picture, QWidget *parent);

    QString picture() const { return m_picture; }
    void setPicture(const QString &picture);

signals:
    void pressed(Qt::MouseButton button);
    void moved();
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QString m_picture;
    QPixmap m_rendered;  // for the size and ratio it was rendered at
};

}  // namespace finch
