#pragma once
// The cards one run has sent, each with its first and latest row and how
// many issues they make, and the check of each of its frames, from the
// moment the row is recorded: a row still queued for the file counts as much
// as one on disk, so a number typed twice in quick succession is seen the
// second time. Read from any thread.

#include "journal/core/JournalEntry.h"

#include <QHash>
#include <QString>

#include <mutex>
#include <optional>

namespace carddesk {

// A number's issues in one run. Finch and Linnet writing one number over and
// over (auto-write, or Write pressed again for a card that did not take) is
// one issue; in every other program each frame sent is one.
struct RunIssues {
    JournalEntry first;
    JournalEntry latest;
    qint64 times = 0;
};

// Whether a program's run of one number is one issue however many frames.
bool RunIsOneIssue(const QString &program);

class RunSentCards {
public:
    // A row of this run: a frame sent, or a frame's verification.
    void note(const JournalEntry &entry);
    std::optional<JournalEntry> first(const QString &cardHex) const;
    std::optional<RunIssues> issues(const QString &cardHex) const;
    // The latest verification of the frame row frameId: "verified",
    // "mismatch", "no read"; empty when none is on record.
    QString checkOf(const QString &frameId) const;

private:
    mutable std::mutex m_mutex;
    QHash<QString, RunIssues> m_cards;
    QHash<QString, QString> m_checks;
};

}  // namespace carddesk
