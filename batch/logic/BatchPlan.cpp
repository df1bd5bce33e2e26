#include "batch/logic/BatchPlan.h"

#include "batch/logic/BatchSettings.h"

#include <QHash>
#include <QSet>
#include <QStringList>

namespace carddesk {

bool CheckBatchName(const QString &name, QString *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (name.trimmed().isEmpty())
        return fail(QStringLiteral("a batch needs a name"));
    if (name != name.trimmed())
        return fail(QStringLiteral("a batch's name does not start or end with a blank"));
    if (name.size() > 80)
        return fail(QStringLiteral("a batch's name is at most 80 characters"));
    if (name.startsWith(QLatin1Char('-')))
        return fail(QStringLiteral("a batch's name does not start with '-'"));
    for (const QChar c : name)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            return fail(QStringLiteral("a batch's name holds no control characters"));
    return true;
}

std::optional<std::vector<std::uint64_t>> RangeNumbers(const QString &first, qint64 count, qint64 step,
                                                       std::uint64_t leadingHigh, QString *error)
{
    auto fail = [&](const QString &why) -> std::optional<std::vector<std::uint64_t>> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const qsizetype colon = first.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return fail(QStringLiteral("the first number is given as VIEW:VALUE, e.g. w26:051,17493"));
    const std::optional<NumberView> view = NumberViewFromName(first.left(colon).toStdString());
    if (!view)
        return fail(QStringLiteral("%1 is not a view of the card (hex, dez10, dez8, w26, w26-8, w34, dez13, w26-raw)")
                        .arg(first.left(colon)));
    if (*view == NumberView::W26Raw)
        return fail(QStringLiteral("a range does not count in w26-raw: give its first number as w26"));
    if (count < 1 || count > kMaxBatchNumbers)
        return fail(QStringLiteral("a batch holds 1 to %1 numbers").arg(kMaxBatchNumbers));
    if (step < 1)
        return fail(QStringLiteral("the step is a whole number from 1"));
    std::string why;
    const std::optional<std::uint64_t> start = ParseNumberView(*view, first.mid(colon + 1).toStdString(),
                                                               HighForView(leadingHigh, *view), &why);
    if (!start)
        return fail(QStringLiteral("the first number %1: %2").arg(first, QString::fromStdString(why)));
    const int bits = NumberViewBits(*view);
    const std::uint64_t mask = bits >= 64 ? ~0ull : (1ull << bits) - 1;
    const std::uint64_t low = *start & mask;
    const std::uint64_t span = std::uint64_t(count - 1) * std::uint64_t(step);
    if (span > mask - low)
        return fail(QStringLiteral("the range runs past the largest number the view %1 holds (%2)")
                        .arg(ViewName(*view), ViewText(*start | mask, *view)));
    if (*view == NumberView::W26_8 && ((low & 0xFFFF) + span) > 0xFFFF)
        // FFFCCCCC counts its card number in five decimal digits; a range
        // across a facility code would skip numbers a panel has.
        return fail(QStringLiteral("a w26-8 range stays within one facility code"));
    std::vector<std::uint64_t> cards;
    cards.reserve(std::size_t(count));
    for (qint64 i = 0; i < count; ++i)
        cards.push_back(*start + std::uint64_t(i) * std::uint64_t(step));
    return cards;
}

std::optional<std::vector<std::uint64_t>> ListNumbers(const QString &text, NumberView view, std::uint64_t leadingHigh,
                                                      QString *error)
{
    std::vector<std::uint64_t> cards;
    QSet<std::uint64_t> seen;
    const QStringList lines = text.split(QLatin1Char('\n'));
    const std::uint64_t high = HighForView(leadingHigh, view);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (i == 0 && line.startsWith(QChar(0xFEFF)))
            line.remove(0, 1);
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        std::string why;
        const std::optional<std::uint64_t> card = ParseNumberView(view, line.toStdString(), high, &why);
        if (!card) {
            if (error)
                *error = QStringLiteral("line %1: %2: %3").arg(i + 1).arg(line, QString::fromStdString(why));
            return std::nullopt;
        }
        if (seen.contains(*card)) {
            if (error)
                *error = QStringLiteral("line %1: %2 is in the list twice").arg(i + 1).arg(line);
            return std::nullopt;
        }
        seen.insert(*card);
        cards.push_back(*card);
        if (qint64(cards.size()) > kMaxBatchNumbers) {
            if (error)
                *error = QStringLiteral("a batch holds at most %1 numbers").arg(kMaxBatchNumbers);
            return std::nullopt;
        }
    }
    if (cards.empty()) {
        if (error)
            *error = QStringLiteral("the list holds no number");
        return std::nullopt;
    }
    return cards;
}

std::optional<std::pair<std::size_t, std::size_t>> SameCredentialInPlan(const std::vector<std::uint64_t> &cards,
                                                                        NumberView panel)
{
    QHash<std::uint64_t, std::size_t> first;
    first.reserve(qsizetype(cards.size()));
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const std::uint64_t key = NumberViewKey(cards[i], panel);
        if (const auto it = first.constFind(key); it != first.constEnd())
            return std::make_pair(it.value(), i);
        first.insert(key, i);
    }
    return std::nullopt;
}

QString IssuedBeforeText(std::size_t issued, std::size_t planned)
{
    return issued == 1 && planned == 1 ? QStringLiteral("1 of 1 number was issued before")
                                       : QStringLiteral("%1 of %2 numbers were issued before").arg(issued).arg(planned);
}

QString IssuedBeforeLine(const IssuedBefore &issue, NumberView panel)
{
    QString line = QStringLiteral("%1 (%2)").arg(ViewText(issue.card, panel), CardHex(issue.card));
    if (issue.issued != issue.card)
        line += QStringLiteral(", one credential with %1").arg(CardHex(issue.issued));
    line += QStringLiteral(": issued %1 on %2 by %3 with %4")
                .arg(issue.at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")), issue.desk,
                     issue.operatorName, issue.program);
    if (!issue.batch.isEmpty())
        line += QStringLiteral(" (batch %1)").arg(issue.batch);
    return line;
}

std::vector<std::uint64_t> WithoutIssued(const std::vector<std::uint64_t> &cards,
                                         const std::vector<IssuedBefore> &issued)
{
    QSet<std::size_t> out;
    for (const IssuedBefore &i : issued)
        out.insert(i.place);
    std::vector<std::uint64_t> kept;
    for (std::size_t i = 0; i < cards.size(); ++i)
        if (!out.contains(i))
            kept.push_back(cards[i]);
    return kept;
}

std::vector<PlanHolder> HoldersWithoutIssued(const std::vector<PlanHolder> &holders,
                                             const std::vector<IssuedBefore> &issued)
{
    QSet<std::size_t> out;
    for (const IssuedBefore &i : issued)
        out.insert(i.place);
    std::vector<PlanHolder> kept;
    for (std::size_t i = 0; i < holders.size(); ++i)
        if (!out.contains(i))
            kept.push_back(holders[i]);
    return kept;
}

std::vector<JournalEntry> PlanRows(const BatchPlan &plan)
{
    std::vector<JournalEntry> rows;
    rows.reserve(plan.cards.size() + 1);
    JournalEntry head;
    head.outcome = JournalOutcome::Plan;
    head.batch = plan.name;
    head.portName = QStringLiteral("COM%1").arg(plan.port);
    head.reason = QStringLiteral("%1 numbers: %2").arg(plan.cards.size()).arg(plan.source);
    // The plan's row holds its count where a number's row holds its place:
    // the state takes that many numbers and no more.
    head.position = int(plan.cards.size());
    rows.push_back(head);
    for (std::size_t i = 0; i < plan.cards.size(); ++i) {
        JournalEntry e;
        e.outcome = JournalOutcome::Planned;
        e.batch = plan.name;
        e.position = int(i + 1);
        e.portName = head.portName;
        e.cardHex = CardHex(plan.cards[i]);
        if (i < plan.holders.size()) {
            const PlanHolder &h = plan.holders[i];
            e.holderName = h.name;
            e.holderId = h.id;
            e.holderGroup = h.group;
            e.holderStart = h.start;
            e.holderEnd = h.end;
        }
        rows.push_back(e);
    }
    return rows;
}

}  // namespace carddesk
