/*
 * Turns a journal row into CSV bytes: JournalCsvFields lays the row out as texts, and CsvRecord
 * passes each through CsvField, joins them and ends the line. Header and fields match by position
 * alone, so a column added to one list must go at the same place in the other.
 */
#include "journal/core/EntryCsv.h"

namespace carddesk {

QByteArray CsvField(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    bool quote = false;
    // Bytes are enough to look at: UTF-8 builds its multi-byte characters from values of 0x80 up,
    // so none contains a false comma or quote.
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
        // The text a"b leaves as "a""b".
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

QStringList JournalCsvHeader()
{
    // Columns only ever added at the end: a reader by position keeps working.
    return {"id",   "time",    "desk",    "operator", "program",  "run",       "port",        "device",
            "card", "decimal", "outcome", "reason",   "verifies", "card read", "low 32 only", "verification"};
}

QStringList JournalCsvFields(const JournalEntry &e)
{
    return {e.id,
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
            e.verification};
}

}  // namespace carddesk
