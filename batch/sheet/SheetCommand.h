#pragma once
// carddesk-batch --sheet: the hand-over sheet of a batch's written cards.
// Needs a QGuiApplication (the offscreen platform will do).
//
// Threads: the application's (the font database is not thread-safe); it
// reads the journal file, so a window hands it to no thread of its own but
// runs it as a command.

#include "batch/logic/BatchCommands.h"
#include "batch/logic/BatchState.h"
#include "batch/sheet/HandoverSheet.h"

namespace carddesk {

// The sheet's heading and rows from a batch's state, in the desk's views.
// Desk and operator are those that wrote the cards (all of them, when more
// than one); `here` and `me` when none was written yet.
void SheetOfBatch(const BatchState &state, const DeskNumbers &desk, const QString &here, const QString &me,
                  SheetHeading *heading, QList<SheetRow> *rows);

CommandResult SheetCommand(const QString &name, const QString &path, SheetPaper paper, const DeskNumbers &desk,
                           const QString &journalPath);

}  // namespace carddesk
