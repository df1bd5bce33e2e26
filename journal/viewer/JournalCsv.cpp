#include "journal/viewer/JournalCsv.h"

namespace carddesk {

QStringList DuplicatesCsvHeader()
{
    return {"card", "runs", "desks", "times sent", "first", "last", "desk names"};
}

QStringList DuplicatesCsvFields(const DuplicateNumber &d)
{
    return {d.cardHex,
            QString::number(d.runs),
            QString::number(d.desks),
            QString::number(d.sends),
            JournalTimeText(d.first),
            JournalTimeText(d.last),
            d.deskNames.join(QStringLiteral(", "))};
}

}  // namespace carddesk
