#pragma once
// The look-up at the press, on a thread of its own that the press waits for
// a moment at most. A look-up by the card index is some microseconds, but
// it is not only a read: SQLite marks in the journal's shared-memory file
// where its read begins, and a write to a disk that has stopped answering
// (frozen, failing, a network share gone) waits in the kernel until the
// disk comes back, which nothing can cut short. So the window's thread never
// makes that call itself: it hands the number over, waits the moment a disk
// that answers needs, and, on a disk that does not, hands the press on to
// the guard's thread as for a file that cannot be read at once. A reader
// still inside such a read is asked nothing more until it returns, and is
// let go with its owner.
//
// Threads: read() on one thread at a time (the guard's); the reader's
// connections are made, used and dropped on its own thread.

#include "journal/issue/IssueFindings.h"

#include <chrono>
#include <memory>
#include <optional>

namespace carddesk {

class PressReader {
public:
    explicit PressReader(const GuardedRun &run);
    ~PressReader();
    PressReader(const PressReader &) = delete;
    PressReader &operator=(const PressReader &) = delete;

    // The desk's side of a check (the desk's file, the account's older one
    // while it is apart, this run's rows from memory), read now; nothing
    // when the file cannot be read at once, the read took longer than
    // `within`, or an earlier read has not returned.
    std::optional<IssueFinding> read(const QString &card, bool countThisRun, std::chrono::microseconds within);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

}  // namespace carddesk
