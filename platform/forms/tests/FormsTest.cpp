#include "platform/forms/Beep.h"
#include "platform/forms/MessageBox.h"
#include "platform/forms/SingleInstance.h"
#include "platform/forms/Twips.h"
#include "testsupport/SavedEnvironment.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

using namespace carddesk;

TEST(Twips, FifteenToAPixelRoundedToNearest)
{
    const std::pair<int, int> cases[] = {{0, 0},      {7, 0},      {8, 1},      {15, 1},  {45, 3},
                                         {6195, 413}, {7425, 495}, {7380, 492}, {-8, -1}, {120, 8}};
    for (const auto &[twips, px] : cases)
        EXPECT_EQ(TwipsToPixels(twips), px) << twips;
    EXPECT_EQ(TwipsRect(1800, 1040, 2415, 405), QRect(120, 69, 161, 27));
}

TEST(DialogUnits, ScaleByFontBaseUnits)
{
    const DialogBaseUnits base{7, 16};
    EXPECT_EQ(DialogUnitsRect(base, 24, 147, 67, 25), QRect(42, 294, 117, 50));
    EXPECT_EQ(DialogUnitsRect(base, 0, 0, 4, 8), QRect(0, 0, 7, 16));
}

class InstanceDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/carddesk-inst-XXXXXX";
        dir = ::mkdtemp(tmpl);
        env.set("XDG_RUNTIME_DIR", dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    carddesk::testing::SavedEnvironment env{"XDG_RUNTIME_DIR"};
    std::string dir;
};

TEST_F(InstanceDir, SecondInstanceIsRefusedUntilFirstEnds)
{
    {
        SingleInstance first(QStringLiteral("finch"));
        EXPECT_TRUE(first.isFirst());
        EXPECT_TRUE(first.lockPath().startsWith(QString::fromStdString(dir)));
        SingleInstance second(QStringLiteral("finch"));
        EXPECT_FALSE(second.isFirst());
        SingleInstance other(QStringLiteral("linnet"));
        EXPECT_TRUE(other.isFirst());
    }
    SingleInstance again(QStringLiteral("finch"));
    EXPECT_TRUE(again.isFirst());
}

TEST_F(InstanceDir, ForeignRuntimeDirIsNotUsed)
{
    // A runtime folder that is not the user's own is passed over for our private one.
    env.set("XDG_RUNTIME_DIR", "/nonexistent-carddesk");
    SingleInstance guard(QStringLiteral("finch-test"));
    EXPECT_TRUE(guard.isFirst());
    EXPECT_FALSE(guard.lockPath().startsWith(QStringLiteral("/nonexistent")));
}

TEST(Beep, SounderSeesPitchAndLength)
{
    int hz = 0, ms = 0;
    SetBeepSounder([&](int f, int d) {
        hz = f;
        ms = d;
    });
    Beep(2500, 100);
    SetBeepSounder(nullptr);
    EXPECT_EQ(hz, 2500);
    EXPECT_EQ(ms, 100);
}

TEST(MessageBox, RecorderAnswersBoxes)
{
    int argc = 0;
    QApplication app(argc, nullptr);
    MessageBoxRecorder rec;
    ShowMessageBox(nullptr, QStringLiteral("sorrel"), QStringLiteral("Open serial port first!"), QMessageBox::Warning);
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].text, QStringLiteral("Open serial port first!"));
    EXPECT_EQ(rec.boxes[0].icon, QMessageBox::Warning);
}

// A notice that does not wait belongs to the window of the control it was
// raised for (transient for it, so the window manager keeps it above), asks
// not to be activated, and stands beside the window.
TEST(MessageBox, ANoticeBelongsToItsWindowAndAsksNotToBeActivated)
{
    int argc = 0;
    QApplication app(argc, nullptr);
    QWidget window;
    auto *numberBox = new QLineEdit(&window);
    window.setGeometry(40, 40, 200, 120);
    window.show();
    window.activateWindow();
    numberBox->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QPointer<QMessageBox> box = ShowMessageBoxModeless(numberBox, QStringLiteral("Sorrel"), QStringLiteral("gone"),
                                                       QMessageBox::Critical);
    ASSERT_FALSE(box.isNull());
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->parentWidget(), &window);
    ASSERT_NE(box->windowHandle(), nullptr);
    EXPECT_EQ(box->windowHandle()->transientParent(), window.windowHandle());
    EXPECT_TRUE(box->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(box->windowModality(), Qt::NonModal);
    // The offscreen platform activates every window it shows, whatever it is
    // asked: that the keyboard stays is seen under a real window manager
    // (e2e/tests/SorrelNoticeTest.cpp).
    // Beside the window, covering none of it, and wholly on its screen.
    EXPECT_FALSE(box->frameGeometry().intersects(window.frameGeometry()))
        << box->frameGeometry().x() << "," << box->frameGeometry().y();
    EXPECT_TRUE(window.screen()->availableGeometry().contains(box->frameGeometry()));

    box->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(box.isNull()) << "deleted once closed";
}
