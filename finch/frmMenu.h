#pragma once
// The never-shown form that holds the notification-area icon's menu.

#include <QWidget>

class QAction;
class QMenu;

namespace finch {

class frmMain;

class frmMenu : public QWidget {
    Q_OBJECT
public:
    explicit frmMenu(frmMain *main);

    QMenu *RightMenu = nullptr;
    QAction *mnuResume = nullptr;
    QAction *Menu_0 = nullptr;
    QAction *mnuAbout = nullptr;
    QAction *mnuExit = nullptr;

    void mnuResume_Click();
    void mnuAbout_Click();
    void mnuExit_Click();

private:
    frmMain *m_main;
};

}  // namespace finch
