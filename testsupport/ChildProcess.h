#pragma once
// Another program a test starts and talks to: a plain fork and exec, with
// its standard input and output on pipes (or its output on the test's own),
// its end waited for within a bound, and the process killed and reaped if
// the test goes first.
//
// Not QProcess: the toolkit starts a program through a clone that shares
// the parent's memory until exec, which the race detector the journal's
// tests also run under cannot follow (it takes the child's bookkeeping for
// the parent's and then reports races that are not there). A fork it
// knows; the child only moves descriptors and execs.

#include "testsupport/UniqueFd.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace carddesk::testing {

class ChildProcess {
public:
    enum class Output { Piped, Shared };
    // program: a path, or a name looked up in PATH. env: variables set (or
    // replaced) for the child on top of this process's own.
    ChildProcess(const std::string &program, const std::vector<std::string> &args,
                 const std::vector<std::pair<std::string, std::string>> &env = {}, Output output = Output::Piped);
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool started() const { return m_pid > 0; }
    bool running();
    // The whole text written to the child's input; false when it is gone.
    bool write(const std::string &text);
    void closeInput() { m_in.reset(); }
    // The next whole line of the child's output that has come by now,
    // without its newline; nothing when none has. Never waits.
    std::optional<std::string> lineNow();
    // The exit status once the child has ended within `within`; nothing
    // when it is still running then (or was killed by a signal: -signal).
    std::optional<int> wait(std::chrono::milliseconds within);

private:
    int m_pid = -1;
    std::optional<int> m_status;
    UniqueFd m_in, m_out;
    std::string m_buffer;
};

}  // namespace carddesk::testing
