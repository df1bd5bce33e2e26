#pragma once
// One row of the issuing journal: one frame handed to the line by one of the
// desk's programs, whether the driver took it or not; or, where the desk
// keeps a reader beside the encoder, what the card held when it was read
// back after its frame went out (a verification row naming the frame's row).

#include <QDateTime>
#include <QString>
#include <optional>

namespace carddesk {

// Sent and NotSent are frames; Verified, Mismatch and NoRead are
// verifications of a sent frame. The rest belong to a batch: its plan (one
// row for the batch), each number planned, a physical card put aside (void),
// a number not issued in the batch (skipped) and a card written where no
// reader could check it (unchecked); none of them is a frame,
// so whatever counts issues counts `sent` rows alone.
enum class JournalOutcome { Sent, NotSent, Verified, Mismatch, NoRead, Plan, Planned, Void, Skipped, Unchecked };

// The words stored for an outcome ("sent", "not sent", "verified",
// "mismatch", "no read", "plan", "planned", "void", "skipped",
// "unchecked"); the same on the desk and on the server, so the
// two read alike.
QString OutcomeText(JournalOutcome outcome);
std::optional<JournalOutcome> OutcomeFromText(const QString &text);
bool IsVerification(JournalOutcome outcome);

struct JournalEntry {
    QString id;                     // UUID without braces; Record fills it when empty
    QDateTime at;                   // UTC, to the millisecond; Record fills it when invalid
    QString desk;                   // host name
    QString operatorName;           // user name
    QString program;                // sorrel, finch, linnet, wren
    QString runId;                  // one UUID per program start: an auto-write run is one run
    QString portName;               // COM1
    QString device;                 // /dev/ttyUSB0, what the port name resolved to
    QString cardHex;                // the ten hex digits of the frame, upper case
    std::optional<qint64> decimal;  // where the program had the number in decimal
    JournalOutcome outcome = JournalOutcome::Sent;
    // Why a frame was not sent; for one sent, what let a second issue go;
    // for a verification row, what it found. Empty when there is nothing to say.
    QString reason;
    // Verification rows only: the frame row's id, the card the reader told
    // (ten hex digits; empty for no read) and whether the reader tells the
    // low 32 bits alone, so only those were compared.
    QString verifies;
    QString cardRead;
    bool low32Only = false;
    // Read by the journal's viewer for a frame row, never stored: the
    // frame's verification ("verified", "mismatch: 00000000AB", "no read",
    // empty when none is on record).
    QString verification;
    // The batch a row belongs to (empty outside a batch) and the planned
    // number's place in it, from 1 (0: none).
    QString batch;
    int position = 0;
    // The card's holder, where a batch is for people: personal data, never
    // logged.
    QString holderName;
    QString holderId;
    QString holderGroup;
    QString holderStart;
    QString holderEnd;
    // Verification rows: how many low bits were compared (24, 32, 40; 0 when
    // the row does not say).
    int bits = 0;

    bool operator==(const JournalEntry &) const = default;
};

// A frame of the given program: time, desk and operator are filled by
// Journal::Record, so a hook-in needs only what it knows.
JournalEntry FrameEntry(const QString &portName, const QString &device, const QString &cardHex,
                        std::optional<qint64> decimal, bool sent, const QString &reason = {});

// The row of a sent frame's verification: card written (ten hex digits),
// cardRead empty for no read.
JournalEntry VerificationEntry(const QString &frameId, const QString &portName, const QString &device,
                               const QString &cardHex, JournalOutcome outcome, const QString &cardRead, bool low32Only,
                               const QString &reason);

// How many low bits of the card a verification row compared: 40, 32 or 24;
// 0 for a frame row and for no read. The row's bits where it says; a row
// written before it did says it through low32Only alone (32, else 40).
int BitsCompared(const JournalEntry &e);

// What a viewer shows for a frame's verification row (outcome and card read).
QString VerificationText(JournalOutcome outcome, const QString &cardRead);

// ISO 8601 UTC with milliseconds and a Z: sorts as text in time order, which
// the day filters and the server both rely on.
QString JournalTimeText(const QDateTime &at);
QDateTime JournalTimeFromText(const QString &text);

}  // namespace carddesk
