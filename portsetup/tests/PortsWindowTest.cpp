#include "platform/serial/PortOpen.h"
#include "portsetup/PortsWindow.h"
#include "portsetup/tests/DeskFolder.h"
#include "testsupport/AppBootstrap.h"
#include "testsupport/SavedEnvironment.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace portsetup;
using namespace portsetuptest;

namespace {

// Every case of this program runs with the application made first, as the
// window's cases need it.
class WidgetsEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            // Set for the whole program, and put back as it was when it ends.
            static carddesk::testing::SavedEnvironment platform{};
            platform.set("QT_QPA_PLATFORM", "offscreen");
        }
        carddesk::testing::GuiApp("portsetup_tests");
    }
};
const auto *const kWidgets = ::testing::AddGlobalTestEnvironment(new WidgetsEnvironment);

const std::string kWindowEncoderId = "usb-Acme_Card_Encoder_A1B2-if00-port0";

class PortsWindowDesk : public DeskFolder {
protected:
    std::unique_ptr<PortsWindow> open()
    {
        auto w = std::make_unique<PortsWindow>(userMap());
        w->show();
        return w;
    }
    template <typename T>
    static T *child(QWidget &w, const char *name)
    {
        T *c = w.findChild<T *>(QLatin1String(name));
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    static QString cell(QWidget &w, int row, int column)
    {
        auto *t = child<QTableWidget>(w, "ports");
        const QTableWidgetItem *item = t ? t->item(row, column) : nullptr;
        return item ? item->text() : QString();
    }
    static QStringList deviceColumn(QWidget &w)
    {
        QStringList out;
        auto *t = child<QTableWidget>(w, "devices");
        for (int r = 0; t && r < t->rowCount(); ++r)
            out << t->item(r, 0)->text();
        return out;
    }
    static QString testDevice(QWidget &w, const QString &device)
    {
        child<QComboBox>(w, "deviceChoice")->setEditText(device);
        QTest::mouseClick(child<QPushButton>(w, "test"), Qt::LeftButton);
        return child<QLabel>(w, "result")->text();
    }
};

// Ports table columns.
constexpr int kOpensNow = 1, kFrom = 2, kState = 3, kThisMap = 4;

TEST_F(PortsWindowDesk, AssignSaveAndReloadKeepTheStableName)
{
    plug("ttyUSB0", kWindowEncoderId);
    {
        auto w = open();
        child<QComboBox>(*w, "portChoice")->setCurrentIndex(1);  // COM2
        child<QComboBox>(*w, "deviceChoice")->setEditText(QStringLiteral("ttyUSB0"));
        QTest::mouseClick(child<QPushButton>(*w, "assign"), Qt::LeftButton);
        EXPECT_EQ(cell(*w, 1, kThisMap), byId(kWindowEncoderId));
        EXPECT_EQ(cell(*w, 1, kOpensNow), QStringLiteral("/dev/ttyS1"));  // nothing saved yet
        EXPECT_TRUE(w->windowTitle().endsWith(QLatin1String("*")));

        QSignalSpy saved(w.get(), &PortsWindow::saved);
        QTest::mouseClick(child<QPushButton>(*w, "save"), Qt::LeftButton);
        // The save runs away from the window's thread; the editing buttons
        // rest until it lands.
        EXPECT_FALSE(child<QPushButton>(*w, "assign")->isEnabled());
        ASSERT_TRUE(saved.wait(10000));
        EXPECT_TRUE(saved.at(0).at(0).toBool());
        EXPECT_TRUE(child<QPushButton>(*w, "assign")->isEnabled());
        EXPECT_TRUE(child<QLabel>(*w, "result")->text().startsWith(QLatin1String("Saved in")));
        EXPECT_EQ(cell(*w, 1, kOpensNow), byId(kWindowEncoderId));
        EXPECT_FALSE(w->windowTitle().endsWith(QLatin1String("*")));
    }
    EXPECT_TRUE(readFile(userMap()).contains("COM2=" + byId(kWindowEncoderId).toLocal8Bit()));

    auto again = open();
    EXPECT_EQ(cell(*again, 1, kThisMap), byId(kWindowEncoderId));
    EXPECT_EQ(cell(*again, 1, kOpensNow), byId(kWindowEncoderId));
    EXPECT_EQ(cell(*again, 1, kFrom), QStringLiteral("user map"));
    EXPECT_TRUE(cell(*again, 1, kState).startsWith(QLatin1String("present")));

    child<QComboBox>(*again, "portChoice")->setCurrentIndex(1);
    QTest::mouseClick(child<QPushButton>(*again, "clear"), Qt::LeftButton);
    QSignalSpy savedAgain(again.get(), &PortsWindow::saved);
    QTest::mouseClick(child<QPushButton>(*again, "save"), Qt::LeftButton);
    ASSERT_TRUE(savedAgain.wait(10000));
    EXPECT_EQ(cell(*again, 1, kOpensNow), QStringLiteral("/dev/ttyS1"));
}

// Another editor holding the map's lock: the window keeps turning its event
// loop while its save waits, and the save lands once the lock is let go. A
// close asked for meanwhile waits for the save rather than losing it.
TEST_F(PortsWindowDesk, SaveWaitingForAnotherEditorLeavesTheWindowLive)
{
    plug("ttyUSB0", kWindowEncoderId);
    auto w = open();
    child<QComboBox>(*w, "portChoice")->setCurrentIndex(1);  // COM2
    child<QComboBox>(*w, "deviceChoice")->setEditText(QStringLiteral("ttyUSB0"));
    QTest::mouseClick(child<QPushButton>(*w, "assign"), Qt::LeftButton);

    QDir().mkpath(QFileInfo(userMap()).absolutePath());
    const QByteArray lockPath = QFile::encodeName(userMap() + QStringLiteral(".lock"));
    const int held = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    QSignalSpy saved(w.get(), &PortsWindow::saved);
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
    tick.start(10);
    QTest::mouseClick(child<QPushButton>(*w, "save"), Qt::LeftButton);
    w->close();  // asked while the save waits: the window stays until it lands
    // The loop turns (the timer fires) while the save is held.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 5; }, 10000));
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_TRUE(w->isVisible());

    ::close(held);
    ASSERT_TRUE(saved.wait(10000));
    EXPECT_TRUE(saved.at(0).at(0).toBool());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w->isVisible(); }, 10000));
    EXPECT_TRUE(readFile(userMap()).contains("COM2=" + byId(kWindowEncoderId).toLocal8Bit()));
}

TEST_F(PortsWindowDesk, AssigningADeviceThatIsNotThereIsRefused)
{
    auto w = open();
    child<QComboBox>(*w, "deviceChoice")->setEditText(QStringLiteral("ttyUSB3"));
    QTest::mouseClick(child<QPushButton>(*w, "assign"), Qt::LeftButton);
    EXPECT_TRUE(child<QLabel>(*w, "result")->text().contains(QLatin1String("no device at")))
        << child<QLabel>(*w, "result")->text().toStdString();
    EXPECT_FALSE(w->map().modified());
}

TEST_F(PortsWindowDesk, PluggingAndPullingShowsWithoutAsking)
{
    plug("ttyUSB0", kWindowEncoderId);
    {
        QFile f(userMap());
        fs::create_directories(root / "config/carddesk");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Ports]\nCOM1=" + byId(kWindowEncoderId).toLocal8Bit() + "\n");
    }
    auto w = open();
    EXPECT_TRUE(cell(*w, 0, kState).startsWith(QLatin1String("present")));

    plug("ttyACM0");
    EXPECT_TRUE(QTest::qWaitFor([&] { return deviceColumn(*w).contains(dev("ttyACM0")); }, 10000));

    unplug("ttyUSB0");
    EXPECT_TRUE(QTest::qWaitFor([&] { return cell(*w, 0, kState) == QLatin1String("ABSENT"); }, 10000))
        << cell(*w, 0, kState).toStdString();
    EXPECT_FALSE(deviceColumn(*w).contains(dev("ttyUSB0")));
}

TEST_F(PortsWindowDesk, TestSaysFreeOrHeldInPlainWords)
{
    plug("ttyUSB0", kWindowEncoderId);
    plug("ttyUSB1");
    auto w = open();

    EXPECT_TRUE(testDevice(*w, QStringLiteral("ttyUSB0")).contains(QLatin1String("free")))
        << child<QLabel>(*w, "result")->text().toStdString();
    // Test closes what it opened: a second Test finds it free again.
    EXPECT_TRUE(testDevice(*w, byId(kWindowEncoderId)).contains(QLatin1String("free")));

    const carddesk::serial::OpenOutcome held = carddesk::serial::OpenExclusive(dev("ttyUSB1").toStdString(),
                                                                               carddesk::serial::DeviceRole::Port);
    ASSERT_TRUE(held.ok()) << held.reason;
    const QString text = testDevice(*w, QStringLiteral("ttyUSB1"));
    carddesk::serial::CloseExclusive(held.fd, held.lockFile);
    EXPECT_TRUE(text.contains(QLatin1String("held by another program"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1String("free")));

    unplug("ttyUSB0");
    EXPECT_TRUE(testDevice(*w, QStringLiteral("ttyUSB0")).contains(QLatin1String("absent")));
}

// Test opens the device the selected port stands for (an Assign not saved
// yet included) and says which port and device it opened; a device typed
// into the box instead is tested and said to be that one, not the port's.
TEST_F(PortsWindowDesk, TestChecksTheSelectedPortAndSaysWhichDevice)
{
    plug("ttyUSB0", kWindowEncoderId);
    plug("ttyUSB1");
    auto w = open();
    child<QComboBox>(*w, "portChoice")->setCurrentIndex(1);  // COM2
    child<QComboBox>(*w, "deviceChoice")->setEditText(QStringLiteral("ttyUSB0"));
    QTest::mouseClick(child<QPushButton>(*w, "assign"), Qt::LeftButton);

    const carddesk::serial::OpenOutcome held = carddesk::serial::OpenExclusive(dev("ttyUSB0").toStdString(),
                                                                               carddesk::serial::DeviceRole::Port);
    ASSERT_TRUE(held.ok()) << held.reason;
    const QString port = testDevice(*w, QString());
    const QString other = testDevice(*w, QStringLiteral("ttyUSB1"));
    carddesk::serial::CloseExclusive(held.fd, held.lockFile);
    EXPECT_TRUE(port.startsWith(QStringLiteral("COM2 (%1): held by another program").arg(byId(kWindowEncoderId))))
        << port.toStdString();
    EXPECT_TRUE(other.startsWith(dev("ttyUSB1") + QStringLiteral(": free"))) << other.toStdString();
    EXPECT_TRUE(other.contains(QStringLiteral("not COM2's (%1)").arg(byId(kWindowEncoderId)))) << other.toStdString();
    // The port's own device typed by another of its names is the port's.
    EXPECT_TRUE(testDevice(*w, byId(kWindowEncoderId)).startsWith(QLatin1String("COM2 (")));
}

// The device box starts empty, or with the chosen port's mapped device; the
// device table becoming current by itself (as it does when it takes the
// focus) puts nothing there; another port shows its own; once the operator
// picks a device it stays, and Test opens that one and says so.
TEST_F(PortsWindowDesk, DeviceBoxFollowsTheChosenPortUntilTheOperatorFillsIt)
{
    plug("ttyUSB0");
    plug("ttyUSB1", kWindowEncoderId);
    {
        fs::create_directories(root / "config/carddesk");
        QFile f(userMap());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Ports]\nCOM2=" + byId(kWindowEncoderId).toLocal8Bit() + "\n");
    }
    auto w = open();
    auto *box = child<QComboBox>(*w, "deviceChoice");
    auto *ports = child<QComboBox>(*w, "portChoice");
    auto *devices = child<QTableWidget>(*w, "devices");
    auto *result = child<QLabel>(*w, "result");
    ASSERT_EQ(deviceColumn(*w), QStringList({dev("ttyUSB0"), dev("ttyUSB1")}));
    EXPECT_EQ(box->currentText(), QString()) << "COM1 maps nothing";
    devices->setCurrentCell(0, 0, QItemSelectionModel::NoUpdate);
    EXPECT_EQ(box->currentText(), QString()) << "a current row nobody chose";

    const struct {
        const char *name;
        int port;
        QString box;
    } choices[] = {
        {"COM2 shows its mapped device", 1, byId(kWindowEncoderId)},
        {"back to COM1, empty again", 0, QString()},
        {"COM2 once more", 1, byId(kWindowEncoderId)},
    };
    for (const auto &c : choices) {
        SCOPED_TRACE(c.name);
        ports->setCurrentIndex(c.port);
        EXPECT_EQ(box->currentText(), c.box);
    }
    // The box as shown is the port's: Test opens COM2's device.
    QTest::mouseClick(child<QPushButton>(*w, "test"), Qt::LeftButton);
    EXPECT_TRUE(result->text().startsWith(QStringLiteral("COM2 (%1): free").arg(byId(kWindowEncoderId))))
        << result->text().toStdString();
    EXPECT_FALSE(result->text().contains(QLatin1String("in the box"))) << result->text().toStdString();

    // The operator selects a device: it stays through a change of port and
    // a refresh, and is what Test opens.
    devices->selectRow(0);
    EXPECT_EQ(box->currentText(), dev("ttyUSB0"));
    ports->setCurrentIndex(0);
    w->refresh();
    EXPECT_EQ(box->currentText(), dev("ttyUSB0"));
    ports->setCurrentIndex(1);
    QTest::mouseClick(child<QPushButton>(*w, "test"), Qt::LeftButton);
    EXPECT_TRUE(result->text().startsWith(dev("ttyUSB0") + QStringLiteral(": free"))) << result->text().toStdString();
    EXPECT_TRUE(result->text().contains(QStringLiteral("not COM2's (%1)").arg(byId(kWindowEncoderId))))
        << result->text().toStdString();
}

// Assign keeps the widths the table has; ports nothing maps read "not set"
// in the usual colour, while a mapped device that is gone stays red.
TEST_F(PortsWindowDesk, AssignKeepsColumnWidthsAndUnsetPortsAreNotAbsent)
{
    plug("ttyUSB0", kWindowEncoderId);
    {
        fs::create_directories(root / "config/carddesk");
        QFile f(userMap());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Ports]\nCOM3=" + dev("ttyUSB7").toLocal8Bit() + "\n");
    }
    auto w = open();
    auto *ports = child<QTableWidget>(*w, "ports");
    ports->setColumnWidth(kOpensNow, 150);
    ports->setColumnWidth(kState, 170);  // the last column stretches to the edge
    child<QComboBox>(*w, "portChoice")->setCurrentIndex(0);
    child<QComboBox>(*w, "deviceChoice")->setEditText(QStringLiteral("ttyUSB0"));
    QTest::mouseClick(child<QPushButton>(*w, "assign"), Qt::LeftButton);
    ASSERT_EQ(cell(*w, 0, kThisMap), byId(kWindowEncoderId));
    EXPECT_EQ(ports->columnWidth(kOpensNow), 150);
    EXPECT_EQ(ports->columnWidth(kState), 170);
    w->refresh();
    EXPECT_EQ(ports->columnWidth(kState), 170);

    EXPECT_EQ(cell(*w, 4, kState), QStringLiteral("not set"));
    EXPECT_NE(ports->item(4, kState)->foreground().color(), QColor(Qt::red));
    EXPECT_EQ(cell(*w, 2, kState), QStringLiteral("ABSENT"));
    EXPECT_EQ(ports->item(2, kState)->foreground().color(), QColor(Qt::red));
}

TEST_F(PortsWindowDesk, TestOnADeviceThisUserMayNotOpenGivesTheFix)
{
    if (::geteuid() == 0) {
        // Root opens any device whatever its mode, so this case runs again
        // as an ordinary user, in a child that ends before the test does.
        if (!QFile::exists(QStringLiteral("/usr/bin/setpriv")))
            GTEST_SKIP() << "running as root and setpriv is not installed to drop to an ordinary user";
        QProcess child;
        child.start(QStringLiteral("/usr/bin/setpriv"),
                    {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                     QStringLiteral("--"), QCoreApplication::applicationFilePath(),
                     QStringLiteral("--gtest_filter=PortsWindowDesk.TestOnADeviceThisUserMayNotOpenGivesTheFix")});
        if (!child.waitForFinished(30000)) {
            child.kill();
            child.waitForFinished(5000);
            FAIL() << "the unprivileged run did not end";
        }
        const QString out = QString::fromLocal8Bit(child.readAllStandardOutput() + child.readAllStandardError());
        if (child.exitCode() != 0 && out.contains(QLatin1String("Permission denied")) &&
            !out.contains(QLatin1String("[ RUN")))
            GTEST_SKIP() << "this build folder is not readable by an ordinary user: " << out.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
        EXPECT_TRUE(out.contains(QLatin1String("[  PASSED  ] 1 test"))) << out.toStdString();
        return;
    }
    const Pty &pty = plug("ttyUSB0", kWindowEncoderId);
    ASSERT_EQ(::chmod(pty.slavePath().c_str(), 0), 0);
    auto w = open();
    const QString text = testDevice(*w, QStringLiteral("ttyUSB0"));
    EXPECT_TRUE(text.contains(QLatin1String("permission denied"))) << text.toStdString();
    // The device is this user's own with every bit off: joining a group
    // would not help, and the text says what is true of it.
    EXPECT_TRUE(text.contains(QLatin1String("mode c---------"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("chmod u+rw"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1String("adduser"))) << text.toStdString();
}

}  // namespace
