// Renders the artwork for a look by eye: a contact sheet of every picture at
// 1x and 4x, and Finch's window assembled from its skin at 1x and 2x.
//   art_sheet <out-dir>   writes sheet.png, window_1x.png, window_2x.png

#include "art/Art.h"
#include "art/ArtSvg.h"

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPolygon>
#include <QRegion>
#include <QTransform>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

struct Piece {
    const char *name;
    QSize size;  // 1x, in pixels
};

const std::vector<Piece> kSkin = {
    {"title", {487, 25}},        {"title_deco", {62, 25}},  {"btn_min", {16, 25}},     {"btn_max", {16, 25}},
    {"btn_restore", {16, 25}},   {"btn_close", {16, 25}},   {"corner_tl", {6, 25}},    {"corner_tr", {6, 25}},
    {"corner_bl", {10, 10}},     {"corner_br", {10, 10}},   {"border_left", {3, 378}}, {"border_right", {3, 378}},
    {"border_bottom", {475, 3}}, {"background", {120, 24}},
};
const char *const kPrograms[] = {"sorrel", "finch", "linnet", "wren", "heron"};

int Px(int twips)
{
    return static_cast<int>(std::lround(twips / 15.0));
}

QString Skin(const char *name)
{
    return QStringLiteral(":/skin/%1.svg").arg(QLatin1String(name));
}

void Put(QPainter &p, const char *name, int x, int y, int w, int h, qreal dpr)
{
    const QPixmap pm = carddesk::RenderSvgSource(Skin(name), QSize(w, h), dpr);
    if (pm.isNull())
        std::fprintf(stderr, "art_sheet: %s did not render\n", name);
    else
        p.drawPixmap(QPoint(x, y), pm);
}

// Finch's window at its design size, every picture placed the way its
// resize handler places them, the top corners cut by the window shape.
QImage MockWindow(qreal dpr)
{
    const int W = 7425, H = 6195, margin = 12;
    const int w = Px(W), h = Px(H);
    QImage img(QSize(w + 2 * margin, h + 2 * margin) * dpr, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(58, 70, 84));  // a desktop behind the window, in device pixels

    QImage win(QSize(w, h) * dpr, QImage::Format_ARGB32_Premultiplied);
    win.fill(QColor(224, 224, 224));
    win.setDevicePixelRatio(dpr);
    {
        QPainter p(&win);
        Put(p, "background", 3, 25, 120, 24, dpr);
        Put(p, "title", 0, 0, w, 25, dpr);
        Put(p, "title_deco", Px(W - 980), 0, 62, 25, dpr);
        QFont font(QStringLiteral("Arial"));
        font.setPixelSize(15);
        p.setFont(font);
        p.setPen(QColor(107, 36, 0));
        p.drawText(QRect(0, 8, Px(W - 345), 22), Qt::AlignLeft | Qt::AlignTop,
                   QStringLiteral("      Sorrel Write ID Card"));
        Put(p, "border_left", 0, 25, 3, Px(H - 525), dpr);
        Put(p, "border_right", Px(W - 45), 25, 3, Px(H - 525), dpr);
        Put(p, "border_bottom", 10, Px(H - 45), Px(W - 300), 3, dpr);
        Put(p, "corner_tl", 0, 0, 6, 25, dpr);
        Put(p, "corner_tr", Px(W - 90), 0, 6, 25, dpr);
        Put(p, "btn_min", Px(W - 820), 0, 16, 25, dpr);
        Put(p, "btn_max", Px(W - 580), 0, 16, 25, dpr);
        Put(p, "btn_close", Px(W - 340), 0, 16, 25, dpr);
        p.drawPixmap(QPoint(6, 6), carddesk::ProgramIcon(QStringLiteral("finch")).pixmap(QSize(16, 16), dpr));
        Put(p, "corner_bl", 0, Px(H - 150), 10, 10, dpr);
        Put(p, "corner_br", Px(W - 150), Px(H - 150), 10, 10, dpr);
        // The receive box, to judge the skin next to a real control.
        p.fillRect(QRect(8, 120, Px(W - 210), Px(H - 1900)), Qt::white);
        p.setPen(QColor(128, 128, 128));
        p.drawRect(QRectF(8.5, 120.5, Px(W - 210) - 1, Px(H - 1900) - 1));
    }
    const QPolygon shape({QPoint(0, Px(H)), QPoint(0, 4), QPoint(3, 0), QPoint(Px(W - 45), 0), QPoint(Px(W), 4),
                          QPoint(Px(W), Px(H)), QPoint(0, Px(H))});
    const QRegion region = QTransform::fromScale(dpr, dpr).map(QRegion(shape, Qt::WindingFill));
    const QPoint origin(int(margin * dpr), int(margin * dpr));
    QPainter p(&img);
    p.setClipRegion(region.translated(origin));
    p.drawImage(QRect(origin, win.size()), win);
    return img;
}

QPixmap Icon(const char *program, int side)
{
    return carddesk::RenderSvgSource(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(program)), QSize(side, side),
                                     1.0);
}

QImage ContactSheet()
{
    const int width = 980;
    QImage img(width, 1400, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(246, 246, 246));
    QPainter p(&img);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    p.setFont(font);
    const QColor ink(70, 70, 70);
    p.setPen(ink);

    // Icons at the sizes a title bar, a tray, a taskbar and a launcher use,
    // on light and on dark ground; then all five side by side at 128 px.
    int y = 8;
    for (const char *program : kPrograms) {
        p.drawText(10, y + 14, QString::fromLatin1(program));
        int x = 70;
        for (int side : {16, 24, 32, 48, 64}) {
            p.drawPixmap(x, y, Icon(program, side));
            x += side + 10;
        }
        p.fillRect(QRect(x, y - 4, 190, 72), QColor(40, 44, 52));
        x += 8;
        for (int side : {16, 24, 32, 48, 64}) {
            if (side == 64)
                break;
            p.drawPixmap(x, y, Icon(program, side));
            x += side + 10;
        }
        y += 72;
    }
    y += 4;
    int x = 10;
    for (const char *program : kPrograms) {
        p.drawPixmap(x, y, Icon(program, 128));
        x += 138;
    }
    y += 140;

    // Skin pieces at 1x and 4x on the client grey (long strips cut short).
    x = 10;
    int rowHeight = 0;
    for (const Piece &piece : kSkin) {
        QSize s = piece.size;
        if (s.width() > 130)
            s.setWidth(40);
        if (s.height() > 130)
            s.setHeight(30);
        const QSize big = s * 4;
        const int cellW = std::max(big.width() + s.width() + 18, 90);
        if (x + cellW > width) {
            x = 10;
            y += rowHeight + 22;
            rowHeight = 0;
        }
        p.drawText(x, y + 10, QString::fromLatin1(piece.name));
        p.fillRect(QRect(x, y + 14, cellW - 8, big.height() + 6), QColor(224, 224, 224));
        p.drawPixmap(x + 3, y + 17, carddesk::RenderSvgSource(Skin(piece.name), s, 1.0));
        p.drawPixmap(x + s.width() + 9, y + 17, carddesk::RenderSvgSource(Skin(piece.name), big, 1.0));
        x += cellW;
        rowHeight = std::max(rowHeight, big.height() + 20);
    }
    y += rowHeight + 24;

    // Finch's window at its design size (7425 x 6195 twips) at 1x, and both
    // ends of its title bar at 2x.
    p.drawText(10, y, QStringLiteral("Finch at 7425 x 6195 twips: whole window at 1x; title-bar ends at 2x"));
    const QImage one = MockWindow(1.0);
    p.drawImage(QPoint(10, y + 6), one);
    const QImage two = MockWindow(2.0);
    const int right = 10 + one.width() + 10, cut = width - right - 10;
    p.drawImage(QPoint(right, y + 6), two.copy(0, 0, cut, 24 + 64));
    p.drawImage(QPoint(right, y + 6 + 96), two.copy(two.width() - cut, 0, cut, 24 + 64));
    p.drawImage(QPoint(right, y + 6 + 192), two.copy(0, two.height() - 64, cut, 64));
    p.drawImage(QPoint(right, y + 6 + 264), two.copy(two.width() - cut, two.height() - 64, cut, 64));
    y += 6 + one.height() + 8;
    p.end();
    return img.copy(0, 0, width, y);
}

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: art_sheet <out-dir>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.exists() && !QDir().mkpath(out.path())) {
        std::fprintf(stderr, "art_sheet: cannot create %s\n", argv[1]);
        return 1;
    }
    bool ok = ContactSheet().save(out.filePath(QStringLiteral("sheet.png")));
    ok = MockWindow(1.0).save(out.filePath(QStringLiteral("window_1x.png"))) && ok;
    ok = MockWindow(2.0).save(out.filePath(QStringLiteral("window_2x.png"))) && ok;
    if (!ok) {
        std::fprintf(stderr, "art_sheet: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
