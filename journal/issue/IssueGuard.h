#pragma once
// Before a card's frame goes to the line: has this number been issued
// before? "Issued" is a `sent` row in another program run (or, when the
// caller says so, in this run too) in the desk's journal, or, when the desk
// ships to a journal server, on any desk. With a server, the server decides
// atomically (a claim on the number's first issue, one round trip), so two
// desks writing the same new number at once never both go unasked; a server
// that has not answered within the wait leaves the decision to the desk's
// journal alone and the finding says so.
//
// Looked up at the press. answerNow() reads the desk's journal on the
// caller's thread, through a read-only connection that thread keeps open,
// by the card index, with no wait on a lock: a look-up of some microseconds
// that sees every row whose commit returned before it began, whoever wrote
// it and however the file is named. When the file cannot be read at once
// (locked, being migrated, damaged, its folder missing) it answers nothing
// and the caller hands the press to check(). This run's own rows come from
// memory (RunSentCards) from the moment Journal::Record took them.
//
// Threads: the connection of the press belongs to the thread the guard was
// made on; answerNow() on any other thread answers nothing. check() returns
// at once; the look-up it hands off runs on the guard's own thread (a locked
// file waited on briefly, a slow server never holds a window or Sorrel's
// engine hand-off); `done` runs on the thread of `context`, exactly once,
// unless `context` is gone by then or the guard itself went first (the
// program closing: checks still waiting are dropped, no frame goes for
// them). A context living on another thread must not be deleted while its
// check waits.
//
// A claim the server answers only after the wait is not dropped: when it
// shows another run's first issue of a number whose frame went unasked,
// lateDuplicate() says so on the guard's thread.
//
// With a journal server the press always asks the server (the claim is what
// makes two desks' presses take turns), so answerNow() answers nothing
// there; check() then reads the desk's side at once on the caller's thread
// when it can, sends the claim from there straight to the server's thread,
// and the answer (or the wait's end) comes straight back.
//
// One check at a time per run: a caller asks about its next card once the
// last answer was acted on (the frame sent and recorded, or not). A number
// pressed twice is seen the second time only if the first frame's row was
// recorded before the second look-up.
//
// A desk journal that cannot be read does not hold the card: the check
// answers with deskProblem set and no earlier issue, and the caller may let
// the frame go (the card is never hostage to a file another program holds).

#include "journal/core/JournalSettings.h"
#include "journal/core/RunSentCards.h"
#include "journal/issue/IssuingSettings.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace carddesk {

// An earlier issue of a number, as the journal that found it holds it.
struct EarlierIssue {
    QDateTime at;  // UTC
    QString desk;
    QString operatorName;
    QString program;
    QString runId;
    bool fromServer = false;  // found on the server (possibly another desk)
    QString id;               // its frame row's id, where the desk's journal or this run has it
    // Its card's check as the journal has it: "verified", "mismatch", "no
    // read"; empty when none is on record (no reader, or another desk's).
    // A card that failed its check may be lying aside, not in anyone's hand.
    QString check;
    // The number issued then: the card itself, or another card the desk's
    // panel reads as the same ([Issuing] Panel=). Empty when not known.
    QString card;
};

struct IssueFinding {
    std::optional<EarlierIssue> earlier;  // empty: nothing issued it before; else the first
    // How many times the number was issued before, as far as this desk
    // knows (its journal and this run, and a first issue on the server that
    // is not this desk's); 0 when only `earlier` is known. timesAtLeast:
    // the server knows the first issue only, so other desks' later ones may
    // be more.
    qint64 times = 0;
    bool timesAtLeast = false;
    // The latest earlier issue, when it is not the first.
    std::optional<EarlierIssue> latest;
    // A server is set but did not answer in time (or refused, or its setting
    // is unusable): the desk's journal decided alone.
    bool deskOnly = false;
    QString serverProblem;  // why the server was not asked or did not answer, in plain words; may be empty
    // The desk's journal could not be read (locked past a short wait,
    // damaged, refused): nothing is known of this desk's earlier issues, and
    // the frame is not held for it; plain words naming the file. Empty when
    // it was read (or does not exist yet).
    QString deskProblem;
};

// The run whose presses are checked: its desk's journal file, who it is (the
// names a claim on the server carries), its server setting and the cards it
// has sent so far.
struct GuardedRun {
    QString path;
    QString runId;
    QString desk;
    QString operatorName;
    QString program;
    ServerSetting server;
    std::shared_ptr<const RunSentCards> sent;
    // The account's own older journal while its rows are still on their way
    // into the desk's file (read beside it until olderMerged turns true);
    // empty when there is none.
    QString older;
    std::shared_ptr<const std::atomic<bool>> olderMerged;
    // The bits the desk's panel reads (IssuingSettings::panel); the guard
    // sets it from its settings.
    int panelBits = 40;
};

class IssueGuard : public QObject {
    Q_OBJECT
public:
    IssueGuard(GuardedRun guarded, IssuingSettings settings, QObject *parent = nullptr);
    ~IssueGuard() override;

    const IssuingSettings &settings() const { return m_settings; }

    // card: ten upper-case hex digits. countThisRun false: this run's own
    // earlier issues of the number do not count (Finch's retry of the card it
    // just wrote, an auto-write run's later ticks). With ReissuePolicy::Allow
    // nothing is looked up and `done` gets an empty finding.
    void check(const QString &card, bool countThisRun, QObject *context, std::function<void(IssueFinding)> done);

    // The look-up at the press, on the caller's thread: the finding check()
    // would give, read now; nothing when a server must be asked, the file
    // cannot be read at once, or this is not the guard's thread. Never
    // waits on a lock.
    std::optional<IssueFinding> answerNow(const QString &card, bool countThisRun);

    // Look-ups made so far at the press (answered or not) and on the guard's
    // thread. For tests and tools.
    struct LookUps {
        long long atPress = 0;
        long long answeredAtPress = 0;
        long long handedOff = 0;
    };
    LookUps lookUps() const;
    // Statements sent to the journal server for checks so far, each one
    // round trip (the connection's own set-up not counted); 0 without a
    // server. For tests and tools.
    long long serverStatements() const;

signals:
    // A server that answered a claim after its wait ran out (the desk had
    // decided alone, the frame gone) showed that another run issued card
    // first: a second issue nobody was asked about, to be told now.
    void lateDuplicate(const QString &card, const carddesk::EarlierIssue &earlier);

private:
    class Impl;
    IssuingSettings m_settings;
    std::unique_ptr<Impl> m_impl;
};

// Reasons a frame's row carries when the check had a say.
inline constexpr const char *kReasonAlreadyIssued = "already issued";
inline constexpr const char *kReasonReissued = "reissued by the operator";
inline constexpr const char *kReasonDeskOnly = "checked on this desk only";

}  // namespace carddesk
