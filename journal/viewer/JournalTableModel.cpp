/*
 * Serves one of two tables through a single Qt model, journal rows or ready-made lines of repeated
 * numbers, and gives the view its cell and header texts. A reset starts a new view under a new
 * number. fetchMore then marks a page as pending and signals for it, and the append method for
 * that kind of table adds the answer and records where the next page starts. m_pending and
 * m_exhausted together decide whether another page may be asked for. The two time functions stand
 * apart from the model and keep no state.
 */
#include "journal/viewer/JournalTableModel.h"

#include "journal/viewer/JournalCsv.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iterator>

namespace carddesk {

namespace {

// Cells shorter than this are seldom cut, and need no tooltip.
constexpr int kToolTipFrom = 24;
// The numbers' column of issues, and how many of them a tooltip lists.
constexpr int kModelIssuesColumn = 9;
constexpr int kToolTipIssues = 40;
// A row's reason.
constexpr int kReasonColumn = 11;

}  // namespace

// The sign is taken off first so that the divisions work on a positive number: -12600 becomes
// 12600, which is 3 hours and 1800 / 60 = 30 minutes, "-03:30". Seconds left over are dropped.
QString OffsetText(int secondsEastOfUtc)
{
    const int a = secondsEastOfUtc < 0 ? -secondsEastOfUtc : secondsEastOfUtc;
    return QStringLiteral("%1%2:%3")
        .arg(secondsEastOfUtc < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(a / 3600, 2, 10, QLatin1Char('0'))
        .arg((a % 3600) / 60, 2, 10, QLatin1Char('0'));
}

QString ShownTime(const QDateTime &t)
{
    // By hand, through the C library's local time: the toolkit's conversion
    // and formatter cost tens of microseconds a time, and a day's duplicates
    // hold tens of thousands of times.
    if (!t.isValid())
        return {};
    const qint64 ms = t.toMSecsSinceEpoch();
    // Rounds down, not towards zero, so that the milliseconds printed below stay within 0 to 999.
    // For -1 ms this gives second -1 and 999 ms; plain division would give second 0 and -1 ms.
    const std::time_t secs = std::time_t(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm local{};
    // The zone's offset goes with every time: desks that share a server may
    // sit in different zones, and a time without it is read as the reader's.
    if (!::localtime_r(&secs, &local))
        return t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QLatin1Char(' ') +
               OffsetText(t.toLocalTime().offsetFromUtc());
    char buf[48];
    // The offset in force at that moment, not today's, so a summer and a winter time may differ in
    // it.
    const long off = local.tm_gmtoff;
    const long a = off < 0 ? -off : off;
    const int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d %c%02ld:%02ld",
                                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                                local.tm_sec, int(ms - qint64(secs) * 1000), off < 0 ? '-' : '+', a / 3600,
                                (a % 3600) / 60);
    return QString::fromLatin1(buf, n);
}

// m_exhausted starts out true, so a view attached to a new model asks for nothing until the first
// reset.
JournalTableModel::JournalTableModel(int mostRows, QObject *parent) : QAbstractTableModel(parent), m_mostRows(mostRows)
{}

quint64 JournalTableModel::resetRows()
{
    beginResetModel();
    // Pages still being read carry the old number, and the append methods drop them by it. The
    // header changes inside the reset too, as it sets the column count.
    ++m_view;
    m_header = JournalCsvHeader(m_views);
    m_duplicates = false;
    m_rows.clear();
    m_lines.clear();
    m_after.reset();
    m_afterCard.reset();
    m_pending = false;
    m_exhausted = false;
    m_cut = false;
    endResetModel();
    return m_view;
}

quint64 JournalTableModel::resetDuplicates()
{
    beginResetModel();
    // Both kinds of table draw on the same counter, so a number never stands for a view of each.
    ++m_view;
    m_header = DuplicatesCsvHeader();
    m_duplicates = true;
    m_rows.clear();
    m_lines.clear();
    m_after.reset();
    m_afterCard.reset();
    m_pending = false;
    m_exhausted = false;
    m_cut = false;
    endResetModel();
    return m_view;
}

void JournalTableModel::appendPage(quint64 view, const std::vector<JournalEntry> &rows,
                                   const std::optional<PageKey> &last)
{
    // Leaves before m_pending is cleared: a late page of an older view must not end the wait for
    // the current view's own page.
    if (view != m_view || m_duplicates)
        return;
    m_pending = false;
    const int room = m_mostRows - int(m_rows.size());
    const int take = std::min(room, int(rows.size()));
    if (take > 0) {
        // Qt wants the last row inclusive, hence the -1: 500 rows added to 1000 are rows 1000 to
        // 1499.
        beginInsertRows({}, int(m_rows.size()), int(m_rows.size()) + take - 1);
        m_rows.insert(m_rows.end(), rows.begin(), rows.begin() + take);
        endInsertRows();
    }
    m_after = last;
    // A page shorter than kPageRows is taken as the last, so the reader must ask for exactly that
    // many, as fetchPage does.
    if (int(rows.size()) < kPageRows)
        m_exhausted = true;
    else if (int(m_rows.size()) >= m_mostRows) {
        m_exhausted = true;
        m_cut = true;
    }
}

void JournalTableModel::appendDuplicates(quint64 view, std::vector<QStringList> lines,
                                         const std::optional<QString> &lastCard)
{
    if (view != m_view || !m_duplicates)
        return;
    m_pending = false;
    const int room = m_mostRows - int(m_lines.size());
    const int take = std::min(room, int(lines.size()));
    if (take > 0) {
        beginInsertRows({}, int(m_lines.size()), int(m_lines.size()) + take - 1);
        m_lines.insert(m_lines.end(), std::make_move_iterator(lines.begin()),
                       std::make_move_iterator(lines.begin() + take));
        endInsertRows();
    }
    // The number of lines can't tell the end here, since a page counts the cards looked at and not
    // all of them need give a line. Only an unset lastCard does.
    m_afterCard = lastCard;
    if (!lastCard)
        m_exhausted = true;
    else if (int(m_lines.size()) >= m_mostRows) {
        m_exhausted = true;
        m_cut = true;
    }
}

// Keeps the rows and the view's number. canFetchMore then answers false until the next reset.
void JournalTableModel::stopFetching()
{
    m_pending = false;
    m_exhausted = true;
}

int JournalTableModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return m_duplicates ? int(m_lines.size()) : int(m_rows.size());
}

int JournalTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_header.size());
}

QVariant JournalTableModel::data(const QModelIndex &index, int role) const
{
    if ((role != Qt::DisplayRole && role != Qt::ToolTipRole) || !index.isValid() || index.row() >= rowCount() ||
        index.column() >= columnCount())
        return {};
    if (role == Qt::ToolTipRole) {
        // The whole text of a cell the column may cut: a number's issues
        // one to a line, the first ones when they are very many.
        // The columns whose text runs long: a number's issues, a row's
        // reason; the rest fit their column.
        if (index.column() != (m_duplicates ? kModelIssuesColumn : kReasonColumn))
            return {};
        // Asks for the cell's own text, so the tooltip and the cell can't disagree.
        const QString text = data(index, Qt::DisplayRole).toString();
        if (text.size() < kToolTipFrom)
            return {};
        if (!m_duplicates)
            return text;
        QStringList issues = text.split(QStringLiteral("; "));
        // Negative when there are fewer issues than the limit. With 45 issues it is 5: the first
        // 40 are listed, then a line telling of 5 more.
        const qsizetype more = issues.size() - kToolTipIssues;
        if (more > 0) {
            issues.resize(kToolTipIssues);
            issues << tr("… and %n more (Export CSV has them all)", nullptr, int(more));
        }
        return issues.join(QLatin1Char('\n'));
    }
    // value() gives an empty text where a line has fewer fields than the header.
    if (m_duplicates)
        return m_lines[std::size_t(index.row())].value(index.column());
    const JournalEntry &e = m_rows[std::size_t(index.row())];
    // The numbers follow the header's column order, and JournalWindow has constants for some of
    // the same columns; a column moved here must move there too.
    switch (index.column()) {
    case 0:
        return e.id;
    case 1:
        return ShownTime(e.at);
    case 2:
        return e.desk;
    case 3:
        return e.operatorName;
    case 4:
        return e.program;
    case 5:
        return e.runId;
    case 6:
        return e.portName;
    case 7:
        return e.device;
    case 8:
        return e.cardHex;
    case 9:
        return e.decimal ? QString::number(*e.decimal) : QString();
    case 10:
        return OutcomeText(e.outcome);
    case 11:
        return e.reason;
    case 12:
        return e.verifies;
    case 13:
        return e.cardRead;
    case 14:
        return e.low32Only ? QStringLiteral("yes") : QString();
    case 15:
        return e.verification;
    case 16: {
        const int bits = BitsCompared(e);
        return bits ? QString::number(bits) : QString();
    }
    default: {
        // Counts from the first view's column. With two views, 0 and 1 are the card in each, 2 is
        // the batch and 3 the position.
        const std::size_t view = std::size_t(index.column() - kJournalCsvBaseColumns - 1);
        if (view < m_views.size())
            return CardInView(e.cardHex, m_views[view]);
        // The batch and the place in it, after the views.
        if (view == m_views.size())
            return e.batch;
        if (view == m_views.size() + 1)
            return e.position > 0 ? QVariant(QString::number(e.position)) : QVariant(QString());
        return {};
    }
    }
}

QVariant JournalTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_header.size())
        return m_header[section];
    return QAbstractTableModel::headerData(section, orientation, role);
}

// One page at a time: the next one starts where the pending one ends, which isn't known until it
// is appended.
bool JournalTableModel::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && !m_pending && !m_exhausted;
}

void JournalTableModel::fetchMore(const QModelIndex &parent)
{
    if (!canFetchMore(parent))
        return;
    // Set before the signal, whose slot may run at once. A second request made meanwhile would
    // read the same page again and show its rows twice.
    m_pending = true;
    emit pageWanted();
}

}  // namespace carddesk
