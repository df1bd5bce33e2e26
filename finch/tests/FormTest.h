#pragma once
// What the skin's and Linnet's window tests share: the real window of an
// edition, loaded and shown offscreen with COM1 on a pty, and a stand-in for
// the desktop's notification area, so each case chooses whether there is one.

#include "finch/frmMain.h"
#include "finch/logic/Edition.h"
#include "finch/mdlBase.h"
#include "testsupport/AppBootstrap.h"
#include "testsupport/PtyPair.h"
#include "testsupport/SavedEnvironment.h"

#include "platform/forms/Twips.h"

#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace finchtest {

inline QApplication &app()
{
    return carddesk::testing::GuiApp("finch_skin_tests");
}

class FakeTray : public mdlBase::TrayHost {
public:
    explicit FakeTray(bool available) : m_available(available) {}
    bool isAvailable() const override { return m_available; }
    void showIcon(const QIcon &) override
    {
        if (!visible)
            ++shown;
        visible = true;
    }
    void setTip(const QString &t) override { tip = t; }
    void hideIcon() override { visible = false; }
    bool isIconVisible() const override { return visible && onScreen; }
    bool attachMenu(QMenu &m) override
    {
        menu = &m;
        return takesMenu;
    }

    bool m_available;
    bool takesMenu = false;  // shows the menu itself, as the desktop's icon does
    QMenu *menu = nullptr;
    bool visible = false;
    // False: a notification area that takes the icon and never draws it.
    bool onScreen = true;
    int shown = 0;  // times an icon appeared
    QString tip;
};

// A loaded window of either edition, COM1 on a pty, a stand-in notification
// area of the case's choosing.
class FormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        ASSERT_TRUE(runtime.isValid() && logs.isValid() && pty.ok());
        env.set("XDG_RUNTIME_DIR", runtime.path().toStdString());
        env.set("CARDDESK_COM1", pty.slavePath());
    }
    void TearDown() override
    {
        form.reset();
        mdlBase::SetTrayHost(nullptr);
    }

    FakeTray &useTray(bool available)
    {
        auto fake = std::make_unique<FakeTray>(available);
        FakeTray &ref = *fake;
        mdlBase::SetTrayHost(std::move(fake));
        return ref;
    }

    finch::frmMain &load(const finch::Edition &edition, const QString &logDir = {})
    {
        form = std::make_unique<finch::frmMain>(edition, finch::FormOptions{logDir.isEmpty() ? logs.path() : logDir});
        EXPECT_TRUE(form->Form_Load());
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        return *form;
    }

    static bool waitState(QWidget &w, Qt::WindowState state)
    {
        return QTest::qWaitFor([&] { return (w.windowState() & (Qt::WindowMinimized | Qt::WindowMaximized)) == state; },
                               5000);
    }

    QByteArray logText() const
    {
        if (form) {
            EXPECT_TRUE(form->WaitUntilLogged());
        }
        QFile f(logs.filePath(QStringLiteral("Temp.txt")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    carddesk::testing::SavedEnvironment env{"XDG_RUNTIME_DIR", "CARDDESK_COM1"};
    QTemporaryDir runtime;
    QTemporaryDir logs;
    carddesk::testing::PtyPair pty{carddesk::testing::PtyPair::Slave::Keep};
    std::unique_ptr<finch::frmMain> form;
};

inline QRect pixels(int l, int t, int w, int h)
{
    return carddesk::TwipsRect(l, t, w, h);
}

}  // namespace finchtest
