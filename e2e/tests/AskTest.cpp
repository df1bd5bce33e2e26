// The question before a second issue, answered with a real keyboard: Finch
// on a desk whose journal already holds the number as sent by another run.
// Return takes the default, No: nothing reaches the line. Alt+Y says Yes:
// the frame goes.
#include "e2e/tests/XDesk.h"
#include "journal/core/JournalEntry.h"
#include "journal/core/JournalStore.h"
#include "testsupport/PtyPair.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace e2e;
using carddesk::testing::PtyPair;

namespace {

// The journal Finch will read, holding `card` as sent an hour ago by
// another operator's run of another program.
void IssuedBefore(const QString &journalPath, const QString &card)
{
    carddesk::JournalStore store(journalPath, carddesk::JournalStore::Mode::ReadWrite);
    QString error;
    ASSERT_TRUE(store.open(&error)) << error.toStdString();
    carddesk::JournalEntry e = carddesk::FrameEntry(QStringLiteral("COM1"), QStringLiteral("/dev/ttyUSB0"), card,
                                                    std::nullopt, true);
    e.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    e.at = QDateTime::currentDateTimeUtc().addSecs(-3600);
    e.desk = QStringLiteral("desk-7");
    e.operatorName = QStringLiteral("operator-b");
    e.program = QStringLiteral("wren");
    e.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    ASSERT_TRUE(store.insert({e}, &error)) << error.toStdString();
}

TEST(AskWithRealKeys, ReturnKeepsTheCardBackAndAltYWritesIt)
{
    const QString missing = MissingTools();
    if (!missing.isEmpty())
        GTEST_SKIP() << "not installed: " << missing.toStdString() << " (scripts/setup installs them)";
    XDesk desk;
    ASSERT_TRUE(desk.ok()) << desk.why().toStdString();
    PtyPair line;
    ASSERT_TRUE(line.ok());

    QTemporaryDir home;
    const QString data = home.filePath(QStringLiteral("data"));
    const QString config = home.filePath(QStringLiteral("config"));
    ASSERT_TRUE(QDir().mkpath(data + QStringLiteral("/carddesk")));
    ASSERT_TRUE(QDir().mkpath(config + QStringLiteral("/carddesk")));
    {
        QFile ini(config + QStringLiteral("/carddesk/carddesk.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Issuing]\nReissue=ask\n");
    }
    const QString card = QStringLiteral("0A1B2C3D4F");
    ASSERT_NO_FATAL_FAILURE(IssuedBefore(data + QStringLiteral("/carddesk/journal.sqlite"), card));

    QProcessEnvironment extra;
    extra.insert(QStringLiteral("CARDDESK_COM1"), QString::fromStdString(line.slavePath()));
    extra.insert(QStringLiteral("XDG_DATA_HOME"), data);
    extra.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    const auto readLine = [&line](qsizetype n, std::chrono::milliseconds within) {
        return line.readMasterBytes(n, within, PtyPair::Events::Wait);
    };

    Program finch(desk, ProgramPath("finch"), desk.workDir(), extra);
    ASSERT_TRUE(finch.started());
    const unsigned long w = desk.waitForWindow(finch.pid());
    ASSERT_NE(w, 0u) << "no window";
    // Pixels from the window's top left: the controls' places in twips / 15.
    ASSERT_TRUE(desk.click(w, 188, 44));  // OpenPort
    ASSERT_TRUE(desk.click(w, 200, 82));  // the number box
    ASSERT_TRUE(desk.type(card.toLower()));

    // The box comes up with the keyboard: the window has it no longer.
    const auto activeWindow = [&desk] {
        const auto out = desk.xdotool({QStringLiteral("getactivewindow")});
        return out ? out->trimmed().toULong() : 0ul;
    };
    const auto waitForBox = [&] {
        for (int i = 0; i < 200; ++i) {
            const unsigned long active = activeWindow();
            if (active != 0 && active != w)
                return active;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 0ul;
    };

    ASSERT_TRUE(desk.keys({QStringLiteral("Return")}));
    const unsigned long box = waitForBox();
    ASSERT_NE(box, 0u) << "no question";
    const auto title = desk.xdotool({QStringLiteral("getwindowname"), QString::number(box)});
    ASSERT_TRUE(title);
    // Finch's own caption, as on its other boxes.
    EXPECT_EQ(title->trimmed(), QByteArray("Ardent Software"));
    ASSERT_TRUE(desk.keys({QStringLiteral("Return")}));
    EXPECT_TRUE(readLine(1, std::chrono::milliseconds(1500)).isEmpty()) << "No sent a frame";

    // The window has the keyboard again; Write asks again, and Yes writes.
    for (int i = 0; i < 100 && activeWindow() != w; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(activeWindow(), w);
    ASSERT_TRUE(desk.keys({QStringLiteral("Return")}));
    ASSERT_NE(waitForBox(), 0u) << "no question the second time";
    ASSERT_TRUE(desk.keys({QStringLiteral("alt+y")}));
    EXPECT_EQ(readLine(7, std::chrono::seconds(20)).toHex(' '), QByteArray::fromHex("66990A1B2C3D4F").toHex(' '));
    EXPECT_TRUE(readLine(1, std::chrono::milliseconds(300)).isEmpty());
}

}  // namespace
