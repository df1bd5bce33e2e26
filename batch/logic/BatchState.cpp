#include "batch/logic/BatchState.h"

namespace carddesk {

QString BatchNumber::stateWord() const
{
    switch (stand) {
    case Stand::Blank:
        return QStringLiteral("planned");
    case Stand::AwaitingRead:
    case Stand::Mismatch:
    case Stand::NoRead:
    case Stand::Unchecked:
        return QStringLiteral("written");
    case Stand::Verified:
        return QStringLiteral("verified");
    case Stand::Skipped:
        return QStringLiteral("skipped");
    }
    return QStringLiteral("planned");
}

BatchNumber *BatchState::number(const JournalEntry &row)
{
    if (row.position < 1 || std::size_t(row.position) > m_numbers.size())
        return nullptr;
    return &m_numbers[std::size_t(row.position) - 1];
}

bool BatchState::apply(const JournalEntry &row)
{
    if (row.batch != m_name || m_name.isEmpty())
        return false;
    if (row.outcome == JournalOutcome::Plan) {
        if (m_planned)
            return false;  // a name is planned once; a second plan is not this batch's
        m_planned = true;
        m_port = row.portName;
        m_count = row.position;
        m_source = row.reason;
        return true;
    }
    if (!m_planned)
        return false;
    if (row.outcome == JournalOutcome::Planned) {
        // The plan's rows come in order, one per place.
        if (row.position != int(m_numbers.size()) + 1 || row.position > m_count)
            return false;
        bool ok = false;
        const std::uint64_t card = row.cardHex.toULongLong(&ok, 16);
        if (!ok || row.cardHex.size() != 10)
            return false;
        BatchNumber n;
        n.position = row.position;
        n.card = card;
        n.holderName = row.holderName;
        n.holderId = row.holderId;
        n.holderGroup = row.holderGroup;
        n.holderStart = row.holderStart;
        n.holderEnd = row.holderEnd;
        m_numbers.push_back(std::move(n));
        return true;
    }
    BatchNumber *n = number(row);
    if (!n)
        return false;
    switch (row.outcome) {
    case JournalOutcome::Sent:
        if (n->stand == Stand::Skipped || n->stand == Stand::Verified)
            return false;
        n->stand = Stand::AwaitingRead;
        n->frameId = row.id;
        n->writtenAt = row.at;
        n->writtenOn = row.desk;
        n->writtenBy = row.operatorName;
        n->sentBefore = true;
        n->cardRead.clear();
        return true;
    case JournalOutcome::NotSent:
        return true;
    case JournalOutcome::Verified:
    case JournalOutcome::Mismatch:
    case JournalOutcome::NoRead:
        if (n->stand != Stand::AwaitingRead || row.verifies != n->frameId)
            return false;
        n->stand = row.outcome == JournalOutcome::Verified   ? Stand::Verified
                   : row.outcome == JournalOutcome::Mismatch ? Stand::Mismatch
                                                             : Stand::NoRead;
        n->cardRead = row.cardRead;
        return true;
    case JournalOutcome::Unchecked:
        if (n->stand != Stand::AwaitingRead)
            return false;
        n->stand = Stand::Unchecked;
        return true;
    case JournalOutcome::Void:
        if (n->done())
            return false;
        n->voided += 1;
        n->voidReasons << row.reason;
        n->stand = Stand::Blank;
        n->frameId.clear();
        n->cardRead.clear();
        return true;
    case JournalOutcome::Skipped:
        if (n->done())
            return false;
        n->stand = Stand::Skipped;
        n->skipReason = row.reason;
        return true;
    case JournalOutcome::Plan:
    case JournalOutcome::Planned:
        break;
    }
    return false;
}

BatchCounts BatchState::counts() const
{
    BatchCounts c;
    c.planned = int(m_numbers.size());
    for (const BatchNumber &n : m_numbers) {
        c.voided += n.voided;
        if (n.stand == Stand::Verified)
            ++c.verified;
        else if (n.stand == Stand::Unchecked)
            ++c.unchecked;
        else if (n.stand == Stand::Skipped)
            ++c.skipped;
        else
            ++c.left;
    }
    return c;
}

std::optional<std::size_t> BatchState::current() const
{
    for (std::size_t i = 0; i < m_numbers.size(); ++i)
        if (!m_numbers[i].done())
            return i;
    return std::nullopt;
}

const BatchNumber *BatchState::at(int position) const
{
    if (position < 1 || std::size_t(position) > m_numbers.size())
        return nullptr;
    return &m_numbers[std::size_t(position) - 1];
}

QString ProgressText(const BatchCounts &c)
{
    QString text = QStringLiteral("%1 of %2 verified").arg(c.verified).arg(c.planned);
    if (c.unchecked)
        text += QStringLiteral(" · %1 unchecked").arg(c.unchecked);
    text += QStringLiteral(" · %1 void · %2 skipped · %3 left").arg(c.voided).arg(c.skipped).arg(c.left);
    return text;
}

}  // namespace carddesk
