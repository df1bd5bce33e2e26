#pragma once
// The journal window's CSV: the rows (journal/core/EntryCsv.h) and the
// numbers issued more than once, in the same form.

#include "journal/core/EntryCsv.h"
#include "journal/core/JournalEntry.h"
#include "journal/viewer/JournalQuery.h"

#include <QByteArray>
#include <QStringList>

namespace carddesk {

QStringList DuplicatesCsvHeader();
QStringList DuplicatesCsvFields(const DuplicateNumber &d);

}  // namespace carddesk
