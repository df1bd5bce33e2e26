#pragma once
// The journal window's CSV: the rows (platform/journal/EntryCsv.h) and the
// numbers issued more than once, in the same form.

#include "journal/JournalQuery.h"
#include "platform/journal/EntryCsv.h"
#include "platform/journal/JournalEntry.h"

#include <QByteArray>
#include <QStringList>

namespace carddesk {

QStringList DuplicatesCsvHeader();
QStringList DuplicatesCsvFields(const DuplicateNumber &d);

}  // namespace carddesk
