#include "finch/mdlBase.h"

#include "finch/frmMain.h"

#include <QCursor>
#include <QMenu>
#include <QPointer>

namespace mdlBase {

namespace {

class DesktopTray : public TrayHost {
public:
    bool isAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
    void showIcon(const QIcon &icon) override
    {
        make();
        m_icon->setIcon(icon);
        m_icon->show();
    }
    bool attachMenu(QMenu &menu) override
    {
        make();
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
    }
    bool isIconVisible() const override { return m_icon && m_icon->isVisible(); }

private:
    void make()
    {
        if (m_icon)
            return;
        m_icon = std::make_unique<QSystemTrayIcon>();
        QObject::connect(m_icon.get(), &QSystemTrayIcon::activated, m_icon.get(),
                         [](QSystemTrayIcon::ActivationReason r) { TrayWndProc(r); });
    }

    std::unique_ptr<QSystemTrayIcon> m_icon;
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
        s.hostShowsMenu = host.attachMenu(menu);
        host.showIcon(form.windowIcon());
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
