// The table of the commands over the live layer, which their module exports.
#include "cli/LiveCommands.hpp"
#include "cli/SpeechCLI.hpp"
#include "cli/TutorTest.hpp"

extern "C" __attribute__((visibility("default"))) const vellorin::CLI::LiveCommands vellorin_live_commands = {
    &vellorin::CLI::listen, &vellorin::CLI::hear, &vellorin::CLI::tutorTest};
