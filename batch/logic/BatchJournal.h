#pragma once
// Batches as the desk's journal file holds them, and the numbers of a plan
// the file holds sent frames of.
//
// Threads: any but a window's; each call opens a connection of its own and
// reads the whole answer before it returns. A file with no journal yet holds
// no batch and no earlier issue.

#include "batch/logic/BatchPlan.h"
#include "batch/logic/BatchState.h"

#include <QString>

#include <string>
#include <vector>

namespace carddesk {

// The batch's state from its rows; state->planned() is false when the file
// holds no plan of that name.
bool ReadBatch(const QString &journalPath, const QString &name, BatchState *state, QString *error);

// Every batch of the file, in the order they were planned.
bool ReadAllBatches(const QString &journalPath, std::vector<BatchState> *batches, QString *error);

// The planned numbers the file holds a sent frame of that is one credential
// with them in the panel's view (the first such frame), in plan order.
bool FindIssuedBefore(const QString &journalPath, const std::vector<std::uint64_t> &cards, NumberView panel,
                      std::vector<IssuedBefore> *issued, QString *error);

// The same on the journal server every desk ships to (connInfo as libpq
// takes it): its record of each number's first issue, keyed by the panel's
// view. Adds to *issued what the desk's own file did not have, or had later;
// keeps plan order. False with a reason when the server cannot be asked.
bool FindIssuedBeforeOnServer(const std::string &connInfo, const std::vector<std::uint64_t> &cards, NumberView panel,
                              std::vector<IssuedBefore> *issued, QString *error);

}  // namespace carddesk
