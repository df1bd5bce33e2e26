/*
 * Runs a table of serial port settings strings through the parser, one test per row. An accepted
 * row must format back to its canonical text and survive a second parse; a refused row must yield
 * an empty result.
 */
#include "platform/comm/CommSettings.h"

#include <gtest/gtest.h>

#include <string>

#include <ostream>

using namespace carddesk;

struct SettingsCase {
    // Becomes the end of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char *name;
    const char *text;
    const char *canonical;  // nullptr: refused
    // googletest finds this by argument-dependent lookup; without it a failure would show the
    // struct's raw bytes, pointers included.
    friend void PrintTo(const SettingsCase &c, std::ostream *os) { *os << '"' << c.text << '"'; }
};

class CommSettingsText : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(CommSettingsText, ParsesOrRefuses)
{
    const auto &c = GetParam();
    const auto parsed = ParseCommSettings(QString::fromLatin1(c.text));
    if (!c.canonical) {
        EXPECT_FALSE(parsed.has_value()) << c.text;
        return;
    }
    // ASSERT rather than EXPECT: it leaves the test here, before an empty optional is dereferenced
    // below.
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(FormatCommSettings(*parsed), QString::fromLatin1(c.canonical));
    // "9600,N,8,1" formats as "9600,n,8,1", which must parse to an equal value.
    EXPECT_EQ(ParseCommSettings(FormatCommSettings(*parsed)), parsed);
}

// Rows pin the limits from both sides: 4 and 8 data bits pass, 3 and 9 fail; blanks around a field
// pass, one inside the rate fails.
INSTANTIATE_TEST_SUITE_P(
    Table, CommSettingsText,
    ::testing::Values(
        SettingsCase{"Plain", "9600,n,8,1", "9600,n,8,1"}, SettingsCase{"UpperCaseParity", "9600,N,8,1", "9600,n,8,1"},
        SettingsCase{"EvenSevenTwo", "1200,E,7,2", "1200,e,7,2"},
        SettingsCase{"OneAndAHalfStopBits", "115200,o,5,1.5", "115200,o,5,1.5"},
        SettingsCase{"Mark", "110,M,4,1", "110,m,4,1"}, SettingsCase{"Space", "921600,s,6,2", "921600,s,6,2"},
        SettingsCase{"UnusualRate", "14400,n,8,1", "14400,n,8,1"},
        SettingsCase{"Blanks", " 9600 , n , 8 , 1 ", "9600,n,8,1"}, SettingsCase{"Empty", "", nullptr},
        SettingsCase{"RateOnly", "9600", nullptr}, SettingsCase{"NoStopBits", "9600,n,8", nullptr},
        SettingsCase{"TrailingComma", "9600,n,8,1,", nullptr}, SettingsCase{"FifthField", "9600,n,8,1,0", nullptr},
        SettingsCase{"Semicolons", "9600;n;8;1", nullptr}, SettingsCase{"UnknownParity", "9600,x,8,1", nullptr},
        SettingsCase{"TwoParityLetters", "9600,nn,8,1", nullptr}, SettingsCase{"NoParity", "9600,,8,1", nullptr},
        SettingsCase{"NineDataBits", "9600,n,9,1", nullptr}, SettingsCase{"ThreeDataBits", "9600,n,3,1", nullptr},
        SettingsCase{"LeadingZeroDataBits", "9600,n,08,1", nullptr},
        SettingsCase{"ZeroStopBits", "9600,n,8,0", nullptr}, SettingsCase{"ThreeStopBits", "9600,n,8,3", nullptr},
        SettingsCase{"OnePointZeroStopBits", "9600,n,8,1.0", nullptr},
        SettingsCase{"RateNotStandard", "9601,n,8,1", nullptr}, SettingsCase{"ZeroRate", "0,n,8,1", nullptr},
        SettingsCase{"NegativeRate", "-9600,n,8,1", nullptr}, SettingsCase{"SignedRate", "+9600,n,8,1", nullptr},
        SettingsCase{"LettersInTheRate", "96OO,n,8,1", nullptr},
        SettingsCase{"RateTooLarge", "99999999999,n,8,1", nullptr},
        SettingsCase{"BlankInTheRate", "9 600,n,8,1", nullptr}),
    [](const ::testing::TestParamInfo<SettingsCase> &p) { return std::string(p.param.name); });
