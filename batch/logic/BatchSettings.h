#pragma once
// What a batch needs of the desk's settings in carddesk.ini (the user's
// file, then the desk's; each key from the first file that has it):
//
//   [Numbers]
//   Show=hex,dez10   ; the views the desk reads its cards in
//   High=0A00        ; the leading hex digits its cards carry (none, two or four)
//   [Issuing]
//   Panel=hex        ; what the site's panel reads: two cards one in this view are one credential
//
// A value that cannot be used keeps the default and says why (file, key,
// value): a batch is planned against what the desk is known to use.
//
// Threads: any.

#include "common/NumberViews.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string_view>
#include <vector>

namespace carddesk {

struct DeskNumbers {
    std::vector<NumberView> show{NumberView::Hex, NumberView::Dez10};
    std::uint64_t leadingHigh = 0;  // the top 16 bits (ParseLeadingHigh)
    // Why High= cannot be trusted: no number is planned in a view that lacks
    // the high bits then, since a guessed zero would write other cards.
    QString highProblem;
    NumberView panel = NumberView::Hex;
    QStringList problems;

    // The high bits `view` lacks, from leadingHigh.
    std::uint64_t highFor(NumberView view) const { return HighForView(leadingHigh, view); }
};

DeskNumbers DeskNumbersFromTexts(std::string_view userText, const QString &userFile, std::string_view deskText,
                                 const QString &deskFile);
DeskNumbers ReadDeskNumbers();

// A card in a view, as Qt text.
QString ViewText(std::uint64_t card, NumberView view);
QString ViewName(NumberView view);
// Ten upper-case hex digits.
QString CardHex(std::uint64_t card);

}  // namespace carddesk
