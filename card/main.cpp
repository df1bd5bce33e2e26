// carddesk-card: a card number in the desk's views, or from one of them.

#include "card/CardCommand.h"
#include "journal/core/JournalSettings.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char *argv[])
{
    std::vector<std::string> args(argv + 1, argv + argc);
    const carddesk::CardCommandResult r = carddesk::RunCardCommand(args, [] {
        const carddesk::NumberSettings s = carddesk::ReadNumberSettings();
        return carddesk::DeskHigh{s.high, s.highProblem.toStdString()};
    });
    std::fwrite(r.out.data(), 1, r.out.size(), stdout);
    std::fwrite(r.err.data(), 1, r.err.size(), stderr);
    return r.exitCode;
}
