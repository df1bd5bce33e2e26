#pragma once
// carddesk-batch --export: a batch's issued cards, with their holders, as
// the access-control system's CSV; and the cards a batch hands over, for
// the export and the sheet alike.
//
// Threads: any but a window's (it reads the journal file).

#include "batch/export/CardExport.h"
#include "batch/logic/BatchCommands.h"
#include "batch/logic/BatchState.h"

namespace carddesk {

struct ExportRequest {
    QString columns;
    bool header = true;
    QString separator = QStringLiteral(",");
    bool unverified = false;
    bool spreadsheet = false;
    QString output;  // a file made 0600; empty: the CSV is the command's output
};

// The cards of a batch that were written: verified ones, and those written
// but never checked (no reader, or the read never came), marked unverified.
// A card put aside or a number skipped is no card a holder takes.
bool HandedOver(const BatchNumber &number);
QList<ExportCard> IssuedCards(const BatchState &state);

CommandResult ExportCommand(const QString &name, const ExportRequest &request, const DeskNumbers &desk,
                            const QString &journalPath);

}  // namespace carddesk
