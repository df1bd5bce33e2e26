// The Linnet edition in its real window: its texts, fonts and places as its
// edition gives them, port 1 opened at start, every Write logged to
// Temp.txt, and what it tells the operator when the port or the log fails.
#include "finch/SkinImage.h"
#include "finch/TxtSendBox.h"
#include "finch/frmMain.h"
#include "finch/logic/Edition.h"
#include "finch/mdlBase.h"
#include "finch/tests/FormTest.h"

#include "platform/comm/CommControl.h"
#include "platform/forms/MessageBox.h"
#include "platform/forms/Twips.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <termios.h>

using namespace finch;
using carddesk::TwipsRect;
using carddesk::TwipsToPixels;

namespace {

using LinnetTest = finchtest::FormTest;
using finchtest::FakeTray;
using finchtest::pixels;

TEST_F(LinnetTest, TextsFontsAndGeometry)
{
    useTray(true);
    frmMain &f = load(LinnetEdition());
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Ardent软件系列"));
    EXPECT_EQ(f.lblTitle->text(), QStringLiteral("    Linnet"));
    EXPECT_EQ(f.lblCaption[0]->text(), QStringLiteral("输入卡号："));
    EXPECT_EQ(f.lblCaption[1]->text(), QStringLiteral("结果显示："));
    EXPECT_EQ(f.CmdSend->text(), QStringLiteral("发 送"));
    EXPECT_EQ(f.CmdLxSend->text(), QStringLiteral("连续发送"));
    EXPECT_EQ(f.CmdClear->text(), QStringLiteral("清 空"));
    // One button both starts and stops, and its caption names what the next click will do.
    QTest::mouseClick(f.CmdLxSend, Qt::LeftButton);
    EXPECT_EQ(f.CmdLxSend->text(), QStringLiteral("停止发送"));
    QTest::mouseClick(f.CmdLxSend, Qt::LeftButton);
    EXPECT_EQ(f.CmdLxSend->text(), QStringLiteral("连续发送"));

    // Linnet has no choice of port: these pointers stay null and must be tested before use.
    // findChild makes sure that no such widget sits in the window unnoticed.
    EXPECT_EQ(f.lblPort, nullptr);
    EXPECT_EQ(f.CobComm, nullptr);
    EXPECT_EQ(f.cmdPort, nullptr);
    EXPECT_EQ(f.findChild<QWidget *>(QStringLiteral("cmdPort")), nullptr);

    // The window wires each control to the edition's place; the places
    // themselves are pinned with the edition (LogicTest).
    const Edition &e = LinnetEdition();
    EXPECT_EQ(f.size(), QSize(TwipsToPixels(e.width), TwipsToPixels(e.height)));
    const auto at = [](const TwipsPlace &p) { return pixels(p.left, p.top, p.width, p.height); };
    // TxtRec takes only its corner from its place. Its size is the window less the gaps, 6705 -
    // 210 = 6495 by 4875 - 1365 = 3510 twips, so from left 120 it ends 90 twips short of the right
    // edge.
    const std::pair<QWidget *, QRect> places[] = {
        {f.lblCaption[0], at(e.Label10)},
        {f.TxtSend, at(e.TxtSend)},
        {f.CmdSend, at(e.CmdSend)},
        {f.CmdLxSend, at(e.CmdLxSend)},
        {f.CmdClear, at(e.CmdClear)},
        {f.lblCaption[1], at(e.Label11)},
        {f.TxtRec, pixels(e.TxtRec.left, e.TxtRec.top, e.width - e.txtRecRightGap, e.height - e.txtRecBottomGap)},
    };
    for (const auto &[w, rect] : places)
        EXPECT_EQ(w->geometry(), rect) << w->objectName().toStdString();

    // The Chinese texts draw with a face that has their glyphs.
    for (QWidget *w : {static_cast<QWidget *>(f.CmdSend), static_cast<QWidget *>(f.lblCaption[0]),
                       static_cast<QWidget *>(f.TxtSend), static_cast<QWidget *>(f.lblTitle)}) {
        QFont font = w->font();
        // Either glyph will do: 发 (U+53D1) is in the send captions, 输 (U+8F93) in the first label.
        EXPECT_TRUE(QFontMetrics(font).inFontUcs4(0x53D1) || QFontMetrics(font).inFontUcs4(0x8F93))
            << w->objectName().toStdString() << " uses " << QFontInfo(font).family().toStdString();
    }
    EXPECT_TRUE(f.TxtSend->font().bold());
    EXPECT_EQ(f.TxtSend->font().pointSizeF(), 12.0);
    EXPECT_EQ(f.TxtRec->font().pointSizeF(), 10.5);
    // The design's SimSun is asked for first; the face drawn is SimSun where
    // the desk has it, else one of the edition's own stand-ins.
    const QStringList wanted = LinnetEdition().txtSendFont.families;
    EXPECT_EQ(wanted.value(0), QStringLiteral("SimSun"));
    // QFontInfo tells the face really matched; the font's own family() would only repeat what was
    // asked for.
    EXPECT_TRUE(wanted.contains(QFontInfo(f.TxtSend->font()).family()))
        << QFontInfo(f.TxtSend->font()).family().toStdString();
}

TEST_F(LinnetTest, MinimisedShowsItsOwnTrayTip)
{
    FakeTray &tray = useTray(true);
    frmMain &f = load(LinnetEdition());
    // With a notification area available, this button hides the window altogether rather than
    // leaving it minimised.
    QTest::mouseClick(f.imgTitleButton[0], Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.isVisible(); }, 5000));
    EXPECT_TRUE(tray.visible);
    EXPECT_EQ(tray.tip, QStringLiteral("Ardent软件系列"));
    // FakeTray has no icon to click, so the click is handed straight to the handler.
    mdlBase::TrayWndProc(QSystemTrayIcon::Trigger);
    // A minimised window can still count as visible in Qt, hence both conditions.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.isVisible() && !f.isMinimized(); }, 5000));
}

TEST_F(LinnetTest, OpensPortOneAtLoadAndLogsEveryWrite)
{
    useTray(true);
    // Made before the load, so that a box raised while the window starts is recorded as well.
    carddesk::MessageBoxRecorder boxes;
    frmMain &f = load(LinnetEdition());
    carddesk::CommControl &c = *f.MSComm1;
    ASSERT_TRUE(c.PortOpen()) << c.lastErrorText().toStdString();
    EXPECT_EQ(c.CommPort(), 1);
    EXPECT_EQ(c.InBufferSize(), 1024);
    EXPECT_EQ(c.OutBufferSize(), 512);
    EXPECT_EQ(c.SThreshold(), 0);
    EXPECT_EQ(c.RThreshold(), 1);
    // The line itself: 9600 baud, 8N1.
    termios line{};
    // Line settings belong to the terminal, not to one descriptor, so the test's own slave
    // descriptor shows what the control has set.
    ASSERT_EQ(::tcgetattr(pty.slaveFd(), &line), 0);
    EXPECT_EQ(cfgetospeed(&line), speed_t{B9600});
    EXPECT_EQ(cfgetispeed(&line), speed_t{B9600});
    EXPECT_EQ(line.c_cflag & CSIZE, tcflag_t{CS8});
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB), tcflag_t{0});

    struct Case {
        QString text;
        QByteArray sent;  // empty: nothing goes out
    };
    // Nothing reads the pty after a short text, but any byte it sent would come first in the seven
    // read for ABCDEF0123 and fail that case.
    const Case cases[] = {
        {"0123456789", QByteArray::fromHex("66990123456789")},
        {"", {}},
        {"1234", {}},
        {"ABCDEF0123", QByteArray::fromHex("6699ABCDEF0123")},
    };
    QByteArray expectedLog;
    for (const Case &k : cases) {
        f.TxtSend->setText(k.text);
        QTest::mouseClick(f.CmdSend, Qt::LeftButton);
        // The text is logged as typed, whole or short, before the click returns; empty text gives
        // a bare CR LF.
        expectedLog += k.text.toLatin1() + "\r\n";
        EXPECT_EQ(logText(), expectedLog);
        if (!k.sent.isEmpty())
            EXPECT_EQ(pty.readMasterBytes(7).toHex(' '), k.sent.toHex(' '));
        else
            EXPECT_TRUE(f.TxtSend->property("shortNumber").toBool());
    }

    // Ticks write nothing to the log; a Write between them adds its line.
    f.TxtSend->setText(QStringLiteral("5555555555"));
    QTest::mouseClick(f.CmdLxSend, Qt::LeftButton);
    const QByteArray frame = QByteArray::fromHex("66995555555555");
    // Fourteen bytes are two frames, so repeated sending has really run by the time the log is
    // compared.
    EXPECT_EQ(pty.readMasterBytes(14, std::chrono::milliseconds(10000)).toHex(' '), (frame + frame).toHex(' '));
    EXPECT_EQ(logText(), expectedLog);
    QTest::mouseClick(f.CmdSend, Qt::LeftButton);
    EXPECT_EQ(logText(), expectedLog + "5555555555\r\n");
    QTest::mouseClick(f.CmdLxSend, Qt::LeftButton);
    // Short numbers raised no message either; they are marked by the shortNumber property alone.
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(LinnetTest, LogsEvenWithThePortClosedAndToldWhenTheLogFails)
{
    useTray(true);
    carddesk::MessageBoxRecorder boxes;
    const QString badDir = logs.filePath(QStringLiteral("no-such-folder"));
    frmMain &f = load(LinnetEdition(), badDir);
    f.TxtSend->setText(QStringLiteral("0123456789"));
    QTest::mouseClick(f.CmdSend, Qt::LeftButton);
    // The frame still goes out; the operator hears of the log with its file.
    EXPECT_EQ(pty.readMasterBytes(7).toHex(' '), QByteArray::fromHex("66990123456789").toHex(' '));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.boxes.empty(); }, 5000));
    EXPECT_EQ(boxes.boxes.size(), 1u);
    EXPECT_TRUE(boxes.boxes[0].text.contains(badDir + QStringLiteral("/Temp.txt")));
}

TEST_F(LinnetTest, TellsWhichPortCouldNotOpenAndKeepsItsWindow)
{
    useTray(true);
    carddesk::MessageBoxRecorder boxes;
    const QString missing = runtime.filePath(QStringLiteral("no-such-tty"));
    // Replaces the pty path from SetUp, and has to come before load, which opens the port.
    env.set("CARDDESK_COM1", missing.toStdString());
    // load expects Form_Load to return true, so a port that cannot open does not count as a failed
    // load.
    frmMain &f = load(LinnetEdition());
    EXPECT_FALSE(f.MSComm1->PortOpen());
    // The box may come only after load has returned, so the wait keeps events running until it
    // does.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.boxes.empty(); }, 5000));
    EXPECT_TRUE(boxes.boxes[0].text.contains(QStringLiteral("COM1")));
    EXPECT_TRUE(boxes.boxes[0].text.contains(missing));
    EXPECT_TRUE(f.isVisible());

    // Write still logs and sends nothing.
    f.TxtSend->setText(QStringLiteral("0123456789"));
    QTest::mouseClick(f.CmdSend, Qt::LeftButton);
    EXPECT_EQ(logText(), QByteArray("0123456789\r\n"));
    // Still only the box from the start: a Write on a closed port adds no second one.
    EXPECT_EQ(boxes.boxes.size(), 1u);
}

}  // namespace
