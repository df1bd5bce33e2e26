/*
 * Builds the journal entry for a card frame and converts outcomes and times to and from their
 * journal text.
 */
#include "JournalEntry.h"

namespace carddesk {

QString OutcomeText(JournalOutcome outcome)
{
    return outcome == JournalOutcome::Sent ? QStringLiteral("sent") : QStringLiteral("not sent");
}

// The match is exact and case-sensitive: "Sent" gives nothing, not a default outcome.
std::optional<JournalOutcome> OutcomeFromText(const QString &text)
{
    if (text == QLatin1String("sent"))
        return JournalOutcome::Sent;
    if (text == QLatin1String("not sent"))
        return JournalOutcome::NotSent;
    return std::nullopt;
}

JournalEntry FrameEntry(const QString &portName, const QString &device, const QString &cardHex,
                        std::optional<qint64> decimal, bool sent, const QString &reason)
{
    JournalEntry e;
    e.portName = portName;
    e.device = device;
    e.cardHex = cardHex.toUpper();
    e.decimal = decimal;
    e.outcome = sent ? JournalOutcome::Sent : JournalOutcome::NotSent;
    // A reason passed with a sent frame is dropped.
    e.reason = sent ? QString() : reason;
    return e;
}

QString JournalTimeText(const QDateTime &at)
{
    return at.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

QDateTime JournalTimeFromText(const QString &text)
{
    // An offset in the text is honoured, so 10:00:00+02:00 comes back as 08:00:00 UTC; text
    // without a zone is taken as local time.
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    return t.isValid() ? t.toUTC() : t;
}

}  // namespace carddesk
