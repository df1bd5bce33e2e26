#pragma once
// The one-line number box: every typed character passes the key filter
// before the box takes it. Pasting is not filtered; the length limit holds.

#include <QLineEdit>

namespace finch {

class TxtSendBox : public QLineEdit {
    Q_OBJECT
public:
    explicit TxtSendBox(QWidget *parent = nullptr);

    // The character code a key press types, or -1 for keys that type
    // nothing: the editing keys (arrows, Home, End, Delete, in every
    // combination with Shift and Ctrl) and Enter, which the window's default
    // button takes. Backspace types code 8.
    static int CharacterCode(const QKeyEvent &event);

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

}  // namespace finch
