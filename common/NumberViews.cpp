#include "common/NumberViews.h"

#include <bit>
#include <cstdio>

namespace carddesk {

namespace {

struct ViewRow {
    NumberView view;
    std::string_view name;
    int bits;
};

// The desk's table, in its order.
constexpr ViewRow kRows[] = {
    {NumberView::Hex, "hex", 40},     {NumberView::Dez10, "dez10", 32},    {NumberView::Dez8, "dez8", 24},
    {NumberView::W26, "w26", 24},     {NumberView::W26_8, "w26-8", 24},    {NumberView::W34, "w34", 32},
    {NumberView::Dez13, "dez13", 40}, {NumberView::W26Raw, "w26-raw", 24},
};

const ViewRow &RowOf(NumberView view)
{
    for (const auto &row : kRows)
        if (row.view == view)
            return row;
    return kRows[0];
}

bool Fail(std::string *error, std::string text)
{
    if (error)
        *error = std::move(text);
    return false;
}

std::string Quoted(std::string_view text)
{
    // A refused text is echoed back so the operator sees what was read; bytes
    // that would not print are shown as \xNN so a stray control byte is seen.
    std::string out = "\"";
    for (const char c : text.substr(0, 40)) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", u);
            out += buf;
        } else {
            out.push_back(c);
        }
    }
    if (text.size() > 40)
        out += "...";
    out += '"';
    return out;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool IsSeparator(char c)
{
    return c == ',' || c == '.' || c == ':' || c == '/' || IsBlank(c);
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Decimal digits only, at least one; the value saturates past `limit` so a
// long run of digits is refused by range, never wrapped.
std::optional<std::uint64_t> Decimal(std::string_view digits, std::uint64_t limit)
{
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        if (value <= limit)
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

std::optional<std::uint64_t> Hex(std::string_view digits)
{
    if (digits.empty() || digits.size() > 16)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        const int v = HexValue(c);
        if (v < 0)
            return std::nullopt;
        value = value * 16 + static_cast<std::uint64_t>(v);
    }
    return value;
}

std::string Padded(std::uint64_t value, int width)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*llu", width, static_cast<unsigned long long>(value));
    return buf;
}

std::string HexPadded(std::uint64_t value, int width)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*llX", width, static_cast<unsigned long long>(value));
    return buf;
}

// One decimal number in a range, named for the message.
std::optional<std::uint64_t> DecimalInRange(std::string_view digits, std::uint64_t limit, std::string_view what,
                                            std::string *error)
{
    const auto value = Decimal(digits, limit);
    if (!value) {
        Fail(error, std::string(what) + " " + Quoted(digits) + " is not a decimal number");
        return std::nullopt;
    }
    if (*value > limit) {
        Fail(error, std::string(what) + " " + std::string(digits) + " is more than " + std::to_string(limit));
        return std::nullopt;
    }
    return value;
}

// Two decimal parts with one separator run between them: "051,17493",
// "51 17493", "08755/17493".
bool SplitTwo(std::string_view text, std::string_view *first, std::string_view *second)
{
    std::size_t i = 0;
    while (i < text.size() && !IsSeparator(text[i]))
        ++i;
    if (i == 0 || i == text.size())
        return false;
    *first = text.substr(0, i);
    std::size_t j = i;
    // Blanks may stand around one other separator ("51 , 17493"), but two
    // marks ("51,,17493") are a typing slip, not a number.
    while (j < text.size() && IsBlank(text[j]))
        ++j;
    if (j < text.size() && IsSeparator(text[j]) && !IsBlank(text[j]))
        ++j;
    while (j < text.size() && IsBlank(text[j]))
        ++j;
    if (j == text.size())
        return false;
    *second = text.substr(j);
    for (const char c : *second)
        if (IsSeparator(c))
            return false;
    return true;
}

std::optional<std::uint64_t> ParseFcCn(std::string_view text, std::uint64_t fcLimit, std::uint64_t cnLimit,
                                       std::string_view fcName, std::string_view cnName, std::string_view viewName,
                                       std::string *error)
{
    std::string_view a, b;
    if (!SplitTwo(text, &a, &b)) {
        Fail(error, std::string(viewName) + " " + Quoted(text) + " is not two numbers such as \"" +
                        (fcLimit == 255 ? "051,17493" : "08755,17493") + "\"");
        return std::nullopt;
    }
    const auto fc = DecimalInRange(a, fcLimit, fcName, error);
    if (!fc)
        return std::nullopt;
    const auto cn = DecimalInRange(b, cnLimit, cnName, error);
    if (!cn)
        return std::nullopt;
    return (*fc << 16) | *cn;
}

}  // namespace

const std::vector<NumberView> &AllNumberViews()
{
    static const std::vector<NumberView> all = [] {
        std::vector<NumberView> v;
        for (const auto &row : kRows)
            v.push_back(row.view);
        return v;
    }();
    return all;
}

std::string_view NumberViewName(NumberView view)
{
    return RowOf(view).name;
}

std::optional<NumberView> NumberViewFromName(std::string_view name)
{
    for (const auto &row : kRows)
        if (row.name == name)
            return row.view;
    return std::nullopt;
}

int NumberViewBits(NumberView view)
{
    return RowOf(view).bits;
}

std::uint64_t NumberViewKey(std::uint64_t card, NumberView view)
{
    return card & ((std::uint64_t{1} << NumberViewBits(view)) - 1);
}

int NumberViewMissingHexDigits(NumberView view)
{
    return (40 - NumberViewBits(view)) / 4;
}

std::uint32_t Wiegand26Frame(std::uint32_t low24)
{
    low24 &= 0xFFFFFF;
    const std::uint32_t leading = low24 >> 12;
    const std::uint32_t trailing = low24 & 0xFFF;
    const std::uint32_t even = std::popcount(leading) & 1U;         // makes the first 13 bits even
    const std::uint32_t odd = (std::popcount(trailing) & 1U) ^ 1U;  // makes the last 13 bits odd
    return (even << 25) | (low24 << 1) | odd;
}

std::string FormatNumberView(std::uint64_t card, NumberView view)
{
    card &= kCardNumberMask;
    const std::uint64_t fc = (card >> 16) & 0xFF;
    const std::uint64_t cn = card & 0xFFFF;
    switch (view) {
    case NumberView::Hex:
        return HexPadded(card, 10);
    case NumberView::Dez10:
        return Padded(card & 0xFFFFFFFF, 10);
    case NumberView::Dez8:
        return Padded(card & 0xFFFFFF, 8);
    case NumberView::W26:
        return Padded(fc, 3) + "," + Padded(cn, 5);
    case NumberView::W26_8:
        return Padded(fc * 100000 + cn, 8);
    case NumberView::W34:
        return Padded((card >> 16) & 0xFFFF, 5) + "," + Padded(cn, 5);
    case NumberView::Dez13:
        return Padded(card, 13);
    case NumberView::W26Raw:
        return HexPadded(Wiegand26Frame(static_cast<std::uint32_t>(card & 0xFFFFFF)), 7);
    }
    return {};
}

std::optional<std::uint64_t> ParseNumberView(NumberView view, std::string_view text, std::uint64_t high,
                                             std::string *error)
{
    const std::string_view name = NumberViewName(view);
    const int bits = NumberViewBits(view);
    if (bits < 40 && high >> (40 - bits) != 0) {
        Fail(error, "the high bits " + HexPadded(high, 1) + " are more than " + std::string(name) + " lacks (" +
                        std::to_string(40 - bits) + " bits)");
        return std::nullopt;
    }
    const std::uint64_t top = bits < 40 ? high << bits : 0;
    text = Trim(text);
    if (text.empty()) {
        Fail(error, "no " + std::string(name) + " number given");
        return std::nullopt;
    }

    std::optional<std::uint64_t> low;
    switch (view) {
    case NumberView::Hex: {
        const auto v = text.size() == 10 ? Hex(text) : std::nullopt;
        if (!v) {
            Fail(error, "card number " + Quoted(text) + " is not ten hex digits");
            return std::nullopt;
        }
        low = v;
        break;
    }
    case NumberView::Dez10:
        low = DecimalInRange(text, 0xFFFFFFFFULL, "dez10 number", error);
        break;
    case NumberView::Dez8:
        low = DecimalInRange(text, 0xFFFFFFULL, "dez8 number", error);
        break;
    case NumberView::Dez13:
        low = DecimalInRange(text, kCardNumberMask, "dez13 number", error);
        break;
    case NumberView::W26:
        low = ParseFcCn(text, 255, 65535, "facility code", "card number", name, error);
        break;
    case NumberView::W34:
        low = ParseFcCn(text, 65535, 65535, "first half", "second half", name, error);
        break;
    case NumberView::W26_8: {
        const auto v = DecimalInRange(text, 99999999, "w26-8 number", error);
        if (!v)
            return std::nullopt;
        const std::uint64_t fc = *v / 100000;
        const std::uint64_t cn = *v % 100000;
        if (fc > 255) {
            Fail(error, "facility code " + std::to_string(fc) + " (the first three of FFFCCCCC) is more than 255");
            return std::nullopt;
        }
        if (cn > 65535) {
            Fail(error, "card number " + std::to_string(cn) + " (the last five of FFFCCCCC) is more than 65535");
            return std::nullopt;
        }
        low = (fc << 16) | cn;
        break;
    }
    case NumberView::W26Raw: {
        const auto v = text.size() == 7 ? Hex(text) : std::nullopt;
        if (!v) {
            Fail(error, "w26-raw " + Quoted(text) + " is not seven hex digits");
            return std::nullopt;
        }
        if (*v >> 26 != 0) {
            Fail(error, "w26-raw " + std::string(text) + " is more than 26 bits");
            return std::nullopt;
        }
        const auto low24 = static_cast<std::uint32_t>((*v >> 1) & 0xFFFFFF);
        if (Wiegand26Frame(low24) != *v) {
            Fail(error, "w26-raw " + std::string(text) + " fails its parity check");
            return std::nullopt;
        }
        low = low24;
        break;
    }
    }
    if (!low)
        return std::nullopt;
    return top | *low;
}

std::optional<std::uint64_t> ParseViewValue(std::string_view viewColonValue, std::uint64_t high, std::string *error)
{
    const std::size_t colon = viewColonValue.find(':');
    if (colon == std::string_view::npos) {
        Fail(error, Quoted(viewColonValue) + " is not VIEW:VALUE, such as \"w26:051,17493\"");
        return std::nullopt;
    }
    const std::string_view name = Trim(viewColonValue.substr(0, colon));
    const auto view = NumberViewFromName(name);
    if (!view) {
        Fail(error, Quoted(name) + " is not a number view");
        return std::nullopt;
    }
    return ParseNumberView(*view, viewColonValue.substr(colon + 1), high, error);
}

std::optional<std::vector<NumberView>> ParseNumberViewList(std::string_view list, std::string *error)
{
    std::vector<NumberView> views;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string_view::npos)
            comma = list.size();
        const std::string_view name = Trim(list.substr(start, comma - start));
        if (name.empty()) {
            if (Trim(list).empty())
                Fail(error, "no number view named");
            else
                Fail(error, "an empty name in the list of number views " + Quoted(list));
            return std::nullopt;
        }
        const auto view = NumberViewFromName(name);
        if (!view) {
            Fail(error, Quoted(name) + " is not a number view");
            return std::nullopt;
        }
        bool seen = false;
        for (const NumberView v : views)
            seen = seen || v == *view;
        if (!seen)
            views.push_back(*view);
        start = comma + 1;
    }
    return views;
}

std::optional<std::uint64_t> ParseHighDigits(NumberView view, std::string_view hex, std::string *error)
{
    const int want = NumberViewMissingHexDigits(view);
    const std::string_view name = NumberViewName(view);
    if (want == 0) {
        Fail(error, std::string(name) + " holds all ten hex digits; it takes no high digits");
        return std::nullopt;
    }
    const auto v = static_cast<int>(hex.size()) == want ? Hex(hex) : std::nullopt;
    if (!v) {
        Fail(error, "high digits " + Quoted(hex) + " are not " + (want == 2 ? "two" : "four") +
                        " hex digits, as many as " + std::string(name) + " lacks");
        return std::nullopt;
    }
    return v;
}

std::optional<std::uint64_t> ParseLeadingHigh(std::string_view hex, std::string *error)
{
    hex = Trim(hex);
    if (hex.empty())
        return 0;
    const auto v = (hex.size() == 2 || hex.size() == 4) ? Hex(hex) : std::nullopt;
    if (!v) {
        Fail(error, "high digits " + Quoted(hex) + " are not two or four hex digits");
        return std::nullopt;
    }
    return hex.size() == 2 ? *v << 8 : *v;
}

std::uint64_t HighForView(std::uint64_t leading16, NumberView view)
{
    const int missing = 40 - NumberViewBits(view);
    return (leading16 & 0xFFFF) >> (16 - missing);
}

}  // namespace carddesk
