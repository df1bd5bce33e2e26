#pragma once
// carddesk-journal's file commands: a copy of the desk's journal taken while
// programs write it, and rows a closing program saved elsewhere put back.
//
// Both run on the thread that calls them and may wait for the journal's
// lock and the disk: never on a window's thread.

#include "journal/viewer/JournalQuery.h"

#include <QString>

namespace carddesk {

// A consistent copy of the journal at journalPath in a new file `to`: every
// committed row, those still in the -wal too, in one self-contained file
// (rollback mode, no -wal of its own), mode 0600. Taken with SQLite's
// backup interface on the connection Qt SQL opened, so programs go on
// writing meanwhile. `to` must not exist: a copy never replaces a file.
// Nothing is left under `to` or beside it when it fails or is stopped.
// *rows is the copy's row count.
bool BackupJournal(const QString &journalPath, const QString &to, const QueryStop *stop, qint64 *rows, QString *error);

struct ImportReport {
    qint64 read = 0;   // rows in the file
    qint64 added = 0;  // rows new to the journal
};

// Adds the rows of a CSV of journal rows (a journal-unsaved-*.csv, or an
// export of the journal) to the journal at journalPath by their ids, in one
// transaction: a row already there stays as it is, so importing a file twice
// adds nothing the second time. Nothing is added when the file is not such
// a CSV as a whole.
bool ImportJournalCsv(const QString &journalPath, const QString &csvFile, ImportReport *report, QString *error);

}  // namespace carddesk
