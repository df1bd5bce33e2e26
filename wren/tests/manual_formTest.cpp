#include "wren/manual_form.h"

#include "platform/comm/CommControl.h"
#include "platform/forms/MessageBox.h"
#include "testsupport/AppBootstrap.h"
#include "testsupport/PtyPair.h"
#include "testsupport/SavedEnvironment.h"
#include "wren/ReplyList.h"
#include "wren/tests/WriteCases.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <termios.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <utility>
#include <vector>

using carddesk::MessageBoxRecorder;
using carddesk::testing::PtyPair;
using carddesk::wren::EncodeMode;
using carddesk::wren::testing::kWriteCases;
using carddesk::wren::testing::WriteCase;

namespace {

// The longest a wait may take, in milliseconds. Waits end as soon as their condition holds, so
// only a failing test spends it all.
constexpr int kDeadlineMs = 5000;

// One pseudo-terminal per test: the window opens its slave as COM1 and the
// test plays the encoder on the master.
class WrenWindow : public ::testing::Test {
protected:
    // A fatal failure here skips the test body, but TearDown still runs.
    void SetUp() override
    {
        // Named like the program: whichever test makes the one application,
        // the journal and the boxes see the name Wren runs under.
        carddesk::testing::GuiApp("wren");
        ASSERT_TRUE(m_pty->ok());
        m_pty->mapTo(1, m_env);
    }

    // The window goes first: with the terminal gone under an open port, it would see a lost
    // encoder and put up a box.
    void TearDown() override
    {
        m_form.reset();
        m_pty.reset();
    }

    // Built here and not in SetUp, so that a test can first change what COM1 names. It waits until
    // the window is active, because the focus changes that padding and tab order depend on reach
    // only an active window.
    manual_form &openForm()
    {
        m_form = std::make_unique<manual_form>();
        m_form->show();
        m_form->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(m_form.get(), kDeadlineMs));
        return *m_form;
    }

    // Finds a control by its design name. A missing one is recorded as a failure under that name,
    // and the caller gets null.
    template <typename T>
    T *child(const char *name)
    {
        T *w = m_form->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    QLineEdit *text1() { return child<QLineEdit>("Text1"); }
    QLineEdit *text2() { return child<QLineEdit>("Text2"); }
    carddesk::wren::ReplyList *list1() { return child<carddesk::wren::ReplyList>("List1"); }
    void click(const char *name) { QTest::mouseClick(child<QWidget>(name), Qt::LeftButton); }

    void selectMode(EncodeMode mode) { click(mode == EncodeMode::Dec ? "Option1" : "Option2"); }

    // The click puts the focus in the box but selects nothing, so typed text joins what is already
    // there.
    void typeIntoBox(const QString &text)
    {
        click("Text1");
        QTest::keyClicks(text1(), text);
    }

    // Everything the encoder end has received once at least `count` bytes
    // are there (or the deadline has passed).
    QByteArray readMaster(int count)
    {
        (void)QTest::qWaitFor(
            [&] {
                // Bytes are kept in m_received over the whole test, so the count asked for is a
                // running total: after two frames it is 14, not 7. Bytes beyond the count are
                // returned as well, and an unexpected extra one fails the comparison.
                for (const std::uint8_t b : m_pty->drainMaster())
                    m_received.append(static_cast<char>(b));
                return m_received.size() >= count;
            },
            kDeadlineMs);
        return m_received;
    }

    void writeMaster(const QByteArray &bytes)
    {
        // A fatal failure leaves only this helper; the calling test goes on.
        ASSERT_TRUE(m_pty->writeMaster(bytes, carddesk::testing::PtyPair::Events::Wait));
    }

    // The length is passed along because frames contain zero bytes, which would end a C string.
    static QByteArray bytesOf(const std::array<std::uint8_t, 7> &frame)
    {
        return QByteArray(reinterpret_cast<const char *>(frame.data()), static_cast<qsizetype>(frame.size()));
    }

    // Puts COM1 back when the test is over, so a changed mapping does not reach the next test.
    carddesk::testing::SavedEnvironment m_env{"CARDDESK_COM1"};
    // Stands in for the operator: boxes are recorded and the window carries on, with nobody needed
    // to press OK.
    MessageBoxRecorder m_boxes;
    // The test keeps the slave open as the device side's own view of it.
    std::unique_ptr<PtyPair> m_pty = std::make_unique<PtyPair>(PtyPair::Slave::Keep);
    QByteArray m_received;
    std::unique_ptr<manual_form> m_form;
};

// ---- the controls and the window as laid out --------------------------------

TEST_F(WrenWindow, ControlsSitInTheirPlacesWithTheirCaptions)
{
    manual_form &form = openForm();
    EXPECT_EQ(form.objectName(), "manual_form");
    EXPECT_TRUE(form.windowTitle().isEmpty());
    EXPECT_TRUE(form.windowFlags().testFlag(Qt::Tool));
    EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    // Equal limits mean that the window cannot be resized.
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_EQ(form.centralWidget()->size(), QSize(209, 316));

    const struct {
        const char *name;
        QRect place;
        const char *caption;
    } controls[] = {
        {"Option1", QRect(8, 8, 49, 25), "DEC"},      {"Option2", QRect(8, 32, 49, 25), "HEX"},
        {"Command1", QRect(8, 56, 193, 33), "Write"}, {"Text1", QRect(64, 16, 137, 33), ""},
        {"Text2", QRect(232, 48, 209, 41), ""},       {"List1", QRect(8, 96, 193, 212), nullptr},
    };
    for (const auto &c : controls) {
        SCOPED_TRACE(c.name);
        QWidget *w = child<QWidget>(c.name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), c.place);
        // The caption is compared only for buttons and line edits. The list is neither, so its
        // null caption is never read.
        if (auto *b = qobject_cast<QAbstractButton *>(w)) {
            EXPECT_EQ(b->text(), c.caption);
        }
        if (auto *e = qobject_cast<QLineEdit *>(w)) {
            EXPECT_EQ(e->text(), c.caption);
        }
    }
    // The reply box lies wholly outside what the operator sees.
    EXPECT_GE(child<QWidget>("Text2")->geometry().left(), form.centralWidget()->width());
    EXPECT_TRUE(child<QRadioButton>("Option1")->isChecked());
    EXPECT_FALSE(child<QRadioButton>("Option2")->isChecked());
    EXPECT_EQ(text1()->maxLength(), 10);
    EXPECT_EQ(list1()->count(), 0);
    EXPECT_EQ(list1()->font().family(), "Arial");
    EXPECT_DOUBLE_EQ(list1()->font().pointSizeF(), 8.25);

    // The tick that moves a reply into the list. It must not run until something has arrived.
    auto *timer = form.findChild<QTimer *>("Timer1");
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 1000);
    EXPECT_FALSE(timer->isActive());

    auto *comm = form.findChild<carddesk::CommControl *>("MSComm1");
    ASSERT_NE(comm, nullptr);
    EXPECT_EQ(comm->CommPort(), 1);
    // The line itself, not the control's echo of its settings: 9600 baud, 8N1.
    termios line{};
    // Terminal settings belong to the device and not to one descriptor, so the slave the test
    // holds shows what the window set through its own.
    ASSERT_EQ(::tcgetattr(m_pty->slaveFd(), &line), 0);
    EXPECT_EQ(cfgetospeed(&line), speed_t{B9600});
    EXPECT_EQ(cfgetispeed(&line), speed_t{B9600});
    EXPECT_EQ(line.c_cflag & CSIZE, tcflag_t{CS8});
    // Neither flag set means no parity and one stop bit.
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB), tcflag_t{0});
    EXPECT_EQ(comm->RThreshold(), 2);
    EXPECT_EQ(comm->InBufferSize(), 1024);
    EXPECT_EQ(comm->OutBufferSize(), 512);
    EXPECT_EQ(comm->ParityReplace(), "?");
    EXPECT_TRUE(comm->PortOpen());
    EXPECT_TRUE(m_boxes.boxes.empty());
}

TEST_F(WrenWindow, TabVisitsTheControlsInOrder)
{
    openForm();
    // Gives the round a known start, with the focus on the first button.
    click("Option1");
    // The two option buttons are one tab stop: the selected one.
    const char *order[] = {"Command1", "Text1", "Text2", "List1", "Option1"};
    for (const char *name : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), name);
    }
    // With HEX selected, the pair's tab stop moves to Option2: Tab leaves from there and Backtab
    // comes back to it.
    click("Option2");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), "Command1");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), "Option2");
}

TEST_F(WrenWindow, MenuBarHasItsDisabledEntries)
{
    manual_form &form = openForm();
    const struct {
        const char *title;
        std::vector<const char *> entries;
    } menus[] = {
        {"File", {"Help", "Exit"}},
        {"Port setting", {}},
        {"Database", {}},
        {"Encodeing Type", {"Decimal", "hexadecimal"}},
    };
    // Every title sits on a row of the bar, in order, within the window.
    QList<QAction *> top;
    // The titles may be spread over several bars, one to a row, so they are gathered from all of
    // them before they are counted.
    for (QMenuBar *row : form.menuWidget()->findChildren<QMenuBar *>()) {
        for (QAction *a : row->actions()) {
            top.append(a);
            const QRect place = row->actionGeometry(a);
            EXPECT_TRUE(place.isValid() && place.right() < form.width()) << a->text().toStdString();
        }
    }
    ASSERT_EQ(top.size(), 4);
    for (qsizetype i = 0; i < top.size(); ++i) {
        SCOPED_TRACE(menus[i].title);
        EXPECT_EQ(top[i]->text(), menus[i].title);
        EXPECT_FALSE(top[i]->isEnabled());
        const QList<QAction *> entries = top[i]->menu()->actions();
        ASSERT_EQ(entries.size(), static_cast<qsizetype>(menus[i].entries.size()));
        for (qsizetype j = 0; j < entries.size(); ++j) {
            EXPECT_EQ(entries[j]->text(), menus[i].entries[static_cast<size_t>(j)]);
            EXPECT_FALSE(entries[j]->isEnabled());
            // Decimal alone is ticked, matching the mode the window starts in.
            EXPECT_EQ(entries[j]->isChecked(), entries[j]->text() == "Decimal");
        }
    }
    EXPECT_EQ(form.height(), form.menuWidget()->height() + form.centralWidget()->height());
}

// ---- Write --------------------------------------------------------------------

class WrenWrite : public WrenWindow, public ::testing::WithParamInterface<WriteCase> {};

// Runs a row as a whole session: pick the mode, type, press Write, then compare the box and the
// frame.
TEST_P(WrenWrite, SendsTheSevenBytesForTheBox)
{
    const WriteCase &c = GetParam();
    openForm();
    selectMode(c.mode);
    // An empty row must not touch the box at all. Entering and leaving it would pad it to ten
    // zeros.
    if (!c.typed.empty())
        typeIntoBox(QString::fromStdString(c.typed));
    click("Command1");  // the press takes the focus from the box first
    EXPECT_EQ(text1()->text().toStdString(), c.boxAtWrite);
    EXPECT_EQ(readMaster(7), bytesOf(c.bytes));
    EXPECT_TRUE(m_boxes.boxes.empty());

    // Each press sends a new command.
    click("Command1");
    // Fourteen bytes are both frames together, as the first seven are still in m_received.
    EXPECT_EQ(readMaster(14), bytesOf(c.bytes) + bytesOf(c.bytes));
}

// A box left unpadded with text in it cannot be reached with the mouse: the
// press on Write always takes the focus from the box first.
std::vector<WriteCase> ReachableWriteCases()
{
    std::vector<WriteCase> cases;
    // Drops HexShortUnpadded, the one row with text that is never left. The untouched empty box
    // stays, as an operator can reach it.
    for (const WriteCase &c : kWriteCases)
        if (c.leaveBox || c.typed.empty())
            cases.push_back(c);
    return cases;
}

// The row's name ends the test's name, so names must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Wren, WrenWrite, ::testing::ValuesIn(ReachableWriteCases()),
                         [](const ::testing::TestParamInfo<WriteCase> &p) { return std::string(p.param.name); });

struct RefusedCase {
    const char *name;
    const char *typedInHex;  // typed in HEX mode, then DEC selected
    const char *typedInDec;
    const char *boxAtWrite;
    const char *why;  // a piece of the message
};

// Lets a failure show the row's name instead of its raw bytes.
void PrintTo(const RefusedCase &c, std::ostream *os)
{
    *os << c.name;
}

class WrenRefusal : public WrenWindow, public ::testing::WithParamInterface<RefusedCase> {};

// A refused number stays in the box, brings exactly one box and puts nothing on the line.
TEST_P(WrenRefusal, DecTextTheConversionCannotTakeSendsNothing)
{
    const RefusedCase &c = GetParam();
    openForm();
    // Letters get into a DEC box only this way. Leaving the box pads ABC to 0000000ABC, and the
    // switch to DEC does not check it again, so the refusal comes at Write.
    if (*c.typedInHex) {
        selectMode(EncodeMode::Hex);
        typeIntoBox(QString::fromLatin1(c.typedInHex));
        selectMode(EncodeMode::Dec);
    }
    if (*c.typedInDec)
        typeIntoBox(QString::fromLatin1(c.typedInDec));
    click("Command1");
    EXPECT_EQ(text1()->text(), c.boxAtWrite);
    ASSERT_EQ(m_boxes.boxes.size(), 1u);
    EXPECT_EQ(m_boxes.boxes[0].caption, "wren");
    EXPECT_TRUE(m_boxes.boxes[0].text.contains("not written")) << m_boxes.boxes[0].text.toStdString();
    EXPECT_TRUE(m_boxes.boxes[0].text.contains(QString::fromLatin1(c.why))) << m_boxes.boxes[0].text.toStdString();

    // Nothing went out before the next good command.
    selectMode(EncodeMode::Hex);
    // Emptied only after the switch to HEX, which takes any text; in DEC an empty box brings a
    // message.
    text1()->clear();
    typeIntoBox(QStringLiteral("01"));
    click("Command1");
    // These are the first bytes read in the test, so a frame sent by the refused Write would stand
    // in front and fail the comparison.
    EXPECT_EQ(readMaster(7), QByteArray("\x66\x99\x00\x00\x00\x00\x01", 7));
}

INSTANTIATE_TEST_SUITE_P(Wren, WrenRefusal,
                         ::testing::Values(RefusedCase{"AboveLargest", "", "2147483648", "2147483648", "2147483647"},
                                           RefusedCase{"TenNines", "", "9999999999", "9999999999", "2147483647"},
                                           RefusedCase{"EmptyUntouched", "", "", "", "empty"},
                                           RefusedCase{"LettersFromHex", "ABC", "", "0000000ABC", "\"0000000ABC\""}),
                         [](const ::testing::TestParamInfo<RefusedCase> &p) { return std::string(p.param.name); });

// ---- the decimal check --------------------------------------------------------

struct CheckCase {
    const char *name;
    EncodeMode mode;
    const char *typed;
    const char *pasted;
    // How often Backspace is pressed after the typing and pasting.
    int backspaces;
    // The number of messages expected, which can exceed the number of characters removed, because
    // an empty box brings one too.
    size_t messages;
    const char *box;
    // What is left selected at the end. Text that survives a message is selected, so the next key
    // replaces it.
    const char *selected;
};

void PrintTo(const CheckCase &c, std::ostream *os)
{
    *os << c.name;
}

class WrenDecimalCheck : public WrenWindow, public ::testing::WithParamInterface<CheckCase> {};

// Each cut changes the box and so runs the check again. Pasted "1a2" loses the 2, then as "1a"
// loses the a, and "1" passes: two messages.
TEST_P(WrenDecimalCheck, TakesCharactersOffTheEndOnePerMessage)
{
    const CheckCase &c = GetParam();
    openForm();
    selectMode(c.mode);
    typeIntoBox(QString::fromLatin1(c.typed));
    // Pasting brings the whole text in one change, where typing is checked key by key.
    if (*c.pasted) {
        QGuiApplication::clipboard()->setText(QString::fromLatin1(c.pasted));
        QTest::keySequence(text1(), QKeySequence::Paste);
    }
    for (int i = 0; i < c.backspaces; ++i)
        QTest::keyClick(text1(), Qt::Key_Backspace);

    EXPECT_EQ(text1()->text(), c.box);
    EXPECT_EQ(text1()->selectedText(), c.selected);
    ASSERT_EQ(m_boxes.boxes.size(), c.messages);
    for (const auto &box : m_boxes.boxes) {
        EXPECT_EQ(box.caption, "wren");
        EXPECT_EQ(box.text, "just numeber !!!");
    }
}

// For "-5", the minus brings the first message and is removed, the empty box brings the second,
// and the 5 then passes. Eleven digits bring none, because the box takes only ten characters.
INSTANTIATE_TEST_SUITE_P(Wren, WrenDecimalCheck,
                         ::testing::Values(CheckCase{"Dec12aTyped", EncodeMode::Dec, "12a", "", 0, 1, "12", "12"},
                                           CheckCase{"Dec1a2Pasted", EncodeMode::Dec, "", "1a2", 0, 2, "1", "1"},
                                           CheckCase{"DecSignTyped", EncodeMode::Dec, "-5", "", 0, 2, "5", ""},
                                           CheckCase{"DecBlankTyped", EncodeMode::Dec, "12 ", "", 0, 1, "12", "12"},
                                           CheckCase{"DecEmptiedByBackspace", EncodeMode::Dec, "7", "", 1, 1, "", ""},
                                           CheckCase{"DecDigitsOnly", EncodeMode::Dec, "0123", "", 0, 0, "0123", ""},
                                           CheckCase{"DecElevenDigits", EncodeMode::Dec, "12345678901", "", 0, 0,
                                                     "1234567890", ""},
                                           CheckCase{"Hex12aTyped", EncodeMode::Hex, "12a", "", 0, 0, "12a", ""},
                                           CheckCase{"HexAnyText", EncodeMode::Hex, "x-. Z", "", 0, 0, "x-. Z", ""}),
                         [](const ::testing::TestParamInfo<CheckCase> &p) { return std::string(p.param.name); });

// Padding counts as a change like any other, but its zeros are digits, so DEC stays quiet.
TEST_F(WrenWindow, PaddingRunsWhenTheFocusLeavesTheBoxAndPassesTheCheck)
{
    openForm();
    typeIntoBox(QStringLiteral("12"));
    click("Option2");
    EXPECT_EQ(text1()->text(), "0000000012");
    click("Option1");
    typeIntoBox(QStringLiteral("3"));
    QTest::keyClick(text1(), Qt::Key_Tab);
    EXPECT_EQ(text1()->text(), "0000000012");  // ten characters: the 3 did not fit
    text1()->setFocus(Qt::MouseFocusReason);
    // The typed 5 then replaces all ten characters in one change, and the box is never empty in
    // between, which would bring a message.
    text1()->selectAll();
    QTest::keyClick(text1(), Qt::Key_5);
    QTest::keyClick(text1(), Qt::Key_Tab);
    EXPECT_EQ(text1()->text(), "0000000005");
    EXPECT_TRUE(m_boxes.boxes.empty());
}

// ---- replies -------------------------------------------------------------------

TEST_F(WrenWindow, ReplyInPiecesMakesOneLineAndALaterReplyANewLine)
{
    openForm();
    const QByteArray first("AB");
    const QByteArray second("C\x00\xff\r\n\t"
                            "D",
                            7);
    writeMaster(first);
    ASSERT_TRUE(QTest::qWaitFor([&] { return text2()->text() == "AB"; }, kDeadlineMs));
    writeMaster(second);
    ASSERT_TRUE(QTest::qWaitFor([&] { return text2()->text().size() >= 9; }, kDeadlineMs));
    EXPECT_EQ(list1()->count(), 0);  // a line is added only at the tick

    ASSERT_TRUE(QTest::qWaitFor([&] { return list1()->count() == 1; }, kDeadlineMs));
    const QString expected = QString::fromLatin1(first + second) + QStringLiteral("  in DEC mode");
    EXPECT_EQ(list1()->line(0), expected);
    EXPECT_TRUE(text2()->text().isEmpty());
    EXPECT_FALSE(m_form->findChild<QTimer *>("Timer1")->isActive());

    writeMaster("OK");
    ASSERT_TRUE(QTest::qWaitFor([&] { return list1()->count() == 2; }, kDeadlineMs));
    EXPECT_EQ(list1()->line(0), expected);
    EXPECT_EQ(list1()->line(1), "OK  in DEC mode");
    EXPECT_TRUE(m_boxes.boxes.empty());
}

// The reply list adds a row at the same cost all day: it is a one-column
// table whose rows share one height. What the operator sees stays as a plain
// list measuring each row shows it: every row where it was, and the sideways
// scroll as far as the widest row. A line break in a reply keeps its row one
// line high; past Heron's bound the oldest rows go, and the view stays where
// the operator scrolled it.
TEST_F(WrenWindow, TheReplyListLooksAsEverAndIsBounded)
{
    openForm();
    auto *list = list1();
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(list->showGrid());
    EXPECT_FALSE(list->horizontalHeader()->isVisible());
    EXPECT_FALSE(list->verticalHeader()->isVisible());
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    QListWidget measured;
    measured.setFont(list->font());
    measured.resize(list->size());
    measured.show();
    const QStringList rows = {
        QStringLiteral("OK  in DEC mode"),
        QStringLiteral("a reply far wider than the list is, as a chatty encoder may give  in HEX mode"),
        QStringLiteral("E1  in HEX mode"),
        QStringLiteral("COM1 (/dev/ttyUSB0): the encoder is back."),
    };
    for (const QString &row : rows) {
        list->addLine(row);
        measured.addItem(row);
    }
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return list->lineRect(3) == measured.visualItemRect(measured.item(3)); }, kDeadlineMs));
    for (int i = 0; i < rows.size(); ++i)
        EXPECT_EQ(list->lineRect(i), measured.visualItemRect(measured.item(i))) << i;
    EXPECT_EQ(list->horizontalScrollBar()->maximum(), measured.horizontalScrollBar()->maximum());
    EXPECT_GT(list->horizontalScrollBar()->maximum(), 0);

    list->addLine(QStringLiteral("C\r\nD  in DEC mode"));
    QCoreApplication::processEvents();
    EXPECT_EQ(list->lineRect(4).height(), list->lineRect(0).height());
    EXPECT_EQ(list->line(4), QStringLiteral("C\r\nD  in DEC mode"));

    const int cap = carddesk::wren::ReplyList::kMaxLines;
    EXPECT_EQ(cap, 10000);  // as many as Heron's log keeps
    for (int i = 0; i < cap; ++i)
        list->addLine(QStringLiteral("row %1").arg(i));
    EXPECT_EQ(list->count(), cap);
    EXPECT_EQ(list->line(0), QStringLiteral("row 0"));
    list->addLine(QStringLiteral("one more"));
    EXPECT_EQ(list->count(), cap);
    EXPECT_EQ(list->line(0), QStringLiteral("row 1"));
    EXPECT_EQ(list->line(cap - 1), QStringLiteral("one more"));

    // Tabbing in makes the oldest row current; when it goes past the cap
    // the next row takes its place, and the view does not jump to it.
    measured.hide();
    m_form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_form.get(), kDeadlineMs));
    text2()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(text2(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), list);
    ASSERT_EQ(list->currentIndex().row(), 0);
    list->verticalScrollBar()->setValue(cap / 2);
    QCoreApplication::processEvents();
    for (int i = 0; i < 3; ++i) {
        list->addLine(QStringLiteral("later %1").arg(i));
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(list->verticalScrollBar()->value(), cap / 2);
    EXPECT_EQ(list->count(), cap);
    EXPECT_EQ(list->line(cap - 1), QStringLiteral("later 2"));
    EXPECT_TRUE(m_boxes.boxes.empty());
}

// Keys and the wheel move through the reply list as through a plain list of
// the same rows, in the same place and size. Each case starts where tabbing
// in leaves a list: the first row current, nothing selected.
struct MoveCase {
    const char *name;
    std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys;
    QPoint wheel;  // one notch, after the keys
};

void PrintTo(const MoveCase &c, std::ostream *os)
{
    *os << c.name;
}

class ReplyListMoves : public ::testing::TestWithParam<MoveCase> {
protected:
    void SetUp() override { carddesk::testing::GuiApp("wren"); }
};

TEST_P(ReplyListMoves, AsInAPlainList)
{
    const MoveCase &c = GetParam();
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(8.25);
    carddesk::wren::ReplyList list;
    QListWidget plain;
    const std::array<QAbstractItemView *, 2> views = {&list, &plain};
    for (QAbstractItemView *view : views) {
        view->setFont(font);
        view->resize(193, 212);
    }
    for (int i = 0; i < 40; ++i) {
        const QString row = i == 3 ? QStringLiteral("a reply far wider than the list is, as a chatty encoder may give")
                                   : QStringLiteral("E1 %1  in DEC mode").arg(i);
        list.addLine(row);
        plain.addItem(row);
    }
    const auto state = [](QAbstractItemView *view) {
        const QScrollBar *across = view->horizontalScrollBar();
        const QScrollBar *down = view->verticalScrollBar();
        return std::vector<int>{view->currentIndex().row(),
                                static_cast<int>(view->selectionModel()->selectedRows().size()),
                                down->value(),
                                down->maximum(),
                                down->pageStep(),
                                across->value(),
                                across->maximum(),
                                across->pageStep()};
    };
    for (QAbstractItemView *view : views) {
        view->show();
        view->activateWindow();
        view->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        for (const auto &[key, modifiers] : c.keys)
            QTest::keyClick(view, key, modifiers);
        if (!c.wheel.isNull()) {
            const QPoint at = view->viewport()->rect().center();
            QWheelEvent notch(at, view->viewport()->mapToGlobal(at), QPoint(), c.wheel, Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(view->viewport(), &notch);
        }
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(state(&list), state(&plain)) << "current, selected, down: value max page, across: value max page";
    // The arrow of the sideways bar steps by the width of a row, as in the
    // list whose rows all took the widest row's width.
    EXPECT_EQ(list.horizontalScrollBar()->singleStep(),
              list.horizontalScrollBar()->maximum() + list.horizontalScrollBar()->pageStep());
    EXPECT_EQ(list.currentIndex().row() >= 0 ? list.lineRect(list.currentIndex().row()) : QRect(),
              plain.currentIndex().row() >= 0 ? plain.visualItemRect(plain.currentItem()) : QRect());
}

using K = std::pair<Qt::Key, Qt::KeyboardModifiers>;
INSTANTIATE_TEST_SUITE_P(
    Wren, ReplyListMoves,
    ::testing::Values(
        MoveCase{"Nothing", {}, {}}, MoveCase{"Down", {K{Qt::Key_Down, {}}}, {}},
        MoveCase{"UpAtTheTop", {K{Qt::Key_Up, {}}}, {}},
        MoveCase{"PageDownTwice", {K{Qt::Key_PageDown, {}}, K{Qt::Key_PageDown, {}}}, {}},
        MoveCase{"EndThenPageUpTwice", {K{Qt::Key_End, {}}, K{Qt::Key_PageUp, {}}, K{Qt::Key_PageUp, {}}}, {}},
        MoveCase{"PageDownPastTheEnd",
                 {K{Qt::Key_PageDown, {}}, K{Qt::Key_PageDown, {}}, K{Qt::Key_PageDown, {}}, K{Qt::Key_PageDown, {}}},
                 {}},
        MoveCase{"EndThenHome", {K{Qt::Key_End, {}}, K{Qt::Key_Home, {}}}, {}},
        MoveCase{"ControlEnd", {K{Qt::Key_End, Qt::ControlModifier}}, {}},
        MoveCase{"LeftAndRightStay", {K{Qt::Key_Right, {}}, K{Qt::Key_Left, {}}}, {}},
        MoveCase{"Space", {K{Qt::Key_Space, {}}}, {}}, MoveCase{"ALetterSearches", {K{Qt::Key_A, {}}}, {}},
        MoveCase{"F2EditsNothing", {K{Qt::Key_Down, {}}, K{Qt::Key_F2, {}}}, {}},
        MoveCase{"WheelDown", {}, QPoint(0, -120)}, MoveCase{"WheelRight", {}, QPoint(-120, 0)}),
    [](const ::testing::TestParamInfo<MoveCase> &p) { return std::string(p.param.name); });

TEST_F(WrenWindow, LineTakesTheModeSelectedAtTheTick)
{
    openForm();
    selectMode(EncodeMode::Hex);
    writeMaster("OK");
    ASSERT_TRUE(QTest::qWaitFor([&] { return text2()->text() == "OK"; }, kDeadlineMs));
    selectMode(EncodeMode::Dec);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list1()->count() == 1; }, kDeadlineMs));
    EXPECT_EQ(list1()->line(0), "OK  in DEC mode");

    selectMode(EncodeMode::Hex);
    writeMaster("NO");
    ASSERT_TRUE(QTest::qWaitFor([&] { return list1()->count() == 2; }, kDeadlineMs));
    EXPECT_EQ(list1()->line(1), "NO  in HEX mode");
}

// ---- clearing the list ---------------------------------------------------------

enum class ListAction { ClickSecond, ArrowKey, TabInto, TabThrough };

struct ClearCase {
    const char *name;
    ListAction action;
    int linesLeft;
};

void PrintTo(const ClearCase &c, std::ostream *os)
{
    *os << c.name;
}

class WrenClearing : public WrenWindow, public ::testing::WithParamInterface<ClearCase> {};

TEST_P(WrenClearing, ChangingTheSelectionEmptiesTheList)
{
    const auto [name, action, linesLeft] = GetParam();
    openForm();
    for (const char *line : {"one  in DEC mode", "two  in DEC mode", "three  in HEX mode"})
        list1()->addLine(QString::fromLatin1(line));
    switch (action) {
    case ListAction::ClickSecond:
        QTest::mouseClick(list1()->viewport(), Qt::LeftButton, {}, list1()->lineRect(1).center());
        break;
    case ListAction::ArrowKey:
        click("Text2");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), list1());
        QTest::keyClick(list1(), Qt::Key_Down);
        break;
    case ListAction::TabInto:
        text2()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(text2(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), list1());
        break;
    case ListAction::TabThrough:
        // Tab leaves the list for the next control, stepping over no row.
        text2()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(text2(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), list1());
        QTest::keyClick(list1(), Qt::Key_Tab);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), "Option1");
        break;
    }
    EXPECT_EQ(list1()->count(), linesLeft);
}

INSTANTIATE_TEST_SUITE_P(Wren, WrenClearing,
                         ::testing::Values(ClearCase{"MouseClick", ListAction::ClickSecond, 0},
                                           ClearCase{"ArrowKey", ListAction::ArrowKey, 0},
                                           ClearCase{"TabIntoKeepsLines", ListAction::TabInto, 3},
                                           ClearCase{"TabThroughKeepsLines", ListAction::TabThrough, 3}),
                         [](const ::testing::TestParamInfo<ClearCase> &p) { return std::string(p.param.name); });

// ---- the port missing, held or lost ------------------------------------------

enum class PortTrouble { Absent, Held };

void PrintTo(PortTrouble t, std::ostream *os)
{
    *os << (t == PortTrouble::Absent ? "Absent" : "Held");
}

class WrenNoPort : public WrenWindow, public ::testing::WithParamInterface<PortTrouble> {};

TEST_P(WrenNoPort, OperatorIsToldAtStartAndAtWrite)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Declared outside the branch, so that the port stays held until the test ends.
    std::unique_ptr<carddesk::CommControl> holder;
    if (GetParam() == PortTrouble::Absent) {
        // Replaces the mapping made in SetUp; it must come before openForm to have any effect.
        m_env.set("CARDDESK_COM1", dir.filePath(QStringLiteral("no-such-tty")).toStdString());
    } else {
        holder = std::make_unique<carddesk::CommControl>();
        ASSERT_TRUE(holder->setPortOpen(true)) << holder->lastErrorText().toStdString();
    }
    manual_form &form = openForm();
    EXPECT_TRUE(form.isVisible());
    // The port is tried while the window is built, so the message is there already, and the window
    // opens in spite of it.
    ASSERT_EQ(m_boxes.boxes.size(), 1u);
    EXPECT_EQ(m_boxes.boxes[0].caption, "wren");
    EXPECT_TRUE(m_boxes.boxes[0].text.contains("COM1")) << m_boxes.boxes[0].text.toStdString();
    // The message names the device as well as COM1, so the operator can see which setting is
    // meant.
    EXPECT_TRUE(m_boxes.boxes[0].text.contains(qEnvironmentVariable("CARDDESK_COM1")));

    typeIntoBox(QStringLiteral("5"));
    click("Command1");
    ASSERT_EQ(m_boxes.boxes.size(), 2u);
    EXPECT_TRUE(m_boxes.boxes[1].text.contains("not written")) << m_boxes.boxes[1].text.toStdString();
    EXPECT_TRUE(m_boxes.boxes[1].text.contains("COM1"));
}

INSTANTIATE_TEST_SUITE_P(Wren, WrenNoPort, ::testing::Values(PortTrouble::Absent, PortTrouble::Held),
                         [](const ::testing::TestParamInfo<PortTrouble> &p) {
                             return std::string(p.param == PortTrouble::Absent ? "Absent" : "Held");
                         });

// A loss is told once, and after that every Write is answered by its own refusal.
TEST_F(WrenWindow, EncoderGoneTheOperatorIsToldAndAWriteSaysNotWritten)
{
    manual_form &form = openForm();
    auto *comm = form.findChild<carddesk::CommControl *>("MSComm1");
    ASSERT_TRUE(comm->PortOpen());
    typeIntoBox(QStringLiteral("5"));
    // Closing the master hangs up the line, as pulling the encoder does. The window may not have
    // noticed yet when Write is pressed.
    m_pty->closeMaster();
    click("Command1");  // the bytes may still be on their way when it goes
    ASSERT_TRUE(QTest::qWaitFor([&] { return !comm->PortOpen() && !m_boxes.boxes.empty(); }, kDeadlineMs));
    ASSERT_EQ(m_boxes.boxes.size(), 1u);
    // Matches both "not written" and "may not have been written", since either the Write or the
    // loss may be noticed first.
    EXPECT_TRUE(m_boxes.boxes[0].text.contains("written")) << m_boxes.boxes[0].text.toStdString();
    EXPECT_TRUE(m_boxes.boxes[0].text.contains("COM1")) << m_boxes.boxes[0].text.toStdString();

    click("Command1");
    ASSERT_EQ(m_boxes.boxes.size(), 2u);
    EXPECT_TRUE(m_boxes.boxes[1].text.contains("not written")) << m_boxes.boxes[1].text.toStdString();
}

// COM1 names a link, as a by-id name does; the encoder is pulled right after
// a Write and comes back where the link now points at another device. The
// return is told in the list, with no box, and the returned device gets the
// next Write's frame and nothing from before.
TEST_F(WrenWindow, ReturningEncoderIsToldInTheListAndGetsOnlyTheNextFrame)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray link = (dir.path() + QStringLiteral("/usb-encoder-if00")).toLocal8Bit();
    ASSERT_EQ(::symlink(m_pty->slavePath().c_str(), link.constData()), 0);
    m_env.set("CARDDESK_COM1", link.toStdString());
    manual_form &form = openForm();
    auto *comm = form.findChild<carddesk::CommControl *>("MSComm1");
    ASSERT_TRUE(comm->PortOpen());

    const WriteCase &before = kWriteCases[0];
    const WriteCase &after = kWriteCases[3];
    ASSERT_NE(bytesOf(before.bytes), bytesOf(after.bytes));
    typeIntoBox(QString::fromStdString(before.typed));
    m_pty->closeMaster();
    click("Command1");
    // The Write itself may meet the loss first; the loss's own box follows.
    const auto lostBox = [&]() -> const carddesk::MessageBoxRequest * {
        for (const auto &box : m_boxes.boxes)
            if (box.text.contains("may not have been written"))
                return &box;
        return nullptr;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !comm->PortOpen() && lostBox(); }, kDeadlineMs));
    const QString lost = lostBox()->text;
    EXPECT_FALSE(lost.contains("started again")) << lost.toStdString();
    EXPECT_TRUE(lost.contains("by itself")) << lost.toStdString();
    const std::size_t boxesAtLoss = m_boxes.boxes.size();

    m_pty = std::make_unique<PtyPair>(PtyPair::Slave::Keep);
    ASSERT_TRUE(m_pty->ok());
    const QByteArray moved = link + ".new";
    ASSERT_EQ(::symlink(m_pty->slavePath().c_str(), moved.constData()), 0);
    ASSERT_EQ(::rename(moved.constData(), link.constData()), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return comm->PortOpen() && list1()->count() > 0; }, kDeadlineMs));
    const QString told = list1()->line(list1()->count() - 1);
    EXPECT_TRUE(told.contains("back") && told.contains("COM1")) << told.toStdString();
    EXPECT_EQ(m_boxes.boxes.size(), boxesAtLoss);

    click("Text1");
    text1()->selectAll();  // typed over, as emptying the box would be refused
    QTest::keyClicks(text1(), QString::fromStdString(after.typed));
    click("Command1");
    EXPECT_EQ(readMaster(7).toHex(' '), bytesOf(after.bytes).toHex(' '));
    for (std::size_t i = boxesAtLoss; i < m_boxes.boxes.size(); ++i)
        ADD_FAILURE() << m_boxes.boxes[i].text.toStdString();
}

TEST_F(WrenWindow, ClosingTheWindowEndsWrenAndReleasesThePort)
{
    manual_form &form = openForm();
    // Runs once exec has started; closing earlier would happen before there is a loop to end.
    QTimer::singleShot(0, &form, &QWidget::close);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // Ends a loop that does not stop by itself with code 1, so the test fails instead of hanging.
    QObject::connect(&watchdog, &QTimer::timeout, [] { QApplication::exit(1); });
    watchdog.start(kDeadlineMs);
    EXPECT_EQ(QApplication::exec(), 0) << "the program ran on after its window closed";
    // Destroys the window before the port is tried again; the terminal and its mapping stay, so a
    // second control can open the same device.
    m_form.reset();

    carddesk::CommControl next;
    EXPECT_TRUE(next.setPortOpen(true)) << next.lastErrorText().toStdString();
}

}  // namespace
