#pragma once
// The list of what the encoder answered, one row per reply. A desk runs it
// all day, so it is bounded like Heron's log (the oldest rows go past the
// cap), and adding a row costs the same at the cap as at the start: the
// rows share one size, so the list does not measure every row again on each
// add. The shared width is the widest row seen, measured once per row, so
// the list scrolls sideways exactly as far as it would with rows measured
// one by one; a line break inside a reply shows as a sign, keeping every row
// one line high.

#include <QListWidget>

namespace carddesk::wren {

class ReplyList : public QListWidget {
    Q_OBJECT
public:
    // As many lines as Heron's log keeps.
    static constexpr int kMaxLines = 10000;

    explicit ReplyList(QWidget *parent = nullptr);

    // Adds a row at the end, dropping the oldest past kMaxLines.
    void addLine(const QString &text);
};

}  // namespace carddesk::wren
