// Properties of the number views on any input:
// - any 40-bit card shown in any view reads back to the same card, given the
//   high bits the view lacks, and to exactly the panel's key without them;
// - a text any view accepts reads as a card whose high bits are the ones given,
//   and that card shown in the view reads back to itself (entry and display
//   agree, whatever spelling was typed);
// - a view list that is taken names only views, each once;
// - the desk's High= digits give every view a high part it accepts.
#include "common/NumberViews.h"
#include "fuzz/FuzzCheck.h"

#include <cstdint>
#include <string>
#include <string_view>

using namespace carddesk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto &views = AllNumberViews();
    if (size >= 5) {
        std::uint64_t card = 0;
        for (std::size_t i = 0; i < 5; ++i)
            card = (card << 8) | data[i];
        for (const NumberView view : views) {
            const int bits = NumberViewBits(view);
            const std::string shown = FormatNumberView(card, view);
            check(!shown.empty());
            const std::uint64_t high = bits < 40 ? card >> bits : 0;
            std::string error;
            const auto back = ParseNumberView(view, shown, high, &error);
            check(back && *back == card && error.empty());
            const auto key = ParseNumberView(view, shown, 0);
            check(key && *key == NumberViewKey(card, view));
            // The same through the batch commands' VIEW:VALUE form.
            const auto viaName = ParseViewValue(std::string(NumberViewName(view)) + ":" + shown, high);
            check(viaName && *viaName == card);
            // A view's text does not depend on the bits it lacks.
            check(FormatNumberView(card ^ ~((std::uint64_t{1} << bits) - 1), view) == shown);
        }
    }

    if (size >= 3) {
        const NumberView view = views[data[0] % views.size()];
        const int bits = NumberViewBits(view);
        const std::uint64_t highMask = bits < 40 ? (std::uint64_t{1} << (40 - bits)) - 1 : 0;
        const std::uint64_t high = ((std::uint64_t{data[1]} << 8) | data[2]) & highMask;
        const std::string_view text(reinterpret_cast<const char *>(data) + 3, size - 3);
        std::string error;
        const auto card = ParseNumberView(view, text, high, &error);
        if (card) {
            check(*card <= kCardNumberMask);
            check((bits < 40 ? *card >> bits : 0) == high);
            const auto again = ParseNumberView(view, FormatNumberView(*card, view), high);
            check(again && *again == *card);
        } else {
            check(!error.empty());
        }

        const auto list = ParseNumberViewList(text, &error);
        if (list) {
            check(!list->empty() && list->size() <= views.size());
            for (std::size_t i = 0; i < list->size(); ++i) {
                check(text.find(NumberViewName((*list)[i])) != std::string_view::npos);
                for (std::size_t j = i + 1; j < list->size(); ++j)
                    check((*list)[i] != (*list)[j]);
            }
        }

        const auto leading = ParseLeadingHigh(text);
        if (leading) {
            check(*leading <= 0xFFFF);
            for (const NumberView v : views)
                check(ParseNumberView(v, FormatNumberView(0, v), HighForView(*leading, v)).has_value());
        }
    }
    return 0;
}
