/*
 * Opens the PostgreSQL client library on first use and looks up each listed function by name into
 * one table that later callers share. A failure is kept for the process too, so later calls repeat
 * its reason without trying again.
 */
#include "journal/core/LibPq.h"

#include <dlfcn.h>

#include <mutex>

namespace carddesk {

namespace {

struct Loaded {
    LibPqApi api;
    bool ok = false;
    QString why;
};

Loaded Load()
{
    Loaded l;
    // By soname only, so the loader searches the system's library paths and
    // nothing from the working folder or the environment's choice of file.
    void *handle = ::dlopen(kLibPqSoname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror() clears its message as it returns it, so one call is kept and tested.
        const char *e = ::dlerror();
        l.why = e ? QString::fromLocal8Bit(e) : QStringLiteral("the PostgreSQL client library could not be opened");
        return l;
    }
    bool missing = false;
// After the first missing name the rest are skipped: with PQflush and PQhost both absent, the
// reason ends in "has no PQflush".
#define CARDDESK_LIBPQ_RESOLVE(name)                                                                                   \
    if (!missing) {                                                                                                    \
        l.api.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name));                                      \
        if (!l.api.name) {                                                                                             \
            missing = true;                                                                                            \
            l.why = QLatin1String(kLibPqSoname) + QLatin1String(" has no " #name);                                     \
        }                                                                                                              \
    }
    CARDDESK_LIBPQ_FUNCTIONS(CARDDESK_LIBPQ_RESOLVE)
#undef CARDDESK_LIBPQ_RESOLVE
    l.ok = !missing;
    return l;
}

}  // namespace

const LibPqApi *LibPq(QString *why)
{
    // Threads arriving together wait here while one of them runs Load().
    static const Loaded loaded = Load();
    if (!loaded.ok) {
        if (why)
            *why = loaded.why;
        return nullptr;
    }
    return &loaded.api;
}

}  // namespace carddesk
