/*
 * Appends text under a size cap, counting first what must go from the front.
 */
#include "finch/logic/ReceiveText.h"

#include <algorithm>

namespace finch {

qsizetype ReceiveTrimCount(qsizetype currentSize, qsizetype added, qsizetype cap)
{
    cap = std::max<qsizetype>(cap, 0);
    const qsizetype total = currentSize + added;
    return total > cap ? total - cap : 0;
}

QString AppendReceived(const QString &current, const QString &received, qsizetype cap)
{
    const qsizetype drop = ReceiveTrimCount(current.size(), received.size(), cap);
    if (drop == 0)
        return current + received;
    // The new text alone fills the cap: 10 held, 20 added, cap 16 drops 14, leaving the last 16
    // received.
    if (drop >= current.size())
        return received.right(std::max<qsizetype>(cap, 0));
    return current.mid(drop) + received;
}

}  // namespace finch
