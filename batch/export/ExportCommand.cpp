/*
 * Carries out an export from request to result: the columns and separator are settled first, then
 * the batch is read from the journal, IssuedCards picks the numbers that became cards, and
 * ExportCards makes the bytes. These go to a private file or back as the command's output. A
 * request that cannot be understood ends with status 2, a batch that cannot be read with 1.
 */
#include "batch/export/ExportCommand.h"

#include "batch/export/PrivateFile.h"
#include "batch/logic/BatchJournal.h"

namespace carddesk {

namespace {

CommandResult Fail(int code, const QString &why)
{
    return {code, {}, why + QLatin1Char('\n')};
}

}  // namespace

// Names the stands that pass, so a stand added later stays out of the export until it is listed
// here.
bool HandedOver(const BatchNumber &number)
{
    // A mismatch holds another number than planned: it is put aside or
    // written again, never handed over as it is.
    return number.stand == Stand::Verified || number.stand == Stand::Unchecked || number.stand == Stand::AwaitingRead ||
           number.stand == Stand::NoRead;
}

QList<ExportCard> IssuedCards(const BatchState &state)
{
    QList<ExportCard> out;
    for (const BatchNumber &n : state.numbers()) {
        if (!HandedOver(n)) {
            continue;
        }
        ExportCard c;
        c.position = n.position;
        c.card = n.card;
        c.verified = n.stand == Stand::Verified;
        c.name = n.holderName;
        c.id = n.holderId;
        c.group = n.holderGroup;
        // A holder without a date, or with text that is not an ISO date, gets an invalid QDate,
        // which ExportCards writes as an empty cell.
        c.start = QDate::fromString(n.holderStart, Qt::ISODate);
        c.end = QDate::fromString(n.holderEnd, Qt::ISODate);
        out.append(c);
    }
    return out;
}

CommandResult ExportCommand(const QString &name, const ExportRequest &request, const DeskNumbers &desk,
                            const QString &journalPath)
{
    QString why;
    ExportOptions options;
    const auto columns = ParseExportColumns(request.columns, &why);
    if (!columns) {
        return Fail(2, QStringLiteral("--columns: %1").arg(why));
    }
    options.columns = *columns;
    // A shell passes \t on as two characters, so that spelling and the word tab are both turned
    // into a real tab before the length is checked.
    const QString sep = request.separator == u"\\t" || request.separator == u"tab" ? QStringLiteral("\t")
                                                                                   : request.separator;
    if (sep.size() != 1) {
        return Fail(2, QStringLiteral("--separator is one character: , ; | or tab"));
    }
    options.separator = sep.front();
    options.header = request.header;
    options.unverified = request.unverified;
    options.spreadsheet = request.spreadsheet;
    options.panel = desk.panel;

    BatchState state;
    if (!ReadBatch(journalPath, name, &state, &why)) {
        return Fail(1, why);
    }
    if (!state.planned()) {
        return Fail(1, QStringLiteral("no batch named %1 is planned on this desk").arg(name));
    }
    const auto bytes = ExportCards(IssuedCards(state), options, &why);
    if (!bytes) {
        return Fail(options.columns.isEmpty() ? 2 : 1, why);
    }
    if (request.output.isEmpty()) {
        return {0, QString::fromUtf8(*bytes), {}};
    }
    // Reached only with the complete bytes in hand, so a refused export leaves an older file of
    // this name as it was.
    if (!WritePrivateFile(request.output, *bytes, &why)) {
        return Fail(1, QStringLiteral("the export was not written: %1").arg(why));
    }
    return {0, {}, {}};
}

}  // namespace carddesk
