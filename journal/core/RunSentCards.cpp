#include "journal/core/RunSentCards.h"

namespace carddesk {

void RunSentCards::note(const JournalEntry &entry)
{
    std::lock_guard lock(m_mutex);
    if (!m_first.contains(entry.cardHex))
        m_first.insert(entry.cardHex, entry);
}

std::optional<JournalEntry> RunSentCards::first(const QString &cardHex) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_first.constFind(cardHex);
    if (it == m_first.cend())
        return std::nullopt;
    return *it;
}

}  // namespace carddesk
