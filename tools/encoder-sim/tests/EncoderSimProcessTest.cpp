// The built encoder-sim as a peer, checked from the outside.

#include "tools/encoder-sim/tests/SimulatorProcess.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using carddesk::testing::kFrame;
using carddesk::testing::Simulator;
using carddesk::testing::SimulatorPath;

// Nothing follows the three bytes of the second write, so the error line can only come from the
// simulator noticing the quiet by itself.
TEST(EncoderSimProcess, LogsTheCardOfAFrameAndStopsCleanly)
{
    Simulator sim({});
    ASSERT_TRUE(sim.ok());
    ASSERT_TRUE(sim.write(kFrame));
    EXPECT_TRUE(sim.sawLine("card 0000BC614E"));
    // The length is given because the bytes end in 00, which a plain C string would lose.
    ASSERT_TRUE(sim.write(QByteArray("\x66\x99\x00", 3)));
    EXPECT_TRUE(sim.sawLine("error: incomplete frame 66 99 00"));

    // QProcess reports a process killed by a signal as a crash, so NormalExit with code 0 shows
    // that the simulator handles the terminate request and leaves by its own way out.
    sim.process().terminate();
    ASSERT_TRUE(sim.process().waitForFinished(5000));
    EXPECT_EQ(sim.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim.process().exitCode(), 0);
}

struct ReplyCase {
    const char *name;
    QStringList args;
    int replyBytes;         // how many bytes answer one frame
    QByteArray exactReply;  // empty: any bytes (garbage)
    friend void PrintTo(const ReplyCase &c, std::ostream *os) { *os << c.name; }
};

class EncoderSimReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(EncoderSimReply, AnswersEachFrameAsTold)
{
    const auto &c = GetParam();
    Simulator sim(c.args);
    ASSERT_TRUE(sim.ok());
    // The second round shows that the reply belongs to each frame and not just to the first.
    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_TRUE(sim.write(kFrame));
        const QByteArray reply = sim.read(c.replyBytes);
        // read() can return more than it was asked for when bytes arrive together, so this
        // equality also catches a reply that is too long.
        ASSERT_EQ(reply.size(), c.replyBytes) << "frame " << frame;
        if (!c.exactReply.isEmpty()) {
            EXPECT_EQ(reply, c.exactReply);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, EncoderSimReply,
                         ::testing::Values(ReplyCase{"Fixed", {"--reply", "06 AA"}, 2, QByteArray("\x06\xAA", 2)},
                                           ReplyCase{"LateInPieces",
                                                     {"--reply", "0102030405", "--reply-delay", "50", "--reply-pieces",
                                                      "3", "--piece-gap", "20"},
                                                     5,
                                                     QByteArray("\x01\x02\x03\x04\x05", 5)},
                                           ReplyCase{"Garbage", {"--garbage", "9"}, 9, {}}),
                         [](const auto &p) { return std::string(p.param.name); });

// Asks for two bytes where the reply has one, so that the read goes on past the reply and meets
// the hang-up. Without the hungUp pointer, read() would keep trying until its deadline.
TEST(EncoderSimProcess, VanishesAfterTheToldNumberOfFrames)
{
    Simulator sim({"--reply", "06", "--vanish-after", "1"});
    ASSERT_TRUE(sim.ok());
    ASSERT_TRUE(sim.write(kFrame));
    bool hungUp = false;
    EXPECT_EQ(sim.read(2, &hungUp), QByteArray("\x06", 1));
    EXPECT_TRUE(hungUp);
    EXPECT_TRUE(sim.sawLine("vanished"));
}

TEST(EncoderSimProcess, RefusesBadOptions)
{
    // The first two give half a byte and letters that are not hex digits.
    for (const QStringList &args :
         {QStringList{"--reply", "6"}, QStringList{"--reply", "zz"}, QStringList{"--garbage", "-1"},
          QStringList{"--bogus", "1"}, QStringList{"--device"}}) {
        QProcess p;
        p.start(SimulatorPath(), args);
        ASSERT_TRUE(p.waitForFinished(5000)) << args.join(' ').toStdString();
        EXPECT_EQ(p.exitCode(), 2) << args.join(' ').toStdString();
        EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
    }
}

}  // namespace
