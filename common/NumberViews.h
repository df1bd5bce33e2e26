#pragma once
// A 40-bit card number as the people at a desk see it: the decimal printed on
// a fob, the facility code and card number a Wiegand panel knows, the bits on
// the panel's line. Pure functions; no state, no platform calls. Errors are
// told in plain words through the last parameter, which may be null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace carddesk {

// In the order of the desk's table: hex, dez10, dez8, w26, w26-8, w34, dez13, w26-raw.
enum class NumberView { Hex, Dez10, Dez8, W26, W26_8, W34, Dez13, W26Raw };

inline constexpr std::uint64_t kCardNumberMask = 0xFFFFFFFFFFULL;

// Table order.
const std::vector<NumberView> &AllNumberViews();
// "hex", "dez10", "dez8", "w26", "w26-8", "w34", "dez13", "w26-raw".
std::string_view NumberViewName(NumberView view);
// Exact, lower case. "w26-fc" and "w26-cn" are export columns, not views.
std::optional<NumberView> NumberViewFromName(std::string_view name);
// How many low bits of the 40 the view holds: 40 for hex and dez13, 32 for
// dez10 and w34, 24 for dez8, w26, w26-8 and w26-raw.
int NumberViewBits(NumberView view);
// card & mask(NumberViewBits): what a panel reading this view compares.
std::uint64_t NumberViewKey(std::uint64_t card, NumberView view);

// "1122334455", "0573785173", "03359829", "051,17493", "05117493",
// "08755,17493", "0073588229205", "2F623AE" (seven hex digits). Bits above
// the 40 are ignored.
std::string FormatNumberView(std::uint64_t card, NumberView view);

// Parses text shown in `view` back to a 40-bit number; the bits the view does
// not hold come from `high` (the high bits, right-aligned: for dez10/w34 the
// top 8 bits, for w26/dez8/w26-8/w26-raw the top 16 bits; ignored for hex and
// dez13; a `high` wider than the view lacks is refused). Separators between
// two parts: comma, dot, colon, slash or blanks. Ranges checked (FC <= 255,
// CN <= 65535, dez10 <= 4294967295, dez13 <= 1099511627775, dez8 <= 16777215,
// hex exactly ten hex digits; w26-raw seven hex digits, parity checked).
// Blanks around the whole text are allowed.
std::optional<std::uint64_t> ParseNumberView(NumberView view, std::string_view text, std::uint64_t high,
                                             std::string *error = nullptr);
// "VIEW:VALUE" as the batch commands take it (`w26:051,17493`,
// `dez10:0573785173`, `hex:1122334455`).
std::optional<std::uint64_t> ParseViewValue(std::string_view viewColonValue, std::uint64_t high,
                                            std::string *error = nullptr);
// Parses a list like "hex,dez10" (the desk's Show= setting): names separated
// by commas, blanks around each allowed; a name given twice counts once. An
// empty list or an unknown name is refused.
std::optional<std::vector<NumberView>> ParseNumberViewList(std::string_view list, std::string *error = nullptr);

// How many hex digits of the ten the view lacks: 0, 2 or 4.
int NumberViewMissingHexDigits(NumberView view);
// The high bits a view lacks, given as exactly that many hex digits (the
// command line's --high): "0A" for dez10 is 0x0A, "0A00" for w26 is 0x0A00.
std::optional<std::uint64_t> ParseHighDigits(NumberView view, std::string_view hex, std::string *error = nullptr);
// A desk's High= setting: the leading hex digits its cards share, none, two or
// four ("0A00" for cards 0A00xxxxxx; "0A" stands for "0A00"). Returns them as
// the top 16 bits (B0, B1).
std::optional<std::uint64_t> ParseLeadingHigh(std::string_view hex, std::string *error = nullptr);
// The `high` a view takes from a desk's leading 16 bits (ParseLeadingHigh).
std::uint64_t HighForView(std::uint64_t leading16, NumberView view);

// The 26 bits on a Wiegand line for the low 24 bits of a card: even parity over
// the first 12, the 24, odd parity over the last 12.
std::uint32_t Wiegand26Frame(std::uint32_t low24);

}  // namespace carddesk
