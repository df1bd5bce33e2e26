#include "sorrel/WriterFields.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace sorrel;

namespace {

TEST(WriterFields, ExchangeStopsAtTheFirstTextOverItsLimit)
{
    // Texts are taken in the order decimal, count, hex, with limits of 8, 5 and 10 characters. The
    // one that is too long is still copied, and those after it keep their old value: count
    // "100000" is stored and reported, while hex stays "h" although "typed" would fit.
    const struct {
        WriterFields controls;
        std::optional<int> failedId;
        WriterFields expected;  // fields before: {"d", "c", "h"}
    } cases[] = {
        {{"12345678", "00007", "0000BC614E"}, std::nullopt, {"12345678", "00007", "0000BC614E"}},
        {{"", "", ""}, std::nullopt, {"", "", ""}},
        {{"00000001", "100000", "typed"}, IDC_COUNT, {"00000001", "100000", "h"}},
        {{"100000000", "100000", "x"}, IDC_DECNUMBER, {"100000000", "c", "h"}},
        {{"1", "2", "00000000000"}, IDC_HEXNUMBER, {"1", "2", "00000000000"}},
    };
    for (const auto &c : cases) {
        WriterFields fields{"d", "c", "h"};
        const auto failure = ReadControls(c.controls, fields);
        EXPECT_EQ(fields, c.expected) << c.controls.decNumber;
        ASSERT_EQ(failure.has_value(), c.failedId.has_value()) << c.controls.decNumber;
        if (failure) {
            EXPECT_EQ(failure->controlId, *c.failedId);
        }
    }
    EXPECT_EQ(TooLongMessage(5), "Enter no more than 5 characters.");
}

TEST(WriterFields, TypedNumberToFrameAndNextNumbers)
{
    // Only the leading number counts, so "12ab" gives 12 and "port" gives 0. Negative values
    // become 32-bit two's complement: -5 is FFFFFFFB, zero-padded to ten hex digits, and those
    // five bytes follow 0x66 0x99 high byte first. Stepping pads to eight and five characters,
    // sign included, but does not cut: 99999 becomes "100000". 2147483647 wraps to -2147483648.
    const struct {
        const char *dec;
        const char *count;
        const char *hex;
        std::vector<std::uint8_t> bytes;
        const char *nextDec;
        const char *nextCount;
    } cases[] = {
        {"port", "port", "0000000000", {0x66, 0x99, 0, 0, 0, 0, 0}, "00000001", "00001"},
        {"12345678", "00007", "0000BC614E", {0x66, 0x99, 0, 0, 0xBC, 0x61, 0x4E}, "12345679", "00008"},
        {"-5", "1", "00FFFFFFFB", {0x66, 0x99, 0, 0xFF, 0xFF, 0xFF, 0xFB}, "-0000004", "00002"},
        {"12ab", "99999", "000000000C", {0x66, 0x99, 0, 0, 0, 0, 0x0C}, "00000013", "100000"},
        {"99999999", "100000", "0005F5E0FF", {0x66, 0x99, 0, 0x05, 0xF5, 0xE0, 0xFF}, "100000000", "100001"},
        {" +42", "-1", "000000002A", {0x66, 0x99, 0, 0, 0, 0, 0x2A}, "00000043", "00000"},
        {"2147483647", "", "007FFFFFFF", {0x66, 0x99, 0, 0x7F, 0xFF, 0xFF, 0xFF}, "-2147483648", "00001"},
    };
    for (const auto &c : cases) {
        const WritePlan plan = PlanWrite(c.dec);
        EXPECT_EQ(plan.hexNumber, c.hex) << c.dec;
        EXPECT_EQ(plan.bytes, c.bytes) << c.dec;
        EXPECT_EQ(StepDecNumber(c.dec), c.nextDec) << c.dec;
        EXPECT_EQ(StepCount(c.count), c.nextCount) << c.count;
    }
}

// The operator's texts about the port: the first line of a failed Open is
// the one desks know; what follows appears only where there is something to
// say.
TEST(WriterFields, PortTexts)
{
    // An empty device or reason drops its whole line, and no line break is left at the end.
    const struct {
        unsigned port;
        const char *device;
        const char *reason;
        const char *text;
    } cases[] = {
        {1, "/dev/ttyUSB0", "Permission denied.",
         "Serial port has been occupied!\nPort: COM1\nDevice: /dev/ttyUSB0\n"
         "Permission denied."},
        {4, "", "No such device.", "Serial port has been occupied!\nPort: COM4\nNo such device."},
        {9, "/dev/ttyS8", "", "Serial port has been occupied!\nPort: COM9\nDevice: /dev/ttyS8"},
        {2, "", "", "Serial port has been occupied!\nPort: COM2"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(OpenFailedMessage(c.port, c.device, c.reason), c.text) << c.port;
    EXPECT_EQ(PortBackMessage(3, "/dev/serial/by-id/usb-encoder-if00"),
              "The encoder on COM3 (/dev/serial/by-id/usb-encoder-if00) is back. Writing can go on.");
}

class SettingsFile : public ::testing::Test {
protected:
    std::string path() const { return (dir.path() + "/Info.ini").toStdString(); }
    void put(const QByteArray &content)
    {
        // Opening for writing empties an existing file, and the QFile closes on return, so the
        // content is complete before the tested code reads it.
        QFile f(QString::fromStdString(path()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    QTemporaryDir dir;
};

TEST_F(SettingsFile, StartsFromWhateverTheFileHolds)
{
    // Missing keys fall back to "port", "port" and "num", and PlanWrite reads "port" as 0. Longer
    // values are cut to 9, 9 and 10 characters, so "1234567890123" loads as "123456789". The
    // garbage row passes its length because its first byte is zero, where a plain C string would
    // end.
    const struct {
        const char *name;
        QByteArray content;  // empty name + null content: no file
        WriterFields expected;
    } cases[] = {
        {"missing", QByteArray(), {"port", "port", "num"}},
        {"empty", QByteArray(""), {"port", "port", "num"}},
        {"garbage", QByteArray("\x00\xff\x01[\x80\n=\x7f\r\n", 10), {"port", "port", "num"}},
        {"saved",
         "[nNum]\r\nport=00000043\r\nport2=00012\r\n[nNum2]\r\nnum=000000002A\r\n",
         {"00000043", "00012", "000000002A"}},
        {"any case", "[NNUM]\nPORT=7\nPort2=8\n[nnum2]\nNUM=9\n", {"7", "8", "9"}},
        {"too long",
         "[nNum]\nport=1234567890123\nport2=abcdefghijk\n[nNum2]\nnum=0123456789ABCDEF\n",
         {"123456789", "abcdefghi", "0123456789"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(QString::fromStdString(path()));
        // QByteArray("") is empty but not null, so that row gets a file of zero bytes, while a
        // null array leaves no file.
        if (!c.content.isNull())
            put(c.content);
        EXPECT_EQ(LoadWriterSettings(path()), c.expected);
    }
}

TEST_F(SettingsFile, SavesAllThreeAndKeepsTheRest)
{
    put("[Other]\nkey=value\n[nNum]\nport=1\n");
    const WriterFields fields{"00000043", "100000", "000000002A"};
    std::string error;
    ASSERT_TRUE(SaveWriterSettings(fields, path(), &error)) << error;
    EXPECT_EQ(LoadWriterSettings(path()), fields);
    QFile f(QString::fromStdString(path()));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("key=value"));
}

// Desks and support tools read Info.ini as it has always been written: the
// first save on a desk makes exactly these bytes (sections in the order the
// keys are saved, CR LF line ends, nothing else), and the next card's save
// changes the values in place and nothing more.
TEST_F(SettingsFile, AFreshFileHoldsExactlyTheseBytes)
{
    const auto saved = [&](const WriterFields &fields) {
        std::string error;
        EXPECT_TRUE(SaveWriterSettings(fields, path(), &error)) << error;
        QFile f(QString::fromStdString(path()));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    EXPECT_EQ(saved({"12345679", "00008", "0000BC614E"}),
              QByteArray("[nNum]\r\nport=12345679\r\nport2=00008\r\n[nNum2]\r\nnum=0000BC614E\r\n"));
    EXPECT_EQ(saved({"12345680", "00009", "0000BC614F"}),
              QByteArray("[nNum]\r\nport=12345680\r\nport2=00009\r\n[nNum2]\r\nnum=0000BC614F\r\n"));
}

// Info.ini holds the next card numbers: the account's alone, and one an
// older Sorrel left readable by all is narrowed on the next save.
TEST_F(SettingsFile, IsTheAccountsAlone)
{
    for (const bool older : {false, true}) {
        QFile::remove(QString::fromStdString(path()));
        if (older) {
            put("[nNum]\r\nport=1\r\n");
            ASSERT_EQ(::chmod(path().c_str(), 0644), 0);
        }
        std::string error;
        ASSERT_TRUE(SaveWriterSettings(WriterFields{"1", "2", "3"}, path(), &error)) << error;
        struct stat st {};
        ASSERT_EQ(::stat(path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << (older ? "older file" : "new file");
    }
}

TEST_F(SettingsFile, ReadOnlyFileFailsWithAReasonAndStaysAsItWas)
{
    const QByteArray before("[nNum]\nport=5\nport2=6\n[nNum2]\nnum=7\n");
    put(before);
    ASSERT_EQ(::chmod(path().c_str(), 0444), 0);
    std::string error;
    EXPECT_FALSE(SaveWriterSettings(WriterFields{"1", "2", "3"}, path(), &error));
    EXPECT_FALSE(error.empty());
    QFile f(QString::fromStdString(path()));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);

    const std::string message = SaveFailedMessage(path(), error, WriterFields{"1", "2", "3"}, false);
    for (const std::string &part : {path(), error, std::string("Dec Number: 1"), std::string("Count: 2"),
                                    std::string("Hex Number: 3"), std::string("EXIT again")})
        EXPECT_NE(message.find(part), std::string::npos) << part;
    EXPECT_NE(SaveFailedMessage(path(), error, {}, true).find("closes without saving"), std::string::npos);
}

}  // namespace
