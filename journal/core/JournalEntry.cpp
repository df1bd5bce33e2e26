/*
 * Builds journal rows for frames and their verifications, and converts outcomes and times to the
 * text they are stored as and back. The two builders fill in only what their caller knows and
 * leave id, time, desk and operator empty. Each text function has a reader that must accept
 * whatever it writes, since stored rows are read back through the pair.
 */
#include "journal/core/JournalEntry.h"

#include <cstdio>

namespace carddesk {

QString OutcomeText(JournalOutcome outcome)
{
    switch (outcome) {
    case JournalOutcome::Sent:
        return QStringLiteral("sent");
    case JournalOutcome::NotSent:
        return QStringLiteral("not sent");
    case JournalOutcome::Verified:
        return QStringLiteral("verified");
    case JournalOutcome::Mismatch:
        return QStringLiteral("mismatch");
    case JournalOutcome::NoRead:
        return QStringLiteral("no read");
    case JournalOutcome::Plan:
        return QStringLiteral("plan");
    case JournalOutcome::Planned:
        return QStringLiteral("planned");
    case JournalOutcome::Void:
        return QStringLiteral("void");
    case JournalOutcome::Skipped:
        return QStringLiteral("skipped");
    case JournalOutcome::Unchecked:
        return QStringLiteral("unchecked");
    }
    // Reached only by a value outside the enum, as each outcome has its case above. Such a value
    // reads as not sent, so it is not counted as an issue.
    return QStringLiteral("not sent");
}

std::optional<JournalOutcome> OutcomeFromText(const QString &text)
{
    // Searches by the written words, so the two directions cannot differ in spelling. A new
    // outcome must be added to this list too, or its rows would be written but not recognised when
    // read. The match is exact, case included.
    for (JournalOutcome o :
         {JournalOutcome::Sent, JournalOutcome::NotSent, JournalOutcome::Verified, JournalOutcome::Mismatch,
          JournalOutcome::NoRead, JournalOutcome::Plan, JournalOutcome::Planned, JournalOutcome::Void,
          JournalOutcome::Skipped, JournalOutcome::Unchecked})
        if (text == OutcomeText(o))
            return o;
    return std::nullopt;
}

bool IsVerification(JournalOutcome outcome)
{
    return outcome == JournalOutcome::Verified || outcome == JournalOutcome::Mismatch ||
           outcome == JournalOutcome::NoRead;
}

JournalEntry VerificationEntry(const QString &frameId, const QString &portName, const QString &device,
                               const QString &cardHex, JournalOutcome outcome, const QString &cardRead, bool low32Only,
                               const QString &reason)
{
    JournalEntry e;
    e.portName = portName;
    e.device = device;
    // Both card numbers are put in upper case, so that the same card has one spelling however the
    // caller wrote it.
    e.cardHex = cardHex.toUpper();
    e.outcome = outcome;
    e.reason = reason;
    e.verifies = frameId;
    e.cardRead = cardRead.toUpper();
    e.low32Only = low32Only;
    return e;
}

int BitsCompared(const JournalEntry &e)
{
    // Only these two outcomes had a card to compare; a no read compared nothing, even if its bits
    // are set.
    if (e.outcome != JournalOutcome::Verified && e.outcome != JournalOutcome::Mismatch)
        return 0;
    if (e.bits > 0)
        return e.bits;
    if (!e.low32Only)
        return 40;
    // Without a stored count, the length of the card read decides: six hex digits are 24 bits, any
    // other length counts as 32.
    return e.cardRead.size() == 6 ? 24 : 32;
}

QString VerificationText(JournalOutcome outcome, const QString &cardRead)
{
    // A mismatch without a card on record falls through to the plain word; an outcome that is no
    // verification gives an empty text.
    if (outcome == JournalOutcome::Mismatch && !cardRead.isEmpty())
        return QStringLiteral("mismatch: %1").arg(cardRead);
    return IsVerification(outcome) ? OutcomeText(outcome) : QString();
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
    e.reason = reason;
    return e;
}

QString JournalTimeText(const QDateTime &at)
{
    // By hand: the toolkit's formatter costs more than the rest of a row's
    // CSV, and a million-row export writes a million of these.
    if (!at.isValid())
        return {};
    // Converted before it is split into date and time, so that the Z is true whatever zone the
    // caller's time was in. Fixed widths with leading zeros, as in 2024-01-05T09:03:07.045Z, make
    // text order the same as time order.
    const QDateTime utc = at.toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", d.year(), d.month(), d.day(),
                                t.hour(), t.minute(), t.second(), t.msec());
    return QString::fromLatin1(buf, n);
}

QDateTime JournalTimeFromText(const QString &text)
{
    // The form we write, read by hand for the same reason; anything else
    // goes through the toolkit's ISO 8601 reader.
    if (text.size() == 24 && text[4] == u'-' && text[7] == u'-' && text[10] == u'T' && text[13] == u':' &&
        text[16] == u':' && text[19] == u'.' && text[23] == u'Z') {
        auto num = [&](int from, int len) {
            int v = 0;
            for (int i = from; i < from + len; ++i) {
                const char16_t c = text[i].unicode();
                if (c < u'0' || c > u'9')
                    return -1;
                v = v * 10 + (c - u'0');
            }
            return v;
        };
        const QDate d(num(0, 4), num(5, 2), num(8, 2));
        const QTime t(num(11, 2), num(14, 2), num(17, 2), num(20, 3));
        // A text of the right shape but with an impossible value, such as month 13, goes on to the
        // reader below.
        if (d.isValid() && t.isValid())
            return QDateTime(d, t, Qt::UTC);
    }
    // Takes other ISO forms: 11:00 with an offset of +02:00 becomes 09:00 UTC. A text it cannot
    // read gives an invalid time, which the caller has to test for, as ReadJournalCsv does.
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    return t.isValid() ? t.toUTC() : t;
}

}  // namespace carddesk
