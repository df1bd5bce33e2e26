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
    for (auto [by, key] : {std::pair{&m_low32, entry.cardHex.right(8)}, std::pair{&m_low24, entry.cardHex.right(6)}}) {
        auto low = by->find(key);
        if (low == by->end()) {
            by->insert(key, RunIssues{entry, entry, 1});
            continue;
        }
        if (!RunIsOneIssue(entry.program) || low->latest.cardHex != entry.cardHex)
            ++low->times;
        low->latest = entry;
    }
    auto it = m_cards.find(entry.cardHex);
    if (it == m_cards.end()) {
        m_cards.insert(entry.cardHex, RunIssues{entry, entry, 1});
        return;
    }
    it->latest = entry;
    if (!RunIsOneIssue(entry.program))
        ++it->times;
}

std::optional<RunIssues> RunSentCards::issuesInView(const QString &cardHex, int bits) const
{
    if (bits >= 40)
        return issues(cardHex);
    std::lock_guard lock(m_mutex);
    const QHash<QString, RunIssues> &by = bits > 24 ? m_low32 : m_low24;
    const auto it = by.constFind(cardHex.right(bits / 4));
    if (it == by.cend())
        return std::nullopt;
    return *it;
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
