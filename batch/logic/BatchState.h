#pragma once
// Where a batch stands, derived from its rows in the journal alone: the plan,
// each number planned, each frame naming the batch and the number's place,
// each check of such a frame, each card put aside (void) and each number
// left out (skipped). The same rows give the same state after a crash, on
// another account of the desk and on the server.
//
// A number's stand after its rows, in order:
//   planned           -> Blank (a blank card is to be written)
//   a sent frame      -> AwaitingRead (remembering the frame's row)
//   its check         -> Verified, Mismatch or NoRead
//   unchecked         -> Unchecked (written where no reader could check it)
//   void              -> Blank again: the same number goes onto the next card
//   skipped           -> Skipped
// A `not sent` frame changes nothing; a check naming another frame than the
// number's last one is about a card since written again and changes nothing.
// Verified, Unchecked and Skipped are done; the batch stands on its first
// number that is not done, and is finished when none is left.
//
// Pure: rows in, state out; not thread-safe.

#include "journal/core/JournalEntry.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace carddesk {

enum class Stand { Blank, AwaitingRead, Mismatch, NoRead, Verified, Unchecked, Skipped };

struct BatchNumber {
    int position = 0;  // from 1
    std::uint64_t card = 0;
    Stand stand = Stand::Blank;
    QString frameId;      // the last sent frame's row
    QDateTime writtenAt;  // when the last sent frame went (UTC), where and by whom
    QString writtenOn;
    QString writtenBy;
    bool sentBefore = false;  // a frame of this number went out in this batch
    QString cardRead;         // Mismatch: what the card held
    int voided = 0;           // physical cards put aside for this number
    QStringList voidReasons;
    QString skipReason;
    QString holderName;
    QString holderId;
    QString holderGroup;
    QString holderStart;
    QString holderEnd;

    bool done() const { return stand == Stand::Verified || stand == Stand::Unchecked || stand == Stand::Skipped; }
    // The word --status prints: planned, written, verified or skipped.
    QString stateWord() const;
};

struct BatchCounts {
    int planned = 0;
    int verified = 0;
    int unchecked = 0;  // written with no reader to check them
    int voided = 0;     // physical cards
    int skipped = 0;
    int left = 0;  // numbers not done
};

class BatchState {
public:
    explicit BatchState(QString name = {}) : m_name(std::move(name)) {}

    // A row of the journal, in the order the journal holds them; rows of
    // other batches are passed over. False when the row was not taken.
    bool apply(const JournalEntry &row);

    const QString &name() const { return m_name; }
    bool planned() const { return m_planned; }
    QString portName() const { return m_port; }
    const QString &source() const { return m_source; }
    const std::vector<BatchNumber> &numbers() const { return m_numbers; }
    BatchCounts counts() const;
    // Every number planned is done; a plan whose rows are not all there yet
    // (read while they were being written) is not finished.
    bool finished() const { return m_planned && int(m_numbers.size()) == m_count && !current(); }
    // The place (0-based) of the number the batch stands on.
    std::optional<std::size_t> current() const;
    // The number at a position (from 1).
    const BatchNumber *at(int position) const;

private:
    BatchNumber *number(const JournalEntry &row);

    QString m_name;
    bool m_planned = false;
    QString m_port;
    int m_count = 0;
    QString m_source;
    std::vector<BatchNumber> m_numbers;
};

// "137 of 500 verified · 2 void · 1 skipped · 360 left"
QString ProgressText(const BatchCounts &counts);

}  // namespace carddesk
