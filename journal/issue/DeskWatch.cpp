#include "journal/issue/DeskWatch.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace carddesk {

namespace {

// A folder that is not there yet is looked for again this often.
constexpr int kRetryMs = 1000;

constexpr std::uint32_t kEvents = IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                  IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string FolderOf(const QString &journalPath)
{
    return QFile::encodeName(QFileInfo(journalPath).absolutePath()).toStdString();
}

}  // namespace

DeskWatch::DeskWatch(const QString &journalPath, std::function<void()> changed)
    : m_folder(FolderOf(journalPath)), m_changed(std::move(changed)),
      m_inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), m_stopFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (m_inotify < 0 || m_stopFd < 0)
        return;
    addWatch();
    m_thread = std::thread([this] { run(); });
}

DeskWatch::~DeskWatch()
{
    if (m_thread.joinable()) {
        const std::uint64_t one = 1;
        // An eventfd refuses a write only when its count is full: woken already.
        if (::write(m_stopFd, &one, sizeof one) < 0) {
        }
        m_thread.join();
    }
    if (m_inotify >= 0)
        ::close(m_inotify);
    if (m_stopFd >= 0)
        ::close(m_stopFd);
}

bool DeskWatch::addWatch()
{
    m_watch = ::inotify_add_watch(m_inotify, m_folder.c_str(), kEvents);
    // Bumped before the watch is said to be there: a mark taken while the
    // folder was unwatched never counts as unchanged afterwards.
    m_generation.fetch_add(1);
    m_watching.store(m_watch >= 0);
    return m_watch >= 0;
}

bool DeskWatch::unchangedSince(std::uint64_t mark) const
{
    if (!m_watching.load())
        return false;
    // The queue first, then the generation: the watch thread bumps the
    // generation before it reads the queue, so an event is always in one
    // of the two.
    int queued = 0;
    if (::ioctl(m_inotify, FIONREAD, &queued) != 0 || queued != 0)
        return false;
    return m_generation.load() == mark;
}

void DeskWatch::run()
{
    if (m_watching.load() && m_changed)
        m_changed();
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{m_stopFd, POLLIN, 0}, {m_inotify, POLLIN, 0}};
        const int n = ::poll(fds, 2, m_watching.load() ? -1 : kRetryMs);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (fds[0].revents & POLLIN))
            return;
        if (!m_watching.load()) {
            if (addWatch() && m_changed)
                m_changed();
            continue;
        }
        if (!(fds[1].revents & POLLIN))
            continue;
        m_generation.fetch_add(1);
        bool lost = false;
        for (;;) {
            const ssize_t got = ::read(m_inotify, buffer, sizeof buffer);
            if (got <= 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto *e = reinterpret_cast<const inotify_event *>(buffer + at);
                // The folder itself went (removed, renamed): its watch is gone
                // with it, and the folder is looked for again by name.
                if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))
                    lost = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        if (lost) {
            if (m_watch >= 0)
                ::inotify_rm_watch(m_inotify, m_watch);
            m_watch = -1;
            m_watching.store(false);
            if (addWatch() && m_changed)
                m_changed();
            continue;
        }
        if (m_changed)
            m_changed();
    }
}

}  // namespace carddesk
