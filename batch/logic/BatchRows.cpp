#include "batch/logic/BatchRows.h"

#include "batch/logic/BatchSettings.h"

#include <QUuid>

namespace carddesk {

namespace {

JournalEntry Row(const QString &batch, const BatchNumber &number, JournalOutcome outcome)
{
    JournalEntry e;
    e.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    e.batch = batch;
    e.position = number.position;
    e.cardHex = CardHex(number.card);
    e.outcome = outcome;
    e.holderName = number.holderName;
    e.holderId = number.holderId;
    e.holderGroup = number.holderGroup;
    e.holderStart = number.holderStart;
    e.holderEnd = number.holderEnd;
    return e;
}

}  // namespace

JournalEntry BatchFrameRow(const QString &batch, const BatchNumber &number, const QString &portName,
                           const QString &device, bool sent, const QString &reason)
{
    JournalEntry e = Row(batch, number, sent ? JournalOutcome::Sent : JournalOutcome::NotSent);
    e.portName = portName;
    e.device = device;
    e.reason = reason;
    return e;
}

JournalEntry BatchCheckRow(const QString &batch, const BatchNumber &number, const QString &portName,
                           const QString &device, const VerifyOutcome &outcome)
{
    const JournalOutcome o = outcome.result == VerifyResult::Verified   ? JournalOutcome::Verified
                             : outcome.result == VerifyResult::Mismatch ? JournalOutcome::Mismatch
                                                                        : JournalOutcome::NoRead;
    JournalEntry e = Row(batch, number, o);
    e.portName = portName;
    e.device = device;
    e.verifies = number.frameId;
    // A reader of 24 bits has its read kept as the six digits it told, as
    // every program's check row keeps it.
    e.cardRead = !outcome.cardRead            ? QString()
                 : outcome.bitsCompared == 24 ? CardHex(*outcome.cardRead).right(6)
                                              : CardHex(*outcome.cardRead);
    e.low32Only = outcome.bitsCompared < 40;
    e.bits = outcome.bitsCompared;
    if (o == JournalOutcome::Mismatch)
        e.reason = QStringLiteral("the card holds %1").arg(e.cardRead);
    else if (o == JournalOutcome::NoRead)
        e.reason = QStringLiteral("nobody read the card");
    return e;
}

JournalEntry BatchUncheckedRow(const QString &batch, const BatchNumber &number, const QString &why)
{
    JournalEntry e = Row(batch, number, JournalOutcome::Unchecked);
    e.reason = why;
    return e;
}

QString CardFault(const BatchNumber &number)
{
    switch (number.stand) {
    case Stand::Mismatch:
        return QStringLiteral("the card holds %1").arg(number.cardRead);
    case Stand::NoRead:
        return QStringLiteral("nobody read the card");
    case Stand::AwaitingRead:
        return QStringLiteral("written, not read back");
    default:
        return QStringLiteral("a blank card");
    }
}

JournalEntry BatchVoidRow(const QString &batch, const BatchNumber &number, const QString &reason)
{
    JournalEntry e = Row(batch, number, JournalOutcome::Void);
    e.reason = reason.trimmed().isEmpty() ? CardFault(number)
                                          : CardFault(number) + QStringLiteral("; ") + reason.trimmed();
    return e;
}

JournalEntry BatchSkipRow(const QString &batch, const BatchNumber &number, const QString &reason)
{
    JournalEntry e = Row(batch, number, JournalOutcome::Skipped);
    e.reason = reason.trimmed();
    return e;
}

}  // namespace carddesk
