#pragma once
// Reading the journal for the window and the commands, from the desk's file
// or from the shared server, with the same filters and the same answers.
//
// Days are the operator's local days: --since 2026-03-01 starts at local
// midnight; --until is inclusive. Filters are bound as parameters.
//
// Every query may be stopped from another thread through its QueryStop: the
// desk's file checks it between rows and inside SQLite's own loops, the
// server's waits watch its descriptor. A server that does not answer within
// the source's wait ends the query with a reason; no step waits longer.

#include "common/NumberViews.h"
#include "journal/core/JournalEntry.h"

#include <QByteArray>
#include <QDate>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace carddesk {

// Which frames by their verification. A filter other than Any keeps frame
// rows alone (never the verification rows themselves).
enum class VerificationFilter {
    Any,
    Verified,    // sent, read back with the number written
    Mismatch,    // sent, read back holding another number
    NoRead,      // sent, nothing read in time
    None,        // sent, no verification on record
    Unverified,  // sent, and no verified row: mismatch, no read or none
};

// The filter's word on the command line and in the window, and back.
QString VerificationFilterName(VerificationFilter f);
std::optional<VerificationFilter> VerificationFilterFromName(const QString &name);

struct JournalFilter {
    std::optional<QDate> since;  // first day, inclusive
    std::optional<QDate> until;  // last day, inclusive
    QString program;             // exact; empty: all
    QString desk;                // exact; empty: all
    QString card;                // leading hex digits of the card; empty: all
    VerificationFilter verification = VerificationFilter::Any;
    QString batch = {};  // exact: the rows of one batch; empty: all
};

// One issue of a number: the first time one program run sent it.
struct NumberIssue {
    QDateTime at;
    QString desk;
    QString operatorName;
    QString program;
    QString runId;
};

// A number issued more than once: sent in more than one program run (runs on
// two desks are two runs), or sent twice in one run of Sorrel or Wren. A
// Finch or Linnet run writing one number over and over is one issue;
// `runs` and `issues` count issues by that rule.
struct DuplicateNumber {
    QString cardHex;
    qint64 runs = 0;
    qint64 desks = 0;
    qint64 sends = 0;
    QDateTime first;
    QDateTime last;
    QStringList deskNames;
    QStringList operators;            // sorted, each once
    QStringList programs;             // sorted, each once
    std::vector<NumberIssue> issues;  // oldest first, one per run
};

// Where a page of rows ended, for the next page: opaque to callers.
struct PageKey {
    std::string at;
    std::string tie;
};

// A stop shared by a worker and its owner. request() may be called from any
// thread; reset() only by the worker, between queries.
class QueryStop {
public:
    QueryStop();
    ~QueryStop();
    QueryStop(const QueryStop &) = delete;
    QueryStop &operator=(const QueryStop &) = delete;

    void request();
    void reset();
    bool requested() const { return m_requested.load(std::memory_order_relaxed); }
    // Readable while a stop is requested.
    int fd() const { return m_fd; }

private:
    std::atomic<bool> m_requested{false};
    int m_fd = -1;
};

// The words a stopped query ends with.
QString StoppedText();

// How long a server may take over one answer (connecting, or one page).
inline constexpr std::chrono::milliseconds kServerWait{10000};

// Reads a day as the commands take it: YYYY-MM-DD.
std::optional<QDate> ParseDay(const QString &text);

class JournalSource {
public:
    virtual ~JournalSource() = default;
    // Rows newest first; visit returns false to stop early.
    virtual bool rows(const JournalFilter &filter, const std::function<bool(const JournalEntry &)> &visit,
                      QString *error) = 0;
    // Up to limit rows newest first, after the page that ended at after;
    // *last is where this one ended (unset when it held no row).
    virtual bool page(const JournalFilter &filter, const std::optional<PageKey> &after, int limit,
                      std::vector<JournalEntry> *out, std::optional<PageKey> *last, QString *error) = 0;
    // Every number issued more than once, in card order.
    bool duplicates(const JournalFilter &filter, std::vector<DuplicateNumber> *out, QString *error);
    // The numbers issued more than once among the next `cards` numbers sent
    // more than once at all (0: every one), in card order, after the card
    // afterCard (empty: from the first). A page may hold fewer numbers than
    // it looked at (an auto-write run's repeats are one issue), even none.
    // *lastCard, when given, is where the next page starts; unset when this
    // page reached the end.
    virtual bool duplicatesPage(const JournalFilter &filter, const QString &afterCard, int cards,
                                std::vector<DuplicateNumber> *out, std::optional<QString> *lastCard,
                                QString *error) = 0;
    // The numbers page by page, as visit takes them (false: stop), so that
    // hundreds of thousands of numbers are never all held at once.
    bool eachDuplicatesPage(const JournalFilter &filter, int cards,
                            const std::function<bool(std::vector<DuplicateNumber> &)> &visit, QString *error);
    // Every row as the journal's CSV (header first), handed out in chunks of
    // a few hundred kilobytes; chunk returns false to stop (a write failed).
    // rowsDone, when set, hears the count so far now and then.
    virtual bool csv(const JournalFilter &filter, const std::function<bool(const QByteArray &)> &chunk,
                     const std::function<void(qint64)> &rowsDone, QString *error);

    // The desk's [Numbers] Show= views: the CSV's columns after "bits
    // compared" (JournalCsvHeader). None unless set.
    void setCsvViews(std::vector<NumberView> views) { m_csvViews = std::move(views); }
    const std::vector<NumberView> &csvViews() const { return m_csvViews; }

private:
    std::vector<NumberView> m_csvViews;
};

std::unique_ptr<JournalSource> MakeLocalSource(const QString &journalPath, const QueryStop *stop = nullptr);
std::unique_ptr<JournalSource> MakeServerSource(const std::string &connInfo, const QueryStop *stop = nullptr,
                                                std::chrono::milliseconds wait = kServerWait);

}  // namespace carddesk
