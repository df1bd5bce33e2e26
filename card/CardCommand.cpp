/*
 * Turns command-line words into a finished answer, the text for both output streams and an exit
 * code, and prints nothing itself. One pass over the words collects the options. After it, a card
 * given in ten hex digits is shown in each view, or a value given in one view is turned into the
 * full card number. For the latter the high digits must be settled before the value is parsed:
 * from --high, else from the desk's callback if the view lacks digits. The first problem found
 * ends the run with a refusal.
 */
#include "card/CardCommand.h"

#include "common/NumberViews.h"

#include <string_view>

namespace carddesk {

namespace {

constexpr char kUsage[] = "usage: carddesk-card HEX10 [--json]\n"
                          "       carddesk-card --from VIEW VALUE [--high HEX] [--json]\n"
                          "views: hex dez10 dez8 w26 w26-8 w34 dez13 w26-raw\n";

// Leaves out empty, so a script reading standard output gets nothing it could take for a card
// number.
CardCommandResult Refused(std::string reason, bool withUsage = false)
{
    CardCommandResult r;
    r.exitCode = 2;
    r.err = "carddesk-card: " + reason + "\n";
    if (withUsage)
        r.err += kUsage;
    return r;
}

}  // namespace

std::string CardViewLines(std::uint64_t card)
{
    std::string out;
    for (const NumberView view : AllNumberViews()) {
        out += NumberViewName(view);
        out += '\t';
        out += FormatNumberView(card, view);
        out += '\n';
    }
    return out;
}

std::string CardViewJson(std::uint64_t card)
{
    // Names and values are digits, letters, a dash and a comma: nothing in
    // them needs escaping.
    std::string out = "{";
    for (const NumberView view : AllNumberViews()) {
        // Before the first view only the opening brace is there, so a size over one means a comma
        // is due.
        if (out.size() > 1)
            out += ',';
        out += '"';
        out += NumberViewName(view);
        out += "\":\"";
        out += FormatNumberView(card, view);
        out += '"';
    }
    out += "}\n";
    return out;
}

CardCommandResult RunCardCommand(const std::vector<std::string> &args, const std::function<DeskHigh()> &deskHigh)
{
    bool json = false;
    // Optionals tell an option not given from one given as an empty string: a second --high is
    // refused even when the first was empty.
    std::optional<std::string> card, fromView, fromValue, high;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--help" || a == "-h") {
            CardCommandResult r;
            r.out = kUsage;
            return r;
        }
        if (a == "--json") {
            json = true;
        } else if (a == "--from") {
            if (fromView)
                return Refused("--from is given twice");
            // Two words must follow: with --from w26 alone, i is 0 and 0 + 2 reaches the size of
            // 2. Both are taken as they are, even if they start with dashes.
            if (i + 2 >= args.size())
                return Refused("--from takes a view and a value, such as --from w26 051,17493");
            fromView = args[i + 1];
            fromValue = args[i + 2];
            i += 2;
        } else if (a == "--high") {
            if (high)
                return Refused("--high is given twice");
            if (i + 1 >= args.size())
                return Refused("--high takes the hex digits the view lacks, such as --high 0A00");
            high = args[++i];
        } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
            return Refused("unknown option " + a, true);
        } else if (card) {
            return Refused("one card number at a time; \"" + a + "\" is one too many");
        } else {
            card = a;
        }
    }

    std::string why;
    if (!fromView) {
        if (high)
            return Refused("--high is for --from: a card given in ten hex digits has all its digits");
        if (!card)
            return Refused("no card number given", true);
        const auto n = ParseNumberView(NumberView::Hex, *card, 0, &why);
        if (!n)
            return Refused(why);
        CardCommandResult r;
        r.out = json ? CardViewJson(*n) : CardViewLines(*n);
        return r;
    }

    if (card)
        return Refused("a card in ten hex digits and --from together; give one of them");
    const auto view = NumberViewFromName(*fromView);
    if (!view)
        return Refused("\"" + *fromView + "\" is not a number view (hex dez10 dez8 w26 w26-8 w34 dez13 w26-raw)");
    std::uint64_t highBits = 0;
    if (high) {
        const auto h = ParseHighDigits(*view, *high, &why);
        if (!h)
            return Refused(why);
        highBits = *h;
    } else if (NumberViewMissingHexDigits(*view) > 0) {
        // Asked before the value is parsed, so an unusable setting is reported even when the value
        // is bad too. An empty callback counts as no digits set and no problem.
        const DeskHigh desk = deskHigh ? deskHigh() : DeskHigh{};
        if (!desk.problem.empty())
            return Refused(desk.problem + " Give the digits with --high.");
        highBits = HighForView(desk.leading16, *view);
    }
    const auto n = ParseNumberView(*view, *fromValue, highBits, &why);
    if (!n)
        return Refused(why);
    CardCommandResult r;
    r.out = json ? CardViewJson(*n) : FormatNumberView(*n, NumberView::Hex) + "\n";
    return r;
}

}  // namespace carddesk
