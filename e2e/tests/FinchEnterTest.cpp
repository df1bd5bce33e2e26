// Finch's Enter with a real keyboard: Write is the window's default button,
// so a real Return presses it in the number box and in the Display box,
// where a text box would otherwise take it for a line break.
#include "e2e/tests/XDesk.h"
#include "testsupport/PtyPair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace e2e;

namespace {

TEST(FinchEnter, ReturnWritesFromTheNumberBoxAndFromTheDisplayBox)
{
    const QString missing = MissingTools();
    if (!missing.isEmpty())
        GTEST_SKIP() << "not installed: " << missing.toStdString() << " (scripts/setup installs them)";
    XDesk desk;
    ASSERT_TRUE(desk.ok()) << desk.why().toStdString();
    carddesk::testing::PtyPair line;
    ASSERT_TRUE(line.ok());
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("CARDDESK_COM1"), QString::fromStdString(line.slavePath()));
    const auto readLine = [&line](qsizetype n) {
        return line.readMasterBytes(n, std::chrono::seconds(20), carddesk::testing::PtyPair::Events::Wait);
    };
    const QByteArray frame = QByteArray::fromHex("66990A1B2C3D4E");

    // Pixels from the window's top left: the controls' places in twips / 15.
    struct EnterSpot {
        int x;
        int y;
    };
    const EnterSpot cmdPort{188, 44}, txtSend{200, 82}, txtRec{200, 220};
    Program finch(desk, ProgramPath("finch"), desk.workDir(), extra);
    ASSERT_TRUE(finch.started());
    const unsigned long w = desk.waitForWindow(finch.pid());
    ASSERT_NE(w, 0u) << "no window";
    ASSERT_TRUE(desk.click(w, cmdPort.x, cmdPort.y));
    ASSERT_TRUE(desk.click(w, txtSend.x, txtSend.y));
    ASSERT_TRUE(desk.type(QStringLiteral("0a1b2c3d4e")));
    ASSERT_TRUE(desk.keys({QStringLiteral("Return")}));
    EXPECT_EQ(readLine(7).toHex(' '), frame.toHex(' '));

    ASSERT_TRUE(desk.click(w, txtRec.x, txtRec.y));
    ASSERT_TRUE(desk.keys({QStringLiteral("Return")}));
    EXPECT_EQ(readLine(7).toHex(' '), frame.toHex(' '));
    ASSERT_TRUE(desk.keys({QStringLiteral("KP_Enter")}));
    EXPECT_EQ(readLine(7).toHex(' '), frame.toHex(' '));
    // Nothing more than the three frames went out.
    EXPECT_TRUE(
        line.readMasterBytes(1, std::chrono::milliseconds(300), carddesk::testing::PtyPair::Events::Wait).isEmpty());
}

}  // namespace
