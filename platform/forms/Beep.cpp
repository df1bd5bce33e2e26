/*
 * Passes each tone request to one process-wide callback, or rings the desktop's bell while that
 * callback is empty, as it is at start.
 */
#include "platform/forms/Beep.h"

#include <QApplication>

namespace carddesk {

static BeepSounder &sounder()
{
    static BeepSounder s;
    return s;
}

void Beep(int frequencyHz, int durationMs)
{
    if (sounder())
        sounder()(frequencyHz, durationMs);
    else
        QApplication::beep();
}

BeepSounder SetBeepSounder(BeepSounder s)
{
    BeepSounder old = std::move(sounder());
    sounder() = std::move(s);
    return old;
}

}  // namespace carddesk
