#include "journal/issue/PressReader.h"

#include "journal/issue/DeskClaims.h"
#include "journal/issue/DeskIssues.h"

#include <QDir>
#include <QFileInfo>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace carddesk {

namespace {

// The press never waits on another program's lock: a file that cannot be
// read at once goes to the guard's thread, which waits a little.
constexpr int kPressBusyMs = 0;
// How long the owner waits for the thread to end when it goes: longer than
// any look-up of a disk that answers, so that a program ending right after
// never ends under a thread still dropping its connections.
constexpr std::chrono::milliseconds kReaderEndWait{500};

}  // namespace

struct PressReader::State {
    explicit State(GuardedRun r) : run(std::move(r)), folder(QFileInfo(run.path).absolutePath()) {}

    const GuardedRun run;
    const QString folder;

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable answered;
    std::condition_variable ended;
    bool stop = false;
    bool done = false;
    // The read asked for: its number, and whether one is waiting or being
    // made. An answer counts only for the read it was asked by.
    quint64 asked = 0;
    quint64 answeredFor = 0;
    bool pending = false;
    bool busy = false;
    QString card;
    bool countThisRun = false;
    std::optional<IssueFinding> answer;

    void loop();
};

PressReader::PressReader(const GuardedRun &run) : m_state(std::make_shared<State>(run))
{
    std::thread([state = m_state] { state->loop(); }).detach();
}

PressReader::~PressReader()
{
    std::unique_lock lock(m_state->mutex);
    m_state->stop = true;
    m_state->wake.notify_all();
    // A thread in a read that does not return is let go.
    m_state->ended.wait_for(lock, kReaderEndWait, [this] { return m_state->done; });
}

std::optional<IssueFinding> PressReader::read(const QString &card, bool countThisRun, std::chrono::microseconds within)
{
    State &s = *m_state;
    std::unique_lock lock(s.mutex);
    if (s.busy)
        return std::nullopt;
    s.busy = true;
    s.pending = true;
    s.card = card;
    s.countThisRun = countThisRun;
    const quint64 mine = ++s.asked;
    s.wake.notify_all();
    if (!s.answered.wait_for(lock, within, [&] { return s.answeredFor == mine; }))
        return std::nullopt;
    return s.answer;
}

void PressReader::State::loop()
{
    std::unique_ptr<DeskIssues> desk, older;
    DeskClaims claims(run.path);
    for (;;) {
        QString number;
        bool counted = false;
        quint64 which = 0;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [this] { return stop || pending; });
            if (stop)
                break;
            pending = false;
            number = card;
            counted = countThisRun;
            which = asked;
        }
        std::optional<IssueFinding> found;
        if (!desk)
            desk = std::make_unique<DeskIssues>(run.path, kPressBusyMs, run.panelBits);
        // A file not there yet in a folder that is: the desk's first card,
        // nothing issued. A folder not there is a mount or a disk away: the
        // guard's thread says so in its own time. Asked until the file is
        // open; then its own look-up sees a file that went.
        if (desk->isOpen() || QFileInfo::exists(run.path) || QDir(folder).exists()) {
            QString problem;
            IssueFinding finding;
            DeskSide(run, *desk, number, counted, &finding, &problem);
            // The account's rows from before this desk shared one journal
            // count from the first press, not from when the merge reaches
            // them.
            if (problem.isEmpty() && OlderStillApart(run)) {
                if (!older)
                    older = std::make_unique<DeskIssues>(run.older, kPressBusyMs, run.panelBits);
                AddOlderSide(run, *older, number, &finding, &problem);
            }
            // Another program of the desk that pressed the number a moment
            // ago may not have its row on disk yet: its claim is here, in
            // memory the desk's programs share, and this press claims the
            // number in turn. A table another program holds this very
            // moment is waited on by the guard's thread, never here.
            const DeskClaims::Claim claim = problem.isEmpty() ? claims.claim(number, run, std::chrono::milliseconds(0))
                                                              : DeskClaims::Claim{};
            if (problem.isEmpty() && !claim.busy) {
                AddDeskClaim(claim.earlier, &finding);
                NoteServerSetting(run, &finding);
                found = std::move(finding);
            }
        }
        std::lock_guard lock(mutex);
        answer = std::move(found);
        answeredFor = which;
        busy = false;
        answered.notify_all();
    }
    desk.reset();
    older.reset();
    std::lock_guard lock(mutex);
    done = true;
    ended.notify_all();
}

}  // namespace carddesk
