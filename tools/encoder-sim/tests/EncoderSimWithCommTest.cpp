// The comm control and the simulator together, as the programs meet them
// under scripts/run: the frame reaches the simulator whole, its reply comes
// back as a receive event, and a vanishing simulator is a lost device.

#include "platform/comm/CommControl.h"
#include "testsupport/AppBootstrap.h"
#include "testsupport/SavedEnvironment.h"
#include "tools/encoder-sim/tests/SimulatorProcess.h"

#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <vector>

namespace {

using carddesk::CommControl;
using carddesk::testing::kFrame;
using carddesk::testing::Simulator;

class EncoderSimWithComm : public ::testing::Test {
protected:
    static void SetUpTestSuite() { carddesk::testing::CoreApp("encoder_sim_comm_tests"); }

    void start(const QStringList &args)
    {
        sim = std::make_unique<Simulator>(args, false);
        ASSERT_TRUE(sim->started());
        env.set("CARDDESK_COM1", sim->linePath().toLocal8Bit().constData());
        comm.setRThreshold(1);
        QObject::connect(&comm, &CommControl::OnComm, &comm, [this] {
            events.push_back(comm.CommEvent());
            if (comm.CommEvent() == carddesk::comEvReceive)
                received += comm.InputBytes();
        });
        ASSERT_TRUE(comm.setPortOpen(true)) << comm.lastErrorText().toStdString();
    }

    carddesk::testing::SavedEnvironment env{"CARDDESK_COM1"};
    std::unique_ptr<Simulator> sim;
    CommControl comm;
    std::vector<int> events;
    QByteArray received;
};

TEST_F(EncoderSimWithComm, FrameIsLoggedAndTheReplyArrives)
{
    start({"--reply", "06 01", "--reply-pieces", "2", "--piece-gap", "30"});
    ASSERT_TRUE(comm.setOutput(kFrame));
    EXPECT_TRUE(QTest::qWaitFor([&] { return received.size() >= 2; }, 5000));
    EXPECT_EQ(received, QByteArray("\x06\x01", 2));
    EXPECT_TRUE(sim->sawLine("card 0000BC614E"));

    // The operator closes and opens the port again: the line is still there.
    ASSERT_TRUE(comm.setPortOpen(false));
    ASSERT_TRUE(comm.setPortOpen(true)) << comm.lastErrorText().toStdString();
    received.clear();
    ASSERT_TRUE(comm.setOutput(QByteArray("\x66\x99\x00\x00\x00\x30\x39", 7)));
    EXPECT_TRUE(sim->sawLine("card 0000003039"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return received.size() >= 2; }, 5000));
    EXPECT_EQ(events, std::vector<int>(events.size(), carddesk::comEvReceive));
}

TEST_F(EncoderSimWithComm, VanishingSimulatorIsALostDevice)
{
    start({});
    ASSERT_TRUE(comm.setOutput(kFrame));
    ASSERT_TRUE(sim->sawLine("card 0000BC614E"));
    sim->signal(SIGUSR1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !events.empty(); }, 5000));
    EXPECT_EQ(events, std::vector<int>{carddesk::comEventDeviceLost});
    EXPECT_FALSE(comm.PortOpen());
}

}  // namespace
