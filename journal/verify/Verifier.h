#pragma once
// Which written card a read of the desk's reader speaks for. After a frame
// went out, the card has Timeout to show up at the reader; the first read
// decides it. The rules:
//   - writes wait in the order they were sent, and a read decides the first
//     of them: verified when it holds the number written, mismatch (with the
//     number it holds) otherwise;
//   - a write nobody read within Timeout ends as no read;
//   - a read with no write waiting is ignored (a desk reader also sees cards
//     that are only being looked at), and nothing of it is kept, so a read
//     that comes after its write timed out is never matched to a later card;
//     a read taken off the line before a write was sent is not that write's;
//   - an auto-write run writes the run's number at every tick: each tick
//     waits in place of the run's tick before it (the card under the encoder
//     was just written again with the same number), so a card held at the
//     reader and read ten times a second still gives at most one outcome per
//     tick, and the run's last tick ends like any write;
//   - a reader that tells fewer bits than the 40 (decimal: the low 32;
//     w26hex and dez8: the low 24) has those compared, and the outcome says
//     how many.
// A program that ends while writes wait invents nothing: they simply stay
// without an outcome.
//
// Pure: time is given by the caller, no threads, no Qt. Not thread-safe; one
// owner calls it from one thread.

#include "journal/verify/DeskReaderFrames.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace carddesk {

enum class VerifyResult { Verified, Mismatch, NoRead };

// The journal's word for a result: "verified", "mismatch", "no read".
const char *VerifyResultName(VerifyResult result);

struct VerifyOutcome {
    std::string frameId;                    // the journal row of the frame verified (its id)
    std::uint64_t cardWritten = 0;          // 40 bits
    std::optional<std::uint64_t> cardRead;  // none for no read
    int bitsCompared = 40;                  // the low bits compared: 24, 32 or 40; the read's bits
    VerifyResult result = VerifyResult::NoRead;

    friend bool operator==(const VerifyOutcome &, const VerifyOutcome &) = default;
};

class Verifier {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    explicit Verifier(std::chrono::milliseconds timeout) : m_timeout(timeout) {}

    std::chrono::milliseconds timeout() const { return m_timeout; }

    // A frame carrying card went out at `at`; its row's id is frameId. Outcomes of
    // writes that timed out by then come back first; a tick of an auto-write
    // run replaces the run's tick still waiting, which gets none.
    std::vector<VerifyOutcome> frameSent(const std::string &frameId, std::uint64_t card, bool autoWriteRun,
                                         TimePoint at);

    // The reader reported a card, taken off the line at `at`: the outcomes
    // of writes that timed out by then, and of the write the read decides.
    std::vector<VerifyOutcome> cardRead(const CardRead &read, TimePoint at);

    // The writes whose time ran out by `now`, as no read.
    std::vector<VerifyOutcome> expire(TimePoint now);

    // When the first waiting write runs out of time; none when none waits.
    std::optional<TimePoint> nextDeadline() const;
    std::size_t waiting() const { return m_waiting.size(); }

private:
    struct Waiting {
        std::string frameId;
        std::uint64_t card;
        bool autoWriteRun;
        TimePoint sentAt;
    };

    std::chrono::milliseconds m_timeout;
    std::deque<Waiting> m_waiting;
};

}  // namespace carddesk
