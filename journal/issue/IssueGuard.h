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
// Threads: check() is called on a window's thread and returns at once; the
// lookup runs on the guard's own thread (a locked file or a slow server never
// holds a window or Sorrel's engine hand-off); `done` runs on the thread of
// `context`, exactly once, unless `context` is gone by then or the guard
// itself went first (the program closing: checks still waiting are dropped,
// no frame goes for them). The guard's own thread is the thread it was made
// on; a context living on another thread must not be deleted while its
// check waits.
//
// One check at a time per run: a caller asks about its next card once the
// last answer was acted on (the frame sent and recorded, or not). This run's
// rows count from the moment Journal::Record took them, so a number pressed
// twice is seen the second time only if the first frame's row was recorded
// before the second check was made.
//
// Looked up before the press: a program says which number it will write
// next (prepare) as it is typed or stepped, and the guard looks it up on its
// thread then and again whenever the desk's journal changes. A press on that
// number is answered at once on the window's thread (answerNow), with no
// hand-off, while the folder's watch says the file has not changed since
// that lookup began; this run's own rows are added from memory. With a
// journal server the press always asks the server (the claim is what makes
// two desks' presses take turns), so nothing is answered at once there; but
// with the desk's side looked up ahead, the claim goes from the caller's
// thread straight to the server's, and its answer (or the wait's end) comes
// straight back, with no lookup between.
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

    // The number the window will write next: looked up now, on the guard's
    // thread, and kept looked up while the desk's journal changes. The last
    // few numbers prepared are kept. Returns at once.
    void prepare(const QString &card);
    // The finding check() would give, when a lookup prepared for card still
    // stands; nothing when the number was not prepared, its lookup has not
    // finished, the journal changed since it began (a lookup at the press
    // decides then), the file could not be read, or a server must be asked.
    // Never waits: on the caller's thread.
    std::optional<IssueFinding> answerNow(const QString &card, bool countThisRun);
    // Whether a lookup prepared for card stands now (with a server too,
    // whose claim then goes from the caller's thread). For tests and tools.
    bool lookedUpAhead(const QString &card);
    // Statements sent to the journal server for checks so far, each one
    // round trip (the connection's own set-up not counted); 0 without a
    // server. For tests and tools.
    long long serverStatements() const;

private:
    class Worker;
    IssuingSettings m_settings;
    std::unique_ptr<Worker> m_worker;
};

// Reasons a frame's row carries when the check had a say.
inline constexpr const char *kReasonAlreadyIssued = "already issued";
inline constexpr const char *kReasonReissued = "reissued by the operator";
inline constexpr const char *kReasonDeskOnly = "checked on this desk only";

}  // namespace carddesk
