// Run-time defaults of the sanitizers for the test executables; the
// environment can still override them.
extern "C" {
__attribute__((used)) const char *__asan_default_options()
{
    return "detect_leaks=0";
}
__attribute__((used)) const char *__ubsan_default_options()
{
    return "print_stacktrace=1";
}
// A test that starts another program (QProcess, with the journal's threads
// running) forks and the child execs at once, running nothing of ours in
// between: what the sanitizer's refusal to go on after such a fork guards
// against does not happen there.
__attribute__((used)) const char *__tsan_default_options()
{
    return "halt_on_error=1 second_deadlock_stack=1 die_after_fork=0 suppressions=" CARDDESK_TSAN_SUPPRESSIONS;
}
}
