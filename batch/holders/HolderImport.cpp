/*
 * Turns a holder list into checked Holder records plus a list of rows that could not be used and
 * why. ReadHolderFile decodes and splits the bytes and sets the header apart, ParseHolderColumns
 * reads which column feeds which field, and TakeHolders needs both results to build the records.
 * Dates go through ParseHolderDate and card numbers through a reader the caller supplies. Failures
 * are told in text: through an optional error string when nothing can be done, or against a line
 * number when one row is at fault.
 */
#include "batch/holders/HolderImport.h"

#include <QHash>
#include <QRegularExpression>

namespace carddesk {

namespace {

void SetError(QString *error, const QString &text)
{
    if (error) {
        *error = text;
    }
}

QString Quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

struct SlashDate {
    int first = 0;
    int second = 0;
    int year = 0;
};

// dd/mm/yyyy or mm/dd/yyyy, years of two digits read as this century's.
std::optional<SlashDate> SplitSlashDate(const QString &t)
{
    static const QRegularExpression re(QStringLiteral("^(\\d{1,2})/(\\d{1,2})/(\\d{2}|\\d{4})$"));
    const auto m = re.match(t);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    SlashDate d{m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()};
    if (m.capturedLength(3) == 2) {
        d.year += 2000;
    }
    return d;
}

}  // namespace

// Tries the year-first forms, then dots, read as day.month.year, then slashes, the one form whose
// order can be in doubt. dayFirst settles that doubt when set and leaves it open when empty. On
// refusal, why gets a phrase to which TakeHolders adds the field's name.
std::optional<QDate> ParseHolderDate(const QString &text, std::optional<bool> dayFirst, QString *why)
{
    const QString t = text.trimmed();
    static const QRegularExpression iso(QStringLiteral("^(\\d{4})-(\\d{1,2})-(\\d{1,2})$"));
    static const QRegularExpression isoSlash(QStringLiteral("^(\\d{4})/(\\d{1,2})/(\\d{1,2})$"));
    static const QRegularExpression dotted(QStringLiteral("^(\\d{1,2})\\.(\\d{1,2})\\.(\\d{2}|\\d{4})$"));
    int y = 0;
    int m = 0;
    int d = 0;
    if (auto r = iso.match(t); r.hasMatch()) {
        y = r.captured(1).toInt(), m = r.captured(2).toInt(), d = r.captured(3).toInt();
    } else if (auto s = isoSlash.match(t); s.hasMatch()) {
        y = s.captured(1).toInt(), m = s.captured(2).toInt(), d = s.captured(3).toInt();
    } else if (auto g = dotted.match(t); g.hasMatch()) {
        d = g.captured(1).toInt(), m = g.captured(2).toInt(), y = g.captured(3).toInt();
        if (g.capturedLength(3) == 2) {
            y += 2000;
        }
    } else if (auto sl = SplitSlashDate(t)) {
        // A number above 12 cannot be a month and overrules dayFirst: 25/03/2027 and 03/25/2027
        // are both 25 March. 03/04/2027 is 3 April with dayFirst true, 4 March with false and
        // refused when unset; 04/04/2027 is the same day either way.
        const bool firstIsDay = sl->first > 12 || (sl->second <= 12 && dayFirst.value_or(false));
        const bool decided = sl->first > 12 || sl->second > 12 || sl->first == sl->second || dayFirst.has_value();
        if (!decided) {
            SetError(why,
                     QStringLiteral("%1 could be day/month or month/day; write it as year-month-day").arg(Quoted(t)));
            return std::nullopt;
        }
        y = sl->year;
        d = firstIsDay ? sl->first : sl->second;
        m = firstIsDay ? sl->second : sl->first;
    } else {
        SetError(why, QStringLiteral("%1 is not a date").arg(Quoted(t)));
        return std::nullopt;
    }
    // The patterns check only the shape, so 2027-02-30 or a month 13 is caught here.
    const QDate date(y, m, d);
    if (!date.isValid()) {
        SetError(why, QStringLiteral("%1 is not a date").arg(Quoted(t)));
        return std::nullopt;
    }
    return date;
}

// Reads a list such as name=Name,id=No,card=dez10:Card. Entries are cut at commas, so a heading
// containing one cannot be written here, but FindHolderColumn also takes a column's number.
// Whether a heading or view exists is not checked at this point.
std::optional<HolderColumns> ParseHolderColumns(const QString &mapping, QString *error)
{
    HolderColumns c;
    QHash<QString, bool> seen;
    for (const QString &part : mapping.split(u',')) {
        // Only the first equals sign divides, so a heading may contain more. An empty mapping is
        // split into one empty part and refused here.
        const qsizetype eq = part.indexOf(u'=');
        const QString key = part.left(eq).trimmed().toLower();
        const QString col = eq < 0 ? QString() : part.mid(eq + 1).trimmed();
        if (eq < 0 || col.isEmpty()) {
            SetError(error, QStringLiteral("%1 is not FIELD=COLUMN").arg(Quoted(part.trimmed())));
            return std::nullopt;
        }
        if (seen.contains(key)) {
            SetError(error, QStringLiteral("%1 is mapped twice").arg(key));
            return std::nullopt;
        }
        seen.insert(key, true);
        if (key == u"name") {
            c.name = col;
        } else if (key == u"id") {
            c.id = col;
        } else if (key == u"group") {
            c.group = col;
        } else if (key == u"start") {
            c.start = col;
        } else if (key == u"end") {
            c.end = col;
        } else if (key == u"card") {
            const qsizetype colon = col.indexOf(u':');
            // Refuses a missing colon, an empty view and an empty column; any later colon belongs
            // to the heading.
            if (colon <= 0 || colon + 1 >= col.size()) {
                SetError(error, QStringLiteral("card=%1 is not card=VIEW:COLUMN").arg(col));
                return std::nullopt;
            }
            c.cardView = col.left(colon).trimmed().toLower();
            c.card = col.mid(colon + 1).trimmed();
        } else {
            SetError(error,
                     QStringLiteral("%1 is not a holder field (name, id, group, start, end, card)").arg(Quoted(key)));
            return std::nullopt;
        }
    }
    if (c.name.isEmpty() || c.id.isEmpty()) {
        SetError(error, QStringLiteral("the columns must map name and id"));
        return std::nullopt;
    }
    return c;
}

HolderFile ReadHolderFile(const QByteArray &bytes, const SplitProgress &progress, const std::atomic_bool *stop)
{
    HolderFile f;
    HolderText decoded = DecodeHolderBytes(bytes);
    f.encoding = decoded.encoding;
    // A first line "sep=;" names the separator, as one spreadsheet writes
    // and reads it; the line is no record, but it is a line of the file.
    static const QRegularExpression sepLine(QStringLiteral("^sep=([,;\t|])[ ]*(\r\n|\n|\r)"),
                                            QRegularExpression::CaseInsensitiveOption);
    bool sepGiven = false;
    if (const auto m = sepLine.match(decoded.text); m.hasMatch()) {
        // A bar can be chosen only this way, as DetectSeparator tries comma, semicolon and tab.
        f.separator = m.captured(1).front();
        decoded.text.replace(0, m.capturedLength(0) - m.capturedLength(2), QString());
        sepGiven = true;
    }
    if (!sepGiven) {
        f.separator = DetectSeparator(decoded.text);
    }
    CsvSplit split = SplitCsv(decoded.text, f.separator, progress, stop);
    f.unclosedQuoteLine = split.unclosedQuoteLine;
    if (!split.rows.isEmpty()) {
        // The first row with any text is the header; the rows after it keep the line numbers they
        // had in the file.
        f.header = split.rows.takeFirst().fields;
        for (QString &h : f.header) {
            h = h.trimmed();
        }
    }
    f.rows = std::move(split.rows);
    return f;
}

// Returns a zero-based index, or -1 with the error set. Headings come before numbers: "2" finds a
// column headed 2 wherever it stands, and only without one means the second column, index 1. An
// empty name would match an empty heading, so TakeHolders passes none on.
int FindHolderColumn(const QStringList &header, const QString &col, QString *error)
{
    int found = -1;
    for (int i = 0; i < header.size(); ++i) {
        if (header.at(i).compare(col.trimmed(), Qt::CaseInsensitive) == 0) {
            if (found >= 0) {
                SetError(error, QStringLiteral("two columns are headed %1").arg(Quoted(col)));
                return -1;
            }
            found = i;
        }
    }
    if (found >= 0) {
        return found;
    }
    bool isNumber = false;
    const int number = col.toInt(&isNumber);
    if (isNumber && number >= 1 && number <= header.size()) {
        return number - 1;
    }
    if (isNumber) {
        SetError(error, QStringLiteral("there is no column %1 (the file has %2)").arg(number).arg(header.size()));
    } else {
        SetError(error, QStringLiteral("no column is headed %1").arg(Quoted(col)));
    }
    return -1;
}

// Resolves the columns, then scans all slashed dates for their order, then checks row by row. An
// unusable mapping ends the import with nullopt, while a faulty row only adds an entry to bad and
// the others still come through.
std::optional<HolderImport> TakeHolders(const HolderFile &file, const HolderColumns &columns,
                                        const CardTextReader &readCard, QString *error)
{
    struct Mapped {
        int name = -1, id = -1, group = -1, start = -1, end = -1, card = -1;
    } at;
    auto find = [&](const QString &col, int &index) {
        // An unmapped field is no error: its index stays -1, for which cell gives empty text, as
        // it does for a row that is too short.
        if (col.isEmpty()) {
            return true;
        }
        index = FindHolderColumn(file.header, col, error);
        return index >= 0;
    };
    if (!find(columns.name, at.name) || !find(columns.id, at.id) || !find(columns.group, at.group) ||
        !find(columns.start, at.start) || !find(columns.end, at.end) || !find(columns.card, at.card)) {
        return std::nullopt;
    }
    if (at.card >= 0 && !readCard) {
        SetError(error, QStringLiteral("card numbers are mapped but no view reads them"));
        return std::nullopt;
    }
    auto cell = [](const CsvRow &row, int index) {
        return index >= 0 && index < row.fields.size() ? row.fields.at(index).trimmed() : QString();
    };

    // Which way round the file writes slashed dates, from the dates that
    // can only be read one way.
    std::optional<bool> dayFirst;
    // This needs its own pass, as an unclear date in an early row may be settled by a later one.
    // 25/03/2027 shows day first and 03/25/2027 month first; 25/30/2027 fits neither and tells
    // nothing.
    bool dayFirstSeen = false;
    bool monthFirstSeen = false;
    for (const CsvRow &row : file.rows) {
        for (int index : {at.start, at.end}) {
            if (auto s = SplitSlashDate(cell(row, index))) {
                dayFirstSeen = dayFirstSeen || (s->first > 12 && s->second <= 12);
                monthFirstSeen = monthFirstSeen || (s->second > 12 && s->first <= 12);
            }
        }
    }
    // With no evidence, or evidence both ways, dayFirst stays empty and ParseHolderDate refuses
    // the unclear dates.
    if (dayFirstSeen != monthFirstSeen) {
        dayFirst = dayFirstSeen;
    }

    HolderImport out;
    QHash<QString, int> idLine;
    QHash<std::uint64_t, int> cardLine;
    for (const CsvRow &row : file.rows) {
        Holder h;
        h.line = row.line;
        h.name = cell(row, at.name);
        h.id = cell(row, at.id);
        h.group = cell(row, at.group);
        // Empty while the row is good. The first complaint fills it and the later checks then
        // stand back, so a bad row is reported once.
        QString why;
        auto date = [&](int index, const char *what, QDate &into) {
            const QString text = cell(row, index);
            if (text.isEmpty() || !why.isEmpty()) {
                return;
            }
            QString dateWhy;
            if (auto d = ParseHolderDate(text, dayFirst, &dateWhy)) {
                into = *d;
            } else {
                why = QStringLiteral("%1 date %2").arg(QLatin1String(what), dateWhy);
            }
        };
        if (h.name.isEmpty()) {
            why = QStringLiteral("no name");
        } else if (h.id.isEmpty()) {
            why = QStringLiteral("no identifier");
        } else if (auto it = idLine.constFind(h.id); it != idLine.constEnd()) {
            why = QStringLiteral("identifier %1 is also on line %2").arg(Quoted(h.id)).arg(it.value());
        }
        date(at.start, "start", h.start);
        date(at.end, "end", h.end);
        if (why.isEmpty() && h.start.isValid() && h.end.isValid() && h.end < h.start) {
            why = QStringLiteral("ends (%1) before it starts (%2)")
                      .arg(h.end.toString(Qt::ISODate), h.start.toString(Qt::ISODate));
        }
        if (why.isEmpty() && at.card >= 0) {
            const QString text = cell(row, at.card);
            QString cardWhy;
            if (text.isEmpty()) {
                why = QStringLiteral("no card number");
            } else if (auto card = readCard(text, &cardWhy)) {
                // Compared by the number read, not by the text, so two spellings that readCard
                // turns into one value count as the same card.
                if (auto it = cardLine.constFind(*card); it != cardLine.constEnd()) {
                    why = QStringLiteral("card %1 is also on line %2").arg(Quoted(text)).arg(it.value());
                } else {
                    h.card = *card;
                }
            } else {
                why = QStringLiteral("card %1: %2").arg(Quoted(text), cardWhy);
            }
        }
        if (!why.isEmpty()) {
            out.bad.append({row.line, why});
            continue;
        }
        // Only accepted rows reserve their identifier and card, so a refused row does not block a
        // later one that repeats them. This has to come before the move, after which the contents
        // of h can't be relied on.
        idLine.insert(h.id, h.line);
        if (h.card) {
            cardLine.insert(*h.card, h.line);
        }
        out.holders.append(std::move(h));
    }
    // Rows read before the quote are still imported; this entry is what tells the operator that
    // the list is cut short.
    if (file.unclosedQuoteLine > 0) {
        out.bad.append(
            {file.unclosedQuoteLine, QStringLiteral("a quote opened here is never closed; nothing after it was read")});
    }
    return out;
}

}  // namespace carddesk
