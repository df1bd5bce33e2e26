#include "finch/SkinImage.h"

#include "art/Art.h"

#include <QMouseEvent>
#include <QPainter>

namespace finch {

SkinImage::SkinImage(const QString &objectName, const QString &picture, QWidget *parent)
    : QWidget(parent), m_picture(picture)
{
    setObjectName(objectName);
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(true);
}

void SkinImage::setPicture(const QString &picture)
{
    if (picture == m_picture)
        return;
    m_picture = picture;
    m_rendered = QPixmap();
    update();
}

void SkinImage::paintEvent(QPaintEvent *)
{
    if (m_picture.isEmpty() || width() <= 0 || height() <= 0)
        return;
    const qreal dpr = devicePixelRatioF();
    // Taken again at each new size from the build's renderings: a stretched
    // piece is scaled only along its stretch, where it is uniform, while
    // scaling this pixmap of another size would blur its lines.
    if (m_rendered.isNull() || m_rendered.deviceIndependentSize().toSize() != size() ||
        !qFuzzyCompare(m_rendered.devicePixelRatio(), dpr))
        m_rendered = carddesk::ArtPixmap(m_picture, size(), dpr);
    if (m_rendered.isNull())
        return;
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_rendered);
}

void SkinImage::mousePressEvent(QMouseEvent *event)
{
    emit pressed(event->button());
    event->accept();
}

void SkinImage::mouseMoveEvent(QMouseEvent *event)
{
    emit moved();
    event->accept();
}

void SkinImage::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    event->accept();
}

}  // namespace finch
