#include "wren/ReplyList.h"

#include <QAbstractItemModel>
#include <QStyledItemDelegate>

#include <algorithm>

namespace carddesk::wren {

namespace {

// The one size every row takes: the widest row so far, one line high. Each
// row is measured once, when the list first asks after it was added.
class RowDelegate : public QStyledItemDelegate {
public:
    explicit RowDelegate(QAbstractItemModel *model, QObject *parent) : QStyledItemDelegate(parent)
    {
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, this,
                         [this](const QModelIndex &, int first, int last) {
                             if (first < m_measured)
                                 m_measured -= std::min(last, m_measured - 1) - first + 1;
                         });
        QObject::connect(model, &QAbstractItemModel::modelReset, this, [this] {
            m_measured = 0;
            m_widest = 0;
        });
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QAbstractItemModel *model = index.model();
        if (!model)
            return QStyledItemDelegate::sizeHint(option, index);
        const int rows = model->rowCount(index.parent());
        // Rows already measured and rows taken away from the front keep the
        // widest as it was: the list scrolls no less far than before.
        for (; m_measured < rows; ++m_measured)
            m_widest = std::max(
                m_widest, QStyledItemDelegate::sizeHint(option, model->index(m_measured, 0, index.parent())).width());
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setWidth(std::max(size.width(), m_widest));
        return size;
    }

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->text.replace(QLatin1Char('\n'), QChar(0x240A));
        option->text.replace(QChar(QChar::LineSeparator), QChar(0x2424));
        option->text.replace(QChar(QChar::ParagraphSeparator), QChar(0x2424));
    }

private:
    mutable int m_measured = 0;
    mutable int m_widest = 0;
};

}  // namespace

ReplyList::ReplyList(QWidget *parent) : QListWidget(parent)
{
    setUniformItemSizes(true);
    setItemDelegate(new RowDelegate(model(), this));
}

void ReplyList::addLine(const QString &text)
{
    addItem(text);
    while (count() > kMaxLines)
        delete takeItem(0);
}

}  // namespace carddesk::wren
