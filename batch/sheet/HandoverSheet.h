#pragma once
// The sheet holders sign when they take their cards: a PDF, A4 or Letter
// across, one row per card handed over with a box to sign in, the batch,
// desk, operator and totals at the top of every page and the page's number
// at its foot. Names are drawn in a face that has their letters, Chinese
// ones included, and the file is written for its owner alone.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace carddesk {

struct SheetRow {
    int position = 0;
    QString holder;
    QString id;
    QStringList numbers;  // the card in each of the heading's views
    QDateTime issuedAt;
    bool verified = false;  // false: written, not read back
};

struct SheetHeading {
    QString batch;
    QString desk;
    QString operatorName;
    QStringList views;  // names of the views, one column each
    int planned = 0;
    int verified = 0;
    int unchecked = 0;
    int voided = 0;
    int skipped = 0;
    QDateTime printedAt;
};

enum class SheetPaper { A4, Letter };

// The PDF's bytes; needs a QGuiApplication (any platform, offscreen too).
QByteArray RenderHandoverSheet(const SheetHeading &heading, const QList<SheetRow> &rows, SheetPaper paper);
bool WriteHandoverSheet(const QString &path, const SheetHeading &heading, const QList<SheetRow> &rows, SheetPaper paper,
                        QString *error = nullptr);

// How many rows a page of the paper holds: the page count follows from it.
int SheetRowsPerPage(SheetPaper paper);

}  // namespace carddesk
