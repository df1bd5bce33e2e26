#pragma once
// A batch planned from a holders file: the file read, its columns mapped,
// every line checked; the holders put into the plan's request with either
// the card numbers the file assigns (a card= column) or a range's numbers,
// one per holder in the file's order (--first). Lines that cannot be taken
// are listed with their line numbers, and the batch is not planned unless
// the caller says to leave them out.
//
// Threads: any but a window's (it reads the file whole).

#include "batch/logic/BatchCommands.h"

namespace carddesk {

struct HolderPlanRequest {
    QString file;
    QString columns;  // name=COL,id=COL[,group=COL,start=COL,end=COL,card=VIEW:COL]
    bool skipBadLines = false;
};

// Fills request->holders and either request->cards (a card column) or
// request->count (a range from request->first). On success `report` holds the
// lines left out, if any; on failure result holds what to print and the exit
// status (1 bad lines, 2 a file or mapping that cannot be used).
bool HoldersIntoPlan(const HolderPlanRequest &holders, const DeskNumbers &desk, PlanRequest *request, QString *report,
                     CommandResult *result);

// "line 12: no name", one a line.
QString BadLinesText(const QList<struct BadHolderLine> &bad);

}  // namespace carddesk
