// The real window driven by key and mouse events, against real ptys.
#include "finch/ReceiveBox.h"
#include "finch/TxtSendBox.h"
#include "finch/frmMain.h"
#include "finch/logic/Edition.h"
#include "finch/logic/ReceiveText.h"
#include "testsupport/AppBootstrap.h"
#include "testsupport/HeldPort.h"
#include "testsupport/LoopWakeups.h"
#include "testsupport/PtyPair.h"
#include "testsupport/SavedEnvironment.h"

#include "platform/comm/CommControl.h"
#include "platform/forms/MessageBox.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

using namespace finch;
using carddesk::testing::PtyPair;

namespace {

QApplication &app()
{
    return carddesk::testing::GuiApp("finch_window_tests");
}

// A key press and release with the text the window system attaches to it.
void pressWithText(QWidget *w, Qt::Key key, Qt::KeyboardModifiers mods, const QString &text)
{
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(w, &release);
}

QByteArray frameOf(const char *hex)
{
    return QByteArray::fromHex(hex);
}

// A fresh runtime folder (instance lock), log folder and three ptys as COM1-COM3.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        ASSERT_TRUE(runtime.isValid() && logs.isValid());
        env.set("XDG_RUNTIME_DIR", runtime.path().toStdString());
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(pty[i].ok());
            env.set(("CARDDESK_COM" + std::to_string(i + 1)).c_str(), pty[i].slavePath());
        }
    }

    std::unique_ptr<frmMain> makeForm(const Edition &edition)
    {
        auto form = std::make_unique<frmMain>(edition, FormOptions{logs.path()});
        EXPECT_TRUE(form->Form_Load());
        form->show();
        return form;
    }

    // Finch with COM1 opened through the port controls.
    std::unique_ptr<frmMain> openFinch()
    {
        auto form = makeForm(FinchEdition());
        form->CobComm->setEditText(QStringLiteral("COM1"));
        QTest::mouseClick(form->cmdPort, Qt::LeftButton);
        EXPECT_TRUE(form->MSComm1->PortOpen()) << form->MSComm1->lastErrorText().toStdString();
        return form;
    }

    static void typeNumber(frmMain &form, const QString &text)
    {
        form.TxtSend->clear();
        QTest::keyClicks(form.TxtSend, text);
    }

    carddesk::testing::SavedEnvironment env{"XDG_RUNTIME_DIR", "CARDDESK_COM1", "CARDDESK_COM2", "CARDDESK_COM3",
                                            "CARDDESK_COM4"};
    QTemporaryDir runtime;
    QTemporaryDir logs;
    PtyPair pty[3]{PtyPair(PtyPair::Slave::Keep), PtyPair(PtyPair::Slave::Keep), PtyPair(PtyPair::Slave::Keep)};
};

// --- Typing ---------------------------------------------------------------

struct KeyCase {
    const char *name;
    QString before;
    std::function<void(QWidget *)> keys;
    QString after;
};

TEST_F(WindowTest, KeyFilterOnTheNumberBox)
{
    auto form = makeForm(FinchEdition());
    // clang-format off
    const KeyCase cases[] = {
        {"lower case becomes upper", "", [](QWidget *w) { QTest::keyClicks(w, "abcdef"); }, "ABCDEF"},
        {"digits and capitals pass", "", [](QWidget *w) { QTest::keyClicks(w, "09AF"); }, "09AF"},
        {"G, blank and z are dropped", "1", [](QWidget *w) { QTest::keyClicks(w, "G z"); }, "1"},
        {"the punctuation run passes", "", [](QWidget *w) { QTest::keyClicks(w, "!\"#$%&'("); }, "!\"#$%&'("},
        {"past the run is dropped", "", [](QWidget *w) { QTest::keyClicks(w, ")*+,-./"); }, ""},
        {"ctrl+x cuts nothing", "12", [](QWidget *w) {
             QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
             QTest::keyClick(w, Qt::Key_X, Qt::ControlModifier);
         }, "12"},
        {"backspace deletes", "123", [](QWidget *w) { QTest::keyClick(w, Qt::Key_Backspace); }, "12"},
        {"ten characters at most", "", [](QWidget *w) { QTest::keyClicks(w, "0123456789ABC"); }, "0123456789"},
        // The editing keys as the X server delivers them: Delete carries the
        // character 127, in every combination.
        {"delete removes the next character", "1234", [](QWidget *w) {
             QTest::keyClick(w, Qt::Key_Home);
             pressWithText(w, Qt::Key_Delete, Qt::NoModifier, QStringLiteral("\x7f"));
         }, "234"},
        {"ctrl+delete removes the next word", "12 34", [](QWidget *w) {
             QTest::keyClick(w, Qt::Key_Home);
             pressWithText(w, Qt::Key_Delete, Qt::ControlModifier, QStringLiteral("\x7f"));
         }, "34"},
        {"shift+delete cuts the selection", "1234", [](QWidget *w) {
             QTest::keyClick(w, Qt::Key_Left, Qt::ShiftModifier);
             pressWithText(w, Qt::Key_Delete, Qt::ShiftModifier, QStringLiteral("\x7f"));
         }, "123"},
        {"shift+home selects, a digit replaces", "1234", [](QWidget *w) {
             pressWithText(w, Qt::Key_Home, Qt::ShiftModifier, QString());
             QTest::keyClicks(w, "5");
         }, "5"},
        {"arrows move the insertion point", "124", [](QWidget *w) {
             QTest::keyClick(w, Qt::Key_Left);
             QTest::keyClicks(w, "3");
             QTest::keyClick(w, Qt::Key_End);
             QTest::keyClicks(w, "5");
         }, "12345"},
    };
    // clang-format on
    for (const KeyCase &c : cases) {
        form->TxtSend->setText(c.before);
        form->TxtSend->end(false);
        c.keys(form->TxtSend);
        EXPECT_EQ(form->TxtSend->text(), c.after) << c.name;
    }
}

TEST_F(WindowTest, PasteIsNotFilteredButKeepsTheLimit)
{
    auto form = makeForm(FinchEdition());
    QApplication::clipboard()->setText(QStringLiteral("xy 1\u4e2d23456789"));
    form->TxtSend->clear();
    QTest::keyClick(form->TxtSend, Qt::Key_V, Qt::ControlModifier);
    if (QApplication::clipboard()->text().isEmpty())
        GTEST_SKIP() << "no clipboard on this platform";
    EXPECT_EQ(form->TxtSend->text(), QStringLiteral("xy 1\u4e2d23456"));
}

// --- Write ----------------------------------------------------------------

TEST_F(WindowTest, WriteSendsTheWholeFrameOnly)
{
    auto form = openFinch();
    struct Case {
        QString typed;
        QByteArray expected;  // empty: nothing goes out
    };
    const Case cases[] = {
        {"0123456789", frameOf("66990123456789")},
        {"abcdef0123", frameOf("6699ABCDEF0123")},
        {"", {}},
        {"12345678", {}},
        {"123456789", {}},
        {"12!4567890", {}},
        {"FFFFFFFFFF", frameOf("6699FFFFFFFFFF")},
    };
    const QByteArray marker = frameOf("66990000000001");
    for (const Case &c : cases) {
        typeNumber(*form, c.typed);
        QTest::mouseClick(form->CmdSend, Qt::LeftButton);
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(form->TxtSend->property("shortNumber").toBool()) << c.typed.toStdString();
            EXPECT_FALSE(form->TxtSend->toolTip().isEmpty());
            // Whatever arrives next must be the following whole frame: a
            // partial frame would sit in front of it.
            typeNumber(*form, QStringLiteral("0000000001"));
            EXPECT_FALSE(form->TxtSend->property("shortNumber").toBool());
            QTest::mouseClick(form->CmdSend, Qt::LeftButton);
            EXPECT_EQ(pty[0].readMasterBytes(7).toHex(' '), marker.toHex(' ')) << c.typed.toStdString();
        } else {
            EXPECT_EQ(pty[0].readMasterBytes(7).toHex(' '), c.expected.toHex(' ')) << c.typed.toStdString();
            EXPECT_FALSE(form->TxtSend->property("shortNumber").toBool());
        }
    }
}

TEST_F(WindowTest, EnterPressesWrite)
{
    auto form = openFinch();
    typeNumber(*form, QStringLiteral("0123456789"));
    form->TxtSend->setFocus();
    QTest::keyClick(form->TxtSend, Qt::Key_Return);
    EXPECT_EQ(pty[0].readMasterBytes(7).toHex(' '), frameOf("66990123456789").toHex(' '));
}

// Write is the window's default button wherever the focus is: the boxes
// that take Enter for themselves (a line break in the display box, the port
// box's own handling) hand it to Write and keep their text.
TEST_F(WindowTest, EnterAnywhereInTheWindowPressesWrite)
{
    auto form = openFinch();
    typeNumber(*form, QStringLiteral("0123456789"));
    QTest::mouseClick(form->CmdSend, Qt::LeftButton);
    ASSERT_EQ(pty[0].readMasterBytes(7).toHex(' '), frameOf("66990123456789").toHex(' '));
    form->TxtRec->setPlainText(QStringLiteral("AB"));
    const std::pair<const char *, QWidget *> places[] = {
        {"number box", form->TxtSend},
        {"display box", form->TxtRec},
        {"port box", form->CobComm->lineEdit()},
        {"window", form.get()},
    };
    for (const auto &[name, widget] : places) {
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            SCOPED_TRACE(std::string(name) + (key == Qt::Key_Enter ? " keypad Enter" : " Return"));
            widget->setFocus();
            QTest::keyClick(widget, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            EXPECT_EQ(pty[0].readMasterBytes(7).toHex(' '), frameOf("66990123456789").toHex(' '));
            EXPECT_EQ(form->TxtRec->toPlainText(), QStringLiteral("AB"));
            EXPECT_EQ(form->CobComm->currentText(), QStringLiteral("COM1"));
            EXPECT_EQ(form->TxtSend->text(), QStringLiteral("0123456789"));
        }
    }
    // A focused button still takes Enter itself: Clear clears, nothing is written.
    form->CmdClear->setFocus();
    QTest::keyClick(form->CmdClear, Qt::Key_Return);
    EXPECT_TRUE(form->TxtRec->toPlainText().isEmpty());
    EXPECT_TRUE(pty[0].readMasterBytes(1, std::chrono::milliseconds(200)).isEmpty());
}

TEST_F(WindowTest, WriteWithThePortClosedSendsAndShowsNothing)
{
    carddesk::MessageBoxRecorder boxes;
    auto form = makeForm(FinchEdition());
    for (const char *text : {"0123456789", "123"}) {
        typeNumber(*form, QString::fromLatin1(text));
        QTest::mouseClick(form->CmdSend, Qt::LeftButton);
        EXPECT_FALSE(form->TxtSend->property("shortNumber").toBool());
    }
    QTest::mouseClick(form->cmdPort, Qt::LeftButton);
    typeNumber(*form, QStringLiteral("1111111111"));
    QTest::mouseClick(form->CmdSend, Qt::LeftButton);
    // The first bytes on the line are the frame written after opening.
    EXPECT_EQ(pty[0].readMasterBytes(7).toHex(' '), frameOf("66991111111111").toHex(' '));
    EXPECT_TRUE(boxes.boxes.empty());
}

// A frame refused by a stalled line (the encoder reads nothing) is told on
// the number box, by Write and by an auto-write tick alike, until a frame
// goes out again.
TEST_F(WindowTest, AFrameThatDidNotGoOutIsToldUntilOneDoes)
{
    const std::pair<const char *, std::function<void(frmMain &)>> triggers[] = {
        {"Write", [](frmMain &f) { QTest::mouseClick(f.CmdSend, Qt::LeftButton); }},
        {"Auto-Write tick",
         [](frmMain &f) {
             QTest::mouseClick(f.CmdLxSend, Qt::LeftButton);
             EXPECT_TRUE(QTest::qWaitFor([&] { return f.TxtSend->property("frameNotSent").toBool(); }, 10000));
             QTest::mouseClick(f.CmdLxSend, Qt::LeftButton);
         }},
    };
    for (const auto &[name, trigger] : triggers) {
        auto form = openFinch();
        // Nobody reads the encoder's end: the driver fills up and the rest
        // waits in the control, more than it will queue.
        const QByteArray block(256 * 1024, '\x55');
        ASSERT_TRUE(form->MSComm1->setOutput(block));
        typeNumber(*form, QStringLiteral("0123456789"));
        trigger(*form);
        EXPECT_TRUE(form->TxtSend->property("frameNotSent").toBool()) << name;
        EXPECT_TRUE(form->TxtSend->toolTip().contains(QStringLiteral("not written"))) << name;
        EXPECT_TRUE(form->TxtSend->toolTip().contains(QStringLiteral("COM1")))
            << form->TxtSend->toolTip().toStdString();
        EXPECT_NE(form->TxtSend->palette().color(QPalette::Base), form->palette().color(QPalette::Base)) << name;
        // Typing does not take the warning away: the card is still unwritten.
        typeNumber(*form, QStringLiteral("1111111111"));
        EXPECT_TRUE(form->TxtSend->property("frameNotSent").toBool()) << name;

        // The line drains; the next Write goes out whole and clears the cue.
        ASSERT_EQ(pty[0].readMasterBytes(block.size(), std::chrono::milliseconds(20000)), block) << name;
        QTest::mouseClick(form->CmdSend, Qt::LeftButton);
        EXPECT_EQ(pty[0].readMasterBytes(7).toHex(' '), frameOf("66991111111111").toHex(' ')) << name;
        EXPECT_FALSE(form->TxtSend->property("frameNotSent").toBool()) << name;
        EXPECT_TRUE(form->TxtSend->toolTip().isEmpty()) << name;
        form.reset();
        QCoreApplication::processEvents();
    }
}

// --- Auto-write -----------------------------------------------------------

TEST_F(WindowTest, AutoWriteTicksUntilStoppedAndFlipsItsCaption)
{
    auto form = openFinch();
    EXPECT_EQ(form->CmdLxSend->text(), QStringLiteral("Auto-Write"));
    EXPECT_EQ(form->tmrAutoWrite->interval(), 500);
    EXPECT_EQ(form->tmrAutoWrite->timerType(), Qt::PreciseTimer);
    EXPECT_FALSE(form->tmrAutoWrite->isActive());

    typeNumber(*form, QStringLiteral("0A0B0C0D0E"));
    QTest::mouseClick(form->CmdLxSend, Qt::LeftButton);
    EXPECT_EQ(form->CmdLxSend->text(), QStringLiteral("Stop Write"));
    EXPECT_TRUE(form->tmrAutoWrite->isActive());
    const QByteArray one = frameOf("66990A0B0C0D0E");
    EXPECT_EQ(pty[0].readMasterBytes(7 * 3, std::chrono::milliseconds(10000)).toHex(' '), (one + one + one).toHex(' '));

    // Each tick takes the box as it is at that moment.
    typeNumber(*form, QStringLiteral("1234567890"));
    QByteArray later = pty[0].readMasterBytes(7 * 4, std::chrono::milliseconds(10000));
    EXPECT_TRUE(later.endsWith(frameOf("66991234567890"))) << later.toHex(' ').toStdString();

    QTest::mouseClick(form->CmdLxSend, Qt::LeftButton);
    EXPECT_EQ(form->CmdLxSend->text(), QStringLiteral("Auo-Write"));
    EXPECT_FALSE(form->tmrAutoWrite->isActive());
}

TEST_F(WindowTest, DeviceLostDuringAutoWriteIsToldAndNothingSpins)
{
    carddesk::MessageBoxRecorder boxes;
    auto form = openFinch();
    typeNumber(*form, QStringLiteral("0123456789"));
    QTest::mouseClick(form->CmdLxSend, Qt::LeftButton);
    ASSERT_EQ(pty[0].readMasterBytes(7, std::chrono::milliseconds(5000)).size(), 7);
    pty[0].closeMaster();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->MSComm1->PortOpen(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.boxes.empty(); }, 5000));
    EXPECT_TRUE(boxes.boxes.front().text.contains(QStringLiteral("COM1")));
    EXPECT_EQ(form->cmdPort->text(), QStringLiteral("OpenPort"));
    // Ticks keep coming and do nothing: the loop sleeps between them rather
    // than spinning on the lost port, and the window still answers.
    int ticks = 0;
    const auto counted = QObject::connect(form->tmrAutoWrite, &QTimer::timeout, [&] { ++ticks; });
    const int wakeups = carddesk::testing::WakeupsOver(1200);
    QObject::disconnect(counted);
    ASSERT_GE(ticks, 2) << "the ticks stopped";
    EXPECT_LT(wakeups, 1000) << "the event loop spins";
    QTest::mouseClick(form->CmdLxSend, Qt::LeftButton);
    EXPECT_EQ(form->CmdLxSend->text(), QStringLiteral("Auo-Write"));
    EXPECT_EQ(boxes.boxes.size(), 1u);
}

// COM1 names a link, as a by-id name does. The encoder is pulled while
// auto-write runs and comes back where the link now points at another
// device: the port is open again by itself and the window says so without a
// box (Finch at its port button; Linnet, which has none, beside the window).
// Auto-write does not resume on its own, and the returned device gets only
// what is written after its return.
TEST_F(WindowTest, ReturningEncoderIsToldAndGetsOnlyNewFrames)
{
    struct Case {
        const char *name;
        const Edition &edition;
        bool boxBesideTheWindow;
    };
    const Case cases[] = {{"finch", FinchEdition(), false}, {"linnet", LinnetEdition(), true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        carddesk::MessageBoxRecorder boxes;
        PtyPair first{PtyPair::Slave::Keep};
        ASSERT_TRUE(first.ok());
        const QString link = logs.path() + QStringLiteral("/usb-encoder-") + QLatin1String(c.name);
        ASSERT_TRUE(QFile::link(QString::fromStdString(first.slavePath()), link));
        env.set("CARDDESK_COM1", link.toStdString());
        auto form = makeForm(c.edition);
        if (form->cmdPort) {
            form->CobComm->setEditText(QStringLiteral("COM1"));
            QTest::mouseClick(form->cmdPort, Qt::LeftButton);
        }
        ASSERT_TRUE(form->MSComm1->PortOpen()) << form->MSComm1->lastErrorText().toStdString();

        typeNumber(*form, QStringLiteral("0123456789"));
        QTest::mouseClick(form->CmdLxSend, Qt::LeftButton);
        ASSERT_EQ(first.readMasterBytes(7).toHex(' '), frameOf("66990123456789").toHex(' '));
        first.closeMaster();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form->MSComm1->PortOpen() && !boxes.boxes.empty(); }, 5000));
        EXPECT_FALSE(boxes.boxes.front().text.contains(QStringLiteral("重新启动")));

        PtyPair second{PtyPair::Slave::Keep};
        ASSERT_TRUE(second.ok());
        const QString moved = link + QStringLiteral(".new");
        ASSERT_TRUE(QFile::link(QString::fromStdString(second.slavePath()), moved));
        ASSERT_EQ(::rename(moved.toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->MSComm1->PortOpen(); }, 5000));
        QCoreApplication::processEvents();

        EXPECT_FALSE(form->tmrAutoWrite->isActive());
        EXPECT_EQ(form->CmdLxSend->text(), form->edition().cmdLxSendOff);
        const QString back = form->edition().portBackText.arg(QStringLiteral("COM1 (%1)").arg(link));
        if (c.boxBesideTheWindow) {
            ASSERT_EQ(boxes.boxes.size(), 2u);
            EXPECT_TRUE(boxes.boxes[1].text.startsWith(back)) << boxes.boxes[1].text.toStdString();
            EXPECT_EQ(boxes.boxes[1].icon, QMessageBox::Information);
        } else {
            EXPECT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(form->cmdPort->text(), QStringLiteral("ClosePort"));
            EXPECT_TRUE(form->cmdPort->toolTip().startsWith(back)) << form->cmdPort->toolTip().toStdString();
        }

        typeNumber(*form, QStringLiteral("9876543210"));
        QTest::mouseClick(form->CmdSend, Qt::LeftButton);
        EXPECT_EQ(second.readMasterBytes(7).toHex(' '), frameOf("66999876543210").toHex(' '));
        form->close();
    }
}

// --- Receive and clear ----------------------------------------------------

TEST_F(WindowTest, ReceivedBytesAppendInOrderAndClearStartsAfresh)
{
    auto form = openFinch();
    ASSERT_TRUE(pty[0].writeMaster(QByteArray("\x01", 1)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->TxtRec->toPlainText().endsWith(QChar(1)); }, 5000));
    ASSERT_TRUE(pty[0].writeMaster(QByteArray("\x02", 1)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->TxtRec->toPlainText().size() >= 2; }, 5000));
    EXPECT_EQ(form->TxtRec->toPlainText(), QString::fromLatin1("\x01\x02"));

    QTest::mouseClick(form->CmdClear, Qt::LeftButton);
    EXPECT_TRUE(form->TxtRec->toPlainText().isEmpty());
    ASSERT_TRUE(pty[0].writeMaster("OK"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->TxtRec->toPlainText().size() >= 2; }, 5000));
    EXPECT_EQ(form->TxtRec->toPlainText(), QStringLiteral("OK"));
}

TEST_F(WindowTest, AFloodOfBytesStaysWithinTheCap)
{
    auto form = openFinch();
    QByteArray chunk(4096, 'x');
    for (int i = 0; i < 24; ++i)
        ASSERT_TRUE(pty[0].writeMaster(chunk));
    // Bytes beyond the input buffer are dropped while the window is busy, so
    // the end marker is repeated until one gets through.
    bool seen = false;
    for (int i = 0; i < 40 && !seen; ++i) {
        ASSERT_TRUE(pty[0].writeMaster("END"));
        seen = QTest::qWaitFor([&] { return form->TxtRec->toPlainText().endsWith(QStringLiteral("END")); }, 500);
    }
    ASSERT_TRUE(seen);
    EXPECT_LE(form->TxtRec->toPlainText().size(), kTxtRecCap);
    // Still writes.
    typeNumber(*form, QStringLiteral("0123456789"));
    QTest::mouseClick(form->CmdSend, Qt::LeftButton);
    EXPECT_EQ(pty[0].readMasterBytes(7).toHex(' '), frameOf("66990123456789").toHex(' '));
}

// The lines the operator sees in a text box: each visual line's text, top
// to bottom, whatever blocks hold them.
QStringList VisualLines(QPlainTextEdit &box)
{
    QStringList lines;
    QTextDocument *doc = box.document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        doc->documentLayout()->blockBoundingRect(b);
        const QTextLayout *layout = b.layout();
        for (int i = 0; layout && i < layout->lineCount(); ++i)
            lines << b.text().mid(layout->lineAt(i).textStart(), layout->lineAt(i).textLength());
    }
    return lines;
}

// A day of replies without a line break: the Display box shows the same
// lines a box holding them as one paragraph shows, at any width, while each
// line is a block of its own (so an append lays out one line, not the day);
// its own breaks are in neither the text it gives back nor a copy.
TEST_F(WindowTest, TheDisplayBoxShowsAStreamAsOneParagraphWouldAtAnyWidth)
{
    auto form = openFinch();
    ReceiveBox &box = *form->TxtRec;
    QPlainTextEdit paragraph;
    paragraph.setFont(box.font());
    paragraph.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    const auto sameWidth = [&] {
        paragraph.resize(box.size());
        paragraph.show();
        return QTest::qWaitFor([&] { return paragraph.viewport()->width() == box.viewport()->width(); }, 5000);
    };
    ASSERT_TRUE(sameWidth());

    QString stream;
    for (int i = 0; i < 700; ++i) {
        const QString reply = (i % 7 == 3) ? QStringLiteral("OK ") : QString(QChar(u'A' + i % 26));
        box.appendReceived(reply);
        stream += reply;
    }
    paragraph.setPlainText(stream);
    EXPECT_EQ(box.receivedText(), stream);
    EXPECT_GT(box.document()->blockCount(), 3);
    EXPECT_EQ(VisualLines(box), VisualLines(paragraph));
    for (QTextBlock b = box.document()->begin(); b.isValid(); b = b.next())
        EXPECT_LE(b.layout()->lineCount(), 1) << b.blockNumber();

    // A narrower window wraps the text afresh, as the paragraph does.
    form->resize(form->width() - 120, form->height());
    ASSERT_TRUE(sameWidth());
    EXPECT_EQ(box.receivedText(), stream);
    EXPECT_EQ(VisualLines(box), VisualLines(paragraph));

    // The encoder's own line breaks stay; a copy holds what came, nothing more.
    box.appendReceived(QStringLiteral("\nEND"));
    stream += QStringLiteral("\nEND");
    EXPECT_EQ(box.receivedText(), stream);
    box.selectAll();
    box.copy();
    EXPECT_EQ(QApplication::clipboard()->text(), stream);

    // Past the cap the oldest lines go, whole; the newest text stays.
    QTest::mouseClick(form->CmdClear, Qt::LeftButton);
    EXPECT_TRUE(box.receivedText().isEmpty());
    QString day;
    for (int i = 0; i < 2 * kTxtRecCap; ++i) {
        const QString reply(QChar(u'a' + i % 26));
        box.appendReceived(reply);
        day += reply;
    }
    const QString kept = box.receivedText();
    EXPECT_LE(box.toPlainText().size(), kTxtRecCap);
    EXPECT_GT(kept.size(), kTxtRecCap * 9 / 10);
    EXPECT_TRUE(day.endsWith(kept));
    paragraph.setPlainText(kept);
    EXPECT_EQ(VisualLines(box), VisualLines(paragraph));
}

// --- Port control ---------------------------------------------------------

TEST_F(WindowTest, OpenCloseCaptionFlow)
{
    auto form = makeForm(FinchEdition());
    EXPECT_EQ(form->cmdPort->text(), QStringLiteral("Open Port"));
    EXPECT_EQ(form->CobComm->currentText(), QStringLiteral("COM1"));
    ASSERT_EQ(form->CobComm->count(), 9);
    EXPECT_EQ(form->CobComm->itemText(8), QStringLiteral("COM9"));

    form->CobComm->setCurrentIndex(2);
    QTest::mouseClick(form->cmdPort, Qt::LeftButton);
    EXPECT_EQ(form->cmdPort->text(), QStringLiteral("ClosePort"));
    EXPECT_TRUE(form->MSComm1->PortOpen());
    EXPECT_EQ(form->MSComm1->CommPort(), 3);
    QTest::mouseClick(form->cmdPort, Qt::LeftButton);
    EXPECT_EQ(form->cmdPort->text(), QStringLiteral("OpenPort"));
    EXPECT_FALSE(form->MSComm1->PortOpen());
    QTest::mouseClick(form->cmdPort, Qt::LeftButton);
    EXPECT_EQ(form->cmdPort->text(), QStringLiteral("ClosePort"));
    typeNumber(*form, QStringLiteral("3333333333"));
    QTest::mouseClick(form->CmdSend, Qt::LeftButton);
    EXPECT_EQ(pty[2].readMasterBytes(7).toHex(' '), frameOf("66993333333333").toHex(' '));
}

TEST_F(WindowTest, ComboTextChoosesThePort)
{
    struct Case {
        const char *text;
        int port;  // 0: opens nothing, caption stays
    };
    const Case cases[] = {{" COM2 ", 2}, {"com3", 3}, {"COMX", 0}, {"COM10", 0}, {"COM0", 0}, {"", 0}, {"2", 0}};
    for (const Case &c : cases) {
        auto form = makeForm(FinchEdition());
        form->CobComm->setEditText(QString::fromLatin1(c.text));
        QTest::mouseClick(form->cmdPort, Qt::LeftButton);
        EXPECT_EQ(form->MSComm1->PortOpen(), c.port != 0) << c.text;
        EXPECT_EQ(form->cmdPort->text(), c.port ? QStringLiteral("ClosePort") : QStringLiteral("Open Port")) << c.text;
        // A text that names no port says so where the other failures do.
        EXPECT_EQ(form->cmdPort->toolTip().contains(QStringLiteral("COM1 to COM9")), c.port == 0) << c.text;
        if (c.port) {
            EXPECT_EQ(form->MSComm1->CommPort(), c.port);
            typeNumber(*form, QStringLiteral("0000000002"));
            QTest::mouseClick(form->CmdSend, Qt::LeftButton);
            EXPECT_EQ(pty[c.port - 1].readMasterBytes(7).toHex(' '), frameOf("66990000000002").toHex(' ')) << c.text;
        }
        form.reset();
        // Let the instance lock go before the next form takes it.
        QCoreApplication::processEvents();
    }
}

TEST_F(WindowTest, AHeldPortLeavesEverythingUnchanged)
{
    // Held by another form program's comm control, or by the dialog writer's
    // serial engine.
    const std::function<std::shared_ptr<void>()> holders[] = {
        [] {
            auto c = std::make_shared<carddesk::CommControl>();
            c->setCommPort(2);
            return c->setPortOpen(true) ? std::shared_ptr<void>(c) : nullptr;
        },
        [this] {
            auto d = std::make_shared<carddesk::testing::HeldPort>(pty[1].slavePath());
            return *d ? std::shared_ptr<void>(d) : nullptr;
        },
    };
    for (const auto &hold : holders) {
        carddesk::MessageBoxRecorder boxes;
        const std::shared_ptr<void> holder = hold();
        ASSERT_NE(holder, nullptr);

        auto form = makeForm(FinchEdition());
        form->CobComm->setEditText(QStringLiteral("COM2"));
        QTest::mouseClick(form->cmdPort, Qt::LeftButton);
        EXPECT_FALSE(form->MSComm1->PortOpen());
        EXPECT_EQ(form->cmdPort->text(), QStringLiteral("Open Port"));
        EXPECT_TRUE(boxes.boxes.empty());
        // The reason is there for whoever hovers.
        EXPECT_FALSE(form->cmdPort->toolTip().isEmpty());
        form.reset();
    }

    // An absent device behaves the same.
    auto form = makeForm(FinchEdition());
    env.set("CARDDESK_COM4", runtime.filePath("no-such-tty").toStdString());
    form->CobComm->setEditText(QStringLiteral("COM4"));
    QTest::mouseClick(form->cmdPort, Qt::LeftButton);
    EXPECT_FALSE(form->MSComm1->PortOpen());
    EXPECT_EQ(form->cmdPort->text(), QStringLiteral("Open Port"));
}

// --- Start-up -------------------------------------------------------------

TEST_F(WindowTest, LoadCentresTheWindow)
{
    auto form = makeForm(FinchEdition());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(form->size(), QSize(495, 413));
    EXPECT_EQ(form->pos(), QPoint((screen.width() - 495) / 2, (screen.height() - 413) / 2));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Ardent Software"));
}

// A second program started while a first holds the lock ends at once and
// quietly; the first keeps its window and its port.
TEST_F(WindowTest, SecondInstanceEndsFirstIsUntouched)
{
    QByteArray binDir = qgetenv("CARDDESK_BIN_DIR");
    if (binDir.isEmpty())
        binDir = FINCH_TEST_BIN_DIR;
    struct Case {
        const Edition *edition;
        const char *program;
    };
    const Case cases[] = {{&FinchEdition(), "finch"}, {&LinnetEdition(), "linnet"}};
    for (const Case &c : cases) {
        carddesk::MessageBoxRecorder boxes;
        auto first = makeForm(*c.edition);
        if (!c.edition->opensPortAtLoad) {
            QTest::mouseClick(first->cmdPort, Qt::LeftButton);
        }
        ASSERT_TRUE(first->MSComm1->PortOpen()) << c.program;

        QProcess second;
        second.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        second.setWorkingDirectory(logs.path());
        second.start(QString::fromLocal8Bit(binDir) + QLatin1Char('/') + QLatin1String(c.program), {});
        ASSERT_TRUE(second.waitForStarted(10000)) << c.program;
        const bool ended = second.waitForFinished(20000);
        if (!ended) {
            second.kill();
            second.waitForFinished(5000);
        }
        EXPECT_TRUE(ended) << c.program << " second instance did not end";
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0);

        EXPECT_TRUE(first->isVisible());
        EXPECT_TRUE(first->MSComm1->PortOpen());
        first->TxtSend->setText(QStringLiteral("0123456789"));
        QTest::mouseClick(first->CmdSend, Qt::LeftButton);
        EXPECT_EQ(pty[0].readMasterBytes(7).toHex(' '), frameOf("66990123456789").toHex(' ')) << c.program;
        EXPECT_TRUE(boxes.boxes.empty());
        first.reset();
    }
}

}  // namespace
