#include "finch/TxtSendBox.h"

#include "finch/logic/HexText.h"

#include <QKeyEvent>

namespace finch {

TxtSendBox::TxtSendBox(QWidget *parent) : QLineEdit(parent)
{
    // An input method would commit text behind the filter's back.
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

int TxtSendBox::CharacterCode(const QKeyEvent &event)
{
    const int key = event.key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Tab || key == Qt::Key_Backtab)
        return -1;
    if (key == Qt::Key_Backspace)
        return 8;
    // Delete, the arrows, Home and End type nothing, whatever text the
    // window system puts on them (X11 and Wayland give Delete the character
    // 127): they edit, and editing always works.
    if (key >= Qt::Key_Escape && key != Qt::Key_unknown)
        return -1;
    const Qt::KeyboardModifiers mods = event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (mods == Qt::ControlModifier && key >= Qt::Key_A && key <= Qt::Key_Z)
        return key - Qt::Key_A + 1;
    const QString text = event.text();
    if (text.isEmpty())
        return -1;
    return text.at(0).unicode();
}

void TxtSendBox::keyPressEvent(QKeyEvent *event)
{
    const int k = CharacterCode(*event);
    if (k < 0) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    const int given = TxtSendKeyFilter(k);
    if (given == 0) {
        event->accept();
        return;
    }
    if (given != k) {
        QKeyEvent changed(event->type(), event->key(), event->modifiers(), QString(QChar(given)), event->isAutoRepeat(),
                          static_cast<ushort>(event->count()));
        QLineEdit::keyPressEvent(&changed);
        event->setAccepted(changed.isAccepted());
        return;
    }
    QLineEdit::keyPressEvent(event);
}

}  // namespace finch
