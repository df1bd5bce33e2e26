#pragma once
// The rows a batch's window records as it writes, each naming the batch and
// the number's place, and carrying the number's holder where it has one.
// Ids are made here, so a check can name its frame before either is on disk.
//
// Pure, but for the ids.

#include "batch/logic/BatchState.h"
#include "journal/core/JournalEntry.h"
#include "journal/verify/Verifier.h"

#include <optional>

namespace carddesk {

JournalEntry BatchFrameRow(const QString &batch, const BatchNumber &number, const QString &portName,
                           const QString &device, bool sent, const QString &reason);
// The check of the number's last frame, as the reader's verifier found it.
JournalEntry BatchCheckRow(const QString &batch, const BatchNumber &number, const QString &portName,
                           const QString &device, const VerifyOutcome &outcome);
JournalEntry BatchUncheckedRow(const QString &batch, const BatchNumber &number, const QString &why);
// The physical card's fault as its last check found it, and the operator's reason.
JournalEntry BatchVoidRow(const QString &batch, const BatchNumber &number, const QString &reason);
JournalEntry BatchSkipRow(const QString &batch, const BatchNumber &number, const QString &reason);

// What the number's last check found, in plain words ("the card holds
// 00000000AB", "nobody read the card").
QString CardFault(const BatchNumber &number);

}  // namespace carddesk
