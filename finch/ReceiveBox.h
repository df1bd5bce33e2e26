#pragma once
// The Display box: what the encoder answers, newest last, within the cap of
// logic/ReceiveText. A reply stream without line breaks would be one
// paragraph, and a text box lays a paragraph out whole on every change: an
// append would cost more the longer the day ran. So the box keeps each line
// the operator sees as a block of its own, broken where the box wraps it
// anyway; an append lays out the last line alone, and the oldest text goes
// a whole line at a time. The breaks are the box's own: a copy and
// receivedText() leave them out, and a new width wraps the text afresh.

#include <QPlainTextEdit>

namespace finch {

class ReceiveBox : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ReceiveBox(QWidget *parent = nullptr);

    // Appends what came, drops the oldest lines past the cap (the box's own
    // breaks count as characters of it) and shows the end.
    void appendReceived(const QString &text);
    // The text as it came, without the box's own breaks.
    QString receivedText() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    QMimeData *createMimeDataFromSelection() const override;

private:
    // Breaks every block from `from` on where the box wraps it.
    void breakAtWraps(int fromBlock);
    void trimToCap();
    void rewrap();

    int m_wrappedWidth = -1;
};

}  // namespace finch
