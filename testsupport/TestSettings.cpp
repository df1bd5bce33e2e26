// Every test program starts from the suite's settings in the build tree,
// never the account's own: tests write the same card numbers run after run
// into the build tree's one journal, so there a second issue goes unasked
// (Reissue=allow), as it always did. A test of the question sets a settings
// folder of its own (SavedEnvironment) before its program reads it. Set
// before main, so that programs a test starts inherit it too; ctest's
// property list takes a single variable change, which the journal's folder
// already uses.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

[[maybe_unused]] const bool configured = [] {
    ::setenv("XDG_CONFIG_HOME", CARDDESK_TEST_CONFIG_HOME, 1);
    return true;
}();

// The desks' claims on numbers live in shared memory for as long as the
// machine runs: a test run keeps its own, shared with the programs it
// starts, and removes them at its end.
[[maybe_unused]] const bool claimsOfTheRun = [] {
    if (std::getenv("CARDDESK_CLAIMS_DIR"))
        return true;
    static char folder[] = "/dev/shm/carddesk-test-claims-XXXXXX";
    if (!::mkdtemp(folder))
        return false;
    ::setenv("CARDDESK_CLAIMS_DIR", folder, 1);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    });
    return true;
}();

}  // namespace
