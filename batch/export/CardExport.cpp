/*
 * Turns a list of column names and a list of cards into the bytes of a CSV. ParseExportColumns
 * maps the names to holder fields and number views. ExportCards takes the result in its options,
 * checks those options, looks for two cards that share a key in the panel's view, and only then
 * builds the header and the rows. A refusal returns nullopt with its reason in error, so a caller
 * gets the whole export or none of it. Nothing here touches a file or keeps state between calls.
 */
#include "batch/export/CardExport.h"

#include "journal/core/EntryCsv.h"

#include <QHash>
#include <QStringList>

namespace carddesk {

namespace {

// A null error is allowed: the caller then learns only that the request was refused.
void SetError(QString *error, const QString &text)
{
    if (error) {
        *error = text;
    }
}

QString Hex10(std::uint64_t card)
{
    return QString::fromStdString(FormatNumberView(card, NumberView::Hex));
}

QString ViewText(std::uint64_t card, NumberView view)
{
    return QString::fromStdString(FormatNumberView(card, view));
}

}  // namespace

// Names are trimmed and lower-cased first, so " Name, ID" gives columns whose header texts are
// name and id. The first unknown name ends the parse. An empty list splits into one empty part and
// is refused, so a returned list holds at least one column; a name given twice gives two columns.
std::optional<QList<ExportColumn>> ParseExportColumns(const QString &list, QString *error)
{
    QList<ExportColumn> out;
    for (const QString &part : list.split(u',')) {
        const QString name = part.trimmed().toLower();
        ExportColumn c;
        c.name = name;
        if (name == u"name") {
            c.field = ExportField::Name;
        } else if (name == u"id") {
            c.field = ExportField::Id;
        } else if (name == u"group") {
            c.field = ExportField::Group;
        } else if (name == u"start") {
            c.field = ExportField::Start;
        } else if (name == u"end") {
            c.field = ExportField::End;
        } else if (name == u"w26-fc") {
            c.field = ExportField::FacilityCode;
        } else if (name == u"w26-cn") {
            c.field = ExportField::CardNumber;
        } else if (auto view = NumberViewFromName(name.toStdString())) {
            c.field = ExportField::View;
            c.view = *view;
        } else {
            // The views come from AllNumberViews, so a new one shows up in the message by itself;
            // a new fixed name has to be added here by hand as well as in the chain above.
            QStringList known{QStringLiteral("name"), QStringLiteral("id"), QStringLiteral("group"),
                              QStringLiteral("start"), QStringLiteral("end")};
            for (NumberView v : AllNumberViews()) {
                known << QString::fromLatin1(NumberViewName(v).data(), qsizetype(NumberViewName(v).size()));
            }
            known << QStringLiteral("w26-fc") << QStringLiteral("w26-cn");
            SetError(error, name.isEmpty()
                                ? QStringLiteral("an empty column name in the list")
                                : QStringLiteral("\"%1\" is not a column (%2)").arg(name, known.join(u", ")));
            return std::nullopt;
        }
        out.append(c);
    }
    return out;
}

void AppendExportField(QByteArray &out, const QString &text, ExportCell cell, QChar separator)
{
    // The journal's own CSV rule, so every CSV the suite writes makes the
    // same cells inert and quotes them the same way.
    const QByteArray utf8 = text.toUtf8();
    std::string field;
    // Three spare bytes: an apostrophe in front and the two enclosing quotes. Quotes doubled
    // inside the text make the string grow past this.
    field.reserve(std::size_t(utf8.size()) + 3);
    AppendCsvField(field, std::string_view(utf8.constData(), std::size_t(utf8.size())),
                   cell == ExportCell::Text ? CsvCell::Text : CsvCell::Number, char(separator.unicode()));
    out.append(field.data(), qsizetype(field.size()));
}

std::optional<QByteArray> ExportCards(const QList<ExportCard> &cards, const ExportOptions &options, QString *error)
{
    if (options.columns.isEmpty()) {
        SetError(error, QStringLiteral("no columns to export"));
        return std::nullopt;
    }
    // Checked before any cell is made, because AppendExportField narrows the separator to a single
    // char; these four fit.
    const char16_t sep = options.separator.unicode();
    if (sep != u',' && sep != u';' && sep != u'\t' && sep != u'|') {
        SetError(error, QStringLiteral("the separator must be a comma, a semicolon, a tab or a bar"));
        return std::nullopt;
    }
    // Both loops over the cards use this one test, so a card left out of the file cannot cause a
    // refusal, and none is written without having been compared.
    auto taken = [&](const ExportCard &c) { return c.verified || options.unverified; };

    // One credential in the panel's view twice is refused before anything
    // is written: the panel would let both holders through the same doors.
    QHash<std::uint64_t, const ExportCard *> byKey;
    byKey.reserve(cards.size());
    for (const ExportCard &c : cards) {
        if (!taken(c)) {
            continue;
        }
        const std::uint64_t key = NumberViewKey(c.card, options.panel);
        auto it = byKey.constFind(key);
        if (it != byKey.constEnd()) {
            const ExportCard &a = *it.value();
            SetError(error, QStringLiteral("cards %1 (position %2, %3) and %4 (position %5, %6) are one credential "
                                           "to the panel (%7 %8); nothing was exported")
                                .arg(Hex10(a.card))
                                .arg(a.position)
                                .arg(a.name.isEmpty() ? QStringLiteral("no holder") : a.name)
                                .arg(Hex10(c.card))
                                .arg(c.position)
                                .arg(c.name.isEmpty() ? QStringLiteral("no holder") : c.name)
                                .arg(QString::fromLatin1(NumberViewName(options.panel).data(),
                                                         qsizetype(NumberViewName(options.panel).size())))
                                .arg(ViewText(c.card, options.panel)));
            return std::nullopt;
        }
        // The map points into cards, which does not change during the call, so the message can
        // still name the earlier card's holder and position.
        byKey.insert(key, &c);
    }

    QByteArray out;
    // An estimate of 12 bytes a cell: 100 cards in 4 columns reserve 4864 bytes. Longer names only
    // make the array grow.
    out.reserve(qsizetype(cards.size()) * qsizetype(options.columns.size()) * 12 + 64);
    if (options.spreadsheet) {
        out += "\xEF\xBB\xBF";
    }
    auto endRecord = [&] { out += "\r\n"; };
    if (options.header) {
        for (qsizetype i = 0; i < options.columns.size(); ++i) {
            if (i) {
                out += char(sep);
            }
            AppendExportField(out, options.columns[i].name, ExportCell::Text, options.separator);
        }
        // The row loop adds its own last cell under the same option; the two must change together,
        // or header and rows would differ in width.
        if (options.unverified) {
            out += char(sep);
            out += "checked";
        }
        endRecord();
    }
    // For a spreadsheet 0573785173 becomes ="0573785173", and the CSV rule then quotes the cell
    // and doubles its quotes. It goes out as a number cell because a text cell starting with =
    // would get an apostrophe in front.
    auto number = [&](const QString &text) {
        AppendExportField(out, options.spreadsheet ? QStringLiteral("=\"%1\"").arg(text) : text, ExportCell::Number,
                          options.separator);
    };
    for (const ExportCard &c : cards) {
        if (!taken(c)) {
            continue;
        }
        for (qsizetype i = 0; i < options.columns.size(); ++i) {
            if (i) {
                out += char(sep);
            }
            const ExportColumn &col = options.columns[i];
            switch (col.field) {
            case ExportField::Name:
                AppendExportField(out, c.name, ExportCell::Text, options.separator);
                break;
            case ExportField::Id:
                AppendExportField(out, c.id, ExportCell::Text, options.separator);
                break;
            case ExportField::Group:
                AppendExportField(out, c.group, ExportCell::Text, options.separator);
                break;
            case ExportField::Start:
                // An invalid date gives an empty string, hence an empty cell. ISO dates are digits
                // and hyphens, so they need no quoting with the separators accepted above.
                out += c.start.toString(Qt::ISODate).toLatin1();
                break;
            case ExportField::End:
                out += c.end.toString(Qt::ISODate).toLatin1();
                break;
            case ExportField::View:
                number(ViewText(c.card, col.view));
                break;
            case ExportField::FacilityCode:
                // Bits 16 to 23 in three digits; the next case takes the low 16 bits in five. Card
                // 0x0000330064 gives 0x33, written 051, and 0x0064, written 00100. Bits above 23
                // show in neither column.
                number(QStringLiteral("%1").arg((c.card >> 16) & 0xFF, 3, 10, QLatin1Char('0')));
                break;
            case ExportField::CardNumber:
                number(QStringLiteral("%1").arg(c.card & 0xFFFF, 5, 10, QLatin1Char('0')));
                break;
            }
        }
        if (options.unverified) {
            out += char(sep);
            out += c.verified ? "verified" : "unchecked";
        }
        endRecord();
    }
    return out;
}

}  // namespace carddesk
