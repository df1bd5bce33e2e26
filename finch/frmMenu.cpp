#include "finch/frmMenu.h"

#include "finch/frmMain.h"
#include "finch/mdlBase.h"

#include <QAction>
#include <QMenu>

#include "platform/forms/Twips.h"

namespace finch {

frmMenu::frmMenu(frmMain *main) : QWidget(nullptr), m_main(main)
{
    setObjectName(QStringLiteral("frmMenu"));
    setGeometry(carddesk::TwipsRect(165, 855, 2445, 1110));

    RightMenu = new QMenu(this);
    RightMenu->setObjectName(QStringLiteral("RightMenu"));
    const auto item = [this](const char *name, const QString &caption) {
        QAction *a = RightMenu->addAction(caption);
        a->setObjectName(QLatin1String(name));
        return a;
    };
    mnuResume = item("mnuResume", QStringLiteral("恢复(&R)"));
    // A separator with a text is drawn with that text beside its line: the
    // "-" that marks it in the menu's design stays out of the menu.
    Menu_0 = RightMenu->addSeparator();
    Menu_0->setObjectName(QStringLiteral("Menu_0"));
    mnuAbout = item("mnuAbout", QStringLiteral("关于(&A)"));
    mnuExit = item("mnuExit", QStringLiteral("退出(&X)"));

    connect(mnuResume, &QAction::triggered, this, &frmMenu::mnuResume_Click);
    connect(mnuAbout, &QAction::triggered, this, &frmMenu::mnuAbout_Click);
    connect(mnuExit, &QAction::triggered, this, &frmMenu::mnuExit_Click);
}

void frmMenu::mnuResume_Click()
{
    mdlBase::RestoreForm(m_main);
}

void frmMenu::mnuAbout_Click() {}

void frmMenu::mnuExit_Click()
{
    // The icon goes first: a program that ends with it still up leaves a
    // dead icon in the notification area until the pointer passes over it.
    mdlBase::RemoveTrayIcon();
    close();
    if (m_main)
        m_main->close();
}

}  // namespace finch
