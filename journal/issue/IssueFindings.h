#pragma once
// What the guard's press and its thread share: a check as it waits, how the
// desk's side and the server's say make one finding, and the hand-back to
// the caller's thread. Any thread, unless said otherwise.

#include "journal/issue/IssueGuard.h"
#include "journal/ship/FirstIssue.h"

#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace carddesk {

class DeskIssues;

struct PendingCheck {
    QString card;
    bool countThisRun = false;
    QPointer<QObject> context;
    std::function<void(IssueFinding)> done;
    std::chrono::steady_clock::time_point asked;
};

// The earlier of two issues; the first when both are at one time.
std::optional<EarlierIssue> EarlierOf(std::optional<EarlierIssue> a, std::optional<EarlierIssue> b);

// The later of two issues; the second when both are at one time.
std::optional<EarlierIssue> LaterOf(std::optional<EarlierIssue> a, std::optional<EarlierIssue> b);

// The desk's side of a check through `desk` (a connection of the calling
// thread): this run's rows from memory when they count, the other runs'
// from the file; into finding the first issue, and for the question the
// latest, how many and each one's card check. problem: why the file could
// not be read, else untouched.
void DeskSide(const GuardedRun &run, DeskIssues &desk, const QString &card, bool countThisRun, IssueFinding *finding,
              QString *problem);

// Whether the run's own older journal must still be read beside the desk's.
bool OlderStillApart(const GuardedRun &run);

// The account's own older journal's issues of card added to the desk's
// finding, through `older` (a connection of the calling thread). problem:
// why it could not be read.
void AddOlderSide(const GuardedRun &run, DeskIssues &older, const QString &card, IssueFinding *finding,
                  QString *problem);

// A refused server setting: the finding says the desk decided alone.
void NoteServerSetting(const GuardedRun &run, IssueFinding *finding);

// The claim names the earliest issue this desk knows, else this run now:
// the server keeps whichever came first.
FirstIssueRow ClaimRow(const GuardedRun &run, const QString &card, const IssueFinding &desk);

// The server's say added to the desk's finding; nothing: the wait ran out
// first.
void AddServerAnswer(const GuardedRun &run, std::chrono::milliseconds serverWait, const PendingCheck &check,
                     const std::optional<FirstIssueAnswer> &answer, IssueFinding *finding);

// Another run's claim of the card in the desk's claims (DeskClaims) added
// to the desk's finding: one more issue, unless its run is one the finding
// already names (its row is on disk by now).
void AddDeskClaim(const std::optional<EarlierIssue> &claim, IssueFinding *finding);

// What becomes of the server's answer to a claim whose wait ran out: when
// it names another run's first issue of the card and this run sent the card
// after all, with nothing found on the desk (nobody was asked), the guard
// tells it. Called on the server's thread.
// The guard a late answer is told to, for as long as it is there: the
// server's thread may outlive it.
struct LateTarget {
    std::mutex mutex;
    IssueGuard *guard = nullptr;  // null once the guard goes
};
std::function<void(FirstIssueAnswer)> LateAnswer(std::shared_ptr<LateTarget> target, const GuardedRun &run,
                                                 const QString &card, const IssueFinding &desk);

// Hands a finding to the caller by way of the guard's thread, where the
// caller's context is checked before it is used.
void Deliver(QObject *guard, PendingCheck check, IssueFinding finding);

}  // namespace carddesk
