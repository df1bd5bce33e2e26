#include "platform/forms/MessageBox.h"

#include <QWidget>
#include <QWindow>

namespace carddesk {

static MessageBoxHook &hook()
{
    static MessageBoxHook h;
    return h;
}

void ShowMessageBox(QWidget *parent, const QString &caption, const QString &text, QMessageBox::Icon icon)
{
    if (hook()) {
        hook()(MessageBoxRequest{parent, caption, text, icon});
        return;
    }
    QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
    box.exec();
}

QMessageBox *ShowMessageBoxModeless(QWidget *parent, const QString &caption, const QString &text,
                                    QMessageBox::Icon icon)
{
    if (hook()) {
        hook()(MessageBoxRequest{parent, caption, text, icon});
        return nullptr;
    }
    // A notice belongs to its program's window. Transient for it, the
    // window manager keeps it above that window and over it, where it is read
    // without moving anything; a parentless box may open behind the window
    // under focus-stealing prevention, and the operator never sees it. It is
    // shown without being activated: the operator may be typing a number,
    // and the keystrokes must keep going there.
    QWidget *owner = parent ? parent->window() : nullptr;
    auto *box = new QMessageBox(icon, caption, text, QMessageBox::Ok, owner);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setAttribute(Qt::WA_ShowWithoutActivating);
    box->setWindowModality(Qt::NonModal);
    box->show();
    if (owner && owner->windowHandle() && box->windowHandle())
        box->windowHandle()->setTransientParent(owner->windowHandle());
    box->raise();
    return box;
}

MessageBoxHook SetMessageBoxHook(MessageBoxHook h)
{
    MessageBoxHook old = std::move(hook());
    hook() = std::move(h);
    return old;
}

MessageBoxRecorder::MessageBoxRecorder()
{
    m_previous = SetMessageBoxHook([this](const MessageBoxRequest &r) { boxes.push_back(r); });
}

MessageBoxRecorder::~MessageBoxRecorder()
{
    SetMessageBoxHook(std::move(m_previous));
}

}  // namespace carddesk
