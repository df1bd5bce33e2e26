#pragma once
// What a writing program does between the operator's Write and the line:
// the card number is looked up (IssueGuard), and when it was issued before
// the operator is asked, in a box on top of the window, whether to write it
// again; or, where the desk refuses second issues, told why nothing went.
// A frame the operator holds back gets its `not sent` row here, so each
// program only says how its frame goes out.
//
// One question at a time per window: a Write pressed while a number is
// being looked up waits its turn and is done, in order, once the question
// before it is settled; while the box is up the window takes no input at
// all. So one press never makes two frames and no press is dropped unseen.
// A window closed (or destroyed) while a question is pending sends nothing:
// the frame under question is recorded `not sent` and presses still waiting
// are dropped with the window.

#include "journal/issue/IssueGuard.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace carddesk {

class Journal;

// What the guard checks for `journal`'s run: its file, its names, its
// server setting and the cards it has sent.
GuardedRun GuardedRunOf(const Journal &journal);

// The program-wide guard over Journal::instance(), made on first use with
// ReadIssuingSettings().
IssueGuard &ProgramIssueGuard();

// The words of the box, in the program's language. The operator is told
// what deciding needs: the number as typed (a decimal beside its hex), how
// many times it went before, the first issue and the latest, and whether a
// card of them failed its check (a card put aside is in nobody's hand).
struct IssueQuestionTexts {
    QString earlier;  // %1 when (local time), %2 desk, %3 operator, %4 program
    QString ask;      // %1 card number, %2 the earlier issues; ends with the question
    QString refused;  // %1 card number, %2 the earlier issues
    QString yes;      // empty: the toolkit's own
    QString no;
    QString ok;
    // Where a program leaves these empty, the English ones are used.
    QString decimalNumber;  // %1 the decimal as typed, %2 the ten hex digits
    QString times;          // %1 how many, %2 the first issue, %3 the latest
    QString timesAtLeast;   // the same, when other desks may have issued it more
    QString verified;       // after an issue whose card was verified
    QString failed;         // after one whose card failed; %1 "mismatch" or "no read"
    QString putAside;       // after the issues when a card of them failed
    // When the desk's panel reads an earlier, other card as this one
    // ([Issuing] Panel=): %1 this card, %2 what the panel reads of it, %3 the
    // earlier card, %4 the earlier issue. Empty: ask and refused with the
    // numbers in place of %1.
    QString askPanel;
    QString refusedPanel;
    // The notice of a second issue the journal server showed only after
    // the card went unasked: %1 card number, %2 the earlier issue.
    QString learnt;
};
const IssueQuestionTexts &EnglishIssueQuestionTexts();

// The number in the box's words: the decimal beside the hex when the
// program had the number in decimal (Sorrel; Wren in DEC), else the hex.
QString IssueNumberText(const QString &cardHex, std::optional<qint64> decimal, const IssueQuestionTexts &texts);

// The earlier issues in the box's words: the first, and with more than one
// how many and the latest, each with its card's check.
QString EarlierIssuesText(const IssueFinding &finding, const IssueQuestionTexts &texts);

// The frame about to go to the line, as its row would hold it.
struct IssueFrame {
    int portNumber = 0;
    QString device;
    std::vector<std::uint8_t> bytes;  // the seven-byte write frame
    std::optional<qint64> decimal;
};

// The reason a `not sent` row carries when the window went while the number
// was still being looked up.
inline constexpr const char *kReasonWindowClosed = "the window was closed before the number was checked";

// Runs `press` at once when no question of `window` is pending, else after
// every question and press before it. `press` runs on the window's thread
// and only while the window is there.
void AfterPendingQuestions(QWidget *window, std::function<void()> press);

// Looks the frame's number up and, on the window's thread, calls
// `handToLine` with the reason its row is to carry when the frame may go:
// before returning when the desk's journal could be read at once and no
// server must be asked, or with Reissue=allow; else once the guard's thread
// or the server has answered. countThisRun: whether this
// run's own earlier issues of the number count. `handToLine` never runs
// once the window is closed or gone.
void AskBeforeIssue(QWidget *window, const QString &caption, IssueFrame frame, bool countThisRun,
                    std::function<void(const QString &reason)> handToLine,
                    const IssueQuestionTexts &texts = EnglishIssueQuestionTexts());

// As AskBeforeIssue, for a number the program itself handed to the line in
// this run a moment ago, whose row is not recorded yet (Sorrel's engine
// reports a write after it went): no look-up, the earlier issue is given.
void AskBeforeIssueAgain(QWidget *window, const QString &caption, IssueFrame frame, const EarlierIssue &earlier,
                         std::function<void(const QString &reason)> handToLine,
                         const IssueQuestionTexts &texts = EnglishIssueQuestionTexts());

// The notice, beside the window of the last question asked, of a card this
// run wrote unasked that the journal server then showed was issued first
// elsewhere (its claim answered after the wait, or the card's row met the
// other issue when shipped). It does not take the keyboard; each card is
// told once. Made with the program-wide guard.
inline constexpr char kLearntDuplicateNotice[] = "LearntDuplicateNotice";

// Whether `window` has a number being looked up or a box up.
bool IssueQuestionPending(const QWidget *window);

}  // namespace carddesk
