#pragma once
// The notification-area icon of the main window: put there when the window
// is minimised, taken away when it is shown. One icon at a time, for the
// whole process. A left release on the icon brings the window back in the
// state it had; a right release opens the menu. The menu is handed to the
// desktop's icon, which shows it itself: where the notification area is a
// StatusNotifier host the menu is asked for over the session bus, and a menu
// popped up by hand at the pointer would never appear there.

#include <QIcon>
#include <QString>
#include <QSystemTrayIcon>

#include <memory>

class QMenu;

namespace finch {
class frmMain;
}

namespace mdlBase {

// What the module needs of the desktop's notification area. Tests put a
// stand-in here to choose whether there is one and to see the icon.
class TrayHost {
public:
    virtual ~TrayHost() = default;
    virtual bool isAvailable() const = 0;
    // Shows the icon, or updates it when it is already shown.
    virtual void showIcon(const QIcon &icon) = 0;
    virtual void setTip(const QString &tip) = 0;
    virtual void hideIcon() = 0;
    virtual bool isIconVisible() const = 0;
    // Hands the menu to the icon. True when the host shows it by itself on a
    // right click; false leaves the popping up to TrayWndProc.
    virtual bool attachMenu(QMenu &) { return false; }
};

// Replaces the host (nullptr: the desktop's own, through QSystemTrayIcon).
void SetTrayHost(std::unique_ptr<TrayHost> host);
TrayHost &CurrentTrayHost();

// Remembers the form and the menu and shows the form's icon (when the
// desktop has a notification area); the icon's mouse reaches TrayWndProc.
void AddTrayIcon(finch::frmMain &form, QMenu &menu);
// The tip, cut to the 63 characters the icon record could hold.
void SetTrayTip(const QString &text);
// Takes the icon away and stops listening to it; harmless without an icon.
void RemoveTrayIcon();
// True while an icon stands for the hidden form, on the screen.
bool TrayIconShown();
// True from AddTrayIcon until RemoveTrayIcon, shown or not.
bool TrayIconWanted();

// The icon's mouse: Trigger is the left release, Context the right one.
// Anything else, or no icon, does nothing.
void TrayWndProc(QSystemTrayIcon::ActivationReason reason);

// Brings the remembered (or given) form back in its LastState, shown and focused.
void RestoreForm(finch::frmMain *form = nullptr);

}  // namespace mdlBase
