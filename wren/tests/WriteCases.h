#pragma once
// The worked Write cases, shared by the rule tests and the window tests: what
// the operator types, what the box holds once the focus has left it, and the
// seven bytes a Write sends.

#include "wren/ManualEncoder.h"

#include <array>
#include <cstdint>
#include <ostream>
#include <string>

namespace carddesk::wren::testing {

struct WriteCase {
    const char *name;
    EncodeMode mode;
    std::string typed;
    bool leaveBox;  // whether the focus leaves the box before Write
    std::string boxAtWrite;
    std::array<std::uint8_t, 7> bytes;
};

inline std::ostream &operator<<(std::ostream &os, const WriteCase &c)
{
    return os << c.name;
}

inline const WriteCase kWriteCases[] = {
    {"Dec12345", EncodeMode::Dec, "12345", true, "0000012345", {0x66, 0x99, 0x00, 0x00, 0x00, 0x30, 0x39}},
    {"DecZero", EncodeMode::Dec, "0", true, "0000000000", {0x66, 0x99, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {"DecLargest", EncodeMode::Dec, "2147483647", true, "2147483647", {0x66, 0x99, 0x00, 0x7F, 0xFF, 0xFF, 0xFF}},
    {"Dec999999", EncodeMode::Dec, "999999", true, "0000999999", {0x66, 0x99, 0x00, 0x00, 0x0F, 0x42, 0x3F}},
    {"Hex1234567890", EncodeMode::Hex, "1234567890", true, "1234567890", {0x66, 0x99, 0x12, 0x34, 0x56, 0x78, 0x90}},
    {"HexLowerCase", EncodeMode::Hex, "abcdef0123", true, "abcdef0123", {0x66, 0x99, 0xAB, 0xCD, 0xEF, 0x01, 0x23}},
    {"HexPadded", EncodeMode::Hex, "ABC", true, "0000000ABC", {0x66, 0x99, 0x00, 0x00, 0x00, 0x0A, 0xBC}},
    {"HexZZ", EncodeMode::Hex, "12345678ZZ", true, "12345678ZZ", {0x66, 0x99, 0x12, 0x34, 0x56, 0x78, 0x00}},
    {"HexZ5", EncodeMode::Hex, "12345678Z5", true, "12345678Z5", {0x66, 0x99, 0x12, 0x34, 0x56, 0x78, 0x05}},
    {"Hex5Z", EncodeMode::Hex, "123456785Z", true, "123456785Z", {0x66, 0x99, 0x12, 0x34, 0x56, 0x78, 0x50}},
    {"HexEmptyUntouched", EncodeMode::Hex, "", false, "", {0x66, 0x99, 0x00, 0x00, 0x00, 0x00, 0x00}},
    // Not padded: the short groups count as their low digit.
    {"HexShortUnpadded", EncodeMode::Hex, "ABC", false, "ABC", {0x66, 0x99, 0xAB, 0x0C, 0x00, 0x00, 0x00}},
};

}  // namespace carddesk::wren::testing
