#pragma once
// libpq, opened the first time a journal server is used instead of being
// linked into every program: the library and the two dozen it pulls in (TLS,
// Kerberos, LDAP, SASL) cost each start-up about as many relocations as Qt's
// own libraries, and most desks never ship to a server.
//
// Threads: LibPq() may be called from any thread; the library is opened once
// and never closed, so the table it returns stays valid for the process.
// Errors: nullptr when the library cannot be opened or lacks a function; the
// loader's words are in *why. Types and constants still come from the header.

#include <libpq-fe.h>

#include <QString>

namespace carddesk {

// clang-format off
#define CARDDESK_LIBPQ_FUNCTIONS(X) \
    X(PQclear) \
    X(PQcmdTuples) \
    X(PQconnectPoll) \
    X(PQconnectStartParams) \
    X(PQconninfoFree) \
    X(PQconninfoParse) \
    X(PQconsumeInput) \
    X(PQerrorMessage) \
    X(PQfinish) \
    X(PQflush) \
    X(PQfreemem) \
    X(PQgetResult) \
    X(PQgetisnull) \
    X(PQgetvalue) \
    X(PQhost) \
    X(PQisBusy) \
    X(PQnfields) \
    X(PQntuples) \
    X(PQport) \
    X(PQresultErrorField) \
    X(PQresultErrorMessage) \
    X(PQresultStatus) \
    X(PQsendQueryParams) \
    X(PQsetnonblocking) \
    X(PQsocket) \
    X(PQstatus) \
    X(PQuser)
// clang-format on

struct LibPqApi {
#define CARDDESK_LIBPQ_MEMBER(name) decltype(&::name) name = nullptr;
    CARDDESK_LIBPQ_FUNCTIONS(CARDDESK_LIBPQ_MEMBER)
#undef CARDDESK_LIBPQ_MEMBER
};

// The soname Debian's libpq5 installs; the package depends on it by name.
inline constexpr char kLibPqSoname[] = "libpq.so.5";

const LibPqApi *LibPq(QString *why = nullptr);

}  // namespace carddesk
