#include "finch/mdlBase.h"

#include "finch/frmMain.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdlib>

namespace mdlBase {

namespace {

// The desktop's icon through the toolkit. Where the notification area is an
// XEmbed host (a window the icon's own window is put into), the toolkit acts
// on the button's press and pops the menu up on it; the press is taken here
// and the release acts instead, once the pointer is let go over the icon.
// There the icon counts as shown only once the host has really put it on
// the screen: a host can take it and never show it.
class DesktopTray : public QObject, public TrayHost {
public:
    bool isAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
    void showIcon(const QIcon &icon) override
    {
        make();
        m_icon->setIcon(icon);
        m_icon->show();
        watchEmbeddedIcon();
    }
    bool attachMenu(QMenu &menu) override
    {
        make();
        // The embedded icon's menu is popped up at the release (TrayWndProc);
        // given to the toolkit it would open on the press.
        if (m_xembed)
            return false;
        if (m_icon->contextMenu() != &menu)
            m_icon->setContextMenu(&menu);
        return true;
    }
    void setTip(const QString &tip) override
    {
        if (m_icon)
            m_icon->setToolTip(tip);
    }
    void hideIcon() override
    {
        if (m_icon)
            m_icon->hide();
        m_embedded = nullptr;
        m_xembed = false;
    }
    bool isIconVisible() const override
    {
        if (!m_icon || !m_icon->isVisible())
            return false;
        if (!m_xembed)
            return true;
        // The toolkit makes the icon's window anew when a notification area
        // comes back after its host ended.
        const_cast<DesktopTray *>(this)->watchEmbeddedIcon();
        return m_embedded && OnScreen(*m_embedded);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_embedded)
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            return true;
        case QEvent::MouseButtonRelease: {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            const bool over = m_embedded->rect().contains(mouse->position().toPoint());
            QSystemTrayIcon::ActivationReason reason = QSystemTrayIcon::Unknown;
            if (mouse->button() == Qt::LeftButton)
                reason = QSystemTrayIcon::Trigger;
            else if (mouse->button() == Qt::RightButton)
                reason = QSystemTrayIcon::Context;
            // From the event loop: restoring takes the icon away, and its
            // window must not go while it is still handling this event.
            if (over && reason != QSystemTrayIcon::Unknown)
                QTimer::singleShot(0, qApp, [reason] { TrayWndProc(reason); });
            return true;
        }
        default:
            return false;
        }
    }

private:
    void make()
    {
        if (m_icon)
            return;
        m_icon = std::make_unique<QSystemTrayIcon>();
        QObject::connect(m_icon.get(), &QSystemTrayIcon::activated, m_icon.get(),
                         [](QSystemTrayIcon::ActivationReason r) { TrayWndProc(r); });
    }

    // The toolkit makes the embedded icon's window as a top-level widget of
    // its own name when the icon is shown; a desktop that takes icons over
    // the session bus has none.
    void watchEmbeddedIcon()
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String("QSystemTrayIconSys") && w != m_embedded) {
                m_embedded = w;
                m_xembed = true;
                w->installEventFilter(this);
            }
        }
    }

    // Mapped with every window it lies in: drawn on the screen. An icon
    // window the host put into a window it never maps is not.
    static bool OnScreen(QWidget &w)
    {
        auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11 || !x11->connection())
            return w.isVisible();
        xcb_connection_t *c = x11->connection();
        const auto cookie = xcb_get_window_attributes(c, static_cast<xcb_window_t>(w.winId()));
        xcb_get_window_attributes_reply_t *reply = xcb_get_window_attributes_reply(c, cookie, nullptr);
        const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return viewable;
    }

    std::unique_ptr<QSystemTrayIcon> m_icon;
    QPointer<QWidget> m_embedded;
    bool m_xembed = false;  // the icon went to an XEmbed notification area
};

struct State {
    QPointer<finch::frmMain> form;
    QPointer<QMenu> menu;
    bool hooked = false;  // the icon's mouse is listened to
    bool hostShowsMenu = false;
    std::unique_ptr<TrayHost> host;
};

State &state()
{
    static State s;
    return s;
}

}  // namespace

void SetTrayHost(std::unique_ptr<TrayHost> host)
{
    if (state().host)
        state().host->hideIcon();
    state().host = std::move(host);
}

TrayHost &CurrentTrayHost()
{
    if (!state().host)
        state().host = std::make_unique<DesktopTray>();
    return *state().host;
}

void AddTrayIcon(finch::frmMain &form, QMenu &menu)
{
    State &s = state();
    s.form = &form;
    s.menu = &menu;
    s.hooked = true;
    TrayHost &host = CurrentTrayHost();
    if (host.isAvailable()) {
        // Shown first: whether the host shows the menu itself depends on
        // the kind of notification area the icon went to.
        host.showIcon(form.windowIcon());
        s.hostShowsMenu = host.attachMenu(menu);
    }
}

void SetTrayTip(const QString &text)
{
    CurrentTrayHost().setTip(text.left(63));
}

void RemoveTrayIcon()
{
    CurrentTrayHost().hideIcon();
    state().hooked = false;
}

bool TrayIconShown()
{
    return state().hooked && CurrentTrayHost().isIconVisible();
}

bool TrayIconWanted()
{
    return state().hooked;
}

void TrayWndProc(QSystemTrayIcon::ActivationReason reason)
{
    State &s = state();
    if (!s.hooked || !s.form)
        return;
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        RestoreForm(s.form);
        break;
    case QSystemTrayIcon::Context:
        if (s.menu && !s.hostShowsMenu)
            s.menu->popup(QCursor::pos());
        break;
    default:
        break;
    }
}

void RestoreForm(finch::frmMain *form)
{
    if (!form)
        form = state().form;
    if (!form)
        return;
    // Read first: showing the window runs the resize handler, and a window
    // manager that maps it in the normal state would have it record that
    // state over the maximised one it had.
    const Qt::WindowState wanted = form->LastState;
    // Leaving the minimised state runs the resize handler, which takes the
    // icon away again. Shown first: a state set on a hidden window can be
    // overridden by the one the platform still holds for it.
    form->show();
    const Qt::WindowStates sizing = Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen;
    if ((form->windowState() & sizing) != Qt::WindowStates(wanted))
        form->setWindowState((form->windowState() & ~sizing) | wanted);
    form->raise();
    form->activateWindow();
    form->setFocus();
}

}  // namespace mdlBase
