#include "journal/core/RunSentCards.h"

namespace carddesk {

void RunSentCards::note(const JournalEntry &entry)
{
    std::lock_guard lock(m_mutex);
    if (!m_first.contains(entry.cardHex))
        m_first.insert(entry.cardHex, entry);
    if (!m_firstLow32.contains(entry.cardHex.right(8)))
        m_firstLow32.insert(entry.cardHex.right(8), entry);
    if (!m_firstLow24.contains(entry.cardHex.right(6)))
        m_firstLow24.insert(entry.cardHex.right(6), entry);
}

std::optional<JournalEntry> RunSentCards::firstInView(const QString &cardHex, int bits) const
{
    if (bits >= 40)
        return first(cardHex);
    std::lock_guard lock(m_mutex);
    const QHash<QString, JournalEntry> &by = bits > 24 ? m_firstLow32 : m_firstLow24;
    const auto it = by.constFind(cardHex.right(bits / 4));
    if (it == by.cend())
        return std::nullopt;
    return *it;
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
