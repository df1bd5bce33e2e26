/*
 * Sorts a run's rows under one mutex: a Sent row starts or updates its card's tally, any other row
 * that names a frame in verifies replaces that frame's check, and the getters return copies, so
 * callers hold nothing that a later note() could change.
 */
#include "journal/core/RunSentCards.h"

namespace carddesk {

bool RunIsOneIssue(const QString &program)
{
    return program == QLatin1String("finch") || program == QLatin1String("linnet");
}

void RunSentCards::note(const JournalEntry &entry)
{
    std::lock_guard lock(m_mutex);
    if (entry.outcome != JournalOutcome::Sent) {
        if (!entry.verifies.isEmpty())
            m_checks.insert(entry.verifies, OutcomeText(entry.outcome));
        return;
    }
    auto it = m_cards.find(entry.cardHex);
    if (it == m_cards.end()) {
        m_cards.insert(entry.cardHex, RunIssues{entry, entry, 1});
        return;
    }
    it->latest = entry;
    // The new row's program decides: three wren rows for one card leave times at 3, three finch
    // rows leave it at 1, though latest moves on each time.
    if (!RunIsOneIssue(entry.program))
        ++it->times;
}

std::optional<JournalEntry> RunSentCards::first(const QString &cardHex) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_cards.constFind(cardHex);
    if (it == m_cards.cend())
        return std::nullopt;
    return it->first;
}

std::optional<RunIssues> RunSentCards::issues(const QString &cardHex) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_cards.constFind(cardHex);
    if (it == m_cards.cend())
        return std::nullopt;
    return *it;
}

QString RunSentCards::checkOf(const QString &frameId) const
{
    std::lock_guard lock(m_mutex);
    return m_checks.value(frameId);
}

}  // namespace carddesk
