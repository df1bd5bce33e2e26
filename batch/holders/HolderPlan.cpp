#include "batch/holders/HolderPlan.h"

#include "batch/holders/HolderImport.h"
#include "batch/holders/HolderReader.h"
#include "platform/profile/RegularFile.h"

#include <QFile>

namespace carddesk {

namespace {

constexpr std::size_t kMaxHoldersFile = 256u << 20;

bool Refuse(CommandResult *result, int code, const QString &why)
{
    if (result) {
        *result = {code, {}, why + QLatin1Char('\n')};
    }
    return false;
}

// "1 line of staff.csv", "3 lines of staff.csv"
QString LinesOf(qsizetype n, const QString &file)
{
    return QStringLiteral("%1 %2 of %3").arg(n).arg(n == 1 ? QStringLiteral("line") : QStringLiteral("lines"), file);
}

}  // namespace

QString BadLinesText(const QList<BadHolderLine> &bad)
{
    QString out;
    for (const BadHolderLine &b : bad) {
        out += QStringLiteral("line %1: %2\n").arg(b.line).arg(b.why);
    }
    return out;
}

bool HoldersIntoPlan(const HolderPlanRequest &holders, const DeskNumbers &desk, PlanRequest *request, QString *report,
                     CommandResult *result)
{
    QString why;
    const auto columns = ParseHolderColumns(holders.columns, &why);
    if (!columns) {
        return Refuse(result, 2, QStringLiteral("--holder-columns: %1").arg(why));
    }
    const bool cardColumn = !columns->card.isEmpty();
    if (cardColumn == !request->first.isEmpty()) {
        return Refuse(result, 2,
                      QStringLiteral("a batch from holders takes its numbers from either --first or a card= column"));
    }
    if (!request->listFile.isEmpty()) {
        return Refuse(result, 2, QStringLiteral("--holders and --list-file cannot be given together"));
    }
    std::optional<NumberView> cardView;
    if (cardColumn) {
        cardView = NumberViewFromName(columns->cardView.toStdString());
        if (!cardView) {
            return Refuse(result, 2,
                          QStringLiteral("card=%1:%2: \"%1\" is not a view").arg(columns->cardView, columns->card));
        }
    }
    // One byte over the limit is read, so a file cut short is refused
    // rather than planned without its last holders.
    const RegularFileRead read = ReadRegularFile(QFile::encodeName(holders.file).toStdString(), kMaxHoldersFile + 1);
    if (!read.ok()) {
        return Refuse(result, 2,
                      QStringLiteral("the holders file %1 cannot be read: %2")
                          .arg(holders.file, read.status == RegularFileRead::Status::Absent
                                                 ? QStringLiteral("there is no such file")
                                                 : QString::fromStdString(read.why)));
    }
    if (read.text.size() > kMaxHoldersFile) {
        return Refuse(result, 2, QStringLiteral("the holders file %1 is larger than 256 MiB").arg(holders.file));
    }
    const HolderFile file = ReadHolderFile(QByteArray::fromStdString(read.text));
    const CardTextReader readCard = cardView ? ViewCardReader(*cardView, desk.highFor(*cardView)) : CardTextReader{};
    const auto taken = TakeHolders(file, *columns, readCard, &why);
    if (!taken) {
        return Refuse(result, 2, QStringLiteral("the holders file %1: %2").arg(holders.file, why));
    }
    if (!taken->bad.isEmpty() && !holders.skipBadLines) {
        if (result) {
            *result = {1,
                       {},
                       LinesOf(taken->bad.size(), holders.file) + QStringLiteral(" cannot be taken:\n") +
                           BadLinesText(taken->bad) +
                           QStringLiteral("the batch %1 is not planned: mend the file, or --skip-bad-lines plans "
                                          "the other holders\n")
                               .arg(request->name)};
        }
        return false;
    }
    if (taken->holders.isEmpty()) {
        return Refuse(result, 1, QStringLiteral("the holders file %1 holds no holder to plan").arg(holders.file));
    }
    request->holders.clear();
    request->holders.reserve(std::size_t(taken->holders.size()));
    if (cardColumn) {
        request->cards.clear();
        request->cardsSource = QStringLiteral("holders %1, cards in %2").arg(holders.file, columns->cardView);
    } else {
        request->count = taken->holders.size();
    }
    for (const Holder &h : taken->holders) {
        request->holders.push_back({h.name, h.id, h.group,
                                    h.start.isValid() ? h.start.toString(Qt::ISODate) : QString(),
                                    h.end.isValid() ? h.end.toString(Qt::ISODate) : QString()});
        if (cardColumn) {
            request->cards.push_back(*h.card);
        }
    }
    if (report) {
        *report = taken->bad.isEmpty() ? QString()
                                       : LinesOf(taken->bad.size(), holders.file) + QStringLiteral(" left out:\n") +
                                             BadLinesText(taken->bad);
    }
    return true;
}

}  // namespace carddesk
