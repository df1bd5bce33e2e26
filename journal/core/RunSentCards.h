#pragma once
// The cards one run has sent, each with its first row, from the moment the
// row is recorded: a row still queued for the file counts as much as one on
// disk, so a number typed twice in quick succession is seen the second time.
// Read from any thread.

#include "journal/core/JournalEntry.h"

#include <QHash>
#include <QString>

#include <mutex>
#include <optional>

namespace carddesk {

class RunSentCards {
public:
    void note(const JournalEntry &entry);
    std::optional<JournalEntry> first(const QString &cardHex) const;
    // The first card this run sent that holds cardHex's low `bits` bits (24,
    // 32; 40 is first()): the same card to a panel that reads only those.
    std::optional<JournalEntry> firstInView(const QString &cardHex, int bits) const;

private:
    mutable std::mutex m_mutex;
    QHash<QString, JournalEntry> m_first;
    // By the card's last eight and last six hex digits.
    QHash<QString, JournalEntry> m_firstLow32;
    QHash<QString, JournalEntry> m_firstLow24;
};

}  // namespace carddesk
