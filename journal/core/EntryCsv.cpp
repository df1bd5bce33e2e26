/*
 * Turns journal rows into CSV bytes and reads them back. On the way out an entry becomes a list of
 * fields in the header's order, and each field passes through one routine that guards and quotes
 * it before the record gets its CRLF. On the way in the bytes are first split into records of
 * plain fields; then the header maps column names to positions, and each later record is checked
 * against it and rebuilt as an entry. The two directions mirror each other, so a change to the
 * guard, a column name or the number columns has to suit both.
 */
#include "journal/core/EntryCsv.h"

#include <QHash>

namespace carddesk {

namespace {

// Asked by the writer, which adds the apostrophe, and by CsvTextAsRecorded, which takes it off, so
// both sides agree on the characters.
bool StartsAFormula(char c)
{
    return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
}

}  // namespace

void AppendCsvField(std::string &out, std::string_view utf8, CsvCell cell, char separator)
{
    // As text, -5 is written '-5 and 'x is written ''x; as a number, -5 stays -5. Guarding a text
    // that already starts with an apostrophe lets the reader take off exactly one without having
    // to guess.
    const bool guard = cell == CsvCell::Text && !utf8.empty() && (StartsAFormula(utf8.front()) || utf8.front() == '\'');
    bool quote = false;
    for (char c : utf8)
        if (c == separator || c == '"' || c == '\r' || c == '\n') {
            quote = true;
            break;
        }
    if (quote)
        out += '"';
    // The apostrophe goes after the opening quote, so it belongs to the cell's content: with a
    // comma as separator the text =a,b comes out as "'=a,b".
    if (guard)
        out += '\'';
    if (!quote) {
        out.append(utf8);
        return;
    }
    for (char c : utf8) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

QByteArray CsvField(const QString &text, CsvCell cell)
{
    const QByteArray utf8 = text.toUtf8();
    std::string out;
    // Three more bytes hold the two quotes and the apostrophe; doubled quotes inside the text may
    // still make the string grow.
    out.reserve(std::size_t(utf8.size()) + 3);
    AppendCsvField(out, std::string_view(utf8.constData(), std::size_t(utf8.size())), cell);
    return QByteArray::fromStdString(out);
}

QByteArray CsvRecord(const QStringList &fields, const QList<int> &numberColumns)
{
    std::string out;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i)
            out += ',';
        const QByteArray utf8 = fields[i].toUtf8();
        // Columns are counted from 0. One that is not listed counts as text, so a negative number
        // in it would get an apostrophe.
        AppendCsvField(out, std::string_view(utf8.constData(), std::size_t(utf8.size())),
                       numberColumns.contains(int(i)) ? CsvCell::Number : CsvCell::Text);
    }
    out += "\r\n";
    return QByteArray::fromStdString(out);
}

QString CsvTextAsRecorded(const QString &cell)
{
    // An apostrophe is taken off only where the writer would have put one: '-5 gives -5, while 'x
    // stays as it is. The test below 0x80 comes before the cast to char, which would otherwise cut
    // U+013D down to 0x3D, an equals sign.
    if (cell.size() >= 2 && cell.front() == QLatin1Char('\'') &&
        (cell.at(1) == QLatin1Char('\'') ||
         (cell.at(1).unicode() < 0x80 && StartsAFormula(char(cell.at(1).unicode())))))
        return cell.mid(1);
    return cell;
}

// Header and fields both take their view columns from here, so the two line up as long as the
// caller gives both the same views.
std::vector<NumberView> CardViewColumns(const std::vector<NumberView> &views)
{
    std::vector<NumberView> columns;
    for (const NumberView v : views)
        if (v != NumberView::Hex)
            columns.push_back(v);
    return columns;
}

const QList<int> &JournalCsvNumberColumns()
{
    // Index 9 is "decimal", and the first index after the 16 base columns is "bits compared". Both
    // depend on the order in JournalCsvHeader: a column put in before them would shift the
    // exemption from the guard onto another cell.
    static const QList<int> columns{9, kJournalCsvBaseColumns};
    return columns;
}

QString CardInView(const QString &cardHex, NumberView view)
{
    std::string error;
    // A card that does not parse gives an empty cell, not a missing one, so the row keeps as many
    // fields as the header.
    const auto card = ParseNumberView(NumberView::Hex, cardHex.toStdString(), 0, &error);
    return card ? QString::fromStdString(FormatNumberView(*card, view)) : QString();
}

QStringList JournalCsvHeader(const std::vector<NumberView> &views)
{
    // Columns only ever added at the end: a reader by position keeps working.
    QStringList header{"id",       "time",      "desk",        "operator",     "program",      "run",
                       "port",     "device",    "card",        "decimal",      "outcome",      "reason",
                       "verifies", "card read", "low 32 only", "verification", "bits compared"};
    for (const NumberView v : CardViewColumns(views))
        header << QString::fromLatin1(NumberViewName(v).data(), qsizetype(NumberViewName(v).size()));
    // These two stand after the view columns, so their index changes with the number of views;
    // ReadJournalCsv finds them by name.
    header << QStringLiteral("batch") << QStringLiteral("position");
    return header;
}

QStringList JournalCsvFields(const JournalEntry &e, const std::vector<NumberView> &views)
{
    // Asked of BitsCompared and not read from e.bits, so that a row without a stored count still
    // shows one. Zero is written as an empty cell, which reads back as 0.
    const int bits = BitsCompared(e);
    // The order must match JournalCsvHeader cell for cell; nothing checks it here.
    QStringList fields{e.id,
                       JournalTimeText(e.at),
                       e.desk,
                       e.operatorName,
                       e.program,
                       e.runId,
                       e.portName,
                       e.device,
                       e.cardHex,
                       e.decimal ? QString::number(*e.decimal) : QString(),
                       OutcomeText(e.outcome),
                       e.reason,
                       e.verifies,
                       e.cardRead,
                       e.low32Only ? QStringLiteral("yes") : QString(),
                       e.verification,
                       bits ? QString::number(bits) : QString()};
    for (const NumberView v : CardViewColumns(views))
        fields << CardInView(e.cardHex, v);
    fields << e.batch << (e.position > 0 ? QString::number(e.position) : QString());
    return fields;
}

QByteArray JournalCsvRecord(const QStringList &fields)
{
    return CsvRecord(fields, JournalCsvNumberColumns());
}

namespace {

// RFC 4180 records, CRLF or a bare LF between them (a file passed through
// an editor), a last line with or without its line end.
bool SplitCsv(const QByteArray &text, std::vector<QStringList> *records, QString *error)
{
    // Splitting works on bytes, which is sound for UTF-8: no byte of a multi-byte character equals
    // a comma, quote, CR or LF. Each field is decoded only once it is whole.
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        QStringList record;
        for (;;) {
            QByteArray field;
            if (i < n && text[i] == '"') {
                ++i;
                for (;;) {
                    if (i >= n) {
                        *error = QStringLiteral("record %1 ends inside quotes").arg(records->size() + 1);
                        return false;
                    }
                    if (text[i] == '"') {
                        // Two quotes in a row stand for one in the text, so "a""b" gives a"b; a
                        // single one closes the field.
                        if (i + 1 < n && text[i + 1] == '"') {
                            field += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    field += text[i++];
                }
            } else {
                while (i < n && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
                    if (text[i] == '"') {
                        *error = QStringLiteral("record %1 has a quote inside a field").arg(records->size() + 1);
                        return false;
                    }
                    field += text[i++];
                }
            }
            record << QString::fromUtf8(field);
            // After a comma another field always follows, even at the end of the text: "a," gives
            // two fields, the second empty.
            if (i < n && text[i] == ',') {
                ++i;
                continue;
            }
            // Only CRLF, a bare LF or the end of the text may end a record. Anything else here
            // refuses the whole file, a CR without its LF included.
            if (i + 1 < n && text[i] == '\r' && text[i + 1] == '\n')
                i += 2;
            else if (i < n && text[i] == '\n')
                ++i;
            else if (i < n) {
                *error = QStringLiteral("record %1 has text after a quoted field").arg(records->size() + 1);
                return false;
            }
            break;
        }
        records->push_back(std::move(record));
    }
    return true;
}

}  // namespace

bool ReadJournalCsv(const QByteArray &text, std::vector<JournalEntry> *rows, QString *error)
{
    rows->clear();
    QString scratch;
    if (!error)
        error = &scratch;
    std::vector<QStringList> records;
    if (!SplitCsv(text, &records, error))
        return false;
    if (records.empty()) {
        *error = QStringLiteral("the file is empty");
        return false;
    }
    // Columns are found by name, so their order does not matter. If a name occurs twice, the later
    // column wins.
    QHash<QString, int> at;
    for (int i = 0; i < records[0].size(); ++i)
        at.insert(records[0][i], i);
    for (const char *needed : {"id", "time", "card", "outcome"})
        if (!at.contains(QLatin1String(needed))) {
            *error = QStringLiteral("its first line is not a journal's header (no column \"%1\")")
                         .arg(QLatin1String(needed));
            return false;
        }
    // Rows are gathered aside and handed over only after the last record has passed, so a failure
    // halfway leaves the caller's list empty.
    std::vector<JournalEntry> out;
    out.reserve(records.size() - 1);
    for (std::size_t r = 1; r < records.size(); ++r) {
        const QStringList &f = records[r];
        // A blank last line is no row.
        if (f.size() == 1 && f[0].isEmpty() && r + 1 == records.size())
            break;
        // Besides catching damaged rows, this keeps the look-ups below in range: their indexes
        // come from the header, so each record must be just as long.
        if (f.size() != records[0].size()) {
            *error = QStringLiteral("record %1 has %2 fields where the header has %3")
                         .arg(r + 1)
                         .arg(f.size())
                         .arg(records[0].size());
            return false;
        }
        // A column the header lacks reads as empty, so a file written before that column existed
        // still loads; its numbers then become 0.
        auto cell = [&](const char *name) {
            const int c = at.value(QLatin1String(name), -1);
            return c < 0 ? QString() : CsvTextAsRecorded(f[c]);
        };
        JournalEntry e;
        e.id = cell("id");
        e.at = JournalTimeFromText(cell("time"));
        e.desk = cell("desk");
        e.operatorName = cell("operator");
        e.program = cell("program");
        e.runId = cell("run");
        e.portName = cell("port");
        e.device = cell("device");
        e.cardHex = cell("card");
        e.reason = cell("reason");
        e.verifies = cell("verifies");
        e.cardRead = cell("card read");
        e.low32Only = cell("low 32 only") == QLatin1String("yes");
        e.bits = cell("bits compared").toInt();
        e.batch = cell("batch");
        e.position = cell("position").toInt();
        // Read from the raw field because the writer puts no apostrophe before a number. An empty
        // cell leaves the decimal unset, which is not the same as 0.
        if (const int c = at.value(QStringLiteral("decimal"), -1); c >= 0 && !f[c].isEmpty()) {
            bool ok = false;
            const qlonglong v = f[c].toLongLong(&ok);
            if (!ok) {
                *error = QStringLiteral("record %1: the decimal \"%2\" is not a number").arg(r + 1).arg(f[c]);
                return false;
            }
            e.decimal = v;
        }
        const auto outcome = OutcomeFromText(cell("outcome"));
        if (e.id.isEmpty() || !e.at.isValid() || !outcome) {
            *error = QStringLiteral("record %1 is not a whole journal row (%2)")
                         .arg(r + 1)
                         .arg(e.id.isEmpty()    ? QStringLiteral("no id")
                              : !e.at.isValid() ? QStringLiteral("the time \"%1\" is not one").arg(cell("time"))
                                                : QStringLiteral("the outcome \"%1\" is unknown").arg(cell("outcome")));
            return false;
        }
        e.outcome = *outcome;
        out.push_back(std::move(e));
    }
    *rows = std::move(out);
    return true;
}

}  // namespace carddesk
