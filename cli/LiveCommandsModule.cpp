// The table of the commands over the live layer, which their module exports.
#include "cli/SpeechCLI.hpp"
#include "cli/command/LiveCommands.hpp"
#include "cli/selftest/AccountTestCommand.hpp"
#include "cli/selftest/ContentChecks.hpp"
#include "cli/selftest/DiveTestCommand.hpp"
#include "cli/selftest/FirstWalkChecks.hpp"
#include "cli/selftest/ImageTestCommand.hpp"
#include "cli/selftest/TutorTestCommand.hpp"

#include <QCoreApplication>

namespace vellorin::CLI {

void ensureLiveApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "vellorin";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

} // namespace vellorin::CLI

extern "C" __attribute__((visibility("default"))) const vellorin::CLI::LiveCommands vellorin_live_commands = {
    &vellorin::CLI::listen, &vellorin::CLI::hear, &vellorin::CLI::tutorTest,
    &vellorin::CLI::accountTest, &vellorin::CLI::imageTest, &vellorin::CLI::FirstWalk::run,
    &vellorin::CLI::diveTest,
    &vellorin::CLI::contentTest};
