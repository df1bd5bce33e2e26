#pragma once
// [Issuing] in carddesk.ini: what a writing program does with a number
// issued before, and how long it waits for the journal server's say.

#include "common/NumberViews.h"

#include <QString>

#include <chrono>
#include <string_view>

namespace carddesk {

enum class ReissuePolicy { Ask, Refuse, Allow };

// [Issuing] in carddesk.ini, the user's file first, then the desk's (the
// same lookup as [Journal] Server=).
struct IssuingSettings {
    ReissuePolicy reissue = ReissuePolicy::Ask;  // Reissue=ask|refuse|allow
    std::chrono::milliseconds serverWait{300};   // ServerWait=, in milliseconds
    // Panel=hex|dez10|w34|w26|dez8: what the desk's access-control panel
    // reads. A number is issued before when an earlier one is equal in it:
    // all 40 bits for hex, the low 32 for dez10 and w34, the low 24 for w26
    // and dez8. A value that cannot be used compares the low 24 bits (the
    // most careful) until it is mended.
    NumberView panel = NumberView::Hex;
    QString problem;  // a value that could not be used: file, key, value and what it takes; defaults kept
};
IssuingSettings ReadIssuingSettings();
// The settings from the text of the user's file and the desk's (either may
// be empty for a missing file); each key from the first file that has it,
// except that the user's file may not be less careful than the desk's: a
// looser Reissue= or a shorter ServerWait= than the desk's file sets is said
// in problem and the desk's holds.
IssuingSettings IssuingSettingsFromTexts(std::string_view userText, const QString &userFile, std::string_view deskText,
                                         const QString &deskFile);

}  // namespace carddesk
