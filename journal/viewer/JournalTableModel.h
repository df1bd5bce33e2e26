#pragma once
// The journal window's table: the rows of the view, fetched a page at a
// time as the operator scrolls (the view asks through canFetchMore and
// fetchMore; the page itself is read on the window's worker and handed back
// with appendPage), or the numbers issued more than once, a page of them
// at a time in the same way (appendDuplicates). Texts of rows are made only
// for the cells the view paints.

#include "journal/core/EntryCsv.h"
#include "journal/core/JournalEntry.h"
#include "journal/viewer/JournalQuery.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <optional>
#include <vector>

namespace carddesk {

class JournalTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kPageRows = 500;

    explicit JournalTableModel(int mostRows, QObject *parent = nullptr);

    // The desk's [Numbers] Show= views: a column of the card in each (but
    // hex) after "bits compared", from the next resetRows() on.
    void setViews(std::vector<NumberView> views) { m_views = CardViewColumns(views); }
    const std::vector<NumberView> &views() const { return m_views; }

    // Empties the table for a new view of rows; returns the view's number,
    // which the pages read for it carry.
    quint64 resetRows();
    // Empties the table for the numbers issued more than once.
    quint64 resetDuplicates();
    // A page read for view; a page of an older view is dropped.
    void appendPage(quint64 view, const std::vector<JournalEntry> &rows, const std::optional<PageKey> &last);
    // A page of the numbers' lines as DuplicatesCsvFields gives them with
    // ShownTime, made where the numbers were read (a day's thousands of
    // issues are not timed and joined on the window's thread); lastCard is
    // where the next page starts, unset at the end.
    void appendDuplicates(quint64 view, std::vector<QStringList> lines, const std::optional<QString> &lastCard);
    // No more pages for this view (it was stopped, or a page failed).
    void stopFetching();

    quint64 view() const { return m_view; }
    bool fetching() const { return m_pending; }
    bool complete() const { return m_exhausted; }
    bool cut() const { return m_cut; }
    const std::optional<PageKey> &after() const { return m_after; }
    bool duplicates() const { return m_duplicates; }
    const std::optional<QString> &afterCard() const { return m_afterCard; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

signals:
    // The view wants the page after after() for view().
    void pageWanted();

private:
    int m_mostRows;
    quint64 m_view = 0;
    QStringList m_header;
    std::vector<NumberView> m_views;
    bool m_duplicates = false;
    std::vector<JournalEntry> m_rows;
    std::vector<QStringList> m_lines;
    std::optional<PageKey> m_after;
    std::optional<QString> m_afterCard;
    bool m_pending = false;
    bool m_exhausted = true;
    bool m_cut = false;
};

// A time as the window shows it: local, to the millisecond, with the zone's
// offset ("2026-12-15 06:01:02.123 +01:00").
QString ShownTime(const QDateTime &t);
// "+01:00", "-03:30".
QString OffsetText(int secondsEastOfUtc);

}  // namespace carddesk
