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
__attribute__((used)) const char *__tsan_default_options()
{
    return "halt_on_error=1 second_deadlock_stack=1 suppressions=" CARDDESK_TSAN_SUPPRESSIONS;
}
}
