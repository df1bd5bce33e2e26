#include "sorrel/SorrelDlg.h"

#include "journal/hook/FrameVerification.h"
#include "platform/forms/Beep.h"
#include "platform/forms/MessageBox.h"
#include "platform/forms/Twips.h"
#include "sorrel/AboutDlg.h"
#include "sorrel/engine/SerialDevice.h"
#include "testsupport/AppBootstrap.h"
#include "testsupport/PtyPair.h"
#include "testsupport/SavedEnvironment.h"
#include "testsupport/Wait.h"

#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace carddesk;
using namespace std::chrono_literals;
using carddesk::testing::PtyPair;
using carddesk::testing::WaitUntil;

namespace {

using Bytes = std::vector<std::uint8_t>;

class Dialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        carddesk::testing::GuiApp("sorrel");
        ASSERT_TRUE(dir.isValid());
        oldCwd = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir.path()));
        ASSERT_TRUE(pty.ok());
        env.set("CARDDESK_COM1", pty.slavePath().c_str());
        previousSounder = SetBeepSounder([this](int hz, int ms) { beeps.emplace_back(hz, ms); });
    }
    void TearDown() override
    {
        dlg.reset();
        SetBeepSounder(previousSounder);
        env.unset("CARDDESK_COM1");
        QDir::setCurrent(oldCwd);
    }

    void start()
    {
        dlg = std::make_unique<SorrelDlg>();
        dlg->show();
    }
    void putIni(const QByteArray &content)
    {
        QFile f(dir.filePath("Info.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    QPushButton *button(const char *name) { return dlg->findChild<QPushButton *>(name); }
    QLineEdit *edit(const char *name) { return dlg->findChild<QLineEdit *>(name); }
    QString text(const char *name) { return edit(name)->text(); }
    void click(const char *name)
    {
        QPushButton *b = button(name);
        ASSERT_NE(b, nullptr) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    void type(const char *name, const QString &t)
    {
        QLineEdit *e = edit(name);
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        QTest::keyClicks(e, t);
    }
    void openPort()
    {
        click("1002");
        ASSERT_EQ(button("1002")->text(), "Close");
    }
    // What reached the encoder's end, with the dialog's event loop running
    // meanwhile (the engine's messages are handled there), until n bytes
    // came or 5 s passed. Bytes beyond n show up in the next call.
    Bytes written(std::size_t n)
    {
        Bytes got;
        WaitUntil([&] {
            const Bytes more = pty.drainMaster();
            got.insert(got.end(), more.begin(), more.end());
            return got.size() >= n;
        });
        return got;
    }
    // A failed save's box names the file and the numbers it could not keep,
    // so the operator can carry on by hand from the right card.
    ::testing::AssertionResult tellsTheNumbers(const QString &told, const char *dec, const char *count,
                                               const char *hex) const
    {
        for (const QString &part :
             {dir.filePath("Info.ini"), QStringLiteral("Dec Number: ") + QLatin1String(dec),
              QStringLiteral("Count: ") + QLatin1String(count), QStringLiteral("Hex Number: ") + QLatin1String(hex)})
            if (!told.contains(part))
                return ::testing::AssertionFailure()
                       << "\"" << part.toStdString() << "\" missing from \"" << told.toStdString() << "\"";
        return ::testing::AssertionSuccess();
    }
    std::vector<QString> boxTexts() const
    {
        std::vector<QString> t;
        for (const auto &b : boxes.boxes)
            t.push_back(b.text);
        return t;
    }

    carddesk::testing::SavedEnvironment env{"CARDDESK_COM1"};
    QTemporaryDir dir;
    QString oldCwd;
    // Kept: after an unplug the line's number is not handed to another pty
    // while Sorrel watches for its encoder.
    PtyPair pty{PtyPair::Slave::Keep};
    MessageBoxRecorder boxes;
    BeepSounder previousSounder;
    std::vector<std::pair<int, int>> beeps;
    std::unique_ptr<SorrelDlg> dlg;
};

TEST_F(Dialog, IsLaidOutFromItsDialogUnits)
{
    start();
    const DialogBaseUnits base = DialogBaseUnitsFor(dlg->font());
    EXPECT_EQ(dlg->windowTitle(), "Sorrel to ID");
    EXPECT_EQ(dlg->size(), DialogUnitsRect(base, 0, 0, 217, 183).size());
    const struct {
        const char *name;
        QString text;
        int x, y, w, h;
    } controls[] = {
        {"1000", "Write", 24, 147, 67, 25}, {"1001", "EXIT", 120, 145, 67, 27},
        {"1002", "Open", 124, 15, 47, 21},  {"staticDecNumber", "Dec Number:", 21, 88, 46, 10},
        {"1006", "", 68, 86, 105, 16},      {"staticCount", "Count:", 41, 61, 24, 10},
        {"1008", "", 68, 58, 69, 16},       {"staticHexNumber", "Hex Number:", 21, 121, 45, 11},
        {"1009", "", 69, 118, 130, 16},     {"staticPort", "Port:", 44, 20, 21, 12},
        {"groupPort", "", 7, 7, 203, 34},   {"groupNumbers", "", 7, 48, 203, 128},
        {"1007", "", 158, 57, 52, 17},
    };
    for (const auto &c : controls) {
        auto *w = dlg->findChild<QWidget *>(c.name);
        ASSERT_NE(w, nullptr) << c.name;
        EXPECT_EQ(w->geometry(), DialogUnitsRect(base, c.x, c.y, c.w, c.h)) << c.name;
        if (auto *b = qobject_cast<QPushButton *>(w)) {
            EXPECT_EQ(b->text(), c.text);
        } else if (auto *l = qobject_cast<QLabel *>(w)) {
            EXPECT_EQ(l->text(), c.text) << c.name;
        }
    }
    auto *label = dlg->findChild<QLabel *>("1007");
    EXPECT_FALSE(label->isVisible());
    EXPECT_FALSE(label->isEnabled());
    auto *combo = dlg->findChild<QComboBox *>("1003");
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->count(), 4);
    EXPECT_EQ(combo->itemText(0), "COM1");
    EXPECT_EQ(combo->itemText(3), "COM4");
    EXPECT_EQ(combo->currentIndex(), 0);

    // Tab stops in template order, starting at Write.
    const char *order[] = {"1000", "1001", "1002", "1003", "1006", "1008", "1009", "1000"};
    QWidget *w = dlg->findChild<QWidget *>(order[0]);
    for (std::size_t i = 1; i < std::size(order); ++i) {
        do
            w = w->nextInFocusChain();
        while (w->focusPolicy() == Qt::NoFocus || !w->isVisible());
        EXPECT_EQ(w->objectName(), order[i]) << i;
    }
    EXPECT_EQ(edit("1006")->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
}

TEST_F(Dialog, FirstStartWithoutInfoIniWritesAndSteps)
{
    start();
    EXPECT_EQ(text("1006"), "port");
    EXPECT_EQ(text("1008"), "port");
    EXPECT_EQ(text("1009"), "num");
    openPort();
    EXPECT_TRUE(dlg->PortOpen());
    EXPECT_EQ(beeps, (std::vector<std::pair<int, int>>{{2500, 100}}));
    click("1000");
    EXPECT_EQ(written(7), (Bytes{0x66, 0x99, 0, 0, 0, 0, 0}));
    EXPECT_EQ(text("1006"), "00000001");
    EXPECT_EQ(text("1008"), "00001");
    EXPECT_EQ(text("1009"), "0000000000");
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(Dialog, WritesWhatIsTypedAndStepsFromIt)
{
    const struct {
        QString dec, count, hexTyped;
        Bytes bytes;
        QString nextDec, nextCount, hex;
    } cases[] = {
        {"12345678", "00007", "", {0x66, 0x99, 0, 0, 0xBC, 0x61, 0x4E}, "12345679", "00008", "0000BC614E"},
        {"-5", "00001", "FFFFFFFFFF", {0x66, 0x99, 0, 0xFF, 0xFF, 0xFF, 0xFB}, "-0000004", "00002", "00FFFFFFFB"},
        {"10", "41", "junk", {0x66, 0x99, 0, 0, 0, 0, 0x0A}, "00000011", "00042", "000000000A"},
    };
    start();
    openPort();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dec.toStdString());
        type("1006", c.dec);
        type("1008", c.count);
        type("1009", c.hexTyped);
        click("1000");
        EXPECT_EQ(written(c.bytes.size()), c.bytes);
        EXPECT_EQ(text("1006"), c.nextDec);
        EXPECT_EQ(text("1008"), c.nextCount);
        EXPECT_EQ(text("1009"), c.hex);
    }
    // Typing is capped at each field's limit.
    type("1006", "1234567890");
    EXPECT_EQ(text("1006"), "12345678");
    type("1008", "1234567");
    EXPECT_EQ(text("1008"), "12345");
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(Dialog, SixDigitCounterFailsBothExchangesButStillWrites)
{
    putIni("[nNum]\r\nport=00000041\r\nport2=99999\r\n[nNum2]\r\nnum=0000000028\r\n");
    start();
    openPort();
    click("1000");
    EXPECT_EQ(written(7), (Bytes{0x66, 0x99, 0, 0, 0, 0, 0x29}));
    EXPECT_EQ(text("1008"), "100000");
    EXPECT_TRUE(boxes.boxes.empty());

    click("1000");
    EXPECT_EQ(written(7), (Bytes{0x66, 0x99, 0, 0, 0, 0, 0x2A}));
    ASSERT_EQ(boxes.boxes.size(), 2u);
    for (const auto &b : boxes.boxes) {
        EXPECT_EQ(b.text, "Enter no more than 5 characters.");
        EXPECT_EQ(b.caption, "sorrel");
        EXPECT_EQ(b.icon, QMessageBox::Warning);
        EXPECT_EQ(b.parent, dlg.get());
    }
    EXPECT_EQ(text("1006"), "00000043");
    EXPECT_EQ(text("1008"), "100001");
    EXPECT_EQ(text("1009"), "000000002A");
}

TEST_F(Dialog, SavesTheThreeNumbersOnExitAndOnClose)
{
    for (const bool byExit : {true, false}) {
        SCOPED_TRACE(byExit ? "EXIT" : "close");
        QFile::remove(dir.filePath("Info.ini"));
        start();
        type("1006", "00000042");
        type("1008", "00012");
        type("1009", "000000002A");
        if (byExit)
            click("1001");
        else
            dlg->close();
        EXPECT_FALSE(dlg->isVisible());
        EXPECT_EQ(dlg->result(), 0);
        EXPECT_EQ(sorrel::LoadWriterSettings(dir.filePath("Info.ini").toStdString()),
                  (sorrel::WriterFields{"00000042", "00012", "000000002A"}));
        dlg.reset();
        // And they come back at the next start.
        start();
        EXPECT_EQ(text("1006"), "00000042");
        EXPECT_EQ(text("1008"), "00012");
        EXPECT_EQ(text("1009"), "000000002A");
        dlg.reset();
    }
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(Dialog, EscapeAndEnterDoNotClose)
{
    start();
    QApplication::setActiveWindow(dlg.get());
    edit("1006")->setFocus();
    QTest::keyClick(edit("1006"), Qt::Key_Escape);
    QTest::keyClick(edit("1006"), Qt::Key_Return);
    edit("1008")->setFocus();
    QTest::keyClick(edit("1008"), Qt::Key_Enter);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_FALSE(QFile::exists(dir.filePath("Info.ini")));
    // Enter on a focused button presses it.
    button("1000")->setFocus();
    QTest::keyClick(button("1000"), Qt::Key_Return);
    EXPECT_EQ(boxTexts(), std::vector<QString>{"Open serial port first!"});
    EXPECT_TRUE(dlg->isVisible());
}

TEST_F(Dialog, RefusedWriteAndRefusedOpenTellTheOperator)
{
    start();
    click("1000");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Open serial port first!");
    EXPECT_EQ(boxes.boxes[0].caption, "sorrel");
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(text("1006"), "port");  // nothing converted or stepped
    EXPECT_TRUE(pty.readMaster(1, 50ms, carddesk::testing::PtyPair::Events::Wait).empty());

    {
        QSerialPort held(QString::fromStdString(pty.slavePath()));
        ASSERT_TRUE(held.open(QIODevice::ReadWrite));
        click("1002");
        // The suite's own first line, then which port, which device and why.
        const QStringList lines = boxes.boxes.back().text.split('\n');
        ASSERT_GE(lines.size(), 4) << boxes.boxes.back().text.toStdString();
        EXPECT_EQ(lines[0], "Serial port has been occupied!");
        EXPECT_EQ(lines[1], "Port: COM1");
        EXPECT_EQ(lines[2], "Device: " + QString::fromStdString(pty.slavePath()));
        EXPECT_TRUE(lines[3].contains("in use by this program (process " + QString::number(::getpid()) + ")"))
            << lines[3].toStdString();
        EXPECT_TRUE(lines[3].contains(QString::fromStdString(SerialLockFilePath(pty.slavePath()))));
        EXPECT_EQ(button("1002")->text(), "Open");
        EXPECT_FALSE(dlg->PortOpen());
        EXPECT_TRUE(beeps.empty());
    }
    // Open again retries, and now the port is free.
    openPort();
    EXPECT_EQ(boxes.boxes.size(), 2u);
    click("1002");
    EXPECT_EQ(button("1002")->text(), "Open");
    ASSERT_TRUE(WaitUntil([&] { return !dlg->m_port.PortOpen(); }));
    click("1000");
    EXPECT_EQ(boxes.boxes.back().text, "Open serial port first!");
}

// COM1 named something that is no serial device: Open refuses it with the
// suite's first line, the port, the device and why, and nothing reaches it.
TEST_F(Dialog, OpenRefusesWhatIsNoSerialDeviceAndSaysWhy)
{
    const QString file = dir.filePath("not-a-port");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString fifo = dir.filePath("fifo");
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const carddesk::testing::UniqueFd reader(::open(fifo.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader);
    const struct {
        QString path;
        QString says;
    } cases[] = {
        {file, "is not a serial device (it is a regular file)"},
        {fifo, "is not a serial device (it is a named pipe)"},
        {dir.path(), "is not a serial device (it is a folder)"},
        {"/dev/null", "is not a serial device"},
        {dir.filePath("unplugged"), "is not there"},
    };
    start();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        env.set("CARDDESK_COM1", c.path.toLocal8Bit().constData());
        click("1002");
        const QStringList lines = boxes.boxes.back().text.split('\n');
        ASSERT_GE(lines.size(), 4);
        EXPECT_EQ(lines[0], "Serial port has been occupied!");
        EXPECT_EQ(lines[1], "Port: COM1");
        EXPECT_EQ(lines[2], "Device: " + c.path);
        EXPECT_TRUE(lines[3].contains(c.says)) << lines[3].toStdString();
        // Which setting chose the device, so a wrong one can be found.
        EXPECT_TRUE(lines[3].contains("COM1 is set by the variable CARDDESK_COM1.")) << lines[3].toStdString();
        EXPECT_EQ(button("1002")->text(), "Open");
    }
    EXPECT_EQ(QFileInfo(file).size(), 0);
    char b;
    EXPECT_LE(::read(reader.get(), &b, 1), 0);
}

TEST_F(Dialog, UnplugWhileOpenShowsOneBoxAndWriteThenAsksForAPort)
{
    start();
    openPort();
    pty.closeMaster();
    ASSERT_TRUE(WaitUntil([&] { return !dlg->m_port.PortOpen(); }));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_TRUE(boxes.boxes[0].text.startsWith("WARNING:  ReadFile() Failed"));
    // The engine's box, shown by the dialog and belonging to it.
    EXPECT_EQ(boxes.boxes[0].caption, "Application Error");
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes.boxes[0].parent, dlg.get());
    click("1000");
    EXPECT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes.back().text, "Open serial port first!");
}

TEST_F(Dialog, FailedSaveKeepsTheNumbersInFrontOfTheOperator)
{
    putIni("[nNum]\nport=00000007\nport2=00003\n[nNum2]\nnum=0000000006\n");
    ASSERT_EQ(::chmod(dir.filePath("Info.ini").toLocal8Bit().constData(), 0444), 0);
    start();
    click("1001");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_TRUE(tellsTheNumbers(boxes.boxes[0].text, "00000007", "00003", "0000000006"));
    EXPECT_TRUE(dlg->isVisible());
    // Still failing: the second try closes, saying so.
    click("1001");
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_TRUE(boxes.boxes[1].text.contains("closes without saving"));
    EXPECT_FALSE(dlg->isVisible());
}

// The encoder goes while the box about a too-long field waits for the
// operator: no card is asked for, nothing is stepped, and the operator hears
// that the card was not written.
TEST_F(Dialog, DeviceGoneWhileAFieldBoxIsOpenWritesAndStepsNothing)
{
    putIni("[nNum]\r\nport=00000041\r\nport2=99999\r\n[nNum2]\r\nnum=0000000028\r\n");
    start();
    openPort();
    click("1000");  // the counter steps to six digits: the next Write's exchange complains
    ASSERT_EQ(written(7), (Bytes{0x66, 0x99, 0, 0, 0, 0, 0x29}));
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(dir.filePath("Info.ini")); }));

    std::vector<QString> seen;
    const auto previous = SetMessageBoxHook([&](const MessageBoxRequest &r) {
        seen.push_back(r.text);
        if (r.text.startsWith("Enter no more than") && pty.ok()) {
            // The device is pulled while the operator reads the box; its
            // loss is told (the engine's own box) before this one closes.
            pty.closeMaster();
            WaitUntil([&] { return !dlg->m_port.PortOpen(); });
        }
    });
    click("1000");
    SetMessageBoxHook(previous);

    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(seen.back().startsWith("The card was not written")) << seen.back().toStdString();
    EXPECT_FALSE(dlg->m_port.PortOpen());
    EXPECT_EQ(text("1006"), "00000042");  // not stepped
    EXPECT_EQ(text("1008"), "100000");
    EXPECT_EQ(text("1009"), "0000000029");  // still the card that was written
    EXPECT_EQ(sorrel::LoadWriterSettings(dir.filePath("Info.ini").toStdString()),
              (sorrel::WriterFields{"00000042", "100000", "0000000029"}));
}

// Every Write leaves the next numbers on disk at once: a Sorrel killed
// before EXIT starts again where it stopped, and never repeats a card.
TEST_F(Dialog, EachWriteSavesTheNextNumbers)
{
    start();
    openPort();
    type("1006", "00000100");
    type("1008", "00007");
    for (int card = 0; card < 3; ++card) {
        click("1000");
        ASSERT_EQ(written(7).size(), 7u);
        const sorrel::WriterFields onDisk = sorrel::LoadWriterSettings(dir.filePath("Info.ini").toStdString());
        EXPECT_EQ(onDisk.decNumber, QString::asprintf("%08d", 101 + card).toStdString());
        EXPECT_EQ(onDisk.count, QString::asprintf("%05d", 8 + card).toStdString());
        EXPECT_EQ(onDisk.hexNumber, QString::asprintf("%010X", 100 + card).toStdString());
    }
    EXPECT_TRUE(boxes.boxes.empty());
}

// A save that fails after a Write is told with the numbers, the same way as
// at EXIT, and the next card goes out without waiting for the operator.
TEST_F(Dialog, FailedSaveAfterAWriteIsToldAndTheNextCardStillGoes)
{
    putIni("[nNum]\nport=00000007\nport2=00003\n[nNum2]\nnum=0000000006\n");
    ASSERT_EQ(::chmod(dir.filePath("Info.ini").toLocal8Bit().constData(), 0444), 0);
    start();
    openPort();
    click("1000");
    EXPECT_EQ(written(7), (Bytes{0x66, 0x99, 0, 0, 0, 0, 0x07}));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_TRUE(tellsTheNumbers(boxes.boxes[0].text, "00000008", "00004", "0000000007"));
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Critical);
    click("1000");
    EXPECT_EQ(written(7), (Bytes{0x66, 0x99, 0, 0, 0, 0, 0x08}));
    EXPECT_EQ(text("1006"), "00000009");

    // Writable again: the next card saves everything.
    ASSERT_EQ(::chmod(dir.filePath("Info.ini").toLocal8Bit().constData(), 0644), 0);
    click("1000");
    EXPECT_EQ(written(7), (Bytes{0x66, 0x99, 0, 0, 0, 0, 0x09}));
    EXPECT_EQ(sorrel::LoadWriterSettings(dir.filePath("Info.ini").toStdString()),
              (sorrel::WriterFields{"00000010", "00006", "0000000009"}));
}

// Closed by the program (the session ends, the program is told to stop):
// the numbers are saved, the port is released, and no box waits for an
// operator who is not there - not even when the save fails.
TEST_F(Dialog, ClosedByTheProgramEndsInOrderWithoutABox)
{
    for (const bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "writable" : "read-only");
        QFile::remove(dir.filePath("Info.ini"));
        putIni("[nNum]\nport=00000001\nport2=00001\n[nNum2]\nnum=0000000000\n");
        ASSERT_EQ(::chmod(dir.filePath("Info.ini").toLocal8Bit().constData(), writable ? 0644 : 0444), 0);
        start();
        openPort();
        type("1006", "00000500");
        type("1008", "123456");  // too long: no box now either
        QApplication::closeAllWindows();
        EXPECT_FALSE(dlg->isVisible());
        EXPECT_TRUE(boxes.boxes.empty());
        ASSERT_TRUE(WaitUntil([&] { return !dlg->m_port.PortOpen(); }));
        auto again = SerialDevice::open(pty.slavePath());
        EXPECT_TRUE(again) << "the port was released";
        const sorrel::WriterFields onDisk = sorrel::LoadWriterSettings(dir.filePath("Info.ini").toStdString());
        EXPECT_EQ(onDisk.decNumber, writable ? "00000500" : "00000001");
        dlg.reset();
        EXPECT_TRUE(boxes.boxes.empty());
    }
    ::chmod(dir.filePath("Info.ini").toLocal8Bit().constData(), 0644);
}

// The program is told to end while Write's field box waits for the operator:
// the window ends in order, and the Write that was under way neither sends a
// card nor raises another box when the field box goes.
TEST_F(Dialog, EndedWhileAFieldBoxIsOpenWritesNothingMore)
{
    putIni("[nNum]\r\nport=00000041\r\nport2=99999\r\n[nNum2]\r\nnum=0000000028\r\n");
    start();
    openPort();
    click("1000");  // the counter steps to six digits: the next Write's exchange complains
    ASSERT_EQ(written(7).size(), 7u);

    std::vector<QString> seen;
    const auto previous = SetMessageBoxHook([&](const MessageBoxRequest &r) {
        seen.push_back(r.text);
        if (seen.size() == 1)
            QApplication::closeAllWindows();
    });
    click("1000");
    SetMessageBoxHook(previous);

    EXPECT_EQ(seen.size(), 1u) << seen.back().toStdString();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_TRUE(pty.readMaster(1, 200ms, carddesk::testing::PtyPair::Events::Wait).empty()) << "no card after the end";
    ASSERT_TRUE(WaitUntil([&] { return !dlg->m_port.PortOpen(); }));
    EXPECT_EQ(sorrel::LoadWriterSettings(dir.filePath("Info.ini").toStdString()).decNumber, "00000042");
}

// A paste keeps as many of its first characters as the field has room for;
// a field the program filled beyond its limit takes no more.
TEST_F(Dialog, PasteKeepsWhatFitsAndAnOverfullFieldTakesNoMore)
{
    putIni("[nNum]\r\nport=00000041\r\nport2=99999\r\n[nNum2]\r\nnum=0000000028\r\n");
    start();
    openPort();
    click("1000");  // the counter steps to six digits, over its limit
    ASSERT_EQ(text("1008"), "100000");
    QLineEdit *count = edit("1008");
    count->setFocus();
    count->end(false);
    QTest::keyClicks(count, "7");
    QApplication::clipboard()->setText("88");
    count->paste();
    EXPECT_EQ(count->text(), "100000");
    // Deleting is always allowed, and then typing fills up to the limit.
    QTest::keyClick(count, Qt::Key_Backspace);
    QTest::keyClick(count, Qt::Key_Backspace);
    QTest::keyClicks(count, "789");
    EXPECT_EQ(count->text(), "10007");

    const struct {
        const char *field;
        QString before;
        bool selectAll;
        QString pasted;
        QString after;
    } cases[] = {
        {"1006", "", false, "1234567890", "12345678"},         {"1006", "1234", true, "987654321", "98765432"},
        {"1006", "123456", false, "789", "12345678"},          {"1008", "12", false, "34", "1234"},
        {"1009", "ABC", false, "DEFGHIJKLMNOP", "ABCDEFGHIJ"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.pasted.toStdString());
        QLineEdit *e = edit(c.field);
        e->setText(c.before);
        e->setFocus();
        c.selectAll ? e->selectAll() : e->end(false);
        QApplication::clipboard()->setText(c.pasted);
        e->paste();
        EXPECT_EQ(e->text(), c.after);
    }
}

// The engine shows nothing itself: the dialog shows its reports as the
// engine's boxes always looked - "Application Error", a stop icon, no owner
// window - and waits for the operator before the engine goes on.
TEST_F(Dialog, TheEnginesFailedCallsAreShownByTheDialog)
{
    start();
    openPort();
    errno = EINVAL;
    dlg->m_port.ShowPortError("SetCommState()");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].caption, "Application Error");
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes.boxes[0].parent, nullptr);
    EXPECT_EQ(boxes.boxes[0].text,
              "WARNING:  SetCommState() Failed with the following error: \nInvalid argument\nPort: 1\n");
}

// An encoder pulled and plugged in again (into another socket: the same
// by-id name now points at another device) is taken again by itself; a
// Write while it is away is refused as with no port, and the returned
// encoder gets only the cards written after its return.
TEST_F(Dialog, RepluggedEncoderIsTakenAgainAndGetsOnlyNewCards)
{
    const std::string link = dir.filePath("usb-encoder-if00").toStdString();
    PtyPair first{PtyPair::Slave::Keep};  // its number stays taken while it is away
    ASSERT_EQ(::symlink(first.slavePath().c_str(), link.c_str()), 0);
    env.set("CARDDESK_COM1", link.c_str());
    putIni("[nNum]\nport=00000020\nport2=00001\n[nNum2]\nnum=0000000000\n");
    start();
    openPort();
    click("1000");
    Bytes got;
    ASSERT_TRUE(WaitUntil([&] {
        const Bytes more = first.drainMaster();
        got.insert(got.end(), more.begin(), more.end());
        return got.size() >= 7;
    }));
    EXPECT_EQ(got, (Bytes{0x66, 0x99, 0, 0, 0, 0, 20}));

    first.closeMaster();
    ASSERT_TRUE(WaitUntil([&] { return !dlg->m_port.PortOpen(); }));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_TRUE(boxes.boxes[0].text.startsWith("WARNING:  ReadFile() Failed"));
    // The engine's box, shown by the dialog and belonging to it.
    EXPECT_EQ(boxes.boxes[0].caption, "Application Error");
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes.boxes[0].parent, dlg.get());
    click("1000");
    EXPECT_EQ(boxes.boxes.back().text, "Open serial port first!");
    EXPECT_EQ(text("1006"), "00000021");  // nothing stepped while away
    EXPECT_EQ(button("1002")->text(), "Close");

    PtyPair second;
    const std::string moved = link + ".new";
    ASSERT_EQ(::symlink(second.slavePath().c_str(), moved.c_str()), 0);
    ASSERT_EQ(::rename(moved.c_str(), link.c_str()), 0);
    ASSERT_TRUE(WaitUntil([&] { return boxes.boxes.back().text.contains("is back"); }));
    EXPECT_EQ(boxes.boxes.back().icon, QMessageBox::Information);
    EXPECT_TRUE(boxes.boxes.back().text.contains("COM1")) << boxes.boxes.back().text.toStdString();

    click("1000");
    got.clear();
    WaitUntil(
        [&] {
            const Bytes more = second.drainMaster();
            got.insert(got.end(), more.begin(), more.end());
            return got.size() >= 14;
        },
        500ms);
    EXPECT_EQ(got, (Bytes{0x66, 0x99, 0, 0, 0, 0, 21}));
    EXPECT_EQ(text("1006"), "00000022");

    // Close ends it: the next return is not taken.
    click("1002");
    ASSERT_TRUE(WaitUntil([&] { return !dlg->m_port.PortOpen(); }));
    EXPECT_TRUE(SerialDevice::open(link)) << "released on Close";
}

TEST_F(Dialog, AboutBoxFromTheMenuItem)
{
    start();
    QString title, textShown, okText;
    QTimer::singleShot(0, [&] {
        auto *about = qobject_cast<AboutDlg *>(QApplication::activeModalWidget());
        if (!about)
            return;
        title = about->windowTitle();
        textShown = about->findChild<QLabel *>("aboutText")->text();
        auto *ok = about->findChild<QPushButton *>("1");
        okText = ok->text();
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    QTimer::singleShot(5000, [] {
        if (QWidget *w = QApplication::activeModalWidget(); w && w->objectName() == "100")
            w->close();
    });
    dlg->OnSysCommand(SorrelDlg::IDM_ABOUTBOX);
    EXPECT_EQ(title, "关于 Sorrel");
    EXPECT_EQ(textShown, "Sorrel 1.0 版");
    EXPECT_EQ(okText, "确定");
}

}  // namespace

// The set-up appends a separator and the About item to the window's system
// menu: About comes last, after a separator the menu really draws.
TEST_F(Dialog, SystemMenuHasAboutAfterASeparator)
{
    start();
    auto *menu = dlg->findChild<QMenu *>("systemMenu");
    ASSERT_NE(menu, nullptr);
    const QList<QAction *> items = menu->actions();
    ASSERT_GE(items.size(), 3);
    EXPECT_EQ(items.last()->objectName(), "aboutItem");
    EXPECT_EQ(items.last()->text(), "关于 Sorrel(&A)...");
    const QAction *separator = items[items.size() - 2];
    EXPECT_TRUE(separator->isSeparator());
    // A separator with nothing before it would be collapsed away.
    EXPECT_FALSE(items.first()->isSeparator());
    for (const QAction *a : items)
        EXPECT_TRUE(a->isSeparator() || !a->text().isEmpty()) << a->objectName().toStdString();
}

// The place named for a verified card's confirmation lies inside the window
// and covers none of its controls (it used to cover a corner of EXIT), and a
// confirmation as wide as the longest one fits in it.
TEST_F(Dialog, VerifiedConfirmationsPlaceCoversNoControl)
{
    start();
    const QRect area = dlg->property(carddesk::kCardVerifiedArea).toRect();
    ASSERT_TRUE(area.isValid());
    EXPECT_TRUE(dlg->rect().contains(area));
    for (QWidget *w : dlg->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(dlg.get()) || w->focusPolicy() == Qt::NoFocus || w->parentWidget() != dlg.get())
            continue;
        EXPECT_FALSE(area.intersects(w->geometry())) << w->objectName().toStdString();
    }
    QLabel longest(QStringLiteral("0000BC614E verified"));
    longest.setMargin(4);
    longest.setStyleSheet(QStringLiteral("border: 1px solid #81c784;"));
    EXPECT_LE(longest.sizeHint().width(), area.width());
}
