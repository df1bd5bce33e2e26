#include "journal/core/EntryCsv.h"

namespace carddesk {

QByteArray CsvField(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    bool quote = false;
    for (char c : utf8)
        if (c == ',' || c == '"' || c == '\r' || c == '\n') {
            quote = true;
            break;
        }
    if (!quote)
        return utf8;
    QByteArray out;
    out.reserve(utf8.size() + 2);
    out += '"';
    for (char c : utf8) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

QByteArray CsvRecord(const QStringList &fields)
{
    QByteArray out;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i)
            out += ',';
        out += CsvField(fields[i]);
    }
    out += "\r\n";
    return out;
}

std::vector<NumberView> CardViewColumns(const std::vector<NumberView> &views)
{
    std::vector<NumberView> columns;
    for (const NumberView v : views)
        if (v != NumberView::Hex)
            columns.push_back(v);
    return columns;
}

QString CardInView(const QString &cardHex, NumberView view)
{
    std::string error;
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
    return header;
}

QStringList JournalCsvFields(const JournalEntry &e, const std::vector<NumberView> &views)
{
    const int bits = BitsCompared(e);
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
    return fields;
}

}  // namespace carddesk
