// What the tests of every folder rely on the pty pair for, checked against the
// kernel: a pulled line keeps its number while its slave is kept, and a read
// waits out the time before the code under test opens the line.

#include "testsupport/PtyPair.h"
#include "testsupport/UniqueFd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using carddesk::testing::PtyPair;
using carddesk::testing::UniqueFd;
using namespace std::chrono_literals;

// A program that watches for its lost device by name must not find another
// pty there: while the pulled pair's slave is kept, no new pair gets its name
// and the name opens nothing.
TEST(PtyPair, APulledLineKeepsItsNumberWhileItsSlaveIsKept)
{
    PtyPair pulled(PtyPair::Slave::Keep);
    ASSERT_TRUE(pulled.ok());
    const std::string name = pulled.slavePath();
    pulled.closeMaster();
    EXPECT_FALSE(UniqueFd(::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)));

    std::vector<std::unique_ptr<PtyPair>> others;
    for (int i = 0; i < 32; ++i) {
        others.push_back(std::make_unique<PtyPair>());
        ASSERT_TRUE(others.back()->ok());
        EXPECT_NE(others.back()->slavePath(), name);
    }
}

// Until someone opens the slave the master reads as an error (EIO); a read
// takes that for a line not yet in use, not for its end.
TEST(PtyPair, AReadWaitsForTheLineToBeOpened)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    const std::string name = pty.slavePath();
    std::thread device([name] {
        const UniqueFd slave(::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        // What the device side wrote stays readable at the master after it
        // closes again.
        if (slave)
            (void)!::write(slave.get(), "hello", 5);
    });
    const std::vector<std::uint8_t> got = pty.readMaster(5, 5s, carddesk::testing::PtyPair::Events::Wait);
    device.join();
    EXPECT_EQ(got, (std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}));
}

}  // namespace
