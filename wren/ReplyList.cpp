#include "wren/ReplyList.h"

#include <QAbstractListModel>
#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>

namespace carddesk::wren {

// The rows as plain strings: trimming the oldest is a step of the list's
// front, not a copy of ten thousand items.
class ReplyRows : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_lines.size());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_lines.size())
            return {};
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return m_lines.at(index.row());
        return {};
    }

    // Neither editable nor checkable: a key typed on a row searches the
    // rows, as in a list, instead of opening an editor.
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
    }

    void append(const QString &text)
    {
        const int row = static_cast<int>(m_lines.size());
        beginInsertRows({}, row, row);
        m_lines.append(text);
        endInsertRows();
    }

    void dropOldest(int rows)
    {
        beginRemoveRows({}, 0, rows - 1);
        m_lines.remove(0, rows);
        endRemoveRows();
    }

    void clear()
    {
        beginResetModel();
        m_lines.clear();
        endResetModel();
    }

    const QString &line(int row) const { return m_lines.at(row); }

private:
    QList<QString> m_lines;
};

namespace {

class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->text.replace(QLatin1Char('\n'), QChar(0x240A));
        option->text.replace(QChar(QChar::LineSeparator), QChar(0x2424));
        option->text.replace(QChar(QChar::ParagraphSeparator), QChar(0x2424));
    }
};

}  // namespace

ReplyList::ReplyList(QWidget *parent) : QTableView(parent), m_rows(new ReplyRows(this))
{
    setModel(m_rows);
    setItemDelegate(new RowDelegate(this));
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    // Tab leaves the list for the next control, as it leaves a list; in a
    // table it would step to the next row and so select it.
    setTabKeyNavigation(false);
    setEditTriggers(NoEditTriggers);
    setSelectionMode(SingleSelection);
    setSelectionBehavior(SelectRows);
    // A list scrolls sideways by the pixel and up and down by the row.
    setHorizontalScrollMode(ScrollPerPixel);
    setVerticalScrollMode(ScrollPerItem);
    horizontalHeader()->hide();
    verticalHeader()->hide();
    horizontalHeader()->setMinimumSectionSize(0);
    verticalHeader()->setMinimumSectionSize(0);
    // A fixed height lets the table place a new row from the count alone.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    fitRowHeight();
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &ReplyList::itemSelectionChanged);
}

void ReplyList::addLine(const QString &text)
{
    m_rows->append(text);
    const int excess = count() - kMaxLines;
    if (excess > 0) {
        m_dropping = true;
        m_rows->dropOldest(excess);
        m_dropping = false;
    }
    const int width = lineWidth(count() - 1);
    if (width > m_widest) {
        m_widest = width;
        fitColumnWidth();
    }
}

void ReplyList::clear()
{
    // A list widget drops its selection before its rows, so whoever listens
    // for the selection sees it go while the rows are still there.
    selectionModel()->clear();
    m_rows->clear();
    m_widest = 0;
    fitColumnWidth();
}

int ReplyList::count() const
{
    return m_rows->rowCount();
}

QString ReplyList::line(int row) const
{
    return m_rows->line(row);
}

QRect ReplyList::lineRect(int row) const
{
    return visualRect(m_rows->index(row, 0));
}

int ReplyList::lineWidth(int row) const
{
    return sizeHintForIndex(m_rows->index(row, 0)).width();
}

void ReplyList::fitRowHeight()
{
    // Every row one line of the list's font high, as a list sizes a row of
    // text.
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.features |= QStyleOptionViewItem::HasDisplay;
    option.text = QStringLiteral("0");
    const int height = style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this).height();
    verticalHeader()->setDefaultSectionSize(height);
}

void ReplyList::fitColumnWidth()
{
    // As wide as the view, or as the widest row when that is wider: a list
    // row reaches across the view and the sideways scroll ends at the
    // widest row.
    const int width = std::max(m_widest, viewport()->width());
    if (horizontalHeader()->sectionSize(0) != width)
        horizontalHeader()->resizeSection(0, width);
}

void ReplyList::updateGeometries()
{
    fitColumnWidth();
    QTableView::updateGeometries();
    // A list steps sideways by the width of a row.
    horizontalScrollBar()->setSingleStep(std::max(m_widest, 1));
}

void ReplyList::scrollContentsBy(int dx, int dy)
{
    QTableView::scrollContentsBy(dx, dy);
    // Scrolled to its end, a table lines its last row up with the bottom
    // edge and cuts the top row; a list keeps the top row whole and leaves
    // the spare pixels under the last one.
    if (dy != 0 && verticalScrollMode() == ScrollPerItem) {
        const int before = verticalHeader()->offset();
        verticalHeader()->setOffsetToSectionPosition(verticalScrollBar()->value());
        const int shift = before - verticalHeader()->offset();
        if (shift != 0)
            viewport()->scroll(0, shift);
    }
}

void ReplyList::changeEvent(QEvent *event)
{
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        fitRowHeight();
        m_widest = 0;
        for (int row = 0; row < count(); ++row)
            m_widest = std::max(m_widest, lineWidth(row));
        fitColumnWidth();
    }
}

void ReplyList::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    // When the oldest row goes and it was the current one, the next row
    // becomes current; a list leaves the view where the operator scrolled
    // it, so the table must not bring that row into view.
    if (m_dropping)
        return;
    QTableView::scrollTo(index, hint);
}

void ReplyList::rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end)
{
    // A view in single selection selects the row after a current row that
    // goes. The oldest row going past the cap is no choice of the
    // operator's, and a selection would read as one (the window empties the
    // list on it, from inside the removal): the next row only becomes
    // current.
    const QModelIndex current = currentIndex();
    if (m_dropping && current.isValid() && current.row() >= start && current.row() <= end && end + 1 < count())
        selectionModel()->setCurrentIndex(m_rows->index(end + 1, 0), QItemSelectionModel::NoUpdate);
    QTableView::rowsAboutToBeRemoved(parent, start, end);
}

QModelIndex ReplyList::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers)
{
    // The keys move as they move in a list: by row, and by page so that the
    // row left and the row reached fit in the view together; Home and End
    // go to the first and the last row; left and right stay.
    const int rows = count();
    if (rows == 0)
        return {};
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return m_rows->index(0, 0);
    const int row = current.row();
    const int height = std::max(rowHeight(row), 1);
    const int page = viewport()->height();
    int next = row;
    switch (cursorAction) {
    case MoveUp:
    case MovePrevious:
        next = row - 1;
        break;
    case MoveDown:
    case MoveNext:
        next = row + 1;
        break;
    case MovePageUp:
        // The first row whose top lies less than a page above the
        // current row's bottom.
        next = height >= page ? row - 1 : (row * height + height - 1 - page) / height + 1;
        if (row * height + height - 1 - page < 0)
            next = 0;
        break;
    case MovePageDown:
        // The last row whose bottom lies less than a page below the
        // current row's top.
        next = height >= page ? row + 1 : (row * height + page) / height - 1;
        break;
    case MoveHome:
        next = 0;
        break;
    case MoveEnd:
        next = rows - 1;
        break;
    case MoveLeft:
    case MoveRight:
        break;
    }
    return m_rows->index(std::clamp(next, 0, rows - 1), 0);
}

}  // namespace carddesk::wren
