// The batch window on a real pseudo-terminal as its encoder: Return and
// Space press Write, a desk without a reader says so across the window and
// counts each card written as unchecked, and a finished batch offers nothing
// to write.

#include "batch/logic/BatchJournal.h"
#include "batch/logic/BatchPlan.h"
#include "batch/window/BatchWindow.h"
#include "journal/hook/Journal.h"
#include "testsupport/AppBootstrap.h"
#include "testsupport/JournalTesting.h"
#include "testsupport/PtyPair.h"
#include "testsupport/SavedEnvironment.h"
#include "testsupport/TempFolder.h"
#include "testsupport/Wait.h"

#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

using namespace carddesk;
using carddesk::testing::PtyPair;
using carddesk::testing::SavedEnvironment;
using carddesk::testing::TempFolder;
using carddesk::testing::WaitUntil;

namespace {

// The buttons that write, check and settle cards (the files bar's are apart).
std::vector<QPushButton *> CardButtons(const BatchWindow &w)
{
    std::vector<QPushButton *> out;
    for (const char *name : {"write", "retry", "void", "skip", "readBack", "writeAgain"})
        if (auto *b = w.findChild<QPushButton *>(QLatin1String(name)))
            out.push_back(b);
    EXPECT_EQ(out.size(), 6u);
    return out;
}

class BatchWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        carddesk::testing::GuiApp("batch_window_tests");
        env.set("XDG_CONFIG_HOME", config.path());
        pty.mapTo(1, env);
        ASSERT_TRUE(pty.ok());
    }

    // A batch of fresh numbers in the run's journal: numbers no earlier run
    // of the tests wrote, so no question about an earlier issue comes up.
    BatchState plan(int count)
    {
        const QString name = QStringLiteral("window %1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
        const std::uint64_t first = (std::uint64_t(QRandomGenerator::global()->generate()) << 8) | 0x8000000000ull;
        std::vector<std::uint64_t> cards;
        for (int i = 0; i < count; ++i)
            cards.push_back((first + std::uint64_t(i)) & 0xFFFFFFFFFFull);
        for (const JournalEntry &e : PlanRows({name, 1, cards, QStringLiteral("test")}))
            Journal::instance().Record(e);
        EXPECT_TRUE(Journal::instance().waitUntilWritten());
        BatchState state;
        QString error;
        EXPECT_TRUE(ReadBatch(Journal::instance().path(), name, &state, &error)) << error.toStdString();
        return state;
    }

    std::unique_ptr<BatchWindow> window(BatchState state)
    {
        BatchWindow::Setup setup;
        setup.state = std::move(state);
        setup.journalPath = Journal::instance().path();
        setup.journal = &Journal::instance();
        // No reader: verification off.
        auto w = std::make_unique<BatchWindow>(std::move(setup));
        w->show();
        w->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(w.get()));
        return w;
    }

    std::vector<std::uint8_t> frameOf(std::uint64_t card)
    {
        std::vector<std::uint8_t> f{0x66, 0x99};
        for (int shift = 32; shift >= 0; shift -= 8)
            f.push_back(std::uint8_t(card >> shift));
        return f;
    }

    TempFolder config;
    SavedEnvironment env{"CARDDESK_COM1", "XDG_CONFIG_HOME"};
    PtyPair pty{PtyPair::Slave::Keep};
};

TEST_F(BatchWindowTest, WithoutAReaderEachCardIsWrittenUncheckedAndTheBandSaysSo)
{
    const BatchState planned = plan(3);
    ASSERT_EQ(planned.numbers().size(), 3u);
    auto w = window(planned);
    const auto *band = w->findChild<QLabel *>(QStringLiteral("noReaderBand"));
    ASSERT_NE(band, nullptr);
    EXPECT_TRUE(band->isVisible());
    EXPECT_TRUE(band->text().contains(QStringLiteral("not being read back"))) << band->text().toStdString();
    auto *write = w->findChild<QPushButton *>(QStringLiteral("write"));
    ASSERT_TRUE(write && write->isVisible());
    EXPECT_TRUE(write->isDefault());
    // Before a card is written only Write and Skip are offered.
    for (QPushButton *b : CardButtons(*w))
        EXPECT_EQ(b->isVisible(), b == write || b->objectName() == QLatin1String("skip"))
            << b->objectName().toStdString();

    // Return, then Space, each press one frame on the line and the next card up.
    const Qt::Key keys[] = {Qt::Key_Return, Qt::Key_Space};
    for (int i = 0; i < 2; ++i) {
        // Space goes to the button with the keyboard; Return to the window.
        QTest::keyClick(keys[i] == Qt::Key_Space ? static_cast<QWidget *>(write) : w.get(), keys[i]);
        EXPECT_EQ(pty.readMaster(7, std::chrono::seconds(5)), frameOf(planned.numbers()[std::size_t(i)].card)) << i;
        ASSERT_TRUE(
            WaitUntil([&] { return w->state().at(i + 1)->stand == Stand::Unchecked; }, std::chrono::milliseconds(5000)))
            << i;
    }
    EXPECT_EQ(w->state().current(), std::optional<std::size_t>(2));
    const auto *progress = w->findChild<QLabel *>(QStringLiteral("progress"));
    EXPECT_EQ(progress->text(), QStringLiteral("0 of 3 verified · 2 unchecked · 0 void · 0 skipped · 1 left"));

    // The file says the same once its rows are down.
    ASSERT_TRUE(Journal::instance().waitUntilWritten());
    BatchState onDisk;
    ASSERT_TRUE(ReadBatch(Journal::instance().path(), planned.name(), &onDisk, nullptr));
    EXPECT_EQ(onDisk.at(1)->stand, Stand::Unchecked);
    EXPECT_EQ(onDisk.at(2)->stand, Stand::Unchecked);
    EXPECT_EQ(onDisk.at(3)->stand, Stand::Blank);
}

TEST_F(BatchWindowTest, AFinishedBatchOffersNothingToWrite)
{
    BatchState state = plan(1);
    JournalEntry skip;
    skip.outcome = JournalOutcome::Skipped;
    skip.batch = state.name();
    skip.position = 1;
    state.apply(skip);
    ASSERT_TRUE(state.finished());
    auto w = window(state);
    for (QPushButton *b : CardButtons(*w))
        EXPECT_FALSE(b->isVisible()) << b->objectName().toStdString();
    const auto *message = w->findChild<QLabel *>(QStringLiteral("message"));
    EXPECT_TRUE(message->text().contains(QStringLiteral("cannot be written further"))) << message->text().toStdString();
}

}  // namespace
