#include "journal/verify/Verifier.h"

#include <algorithm>

namespace carddesk {

const char *VerifyResultName(VerifyResult result)
{
    switch (result) {
    case VerifyResult::Verified:
        return "verified";
    case VerifyResult::Mismatch:
        return "mismatch";
    case VerifyResult::NoRead:
        return "no read";
    }
    return "no read";
}

std::vector<VerifyOutcome> Verifier::frameSent(const std::string &frameId, std::uint64_t card, bool autoWriteRun,
                                               TimePoint at)
{
    std::vector<VerifyOutcome> out = expire(at);
    // Ticks that had already timed out were reported by expire() above. The new tick joins at the
    // back, so a single write sent between two ticks is now decided first.
    if (autoWriteRun) {
        std::erase_if(m_waiting, [](const Waiting &w) { return w.autoWriteRun; });
    }
    m_waiting.push_back(Waiting{frameId, card & kCardNumberMask, autoWriteRun, at});
    return out;
}

std::vector<VerifyOutcome> Verifier::cardRead(const CardRead &read, TimePoint at)
{
    std::vector<VerifyOutcome> out = expire(at);
    // Only a write sent before the card was read can be what the card holds.
    const auto first = std::find_if(m_waiting.begin(), m_waiting.end(),
                                    [&](const Waiting &w) { return w.sentAt <= at; });
    if (first == m_waiting.end())
        return out;
    const std::uint64_t mask = BitsMask(read.bits);
    VerifyOutcome o;
    o.frameId = first->frameId;
    o.cardWritten = first->card;
    o.cardRead = read.card & mask;
    o.bitsCompared = read.bits;
    o.result = (first->card & mask) == (read.card & mask) ? VerifyResult::Verified : VerifyResult::Mismatch;
    m_waiting.erase(first);
    out.push_back(o);
    return out;
}

std::vector<VerifyOutcome> Verifier::expire(TimePoint now)
{
    std::vector<VerifyOutcome> out;
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        // The deadline itself counts as expired: with a 3000 ms timeout a write sent at 0 still
        // waits at 2999 and ends at 3000.
        if (it->sentAt + m_timeout > now) {
            ++it;
            continue;
        }
        VerifyOutcome o;
        o.frameId = it->frameId;
        o.cardWritten = it->card;
        o.result = VerifyResult::NoRead;
        out.push_back(o);
        it = m_waiting.erase(it);
    }
    return out;
}

std::optional<Verifier::TimePoint> Verifier::nextDeadline() const
{
    std::optional<TimePoint> next;
    // Every entry is looked at because the times come from the caller and need not rise along the
    // queue.
    for (const Waiting &w : m_waiting) {
        const TimePoint due = w.sentAt + m_timeout;
        if (!next || due < *next)
            next = due;
    }
    return next;
}

}  // namespace carddesk
