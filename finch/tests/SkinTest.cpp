// The skinned window and the notification-area icon, driven offscreen. The
// notification area is a stand-in, so each case chooses whether the desktop
// has one. Linnet's own cases are in LinnetTest.cpp.
#include "finch/SkinImage.h"
#include "finch/TxtSendBox.h"
#include "finch/frmMain.h"
#include "finch/frmMenu.h"
#include "finch/logic/Edition.h"
#include "finch/logic/SkinLayout.h"
#include "finch/mdlBase.h"
#include "finch/tests/FormTest.h"
#include "journal/hook/FrameVerification.h"
#include "testsupport/AppBootstrap.h"

#include "platform/comm/CommControl.h"
#include "platform/forms/InstalledFont.h"
#include "platform/forms/MessageBox.h"
#include "platform/forms/Twips.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace finch;
using carddesk::TwipsRect;
using carddesk::TwipsToPixels;

namespace {

using SkinTest = finchtest::FormTest;
using finchtest::FakeTray;
using finchtest::pixels;

// --- Skin -----------------------------------------------------------------

TEST_F(SkinTest, FramelessWithPicturesInTheirPlaces)
{
    useTray(true);
    frmMain &f = load(FinchEdition());
    EXPECT_TRUE(f.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(f.size(), QSize(495, 413));
    EXPECT_EQ(f.lblTitle->text(), QStringLiteral("      Sorrel Write ID Card"));
    EXPECT_EQ(f.imgIcon->geometry(), pixels(90, 90, 240, 240));
    EXPECT_EQ(f.imgCorner[0]->geometry(), pixels(0, 0, 90, 375));
    EXPECT_TRUE(f.imgTitleButtonPic[0]->isHidden());
    EXPECT_TRUE(f.imgTitleButtonPic[1]->isHidden());
    for (const char *name : {"imgTitle", "lblTitle", "imgIcon", "Image1", "imgTitleButton(0)", "imgTitleButton(2)",
                             "imgTitleButtonPic(1)", "imgCorner(3)", "imgBorder(2)"})
        EXPECT_NE(f.findChild<QWidget *>(QLatin1String(name)), nullptr) << name;

    // The press goes to the upper picture: the title text over the strip,
    // the buttons over the title, the controls over everything.
    const auto topAt = [&](QPoint p) { return f.childAt(p); };
    EXPECT_EQ(topAt(QPoint(200, 3)), f.imgTitle);   // the strip above the title text
    EXPECT_EQ(topAt(QPoint(200, 15)), f.lblTitle);  // the rest of the title bar
    EXPECT_EQ(topAt(f.imgTitleButton[2]->geometry().center()), f.imgTitleButton[2]);
    EXPECT_EQ(topAt(f.imgIcon->geometry().center()), f.imgIcon);
    EXPECT_EQ(topAt(QPoint(1, 200)), f.imgBorder[0]);
    EXPECT_EQ(topAt(QPoint(494, 412)), f.imgCorner[3]);
}

// What Finch shows, as operators' notes and screenshots know it: every
// control's caption, font, colour and place in one table. A place with no
// size is a label sized to its text: only where it stands is pinned.
TEST_F(SkinTest, FinchTextsFontsColoursAndPlaces)
{
    useTray(true);
    frmMain &f = load(FinchEdition());
    const QColor face(224, 224, 224), blue(0, 0, 255), titleBrown(107, 36, 0);
    struct Control {
        const char *name;
        QString text;      // caption or text shown
        double pointSize;  // Arial at this size
        bool bold;
        QPalette::ColorRole role;  // the colour pinned ...
        QColor colour;             // ... and its value
        QRect twips;               // left, top, width, height
    };
    const QString noText;
    // Arial, or the face this desk draws for it.
    const QString installed = carddesk::FirstInstalledFamily({QStringLiteral("Arial")});
    const QString arial = installed.isEmpty() ? QStringLiteral("Arial") : installed;
    // clang-format off
    const Control controls[] = {
        {"frmMain",   QStringLiteral("Ardent Software"), 9, false, QPalette::Window, face, {0, 0, 7425, 6195}},
        {"lblTitle",  QStringLiteral("      Sorrel Write ID Card"), 11.25, false, QPalette::WindowText, titleBrown,
                      {0, 120, 7425 - 345, 330}},
        {"Label2",    QStringLiteral("CommPort:"), 9, false, QPalette::Window, face, {120, 560, 0, 0}},
        {"CobComm",   QStringLiteral("COM1"), 9, false, QPalette::Window, face, {1200, 480, 975, 345}},
        {"cmdPort",   QStringLiteral("Open Port"), 9, false, QPalette::Button, face, {2280, 480, 1095, 375}},
        {"Label1(0)", QStringLiteral("Input card number:"), 9, false, QPalette::Window, face, {120, 1080, 0, 0}},
        {"TxtSend",   noText, 12, true, QPalette::Text, blue, {1800, 1040, 2415, 405}},
        {"CmdSend",   QStringLiteral("Write"), 9, false, QPalette::Button, face, {4320, 1040, 855, 375}},
        {"CmdLxSend", QStringLiteral("Auto-Write"), 9, false, QPalette::Button, face, {5340, 1040, 1095, 375}},
        {"CmdClear",  QStringLiteral("Clear"), 9, false, QPalette::Button, face, {6600, 1040, 735, 375}},
        {"Label1(1)", QStringLiteral("Display:"), 9, false, QPalette::Window, face, {120, 1440, 0, 0}},
        // After the resize rule: 210 twips short of the right edge, 1900 of the bottom.
        {"TxtRec",    noText, 11.25, false, QPalette::Button, face, {120, 1800, 7425 - 210, 6195 - 1900}},
    };
    // clang-format on
    for (const Control &c : controls) {
        SCOPED_TRACE(c.name);
        QWidget *w = qstrcmp(c.name, "frmMain") == 0 ? &f : f.findChild<QWidget *>(QLatin1String(c.name));
        ASSERT_NE(w, nullptr);
        QString shown;
        if (w == &f)
            shown = f.windowTitle();
        else if (auto *l = qobject_cast<QLabel *>(w))
            shown = l->text();
        else if (auto *b = qobject_cast<QPushButton *>(w))
            shown = b->text();
        else if (auto *e = qobject_cast<QLineEdit *>(w))
            shown = e->text();
        else if (auto *cb = qobject_cast<QComboBox *>(w))
            shown = cb->currentText();
        else if (auto *t = qobject_cast<QPlainTextEdit *>(w))
            shown = t->toPlainText();
        EXPECT_EQ(shown, c.text);
        EXPECT_EQ(w->font().family(), arial);
        EXPECT_EQ(w->font().pointSizeF(), c.pointSize);
        EXPECT_EQ(w->font().bold(), c.bold);
        EXPECT_EQ(w->palette().color(c.role), c.colour);
        const QRect at = w == &f ? QRect(QPoint(0, 0), f.size()) : w->geometry();
        if (c.twips.width() > 0)
            EXPECT_EQ(at, pixels(c.twips.x(), c.twips.y(), c.twips.width(), c.twips.height()));
        else
            EXPECT_EQ(at.topLeft(), pixels(c.twips.x(), c.twips.y(), 0, 0).topLeft());
    }
    EXPECT_EQ(f.TxtSend->maxLength(), 10);
    EXPECT_TRUE(f.CmdSend->isDefault());
    EXPECT_EQ(f.TxtRec->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_FALSE(f.TxtRec->isReadOnly());
    QStringList ports;
    for (int i = 0; i < f.CobComm->count(); ++i)
        ports << f.CobComm->itemText(i);
    EXPECT_EQ(ports, QStringList({"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9"}));
    EXPECT_TRUE(f.CobComm->isEditable());

    // The auto-write caption's three states, the slip included.
    QTest::mouseClick(f.CmdLxSend, Qt::LeftButton);
    EXPECT_EQ(f.CmdLxSend->text(), QStringLiteral("Stop Write"));
    QTest::mouseClick(f.CmdLxSend, Qt::LeftButton);
    EXPECT_EQ(f.CmdLxSend->text(), QStringLiteral("Auo-Write"));
}

TEST_F(SkinTest, ResizeRulePlacesThePictures)
{
    useTray(true);
    frmMain &f = load(FinchEdition());
    f.resize(TwipsToPixels(9000), TwipsToPixels(7000));  // 600 x 467
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.imgBorder[1]->x() == TwipsToPixels(8955); }, 5000));
    EXPECT_EQ(f.imgTitleButton[2]->x(), TwipsToPixels(8660));
    EXPECT_EQ(f.TxtRec->size(), QSize(TwipsToPixels(8790), TwipsToPixels(5100)));
    EXPECT_EQ(f.TxtRec->pos(), QPoint(8, 120));
    EXPECT_EQ(f.imgTitle->geometry(), QRect(0, 0, 600, 25));
    EXPECT_EQ(f.imgCorner[3]->geometry(), QRect(590, 457, 10, 10));
    EXPECT_EQ(f.lblTitle->width(), TwipsToPixels(9000 - 345));
}

TEST_F(SkinTest, WindowShapeCutsTheTopCorners)
{
    useTray(true);
    frmMain &f = load(FinchEdition());
    const QPolygon outline(
        {QPoint(0, 413), QPoint(0, 4), QPoint(3, 0), QPoint(492, 0), QPoint(495, 4), QPoint(495, 413), QPoint(0, 413)});
    EXPECT_EQ(f.mask(), QRegion(outline, Qt::WindingFill));
    EXPECT_FALSE(f.mask().contains(QPoint(0, 0)));
    EXPECT_FALSE(f.mask().contains(QPoint(494, 0)));
    EXPECT_TRUE(f.mask().contains(QPoint(10, 10)));
    EXPECT_TRUE(f.mask().contains(QPoint(0, 412)));
    EXPECT_TRUE(f.mask().contains(QPoint(494, 412)));
}

TEST_F(SkinTest, TitleButtonsDoubleClickAndLastState)
{
    useTray(true);
    frmMain &f = load(FinchEdition());
    EXPECT_EQ(f.LastState, Qt::WindowNoState);
    const QString maxGlyph = f.imgTitleButtonPic[0]->picture();
    const QString restoreGlyph = f.imgTitleButtonPic[1]->picture();
    EXPECT_EQ(f.imgTitleButton[1]->picture(), maxGlyph);

    QTest::mouseClick(f.imgTitleButton[1], Qt::LeftButton);
    ASSERT_TRUE(waitState(f, Qt::WindowMaximized));
    EXPECT_EQ(f.LastState, Qt::WindowMaximized);
    EXPECT_EQ(f.imgTitleButton[1]->picture(), restoreGlyph);

    // Sizing handles take no pointer shape while maximised.
    QTest::mouseMove(f.imgBorder[0], QPoint(1, 5));
    EXPECT_NE(f.imgBorder[0]->cursor().shape(), Qt::SizeHorCursor);

    QTest::mouseDClick(f.lblTitle, Qt::LeftButton, {}, QPoint(100, 5));
    ASSERT_TRUE(waitState(f, Qt::WindowNoState));
    EXPECT_EQ(f.LastState, Qt::WindowNoState);
    EXPECT_EQ(f.imgTitleButton[1]->picture(), maxGlyph);

    QTest::mouseClick(f.imgTitleButton[2], Qt::LeftButton);
    EXPECT_FALSE(f.isVisible());
}

TEST_F(SkinTest, PointerShapesOverTheSizingHandles)
{
    useTray(true);
    frmMain &f = load(FinchEdition());
    struct Case {
        QWidget *picture;
        QPoint at;  // a point of the picture that nothing above covers
        Qt::CursorShape shape;
    };
    const Case cases[] = {
        {f.imgCorner[0], {4, 12}, Qt::SizeFDiagCursor}, {f.imgCorner[1], {2, 12}, Qt::SizeBDiagCursor},
        {f.imgCorner[2], {2, 8}, Qt::SizeBDiagCursor},  {f.imgCorner[3], {8, 8}, Qt::SizeFDiagCursor},
        {f.imgBorder[0], {1, 100}, Qt::SizeHorCursor},  {f.imgBorder[1], {1, 100}, Qt::SizeHorCursor},
        {f.imgBorder[2], {100, 1}, Qt::SizeVerCursor},  {f.imgTitle, {200, 3}, Qt::SizeVerCursor},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(f.childAt(c.picture->mapTo(&f, c.at)), c.picture) << c.picture->objectName().toStdString();
        QTest::mouseMove(c.picture, c.at);
        EXPECT_EQ(c.picture->cursor().shape(), c.shape) << c.picture->objectName().toStdString();
    }
}

// --- Notification area ----------------------------------------------------

TEST_F(SkinTest, MinimiseHidesIntoTheTrayAndALeftReleaseRestores)
{
    FakeTray &tray = useTray(true);
    frmMain &f = load(FinchEdition());
    EXPECT_FALSE(tray.visible);  // the load handler leaves no icon behind

    for (int round = 0; round < 2; ++round) {
        QTest::mouseClick(f.imgTitleButton[0], Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !f.isVisible(); }, 5000)) << round;
        EXPECT_TRUE(tray.visible);
        EXPECT_EQ(tray.tip, QStringLiteral("ardent software"));
        EXPECT_GE(tray.shown, round + 1);

        // Only the release acts, and the middle button not at all.
        mdlBase::TrayWndProc(QSystemTrayIcon::MiddleClick);
        EXPECT_FALSE(f.isVisible());
        mdlBase::TrayWndProc(QSystemTrayIcon::Trigger);
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.isVisible() && !f.isMinimized(); }, 5000));
        EXPECT_FALSE(tray.visible);
        // The platform confirms state changes later; let those arrive.
        QTest::qWait(50);
        ASSERT_TRUE(f.isVisible() && !f.isMinimized());
    }

    // Maximised before: maximised again.
    QTest::mouseClick(f.imgTitleButton[1], Qt::LeftButton);
    ASSERT_TRUE(waitState(f, Qt::WindowMaximized));
    QTest::mouseClick(f.imgTitleButton[0], Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.isVisible(); }, 5000));
    mdlBase::TrayWndProc(QSystemTrayIcon::Trigger);
    ASSERT_TRUE(waitState(f, Qt::WindowMaximized));
    EXPECT_TRUE(f.isVisible());
    EXPECT_FALSE(tray.visible);

    // With the window up, the icon's messages are not listened to.
    mdlBase::TrayWndProc(QSystemTrayIcon::Context);
    EXPECT_FALSE(f.menuForm()->RightMenu->isVisible());
}

TEST_F(SkinTest, WithoutANotificationAreaMinimiseKeepsTheWindow)
{
    FakeTray &tray = useTray(false);
    frmMain &f = load(FinchEdition());
    QTest::mouseClick(f.imgTitleButton[0], Qt::LeftButton);
    ASSERT_TRUE(waitState(f, Qt::WindowMinimized));
    QTest::qWait(50);  // let any deferred hide run
    EXPECT_TRUE(f.isVisible());
    EXPECT_FALSE(tray.visible);
    EXPECT_EQ(tray.shown, 0);
}

// The window is hidden only behind an icon that is on the screen: where the
// notification area takes the icon and never draws it, the window comes
// back, and the icon that nobody sees is taken away.
TEST_F(SkinTest, AnIconNeverDrawnLeavesTheWindowToTheOperator)
{
    for (const Edition *edition : {&FinchEdition(), &LinnetEdition()}) {
        SCOPED_TRACE(edition->programName.toStdString());
        FakeTray &tray = useTray(true);
        tray.onScreen = false;
        frmMain &f = load(*edition);
        for (int round = 0; round < 2; ++round) {
            QTest::mouseClick(f.imgTitleButton[0], Qt::LeftButton);
            ASSERT_TRUE(QTest::qWaitFor([&] { return tray.visible; }, 5000)) << round;
            ASSERT_TRUE(QTest::qWaitFor([&] { return !tray.visible && f.isVisible() && !f.isMinimized(); }, 10000))
                << round;
        }
        form.reset();
    }
}

// A verified card's confirmation stands in the row between the buttons and
// the display box, covering none of the controls, whatever the window's size.
TEST_F(SkinTest, VerifiedConfirmationsPlaceCoversNoControl)
{
    for (const Edition *edition : {&FinchEdition(), &LinnetEdition()}) {
        SCOPED_TRACE(edition->programName.toStdString());
        useTray(true);
        frmMain &f = load(*edition);
        for (const bool maximised : {false, true}) {
            if (maximised) {
                QTest::mouseClick(f.imgTitleButton[1], Qt::LeftButton);
                ASSERT_TRUE(waitState(f, Qt::WindowMaximized));
            }
            const QRect area = f.property(carddesk::kCardVerifiedArea).toRect();
            ASSERT_TRUE(area.isValid()) << maximised;
            EXPECT_TRUE(f.rect().contains(area));
            for (QWidget *w : f.findChildren<QWidget *>()) {
                if (w->parentWidget() != &f || !w->isVisibleTo(&f) || w->focusPolicy() == Qt::NoFocus)
                    continue;
                EXPECT_FALSE(area.intersects(w->geometry())) << w->objectName().toStdString() << " " << maximised;
            }
            QLabel confirmation(edition->cardVerified.isEmpty()
                                    ? QStringLiteral("0A1B2C3D4E verified")
                                    : edition->cardVerified.arg(QStringLiteral("0A1B2C3D4E")));
            confirmation.setMargin(4);
            confirmation.setStyleSheet(QStringLiteral("border: 1px solid #81c784;"));
            EXPECT_LE(confirmation.sizeHint().height(), area.height() + 4) << maximised;
        }
        form.reset();
    }
}

TEST_F(SkinTest, TrayMenuItemsAndActions)
{
    FakeTray &tray = useTray(true);
    frmMain &f = load(FinchEdition());
    frmMenu *menu = f.menuForm();
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(menu->isVisible());
    const QList<QAction *> items = menu->RightMenu->actions();
    ASSERT_EQ(items.size(), 4);
    const std::pair<const char *, QString> expected[] = {{"mnuResume", QStringLiteral("恢复(&R)")},
                                                         {"Menu_0", QString()},
                                                         {"mnuAbout", QStringLiteral("关于(&A)")},
                                                         {"mnuExit", QStringLiteral("退出(&X)")}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(items[i]->objectName(), QLatin1String(expected[i].first));
        if (i == 1) {
            EXPECT_TRUE(items[i]->isSeparator());
            // A separator's text is drawn beside its line.
            EXPECT_TRUE(items[i]->text().isEmpty()) << items[i]->text().toStdString();
        } else
            EXPECT_EQ(items[i]->text(), expected[i].second);
    }

    QTest::mouseClick(f.imgTitleButton[0], Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.isVisible(); }, 5000));
    mdlBase::TrayWndProc(QSystemTrayIcon::Context);
    EXPECT_TRUE(menu->RightMenu->isVisible());
    menu->RightMenu->hide();

    menu->mnuAbout->trigger();
    EXPECT_FALSE(f.isVisible());
    EXPECT_TRUE(tray.visible);
    menu->mnuResume->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.isVisible() && !f.isMinimized(); }, 5000));
    EXPECT_FALSE(tray.visible);

    QTest::mouseClick(f.imgTitleButton[0], Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.isVisible(); }, 5000));
    ASSERT_TRUE(tray.visible);
    menu->mnuExit->trigger();
    EXPECT_FALSE(tray.visible);
    EXPECT_FALSE(f.isVisible());
    EXPECT_FALSE(f.MSComm1->PortOpen());
}

// Some window managers map a window that comes back from the notification
// area in the normal state whatever it was; the window's own record of its
// state must not be lost to that on the way back.
TEST_F(SkinTest, AMaximisedWindowComesBackMaximisedWhereTheDesktopShowsItNormal)
{
    useTray(true);
    frmMain &f = load(FinchEdition());
    QTest::mouseClick(f.imgTitleButton[1], Qt::LeftButton);
    ASSERT_TRUE(waitState(f, Qt::WindowMaximized));
    QTest::mouseClick(f.imgTitleButton[0], Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.isVisible(); }, 5000));
    ASSERT_EQ(f.LastState, Qt::WindowMaximized);

    // On the window's showing, the desktop puts it in the normal state.
    struct MapsNormal : QObject {
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Show)
                static_cast<QWidget *>(watched)->setWindowState(Qt::WindowNoState);
            return false;
        }
    } desktop;
    f.installEventFilter(&desktop);
    mdlBase::TrayWndProc(QSystemTrayIcon::Trigger);
    f.removeEventFilter(&desktop);
    ASSERT_TRUE(waitState(f, Qt::WindowMaximized));
    EXPECT_TRUE(f.isVisible());
}

// The desktop's icon shows the menu itself (the only way a StatusNotifier
// host shows one); the module then never pops a second one at the pointer.
TEST_F(SkinTest, TheIconThatShowsTheMenuGetsItAndNoSecondOneAppears)
{
    FakeTray &tray = useTray(true);
    tray.takesMenu = true;
    frmMain &f = load(FinchEdition());
    QTest::mouseClick(f.imgTitleButton[0], Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.isVisible(); }, 5000));
    EXPECT_EQ(tray.menu, f.menuForm()->RightMenu);
    mdlBase::TrayWndProc(QSystemTrayIcon::Context);
    EXPECT_FALSE(f.menuForm()->RightMenu->isVisible());
    // Its items still act.
    f.menuForm()->mnuResume->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.isVisible() && !f.isMinimized(); }, 5000));
    EXPECT_FALSE(tray.visible);
}

}  // namespace
