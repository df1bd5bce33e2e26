#include "platform/forms/MessageBox.h"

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
    auto *box = new QMessageBox(icon, caption, text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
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
