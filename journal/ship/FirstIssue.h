#pragma once
// The first issue of every card number on the journal server, one row per
// number under a unique key, so that "has this number been issued" has one
// answer for all desks at every moment. A desk claims a number before its
// frame goes out (one statement: the row it inserts, or the row already
// there); the shipper claims every shipped `sent` row the same way, so a
// number written while the server was away is claimed when its row arrives.
// A claim whose frame then did not go stays: another desk writing the
// number later is asked once more than it had to be, never once less.

#include "journal/ship/PgConnection.h"

#include <QDateTime>
#include <QString>

namespace carddesk {

struct FirstIssueRow {
    QString card;
    // The bits the claiming desk's panel reads: 40 claims the card itself;
    // 32 or 24 the card's low bits, so that two cards a panel reads as one
    // have one first issue between them (the card stored is the first of
    // them).
    int panelBits = 40;
    QString id;  // the journal row's id; empty for a claim made before the frame went
    QDateTime at;
    QString desk;
    QString operatorName;
    QString program;
    QString runId;
};

struct FirstIssueAnswer {
    bool ok = false;
    QString error;          // the server's or libpq's words when not ok
    bool inserted = false;  // this claim is the number's first issue
    FirstIssueRow stored;   // the number's first issue as the server now holds it
};

// Creates the tables when they are missing (the cards' own, and the one of
// what panels of 32 and 24 bits read), each seeded once with the first
// `sent` row of each number (or low digits) the server's journal already
// holds. Runs inside the
// transaction that checks the journal's schema (and under its lock), so
// desks meeting a fresh server together seed it once.
bool EnsureFirstIssueTable(PgConnection &pg, QString *error);

// Claims card for row: inserted when nobody had issued it, else the first
// issue as stored. One statement, one round trip; two desks claiming one
// new number at once get one `inserted` between them (the unique key
// orders them; the second waits for the first to commit and finds its row).
FirstIssueAnswer ClaimFirstIssue(PgConnection &pg, const FirstIssueRow &row);

// The part of a shipping statement that claims the shipped rows: the rows
// are in a common table expression named `batch` with the journal's
// columns; an ON CONFLICT DO NOTHING insert, as a further expression.
const char *FirstIssueFromBatchSql();
// The same for what panels of 32 and 24 bits read, as another expression.
const char *FirstIssueOfPanelsFromBatchSql();

}  // namespace carddesk
