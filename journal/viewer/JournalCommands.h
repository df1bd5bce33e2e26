#pragma once
// carddesk-journal's commands: the journal as CSV, the numbers issued more
// than once, and shipping now. Each returns the process's exit status and
// writes its reason to err when it fails.

#include <QStringList>

#include <cstdio>

namespace carddesk {

class QueryStop;

// True when args ask for a command rather than the window.
bool IsJournalCommand(const QStringList &args);

// args as the program got them (args[0] is the program). stop, when given,
// ends a long read or a copy early (the program was asked to end): the
// command then says so and fails, and a copy leaves no file behind.
int RunJournalCommand(const QStringList &args, std::FILE *out, std::FILE *err, const QueryStop *stop = nullptr);

}  // namespace carddesk
