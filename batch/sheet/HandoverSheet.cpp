/*
 * Lays out a batch's hand-over sheet and draws it as a PDF in memory, which is then written out
 * through WritePrivateFile. Positions are worked out in millimetres and turned into dots only at
 * the drawing calls. The row count of a page comes from one function that subtracts margins,
 * heading, footer and column titles from the page height, so those constants and the drawing code
 * have to agree. Column widths are settled once, before the first page, and each page then repeats
 * heading, titles, rows, frame and footer.
 */
#include "batch/sheet/HandoverSheet.h"

#include "batch/export/PrivateFile.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

namespace carddesk {

namespace {

constexpr int kResolution = 300;  // dots per inch of the page's drawing
constexpr double kMarginMm = 12;
constexpr double kRowMm = 11;  // tall enough to sign in
constexpr double kHeadingMm = 30;
constexpr double kFooterMm = 10;

QPageSize PageSizeOf(SheetPaper paper)
{
    return QPageSize(paper == SheetPaper::A4 ? QPageSize::A4 : QPageSize::Letter);
}

QSizeF PageMm(SheetPaper paper)
{
    // Across: a signature box beside several views does not fit upright.
    return PageSizeOf(paper).size(QPageSize::Millimeter).transposed();
}

// DejaVu Sans draws Latin, Greek and Cyrillic well; the Chinese face comes
// in for the letters DejaVu does not have.
QFont SheetFont(double points, bool bold = false)
{
    QFont f;
    f.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("WenQuanYi Micro Hei")});
    f.setPointSizeF(points);
    f.setBold(bold);
    f.setStyleHint(QFont::SansSerif);
    // No shaping, so no ligatures: "fi" in "verified" stays two letters
    // for whoever searches or copies the PDF. Latin and Chinese need none.
    f.setStyleStrategy(QFont::PreferNoShaping);
    return f;
}

// A cell or heading line has the height of a single line, so breaks in a name become spaces. Runs
// of spaces shrink to one and the ends are trimmed: "Ann\nSecond Line" becomes "Ann Second Line".
QString OneLine(const QString &text)
{
    QString t = text;
    t.replace(QLatin1String("\r\n"), QLatin1String(" "));
    t.replace(u'\n', u' ');
    t.replace(u'\r', u' ');
    return t.simplified();
}

// A width of 0 marks a column that shares the space left by the fixed ones. RenderHandoverSheet
// replaces these zeros before it draws.
struct Column {
    QString title;
    double widthMm;
};

}  // namespace

// A4 across is 210 mm high: 210 - 24 - 30 - 10 - 11 leaves 135 mm, and 135 / 11 gives 12 full
// rows. The lower bound of 1 keeps the page count from dividing by zero if the constants ever
// leave no room.
int SheetRowsPerPage(SheetPaper paper)
{
    const double usable = PageMm(paper).height() - 2 * kMarginMm - kHeadingMm - kFooterMm - kRowMm;  // less the titles
    return std::max(1, int(usable / kRowMm));
}

QByteArray RenderHandoverSheet(const SheetHeading &heading, const QList<SheetRow> &rows, SheetPaper paper)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // The inner block ends the painter and destroys the writer before the bytes are returned,
        // because a PDF is complete only once its closing tables are written.
        QPdfWriter writer(&buffer);
        writer.setResolution(kResolution);
        writer.setTitle(QStringLiteral("Hand-over sheet: %1").arg(heading.batch));
        writer.setCreator(QStringLiteral("Card Desk Batches"));
        // The layout's margins are zero, so the painter's origin is the corner of the paper and
        // kMarginMm is applied by the drawing code alone.
        writer.setPageLayout(
            QPageLayout(PageSizeOf(paper), QPageLayout::Landscape, QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));

        QPainter p(&writer);
        const double dot = kResolution / 25.4;  // dots per millimetre
        auto mm = [dot](double v) { return v * dot; };
        const QSizeF page = PageMm(paper);
        const double left = kMarginMm;
        const double width = page.width() - 2 * kMarginMm;

        // The views share what the fixed columns leave; the signature keeps
        // a box a hand fits in.
        QList<Column> columns{{QStringLiteral("#"), 10},
                              {QStringLiteral("Holder"), 0},
                              {QStringLiteral("Identifier"), 30}};
        for (const QString &v : heading.views) {
            columns.append({v, 0});
        }
        columns.append({QStringLiteral("Issued at"), 34});
        columns.append({QStringLiteral("Checked"), 27});
        columns.append({QStringLiteral("Signature"), 55});
        double fixed = 0;
        int flexible = 0;
        for (const Column &c : columns) {
            fixed += c.widthMm;
            flexible += c.widthMm == 0 ? 1 : 0;
        }
        // The holder's name gets two shares of what is left, each view one.
        const double share = (width - fixed) / double(flexible + 1);
        for (Column &c : columns) {
            if (c.widthMm == 0) {
                // The holder's column is recognised by its title. If the title is changed above
                // but not here, the column gets one share and the table ends short of the frame.
                c.widthMm = c.title == u"Holder" ? 2 * share : share;
            }
        }

        const int perPage = SheetRowsPerPage(paper);
        // Rounds up: 27 rows at 12 a page give 38 / 12 = 3 pages. No rows give 0, raised to 1 so
        // that the heading is still printed.
        const int pages = std::max(1, int((rows.size() + perPage - 1) / perPage));
        const QFont titleFont = SheetFont(14, true);
        const QFont headFont = SheetFont(9);
        const QFont cellFont = SheetFont(9);
        const QFont boldCell = SheetFont(9, true);
        const QString totals =
            QStringLiteral(
                "%1 planned · %2 verified · %3 written, not read back · %4 void · %5 skipped · %6 to hand over")
                .arg(heading.planned)
                .arg(heading.verified)
                .arg(heading.unchecked)
                .arg(heading.voided)
                .arg(heading.skipped)
                .arg(rows.size());

        // Draws one cell, inset by 1.5 mm on both sides. Text too wide for its column is cut with
        // an ellipsis instead of running into the next one.
        auto cellText = [&](double x, double y, double w, const QString &text, const QFont &font,
                            Qt::Alignment align = Qt::AlignLeft) {
            p.setFont(font);
            const QRectF r(mm(x + 1.5), mm(y), mm(w - 3), mm(kRowMm));
            // Measured on the page, not the screen: the two differ in resolution.
            const QString shown = QFontMetricsF(font, &writer).elidedText(OneLine(text), Qt::ElideRight, r.width());
            p.drawText(r, int(align | Qt::AlignVCenter), shown);
        };

        for (int pageIndex = 0; pageIndex < pages; ++pageIndex) {
            // The writer starts out on its first page, so a new one is begun only ahead of the
            // later pages; this leaves no blank page at the end.
            if (pageIndex > 0) {
                writer.newPage();
            }
            double y = kMarginMm;
            p.setPen(QPen(Qt::black, mm(0.25)));
            p.setFont(titleFont);
            p.drawText(QRectF(mm(left), mm(y), mm(width), mm(9)), int(Qt::AlignLeft | Qt::AlignVCenter),
                       QStringLiteral("Hand-over sheet: batch %1").arg(OneLine(heading.batch)));
            y += 10;
            p.setFont(headFont);
            p.drawText(QRectF(mm(left), mm(y), mm(width), mm(6)), int(Qt::AlignLeft | Qt::AlignVCenter),
                       QStringLiteral("Desk: %1    Operator: %2    Printed: %3")
                           .arg(OneLine(heading.desk), OneLine(heading.operatorName),
                                heading.printedAt.toString(QStringLiteral("yyyy-MM-dd HH:mm"))));
            y += 6;
            p.drawText(QRectF(mm(left), mm(y), mm(width), mm(6)), int(Qt::AlignLeft | Qt::AlignVCenter), totals);
            // The table starts at a fixed height, 42 mm from the top, whatever the heading used.
            // SheetRowsPerPage counts on exactly this offset.
            y = kMarginMm + kHeadingMm;

            // The column titles, over a light band.
            p.fillRect(QRectF(mm(left), mm(y), mm(width), mm(kRowMm)), QColor(0xE8, 0xE8, 0xE8));
            double x = left;
            for (const Column &c : columns) {
                cellText(x, y, c.widthMm, c.title, boldCell);
                x += c.widthMm;
            }
            p.drawLine(QPointF(mm(left), mm(y + kRowMm)), QPointF(mm(left + width), mm(y + kRowMm)));
            y += kRowMm;

            const int first = pageIndex * perPage;
            const int last = std::min(int(rows.size()), first + perPage);
            for (int i = first; i < last; ++i) {
                const SheetRow &r = rows.at(i);
                x = left;
                int c = 0;
                // Fills the columns from left to right, moving x and c along, so the calls below
                // must follow the order in which the columns were appended. None is made for the
                // signature, which stays blank.
                auto next = [&](const QString &text, const QFont &font = QFont()) {
                    cellText(x, y, columns[c].widthMm, text, font == QFont() ? cellFont : font);
                    x += columns[c].widthMm;
                    ++c;
                };
                next(QString::number(r.position));
                next(r.holder);
                next(r.id);
                // Runs over the heading's views and not the row's numbers: a row with too few
                // numbers gets blank cells, and the columns after them stay in place.
                for (qsizetype v = 0; v < heading.views.size(); ++v) {
                    next(v < r.numbers.size() ? r.numbers.at(v) : QString());
                }
                next(r.issuedAt.isValid() ? r.issuedAt.toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString());
                next(r.verified ? QStringLiteral("verified") : QStringLiteral("not read back"));
                p.drawLine(QPointF(mm(left), mm(y + kRowMm)), QPointF(mm(left + width), mm(y + kRowMm)));
                y += kRowMm;
            }
            // The signature column's own box, so the blank is plainly for a hand.
            const double signX = left + width - columns.last().widthMm;
            const double top = kMarginMm + kHeadingMm;
            p.drawLine(QPointF(mm(signX), mm(top)), QPointF(mm(signX), mm(y)));
            // Here y is the bottom of the last row drawn, so on a short page the frame ends with
            // the rows. The painter has no brush set, so only the outline is drawn.
            p.drawRect(QRectF(mm(left), mm(top), mm(width), mm(y - top)));

            p.setFont(headFont);
            const double footY = page.height() - kMarginMm - kFooterMm + 2;
            p.drawText(QRectF(mm(left), mm(footY), mm(width), mm(6)), int(Qt::AlignLeft | Qt::AlignVCenter),
                       QStringLiteral("Batch %1").arg(OneLine(heading.batch)));
            p.drawText(QRectF(mm(left), mm(footY), mm(width), mm(6)), int(Qt::AlignRight | Qt::AlignVCenter),
                       QStringLiteral("Page %1 of %2").arg(pageIndex + 1).arg(pages));
        }
        p.end();
    }
    return bytes;
}

bool WriteHandoverSheet(const QString &path, const SheetHeading &heading, const QList<SheetRow> &rows, SheetPaper paper,
                        QString *error)
{
    return WritePrivateFile(path, RenderHandoverSheet(heading, rows, paper), error);
}

}  // namespace carddesk
