#pragma once
// Modal message boxes of the programs, with a seam for tests: a hook set by a
// test sees every box instead of the operator and answers it at once.

#include <QMessageBox>
#include <QString>
#include <functional>

namespace carddesk {

struct MessageBoxRequest {
    QWidget *parent = nullptr;
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Shows a modal box with an OK button and returns when it is closed.
void ShowMessageBox(QWidget *parent, const QString &caption, const QString &text, QMessageBox::Icon icon);

// Shows a box that does not wait for the operator (nor stops the window
// behind it) and returns at once; the box deletes itself when closed. The
// box, or null when a test hook took the request. The box belongs to the
// parent's window: transient for it, stacked above it, and shown without
// taking the keyboard from whatever has it there.
QMessageBox *ShowMessageBoxModeless(QWidget *parent, const QString &caption, const QString &text,
                                    QMessageBox::Icon icon);

using MessageBoxHook = std::function<void(const MessageBoxRequest &)>;
// Installs a hook (nullptr restores real boxes); returns the previous one.
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);

// For tests: records every box while alive.
class MessageBoxRecorder {
public:
    MessageBoxRecorder();
    ~MessageBoxRecorder();
    std::vector<MessageBoxRequest> boxes;

private:
    MessageBoxHook m_previous;
};

}  // namespace carddesk
