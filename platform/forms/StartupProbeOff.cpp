#include "platform/forms/StartupProbe.h"

namespace carddesk {

// A program built for a desk carries no probe: a variable left set in an
// operator's environment must never end it after its first paint.
void InstallStartupProbe(QApplication &) {}

}  // namespace carddesk
