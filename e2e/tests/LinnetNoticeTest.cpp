// Linnet's notices as the operator meets them at a real keyboard: a Temp.txt
// that cannot be written and a card that reads back another number are told
// in boxes that belong to the window, in Linnet's Chinese, and leave the
// keyboard in the number box, so the next number typed is the next card
// written and a Return meant for Write does not close a box unread.
#include "e2e/tests/XDesk.h"
#include "testsupport/PtyPair.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace e2e;

namespace {

// Linnet's number box, from the window's top left: its place in twips / 15.
constexpr int kTxtSendX = 150, kTxtSendY = 44;

class LinnetNotice : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString missing = MissingTools();
        if (!missing.isEmpty())
            GTEST_SKIP() << "not installed: " << missing.toStdString() << " (scripts/setup installs them)";
        if (QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty())
            GTEST_SKIP() << "not installed: xprop (scripts/setup installs it)";
        desk = std::make_unique<XDesk>();
        ASSERT_TRUE(desk->ok()) << desk->why().toStdString();
        extra.insert(QStringLiteral("XDG_CONFIG_HOME"), desk->workDir() + QStringLiteral("/config"));
        extra.insert(QStringLiteral("XDG_DATA_HOME"), desk->workDir() + QStringLiteral("/data"));
    }

    void TearDown() override
    {
        linnet.reset();
        if (sim.state() != QProcess::NotRunning) {
            sim.terminate();
            if (!sim.waitForFinished(5000)) {
                sim.kill();
                sim.waitForFinished(5000);
            }
        }
    }

    // Linnet from a folder of its own, where its Temp.txt is a folder: no
    // line can be written to it.
    void startLinnet()
    {
        const QString folder = desk->workDir() + QStringLiteral("/linnet-bin");
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/Temp.txt")));
        const QString copy = folder + QStringLiteral("/linnet");
        ASSERT_TRUE(QFile::copy(ProgramPath("linnet"), copy));
        linnet = std::make_unique<Program>(*desk, copy, folder, extra);
        ASSERT_TRUE(linnet->started());
        window = desk->waitForWindow(linnet->pid());
        ASSERT_NE(window, 0u) << "no window";
        ASSERT_TRUE(desk->click(window, kTxtSendX, kTxtSendY));
    }

    // Linnet's shown windows with this title, other than its own.
    QList<unsigned long> boxesNamed(const QString &pattern) const
    {
        QList<unsigned long> boxes;
        const auto found = desk->xdotool({QStringLiteral("search"), QStringLiteral("--all"),
                                          QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                          QString::number(linnet->pid()), QStringLiteral("--name"), pattern});
        for (const QByteArray &id : found.value_or(QByteArray()).trimmed().split('\n'))
            if (id.toULong() != 0 && id.toULong() != window)
                boxes << id.toULong();
        return boxes;
    }
    // The first such box, once one is shown.
    unsigned long boxNamed(const QString &pattern) const
    {
        QList<unsigned long> boxes;
        WaitFor([&] { return !(boxes = boxesNamed(pattern)).isEmpty(); });
        return boxes.value(0);
    }

    QString transientFor(unsigned long w) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), desk->display());
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(w), "WM_TRANSIENT_FOR"});
        if (!p.waitForFinished(10000))
            return {};
        const auto m =
            QRegularExpression(QStringLiteral("0x[0-9a-fA-F]+")).match(QString::fromLatin1(p.readAllStandardOutput()));
        return m.hasMatch() ? QString::number(m.captured().toULong(nullptr, 16)) : QString();
    }

    unsigned long activeWindow() const
    {
        const auto active = desk->xdotool({QStringLiteral("getactivewindow")});
        return active ? active->trimmed().toULong() : 0;
    }

    // The box stands beside the window or above it, covering nothing of it.
    void expectBeside(unsigned long box) const
    {
        const auto place = [&](unsigned long w) {
            const auto out = desk->xdotool({QStringLiteral("getwindowgeometry"), QString::number(w)});
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral("Position: (-?\\d+),(-?\\d+).*Geometry: (\\d+)x(\\d+)"),
                                   QRegularExpression::DotMatchesEverythingOption)
                    .match(QString::fromLatin1(out.value_or(QByteArray())));
            return m.hasMatch() ? QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
                                        m.captured(4).toInt())
                                : QRect();
        };
        const QRect main = place(window), notice = place(box);
        ASSERT_TRUE(main.isValid() && notice.isValid());
        EXPECT_FALSE(main.intersects(notice)) << "the box covers the window";
    }

    void keepScreenshot(const QString &file) const
    {
        const QImage shot = desk->screenshot();
        ASSERT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(QDir::current().filePath(file)));
    }

    // Replaces the number box's text by the digits, typed, and presses Return.
    bool typeNumberAndReturn(const QString &digits) const
    {
        QStringList erase{QStringLiteral("End")};
        for (int i = 0; i < 10; ++i)
            erase << QStringLiteral("BackSpace");
        return desk->keys(erase) && desk->type(digits) && desk->keys({QStringLiteral("Return")});
    }

    std::unique_ptr<XDesk> desk;
    QProcessEnvironment extra;
    QProcess sim;
    std::unique_ptr<Program> linnet;
    unsigned long window = 0;
};

TEST_F(LinnetNotice, ATempTxtThatCannotBeWrittenLeavesTheNextNumberToTheNumberBox)
{
    carddesk::testing::PtyPair line;
    ASSERT_TRUE(line.ok());
    extra.insert(QStringLiteral("CARDDESK_COM1"), QString::fromStdString(line.slavePath()));
    const auto frame = [&line] {
        return line.readMasterBytes(7, std::chrono::seconds(20), carddesk::testing::PtyPair::Events::Wait).toHex();
    };
    ASSERT_NO_FATAL_FAILURE(startLinnet());

    ASSERT_TRUE(typeNumberAndReturn(QStringLiteral("0a1b2c3d4e")));
    EXPECT_EQ(frame(), QByteArray("66990a1b2c3d4e"));
    const unsigned long box = boxNamed(QStringLiteral("^Ardent软件系列$"));
    ASSERT_NE(box, 0u) << "no box about Temp.txt";
    EXPECT_EQ(transientFor(box), QString::number(window));
    ASSERT_NO_FATAL_FAILURE(expectBeside(box));
    ASSERT_NO_FATAL_FAILURE(keepScreenshot(QStringLiteral("linnet-temp-txt-notice.png")));
    EXPECT_EQ(activeWindow(), window);

    // The next number goes into the number box, and its Return is Write's:
    // the card goes out, and the box is still there to be read.
    ASSERT_TRUE(typeNumberAndReturn(QStringLiteral("0000000042")));
    EXPECT_EQ(frame(), QByteArray("66990000000042"));
    EXPECT_EQ(boxesNamed(QStringLiteral("^Ardent软件系列$")), QList<unsigned long>{box})
        << "Return closed the box, or a second one came";
    EXPECT_EQ(activeWindow(), window);
}

TEST_F(LinnetNotice, ACardReadBackAsAnotherIsToldInChineseBesideTheWindow)
{
    const QString config = desk->workDir() + QStringLiteral("/config/carddesk");
    ASSERT_TRUE(QDir().mkpath(config));
    {
        QFile ini(config + QStringLiteral("/carddesk.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Verify]\nReader=COM2\nFormat=ascii\nTimeout=5\n");
    }
    sim.start(ProgramPath("encoder-sim"),
              {QStringLiteral("--card-reader"), QStringLiteral("--locked-card"), QStringLiteral("00DEADBEEF")});
    ASSERT_TRUE(sim.waitForStarted(10000));
    QStringList devices;
    const QDeadlineTimer deadline(10000);
    while (devices.size() < 2 && !deadline.hasExpired()) {
        if (!sim.canReadLine() && !sim.waitForReadyRead(200))
            continue;
        while (sim.canReadLine() && devices.size() < 2)
            devices << QString::fromLocal8Bit(sim.readLine()).trimmed();
    }
    ASSERT_EQ(devices.size(), 2) << "encoder-sim gave no devices";
    extra.insert(QStringLiteral("CARDDESK_COM1"), devices[0]);
    extra.insert(QStringLiteral("CARDDESK_COM2"), devices[1]);
    ASSERT_NO_FATAL_FAILURE(startLinnet());

    ASSERT_TRUE(typeNumberAndReturn(QStringLiteral("0a1b2c3d4e")));
    const unsigned long box = boxNamed(QStringLiteral("^卡片校验$"));
    ASSERT_NE(box, 0u) << "no card-check notice in Linnet's Chinese";
    EXPECT_EQ(transientFor(box), QString::number(window));
    ASSERT_NO_FATAL_FAILURE(keepScreenshot(QStringLiteral("linnet-card-check-notice.png")));
    EXPECT_EQ(activeWindow(), window);
}

}  // namespace
