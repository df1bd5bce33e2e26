#pragma once
// The list of what the encoder answered, one row per reply. A desk runs it
// all day, so it is bounded like Heron's log (the oldest rows go past the
// cap), and adding a row costs the same at the cap as at the start.
//
// Qt's list view lays every row out again on each insert, however alike the
// rows are; a table view with a fixed row height places a new row without
// touching the others. So the list is a one-column table that looks and
// behaves as the list did: no grid, no headers, whole rows selected one at
// a time, the cursor keys moving as they move in a list, and the rows as
// wide as the widest row seen, so that the list scrolls sideways exactly as
// far as before. A line break inside a reply shows as a sign, keeping every
// row one line high.

#include <QTableView>

namespace carddesk::wren {

class ReplyRows;

class ReplyList : public QTableView {
    Q_OBJECT
public:
    // As many lines as Heron's log keeps.
    static constexpr int kMaxLines = 10000;

    explicit ReplyList(QWidget *parent = nullptr);

    // Adds a row at the end, dropping the oldest past kMaxLines.
    void addLine(const QString &text);
    // Empties the list, selection first, as a list widget does.
    void clear();

    int count() const;
    QString line(int row) const;
    // Where the row is shown, in the viewport.
    QRect lineRect(int row) const;

signals:
    // The selection changed, by the operator or by clearing.
    void itemSelectionChanged();

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    void rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end) override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent *event) override;

private:
    int lineWidth(int row) const;
    void fitRowHeight();
    void fitColumnWidth();

    ReplyRows *m_rows = nullptr;
    // The widest row since the list was last emptied: rows that went past
    // the cap keep it, so the sideways scroll does not shrink under the
    // operator.
    int m_widest = 0;
    bool m_dropping = false;
};

}  // namespace carddesk::wren
