// The desk's reader as the user's and the desk's carddesk.ini name it.

#include "journal/verify/VerifySettings.h"

#include "testsupport/SavedEnvironment.h"
#include "testsupport/TempFolder.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include <ostream>

using namespace carddesk;
using namespace std::chrono_literals;

namespace {

// These paths are only names handed in beside the texts: no file is opened in the table tests.
// They matter in the problems, where a refused value has to name the file it came from, so
// ReaderCom10, set in the desk's text, expects the path under /etc.
const QString kUserFile = QStringLiteral("/home/op/.config/carddesk/carddesk.ini");
const QString kDeskFile = QStringLiteral("/etc/carddesk/carddesk.ini");

// One row holds the texts of both files and the settings they must give. A row with a problemPart
// is not compared on format, timeout or baud, so those columns are filler there, though the struct
// still needs them. Its readerPort is compared and is 0.
struct SettingsCase {
    const char *name;
    const char *userText;
    const char *deskText;
    int readerPort;  // expected; 0 for off
    ReaderFormat format;
    std::chrono::seconds timeout;
    int baud;
    const char *problemPart;  // expected in the problem; "" for none
    // gtest finds this by argument-dependent lookup and prints the row's name in a failure.
    // Without it the struct would be shown as raw bytes.
    friend void PrintTo(const SettingsCase &c, std::ostream *os) { *os << c.name; }
};

class VerifySettingsTable : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(VerifySettingsTable, Reads)
{
    const SettingsCase &c = GetParam();
    // The two sections are never merged key by key. In UserSectionWinsWhole the user sets only
    // Reader=COM2 and the desk Format=decimal: the result is port 2 with ascii, not decimal.
    // Likewise an empty Reader= in the user's text holds the port at 0 although the desk names
    // COM4.
    const VerifySettings s = VerifySettingsFromTexts(c.userText, kUserFile, c.deskText, kDeskFile);
    EXPECT_EQ(s.readerPort, c.readerPort);
    // Checked before the problem, so that a refused row must also leave verification off.
    // Timeout=0 beside a valid Reader=COM2 gives port 0, not port 2 with the default timeout.
    EXPECT_EQ(s.enabled(), c.readerPort != 0);
    // An empty problemPart starts with its terminating zero, which makes the test false.
    if (*c.problemPart) {
        EXPECT_TRUE(s.problem.contains(QString::fromUtf8(c.problemPart))) << s.problem.toStdString();
        return;
    }
    EXPECT_TRUE(s.problem.isEmpty()) << s.problem.toStdString();
    EXPECT_EQ(s.format, c.format);
    EXPECT_EQ(s.timeout, c.timeout);
    EXPECT_EQ(s.baud, c.baud);
}

// Short names keep the rows of the table narrow. Ascii is also the default: NoReaderMeansOff sets
// Format=hex and Timeout=5 but expects A and 10s, because keys without a Reader leave no trace in
// the settings.
constexpr auto A = ReaderFormat::Ascii;
constexpr auto H = ReaderFormat::Hex;
constexpr auto D = ReaderFormat::Decimal;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Files, VerifySettingsTable, ::testing::Values(
    SettingsCase{"NoFiles", "", "", 0, A, 10s, 9600, ""},
    SettingsCase{"NoReaderMeansOff", "[Verify]\nFormat=hex\nTimeout=5\n", "", 0, A, 10s, 9600, ""},
    SettingsCase{"Defaults", "[Verify]\nReader=COM2\n", "", 2, A, 10s, 9600, ""},
    SettingsCase{"EveryKey", "[verify]\nreader = com3\nFORMAT=Decimal\nTimeout=25\nBaud=115200\n", "", 3, D, 25s,
                 115200, ""},
    SettingsCase{"NotesAfterValues", "[Verify]\nReader=COM2        ; no Reader= means no verification\n"
                 "Format=hex ; ascii | hex | decimal\nTimeout=7\t; seconds\n", "", 2, H, 7s, 9600, ""},
    SettingsCase{"DeskFileOnly", "", "[Verify]\nReader=COM4\nFormat=hex\n", 4, H, 10s, 9600, ""},
    SettingsCase{"ByteOrderMark", "\xEF\xBB\xBF[Verify]\r\nReader=COM6\r\n", "", 6, A, 10s, 9600, ""},
    SettingsCase{"UserSectionWinsWhole", "[Verify]\nReader=COM2\n", "[Verify]\nReader=COM4\nFormat=decimal\n", 2, A,
                 10s, 9600, ""},
    SettingsCase{"EmptyUserReaderKeepsTheAccountOff", "[Verify]\nReader=\n", "[Verify]\nReader=COM4\n", 0, A, 10s,
                 9600, ""},
    SettingsCase{"OtherSectionsIgnored", "[Journal]\nReader=COM2\n", "", 0, A, 10s, 9600, ""},
    SettingsCase{"ReaderNotAPort", "[Verify]\nReader=/dev/ttyUSB0\n", "", 0, A, 10s, 9600,
                 "[Verify] Reader=/dev/ttyUSB0 in /home/op/.config/carddesk/carddesk.ini is not a port from COM1 to COM9"},
    SettingsCase{"ReaderCom10", "", "[Verify]\nReader=COM10\n", 0, A, 10s, 9600, "/etc/carddesk/carddesk.ini"},
    SettingsCase{"UnknownFormat", "[Verify]\nReader=COM2\nFormat=8H10D\n", "", 0, A, 10s, 9600,
                 "Format=8H10D in /home/op/.config/carddesk/carddesk.ini is not ascii, hex, decimal, hex12, w26hex, dez8 or "
                 "binary"},
    SettingsCase{"FormatAsANumber", "[Verify]\nReader=COM2\nFormat=1\n", "", 0, A, 10s, 9600, "Format=1"},
    SettingsCase{"TimeoutZero", "[Verify]\nReader=COM2\nTimeout=0\n", "", 0, A, 10s, 9600, "Timeout=0"},
    SettingsCase{"TimeoutNotANumber", "[Verify]\nReader=COM2\nTimeout=10s\n", "", 0, A, 10s, 9600,
                 "a whole number of seconds from 1 to 3600"},
    SettingsCase{"TimeoutTooLong", "[Verify]\nReader=COM2\nTimeout=99999999999999999999\n", "", 0, A, 10s, 9600,
                 "Timeout=99999999999999999999"},
    SettingsCase{"BaudNoLineSpeed", "[Verify]\nReader=COM2\nBaud=9601\n", "", 0, A, 10s, 9600, "Baud=9601"},
    SettingsCase{"BaudNegative", "[Verify]\nReader=COM2\nBaud=-9600\n", "", 0, A, 10s, 9600, "a line speed"},
    SettingsCase{"EmptyFormatIsRefused", "[Verify]\nReader=COM2\nFormat=\n", "", 0, A, 10s, 9600, "Format="}),
    [](const auto &p) { return std::string(p.param.name); });
// clang-format on

// The readers desks have beyond the three first known, and the byte a reader
// may end its number with.
struct ReaderCase {
    const char *name;
    // Only the keys that follow Reader=: the test puts the section's head and a valid port before
    // them.
    const char *text;
    // Compared, like the delimiter below, only in rows without a problemPart.
    ReaderFormat format;
    std::optional<std::uint8_t> delimiter;
    const char *problemPart;  // "" when the section is taken
    friend void PrintTo(const ReaderCase &c, std::ostream *os) { *os << c.name; }
};

class ReaderFormatsTable : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderFormatsTable, Reads)
{
    const ReaderCase &c = GetParam();
    // COM2 is good by itself, so whatever turns the reader off in a row comes from that row's own
    // keys.
    const VerifySettings s = VerifySettingsFromTexts(std::string("[Verify]\nReader=COM2\n") + c.text,
                                                     QStringLiteral("/home/op/.config/carddesk/carddesk.ini"), "",
                                                     QStringLiteral("/etc/carddesk/carddesk.ini"));
    if (*c.problemPart) {
        EXPECT_FALSE(s.enabled()) << "a reader misread is worse than none";
        EXPECT_TRUE(s.problem.contains(QString::fromUtf8(c.problemPart))) << s.problem.toStdString();
        return;
    }
    // An accepted row must be silent as well: a value taken with a complaint fails here.
    EXPECT_TRUE(s.problem.isEmpty()) << s.problem.toStdString();
    EXPECT_EQ(s.readerPort, 2);
    EXPECT_EQ(s.format, c.format);
    // Which bytes may be delimiters depends on the format. E is taken with dez8 but refused with
    // hex12, where it is also a digit. The byte form is hexadecimal and a note after it is cut
    // off, so "0x1E ; record separator" gives 1 * 16 + 14 = 30.
    EXPECT_EQ(s.delimiter, c.delimiter);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Readers, ReaderFormatsTable, ::testing::Values(
    ReaderCase{"Hex12", "Format=hex12\n", ReaderFormat::Hex12, std::nullopt, ""},
    ReaderCase{"W26Hex", "Format=W26HEX\n", ReaderFormat::W26Hex, std::nullopt, ""},
    ReaderCase{"Dez8", "Format=dez8\n", ReaderFormat::Dez8, std::nullopt, ""},
    ReaderCase{"Binary", "Format=binary\n", ReaderFormat::Binary, std::nullopt, ""},
    ReaderCase{"TabDelimiter", "Format=decimal\nDelimiter=tab\n", ReaderFormat::Decimal, '\t', ""},
    ReaderCase{"ByteDelimiter", "Format=w26hex\nDelimiter=0x1E ; record separator\n", ReaderFormat::W26Hex, 0x1E, ""},
    ReaderCase{"CharacterDelimiter", "Format=dez8\nDelimiter=*\n", ReaderFormat::Dez8, '*', ""},
    ReaderCase{"LetterDelimiterForDecimal", "Format=dez8\nDelimiter=E\n", ReaderFormat::Dez8, 'E', ""},
    ReaderCase{"EmptyDelimiterIsNone", "Format=hex\nDelimiter=\n", ReaderFormat::Hex, std::nullopt, ""},
    ReaderCase{"HexDigitDelimiter", "Format=hex12\nDelimiter=E\n", ReaderFormat::Hex12, std::nullopt,
               "Delimiter=E in /home/op/.config/carddesk/carddesk.ini is a digit a hex12 reader sends"},
    ReaderCase{"DecimalDigitDelimiter", "Format=decimal\nDelimiter=0x30\n", ReaderFormat::Decimal, std::nullopt,
               "is a digit a decimal reader sends"},
    ReaderCase{"DelimiterWithAnEndByte", "Format=ascii\nDelimiter=tab\n", ReaderFormat::Ascii, std::nullopt,
               "does not go with Format=ascii"},
    ReaderCase{"DelimiterNotAByte", "Format=hex\nDelimiter=0x1G\n", ReaderFormat::Hex, std::nullopt,
               "Delimiter=0x1G"},
    ReaderCase{"DelimiterAWord", "Format=hex\nDelimiter=comma\n", ReaderFormat::Hex, std::nullopt,
               "tab, cr, lf, space, one character or a byte such as 0x1E"}),
    [](const auto &p) { return std::string(p.param.name); });
// clang-format on

TEST(VerifySettings, ReadsTheFilesOfThisDesk)
{
    // ReadVerifySettings takes no arguments, so the test steers it through this variable.
    carddesk::testing::SavedEnvironment env({"XDG_CONFIG_HOME"});
    carddesk::testing::TempFolder home;
    const QString config = QString::fromStdString(home.path());
    // QFile::open creates a file but not its folders, so the folder has to be there first.
    ASSERT_TRUE(QDir().mkpath(config + QStringLiteral("/carddesk")));
    QFile ini(config + QStringLiteral("/carddesk/carddesk.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // The file is opened without QIODevice::Text, so the byte order mark and the \r\n line ends
    // reach the disk as written here. Neither may hide the section or stick to a value: COM5
    // followed by \r is still port 5.
    ini.write("\xEF\xBB\xBF[Verify]\r\nReader=COM5\r\nFormat=hex\r\nTimeout=3\r\n");
    // Closing flushes the buffered bytes, without which the read below could find an empty file.
    ini.close();
    env.set("XDG_CONFIG_HOME", config.toLocal8Bit().toStdString());
    const VerifySettings s = ReadVerifySettings();
    EXPECT_EQ(s.readerPort, 5);
    EXPECT_EQ(s.format, ReaderFormat::Hex);
    EXPECT_EQ(s.timeout, 3s);
    // Compared as text, so the path has to be built just as above: the variable's folder, then
    // /carddesk/carddesk.ini.
    EXPECT_EQ(s.file, ini.fileName());
    EXPECT_TRUE(s.problem.isEmpty()) << s.problem.toStdString();
}

}  // namespace
