// The desk's reader on a real pseudo-terminal: cards as they come, a reader
// that is absent, held or pulled out and plugged in again, and a flood.

#include "journal/verify/DeskReader.h"

#include "testsupport/AppBootstrap.h"
#include "testsupport/HeldPort.h"
#include "testsupport/PtyPair.h"
#include "testsupport/SavedEnvironment.h"
#include "testsupport/TempFolder.h"
#include "testsupport/Wait.h"

#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace carddesk;
using namespace carddesk::testing;
using namespace std::chrono_literals;

namespace {

constexpr int kReaderPort = 2;
constexpr std::uint64_t kReaderCard = 0x0000BC614EULL;
constexpr std::uint64_t kReaderCard2 = 0xFF00FF00FFULL;

class DeskReaderPty : public ::testing::Test {
protected:
    static void SetUpTestSuite() { CoreApp("journal_verify_tests"); }

    void SetUp() override { settings.readerPort = kReaderPort; }

    // A reader of these settings, its signals counted.
    void make()
    {
        reader = std::make_unique<DeskReader>(settings);
        QObject::connect(reader.get(), &DeskReader::cardRead, [this](const CardRead &r) { reads.push_back(r); });
        QObject::connect(reader.get(), &DeskReader::unavailable, [this](const QString &why) { told.push_back(why); });
        QObject::connect(reader.get(), &DeskReader::back, [this] { ++backs; });
    }

    void mapTo(const std::string &path) { env.set("CARDDESK_COM2", path); }

    // Points the link at a device, as udev moves a by-id link.
    static void pointLink(const std::string &link, const std::string &device)
    {
        const std::string moved = link + ".new";
        ::unlink(moved.c_str());
        ASSERT_EQ(::symlink(device.c_str(), moved.c_str()), 0);
        ASSERT_EQ(::rename(moved.c_str(), link.c_str()), 0);
    }

    // The reader goes, and udev takes its by-id link away with it. (Left in
    // place, the link would name a pseudo-terminal number that the next
    // pair made anywhere on the machine may get.)
    static void pull(PtyPair &pair, const std::string &link)
    {
        pair.closeMaster();
        ::unlink(link.c_str());
    }

    SavedEnvironment env{"CARDDESK_COM2"};
    VerifySettings settings;
    std::unique_ptr<DeskReader> reader;
    std::vector<CardRead> reads;
    std::vector<QString> told;
    int backs = 0;
};

TEST_F(DeskReaderPty, ReadsEachCardAsItsFrameCompletes)
{
    for (const ReaderFormat format : AllReaderFormats()) {
        SCOPED_TRACE(ReaderFormatName(format));
        PtyPair line;
        ASSERT_TRUE(line.ok());
        mapTo(line.slavePath());
        settings.format = format;
        reads.clear();
        make();
        ASSERT_TRUE(reader->start());
        EXPECT_TRUE(reader->isOpen());
        EXPECT_EQ(reader->label(), QStringLiteral("COM2 (%1)").arg(QString::fromStdString(line.slavePath())));

        // Noise, a frame in two pieces, and a second glued to it.
        const std::string one = ReaderFrameBytes(format, kReaderCard);
        const std::string two = ReaderFrameBytes(format, kReaderCard2);
        ASSERT_TRUE(line.writeMaster(QByteArray("\xFF\x00", 2) + QByteArray::fromStdString(one.substr(0, 5))));
        ASSERT_TRUE(line.writeMaster(QByteArray::fromStdString(one.substr(5) + two)));
        ASSERT_TRUE(WaitUntil([&] { return reads.size() == 2; }));
        const std::uint64_t mask = BitsMask(ReaderFormatBits(format));
        EXPECT_EQ(reads[0].card, kReaderCard & mask);
        EXPECT_EQ(reads[1].card, kReaderCard2 & mask);
        EXPECT_EQ(reads[0].bits, ReaderFormatBits(format));
        EXPECT_TRUE(told.empty());
        reader.reset();
    }
}

// A reader with no start byte: a frame cut short is known by the pause after
// it, and the next frame is read whole instead of glued to its remains.
TEST_F(DeskReaderPty, AHex12FrameBeginsAfterAPause)
{
    PtyPair line{PtyPair::Slave::Keep};
    ASSERT_TRUE(line.ok());
    mapTo(line.slavePath());
    settings.format = ReaderFormat::Hex12;
    make();
    ASSERT_TRUE(reader->start());
    ASSERT_TRUE(line.writeMaster(QByteArray("0000BC")));
    ASSERT_TRUE(WaitUntil([&] { return line.slaveInputQueue() == 0; }));
    // The reader's pause between two reads: the line quiet for longer than
    // any gap inside a frame.
    QTest::qWait(150);
    ASSERT_TRUE(line.writeMaster(QByteArray::fromStdString(ReaderFrameBytes(ReaderFormat::Hex12, kReaderCard2))));
    ASSERT_TRUE(WaitUntil([&] { return !reads.empty(); }));
    EXPECT_EQ(reads[0].card, kReaderCard2);
    EXPECT_EQ(reads.size(), 1U);
}

// What the line holds as a frame goes out is taken off it, without a
// signal, and a frame begun in it is forgotten.
TEST_F(DeskReaderPty, WhatWaitsOnTheLineIsTakenWithoutASignal)
{
    PtyPair line{PtyPair::Slave::Keep};
    ASSERT_TRUE(line.ok());
    mapTo(line.slavePath());
    settings.format = ReaderFormat::Hex;
    make();
    ASSERT_TRUE(reader->start());
    const QByteArray queued = QByteArray::fromStdString(ReaderFrameBytes(ReaderFormat::Hex, kReaderCard)) + "FF00FF";
    ASSERT_TRUE(line.writeMaster(queued, PtyPair::Events::Wait));
    // The bytes are there before the loop may look at them.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (line.slaveInputQueue() != queued.size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(line.slaveInputQueue(), queued.size());
    const std::vector<CardRead> waiting = reader->takeWaiting();
    ASSERT_EQ(waiting.size(), 1U);
    EXPECT_EQ(waiting[0].card, kReaderCard);
    EXPECT_TRUE(reads.empty());
    // The cut frame's tail ends nothing (glued to what was forgotten it
    // would read as FF00FF0000); the next whole frame reads.
    ASSERT_TRUE(line.writeMaster(QByteArray("0000\r\n") +
                                 QByteArray::fromStdString(ReaderFrameBytes(ReaderFormat::Hex, kReaderCard2))));
    ASSERT_TRUE(WaitUntil([&] { return !reads.empty(); }));
    EXPECT_EQ(reads[0].card, kReaderCard2);
}

TEST_F(DeskReaderPty, ASlotMayStopTheReader)
{
    PtyPair line;
    ASSERT_TRUE(line.ok());
    mapTo(line.slavePath());
    make();
    QObject::connect(reader.get(), &DeskReader::cardRead, [this] { reader->stop(); });
    ASSERT_TRUE(reader->start());
    const std::string frame = ReaderFrameBytes(ReaderFormat::Ascii, kReaderCard);
    ASSERT_TRUE(line.writeMaster(QByteArray::fromStdString(frame + frame)));
    ASSERT_TRUE(WaitUntil([&] { return !reader->isOpen(); }));
    // Closed inside the first card's signal, with the second frame already
    // taken off the line: nothing of it may come through afterwards.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(reads.size(), 1U);
}

TEST_F(DeskReaderPty, AnAbsentReaderIsToldOnceAndTakenWhenItComes)
{
    TempFolder dir;
    const std::string link = dir.file("usb-reader-if00");
    mapTo(link);
    make();
    EXPECT_FALSE(reader->start());
    ASSERT_EQ(told.size(), 1U);
    EXPECT_TRUE(told[0].startsWith(
        QStringLiteral("The card reader COM2 (%1) is not there: ").arg(QString::fromStdString(link))))
        << told[0].toStdString();
    EXPECT_TRUE(told[0].endsWith(QStringLiteral("Cards are written without being read back until it is there.")));
    // The reader is missing, not the encoder, which may well be writing.
    EXPECT_TRUE(told[0].contains(QStringLiteral("the card reader is unplugged"))) << told[0].toStdString();
    EXPECT_FALSE(told[0].contains(QStringLiteral("the encoder"))) << told[0].toStdString();
    EXPECT_TRUE(told[0].contains(QStringLiteral("COM2 is set by the variable CARDDESK_COM2.")))
        << told[0].toStdString();
    // Looked for again and again, and not told again.
    ASSERT_TRUE(reader->watching());
    ASSERT_TRUE(WaitUntil([&] { return reader->looks() >= 3; }));
    EXPECT_EQ(told.size(), 1U);

    PtyPair line;
    ASSERT_TRUE(line.ok());
    pointLink(link, line.slavePath());
    ASSERT_TRUE(WaitUntil([&] { return backs == 1; }));
    EXPECT_TRUE(reader->isOpen());
    ASSERT_TRUE(line.writeMaster(QByteArray::fromStdString(ReaderFrameBytes(ReaderFormat::Ascii, kReaderCard))));
    ASSERT_TRUE(WaitUntil([&] { return reads.size() == 1; }));
    EXPECT_EQ(told.size(), 1U);
}

TEST_F(DeskReaderPty, AReaderHeldByAnotherProgramIsToldInPlainWords)
{
    PtyPair line;
    ASSERT_TRUE(line.ok());
    mapTo(line.slavePath());
    HeldPort other(line.slavePath());
    ASSERT_TRUE(other);
    make();
    EXPECT_FALSE(reader->start());
    ASSERT_EQ(told.size(), 1U);
    EXPECT_TRUE(told[0].contains(QStringLiteral("is in use by another program: "))) << told[0].toStdString();

    // Let go by the other program, it is taken.
    other.reset();
    ASSERT_TRUE(WaitUntil([&] { return backs == 1; }));
    EXPECT_EQ(told.size(), 1U);
}

TEST_F(DeskReaderPty, APulledReaderIsToldOnceAndReopenedWhenPluggedInAgain)
{
    TempFolder dir;
    const std::string link = dir.file("usb-reader-if00");
    auto first = std::make_unique<PtyPair>();
    ASSERT_TRUE(first->ok());
    pointLink(link, first->slavePath());
    mapTo(link);
    make();
    ASSERT_TRUE(reader->start());
    // Half a frame when the reader goes: nothing of it is taken for a card.
    const std::string frame = ReaderFrameBytes(ReaderFormat::Ascii, kReaderCard);
    ASSERT_TRUE(first->writeMaster(QByteArray::fromStdString(frame.substr(0, 6))));
    pull(*first, link);
    ASSERT_TRUE(WaitUntil([&] { return !told.empty(); }));
    EXPECT_FALSE(reader->isOpen());
    // Told by the name the operator mapped, not the device it led to.
    EXPECT_TRUE(
        told[0].startsWith(QStringLiteral("The card reader COM2 (%1) was lost: ").arg(QString::fromStdString(link))))
        << told[0].toStdString();
    // Looked for again and again, and not told again.
    const quint64 looked = reader->looks();
    ASSERT_TRUE(WaitUntil([&] { return reader->looks() >= looked + 2; }));
    EXPECT_EQ(told.size(), 1U);

    PtyPair second{PtyPair::Slave::Keep};
    ASSERT_TRUE(second.ok());
    pointLink(link, second.slavePath());
    ASSERT_TRUE(WaitUntil([&] { return backs == 1; }));
    ASSERT_TRUE(second.writeMaster(QByteArray::fromStdString(frame.substr(6) + frame)));
    ASSERT_TRUE(WaitUntil([&] { return reads.size() == 1; }));
    // Every byte written was taken off the line: the half frame from before
    // the pull made no second card.
    ASSERT_TRUE(WaitUntil([&] { return second.slaveInputQueue() == 0; }));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(reads.size(), 1U);
    EXPECT_EQ(reads[0].card, kReaderCard);

    // Pulled again: told again, once.
    pull(second, link);
    ASSERT_TRUE(WaitUntil([&] { return told.size() == 2; }));
    // Stopped, it no longer looks for the reader: no look is left to come
    // that could take the line that now answers under its name.
    ASSERT_TRUE(WaitUntil([&] { return reader->watching(); }));
    reader->stop();
    EXPECT_FALSE(reader->watching());
    const quint64 lookedWhenStopped = reader->looks();
    PtyPair third;
    pointLink(link, third.slavePath());
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(reader->looks(), lookedWhenStopped);
    EXPECT_EQ(backs, 1);
    EXPECT_FALSE(reader->isOpen());
}

TEST_F(DeskReaderPty, AHeldCardReadOverAndOverIsHandedOnReadByRead)
{
    // A card left at a reader that repeats it: every read comes through,
    // none is kept, and the line's bytes are taken as they come.
    PtyPair line;
    ASSERT_TRUE(line.ok());
    mapTo(line.slavePath());
    make();
    std::size_t count = 0;
    QObject::disconnect(reader.get(), &DeskReader::cardRead, nullptr, nullptr);
    QObject::connect(reader.get(), &DeskReader::cardRead, [&](const CardRead &r) { count += r.card == kReaderCard; });
    ASSERT_TRUE(reader->start());
    const QByteArray frame = QByteArray::fromStdString(ReaderFrameBytes(ReaderFormat::Ascii, kReaderCard));
    constexpr int kFrames = 5000;
    for (int burst = 0; burst < kFrames / 100; ++burst) {
        ASSERT_TRUE(line.writeMaster(frame.repeated(100), PtyPair::Events::Run));
    }
    ASSERT_TRUE(WaitUntil([&] { return count == kFrames; }, 20s)) << count;
    EXPECT_EQ(reader->misreads(), 0U);
}

}  // namespace
