/*
 * Puts a proxy over Fusion that draws the group box frame and supplies the left-to-right toolbar
 * extension arrow itself, passing other requests on. Both pictures go through one PNG-only reader,
 * are made on first use and then stay in function-local statics. The installer acts only when the
 * current style is already Fusion, and builds the proxy around a new Fusion object.
 */
#include "platform/forms/StylePictures.h"

#include <QApplication>
#include <QGroupBox>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <qdrawutil.h>

namespace carddesk {

namespace {

const char kPictures[] = ":/qt-project.org/styles/commonstyle/images/";

QPixmap ReadStylePng(const QString &name)
{
    QImageReader reader(QLatin1String(kPictures) + name, "png");
    // With detection left on, the reader could still try other formats despite the one named
    // above.
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

class StylePictureProxy : public QProxyStyle {
public:
    explicit StylePictureProxy(QStyle *fusion) : QProxyStyle(fusion) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        if (element != PE_FrameGroupBox || !option) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        // As Fusion frames a group box: its frame picture stretched by its
        // 6-pixel border, 3 pixels down, and further below a title line as
        // tall as a radio button or the text, whichever is taller, unless
        // the box has neither title nor check box.
        static const QPixmap frame = ReadStylePng(QStringLiteral("fusion_groupbox.png"));
        constexpr int kTopGap = 3;
        const auto *box = qobject_cast<const QGroupBox *>(widget);
        const bool bare = box && !box->isCheckable() && box->title().isEmpty();
        // With a 14-pixel indicator and 17-pixel text the frame starts 3 + 17 = 20 pixels down, in
        // a bare box 3. A widget that is no QGroupBox counts as titled.
        const int top = kTopGap +
                        (bare ? 0 : qMax(pixelMetric(PM_ExclusiveIndicatorHeight), option->fontMetrics.height()));
        qDrawBorderPixmap(painter, option->rect.adjusted(0, top, 0, 0), QMargins(6, 6, 6, 6), frame);
    }

    QIcon standardIcon(StandardPixmap icon, const QStyleOption *option, const QWidget *widget) const override
    {
        const Qt::LayoutDirection direction = option ? option->direction
                                                     : (widget ? widget->layoutDirection()
                                                               : QGuiApplication::layoutDirection());
        // A right-to-left layout needs another arrow, so it is left to Fusion.
        if (icon != SP_ToolBarHorizontalExtensionButton || direction != Qt::LeftToRight)
            return QProxyStyle::standardIcon(icon, option, widget);
        // Three sizes let the icon choose the nearest to what is asked for.
        static const QIcon arrow = [] {
            QIcon made;
            for (const char *size : {"8", "16", "32"})
                made.addPixmap(ReadStylePng(QStringLiteral("toolbar-ext-h-%1.png").arg(QLatin1String(size))));
            return made;
        }();
        return arrow;
    }
};

}  // namespace

void InstallStylePictures(QApplication &app)
{
    (void)app;
    QStyle *current = QApplication::style();
    if (!current || current->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0)
        return;
    QStyle *fusion = QStyleFactory::create(QStringLiteral("fusion"));
    if (!fusion)
        return;
    // The proxy owns the new Fusion and the application owns the proxy, so nothing is deleted
    // here.
    QApplication::setStyle(new StylePictureProxy(fusion));
}

}  // namespace carddesk
