#include "mdlBase.h"

#include "frmMain.h"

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
        if (!m_icon) {
            m_icon = std::make_unique<QSystemTrayIcon>();
            QObject::connect(m_icon.get(), &QSystemTrayIcon::activated, m_icon.get(),
                             [](QSystemTrayIcon::ActivationReason r) { TrayWndProc(r); });
        }
        m_icon->setIcon(icon);
        m_icon->show();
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
    std::unique_ptr<QSystemTrayIcon> m_icon;
};

struct State {
    QPointer<finch::frmMain> form;
    QPointer<QMenu> menu;
    bool hooked = false;  // the icon's mouse is listened to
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
    if (host.isAvailable())
        host.showIcon(form.windowIcon());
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
        if (s.menu)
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
    // Leaving the minimised state runs the resize handler, which takes the
    // icon away again. Shown first: a state set on a hidden window can be
    // overridden by the one the platform still holds for it.
    form->show();
    if (form->isMinimized())
        form->setWindowState(form->LastState);
    form->raise();
    form->activateWindow();
    form->setFocus();
}

}  // namespace mdlBase
