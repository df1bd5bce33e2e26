#include "platform/forms/MessageBox.h"

#include <QMargins>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <array>

namespace carddesk {

namespace {

// Beside the owner's window, so that it hides none of the fields the
// operator is typing in: to its right, else its left, else below, else
// above, whichever fits wholly on the owner's screen first; where none does,
// the window manager's own place (over the window) stays.
void PlaceBeside(QWidget *box, const QWidget *owner)
{
    const QScreen *screen = owner->screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // The frame the window manager gave the owner; the box is not framed
    // yet, and its frame will be as deep. The toolkit's figure for it is
    // taken only when it is plausible: while a window manager is still
    // settling it can come out as nonsense.
    QMargins margins = owner->windowHandle() ? owner->windowHandle()->frameMargins() : QMargins();
    constexpr int kMaxMargin = 64;
    for (int side : {margins.left(), margins.top(), margins.right(), margins.bottom()}) {
        if (side < 0 || side > kMaxMargin)
            margins = QMargins();
    }
    const QRect window = owner->geometry().marginsAdded(margins);
    const QSize size = box->size() + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
    constexpr int kGap = 8;
    const int top = std::clamp(window.top(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height()));
    const int left = std::clamp(window.left(), area.left(), std::max(area.left(), area.right() + 1 - size.width()));
    const std::array<QPoint, 4> places{QPoint(window.right() + 1 + kGap, top),
                                       QPoint(window.left() - kGap - size.width(), top),
                                       QPoint(left, window.bottom() + 1 + kGap),
                                       QPoint(left, window.top() - kGap - size.height())};
    for (const QPoint &place : places) {
        if (area.contains(QRect(place, size))) {
            box->move(place);
            return;
        }
    }
}

}  // namespace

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
    // window manager keeps it above that window, where it is read without
    // moving anything; a parentless box may open behind the window under
    // focus-stealing prevention, and the operator never sees it. It is shown
    // without being activated and beside the window: the operator may be
    // typing a number, and the keystrokes must keep going there, in sight.
    QWidget *owner = parent ? parent->window() : nullptr;
    auto *box = new QMessageBox(icon, caption, text, QMessageBox::Ok, owner);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setAttribute(Qt::WA_ShowWithoutActivating);
    box->setWindowModality(Qt::NonModal);
    const bool beside = owner && owner->isVisible();
    // Placed before it is shown, so that the window manager takes the place
    // as the program's own instead of choosing one; again once shown, when
    // the box has its final size.
    if (beside) {
        box->adjustSize();
        PlaceBeside(box, owner);
    }
    box->show();
    if (owner && owner->windowHandle() && box->windowHandle())
        box->windowHandle()->setTransientParent(owner->windowHandle());
    if (beside)
        PlaceBeside(box, owner);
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
