#include "testsupport/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace carddesk::testing {

ChildProcess::ChildProcess(const std::string &program, const std::vector<std::string> &args,
                           const std::vector<std::pair<std::string, std::string>> &env, Output output)
{
    // Everything the child needs is made before the fork: after it, only
    // calls that are safe in the child of a threaded process.
    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char **e = environ; *e; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        for (const auto &[name, value] : env)
            replaced = replaced || entry.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced)
            envStore.push_back(entry);
    }
    for (const auto &[name, value] : env)
        envStore.push_back(name + "=" + value);
    std::vector<char *> envp;
    for (std::string &e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (::pipe2(in, O_CLOEXEC) != 0)
        return;
    UniqueFd inRead(in[0]), inWrite(in[1]);
    UniqueFd outRead, outWrite;
    if (output == Output::Piped) {
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        outRead.reset(out[0]);
        outWrite.reset(out[1]);
    }
    const pid_t pid = ::fork();
    if (pid < 0)
        return;
    if (pid == 0) {
        ::dup2(inRead.get(), STDIN_FILENO);
        if (outWrite)
            ::dup2(outWrite.get(), STDOUT_FILENO);
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    m_pid = pid;
    m_in = std::move(inWrite);
    m_out = std::move(outRead);
    if (m_out)
        ::fcntl(m_out.get(), F_SETFL, ::fcntl(m_out.get(), F_GETFL) | O_NONBLOCK);
    // Writing to a child that has ended is an error to report, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
}

ChildProcess::~ChildProcess()
{
    m_in.reset();
    if (m_pid > 0 && !m_status) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

bool ChildProcess::running()
{
    return started() && !wait(std::chrono::milliseconds(0));
}

bool ChildProcess::write(const std::string &text)
{
    std::size_t done = 0;
    while (m_in && done < text.size()) {
        const ssize_t n = ::write(m_in.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return done == text.size();
}

std::optional<std::string> ChildProcess::lineNow()
{
    for (;;) {
        const std::size_t end = m_buffer.find('\n');
        if (end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return line;
        }
        if (!m_out)
            return std::nullopt;
        char chunk[4096];
        const ssize_t n = ::read(m_out.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        m_buffer.append(chunk, std::size_t(n));
    }
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds within)
{
    if (m_status || m_pid <= 0)
        return m_status;
    const auto until = std::chrono::steady_clock::now() + within;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            return m_status;
        }
        if (r < 0 && errno != EINTR)
            return std::nullopt;
        if (std::chrono::steady_clock::now() >= until)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace carddesk::testing
