// The table of the commands over the live layer, which their module exports.
#include "cli/AccountTest.hpp"
#include "cli/DiveSelfTest.hpp"
#include "cli/ContentChecks.hpp"
#include "cli/FirstWalkChecks.hpp"
#include "cli/ImageSelfTest.hpp"
#include "cli/LiveCommands.hpp"
#include "cli/SpeechCLI.hpp"
#include "cli/TutorTest.hpp"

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
