#include "finch/ReceiveBox.h"

#include "finch/logic/ReceiveText.h"

#include <QAbstractTextDocumentLayout>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <vector>

namespace finch {

// A block whose end is the box's own break: its text goes on in the next.
static constexpr int kGoesOn = 1;
// What a trim takes beyond the cap.
static constexpr qsizetype kTrimChunk = 1024;

ReceiveBox::ReceiveBox(QWidget *parent) : QPlainTextEdit(parent) {}

void ReceiveBox::appendReceived(const QString &received)
{
    if (received.isEmpty())
        return;
    QString text = received;
    if (text.size() >= kTxtRecCap) {
        clear();
        text = text.right(kTxtRecCap);
    }
    QTextDocument *doc = document();
    const int lastBlock = doc->blockCount() - 1;
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    breakAtWraps(lastBlock);
    trimToCap();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void ReceiveBox::breakAtWraps(int fromBlock)
{
    QTextDocument *doc = document();
    QAbstractTextDocumentLayout *layout = doc->documentLayout();
    struct Split {
        int state;   // the block's own, kept by its last piece
        int pieces;  // lines it is laid out in
    };
    std::vector<Split> splits;
    std::vector<int> at;
    for (QTextBlock b = doc->findBlockByNumber(fromBlock); b.isValid(); b = b.next()) {
        layout->blockBoundingRect(b);  // lays the block out when it is not yet
        const QTextLayout *lines = b.layout();
        const int n = lines ? std::max(lines->lineCount(), 1) : 1;
        for (int i = 1; i < n; ++i)
            at.push_back(b.position() + lines->lineAt(i).textStart());
        splits.push_back({b.userState(), n});
    }
    if (at.empty())
        return;
    // One edit: the document is laid out once, after every break is in.
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    for (auto it = at.rbegin(); it != at.rend(); ++it) {
        cursor.setPosition(*it);
        cursor.insertBlock();
    }
    cursor.endEditBlock();
    QTextBlock b = doc->findBlockByNumber(fromBlock);
    for (const Split &s : splits) {
        for (int piece = 0; piece < s.pieces && b.isValid(); ++piece, b = b.next())
            b.setUserState(piece + 1 < s.pieces ? kGoesOn : s.state);
    }
}

void ReceiveBox::trimToCap()
{
    QTextDocument *doc = document();
    if (doc->characterCount() - 1 <= kTxtRecCap)
        return;
    // Down to a little below the cap: the lines below the view move once per
    // trim, so a trim per append would have every append pay for that.
    const qsizetype over = doc->characterCount() - 1 - (kTxtRecCap - kTrimChunk);
    // Whole lines from the top, so the lines left stay as they stand; a
    // line longer than the cap itself (a box too narrow to wrap) is cut.
    qsizetype end = 0;
    QTextBlock b = doc->begin();
    while (end < over && b.isValid() && b.next().isValid()) {
        end = b.next().position();
        b = b.next();
    }
    end = end < over ? over : end;
    QTextCursor head(doc);
    head.setPosition(static_cast<int>(end), QTextCursor::KeepAnchor);
    head.removeSelectedText();
}

QString ReceiveBox::receivedText() const
{
    QString out;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        out += b.text();
        if (b.next().isValid() && b.userState() != kGoesOn)
            out += QLatin1Char('\n');
    }
    return out;
}

QMimeData *ReceiveBox::createMimeDataFromSelection() const
{
    const QTextCursor selection = textCursor();
    const int start = selection.selectionStart();
    const int end = selection.selectionEnd();
    QString out;
    for (QTextBlock b = document()->findBlock(start); b.isValid() && b.position() <= end; b = b.next()) {
        const int textEnd = b.position() + b.length() - 1;
        const int from = std::max(start, b.position()) - b.position();
        const int to = std::min(end, textEnd) - b.position();
        out += b.text().mid(from, to - from);
        if (textEnd < end && b.userState() != kGoesOn)
            out += QLatin1Char('\n');
    }
    auto *mime = new QMimeData;
    mime->setText(out);
    return mime;
}

void ReceiveBox::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    if (viewport()->width() == m_wrappedWidth)
        return;
    m_wrappedWidth = viewport()->width();
    rewrap();
}

void ReceiveBox::rewrap()
{
    QTextDocument *doc = document();
    if (doc->isEmpty())
        return;
    // The lines were broken for the old width: join them and break them
    // for this one, keeping the view at the end or at the text it showed.
    QScrollBar *bar = verticalScrollBar();
    const bool atEnd = bar->value() >= bar->maximum();
    qsizetype topOffset = 0;
    const QTextBlock top = firstVisibleBlock();
    for (QTextBlock b = doc->begin(); b.isValid() && b != top; b = b.next())
        topOffset += b.length() - (b.userState() == kGoesOn ? 1 : 0);
    setPlainText(receivedText());
    breakAtWraps(0);
    if (atEnd) {
        bar->setValue(bar->maximum());
        return;
    }
    int line = 0;
    for (QTextBlock b = doc->begin(); b.isValid() && topOffset >= b.length(); b = b.next(), ++line)
        topOffset -= b.length() - (b.userState() == kGoesOn ? 1 : 0);
    bar->setValue(line);
}

}  // namespace finch
