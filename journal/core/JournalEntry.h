#pragma once
// One row of the issuing journal: one frame handed to the line by one of the
// desk's programs, whether the driver took it or not.

#include <QDateTime>
#include <QString>
#include <optional>

namespace carddesk {

enum class JournalOutcome { Sent, NotSent };

// The words stored for an outcome ("sent", "not sent"); the same on the
// desk and on the server, so the two read alike.
QString OutcomeText(JournalOutcome outcome);
std::optional<JournalOutcome> OutcomeFromText(const QString &text);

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
    QString reason;  // why a frame was not sent; for one sent, what let a second issue go (else empty)

    bool operator==(const JournalEntry &) const = default;
};

// A frame of the given program: time, desk and operator are filled by
// Journal::Record, so a hook-in needs only what it knows.
JournalEntry FrameEntry(const QString &portName, const QString &device, const QString &cardHex,
                        std::optional<qint64> decimal, bool sent, const QString &reason = {});

// ISO 8601 UTC with milliseconds and a Z: sorts as text in time order, which
// the day filters and the server both rely on.
QString JournalTimeText(const QDateTime &at);
QDateTime JournalTimeFromText(const QString &text);

}  // namespace carddesk
