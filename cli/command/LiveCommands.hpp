// The commands over the live layer (Qt, speech, the tutor client): listen,
// hear, tutortest, accounttest, imagetest live, firstruntest live, divetest and contenttest. The program keeps them in the module libvellorin_live.so,
// loaded by the first of them, so that every other command starts without Qt;
// a program that links them in (the tests) calls them directly.
#pragma once

#include "cli/command/Command.hpp"

#include <iosfwd>

namespace vellorin::CLI {

struct LiveCommands {
    void (*listen)(const Words& context, std::ostream& out);
    void (*hear)(const HearArguments& arguments, std::ostream& out);
    void (*tutorTest)(const Words& words, std::ostream& out);
    void (*accountTest)(const Words& words, std::ostream& out);
    void (*imageTest)(std::ostream& out);
    void (*firstWalk)(std::ostream& out);
    void (*diveTest)(const Words& words, std::ostream& out);
    void (*contentTest)(std::ostream& out);
};

// A Qt event loop for the live commands' coroutines, made once per process;
// only the commands over the live layer call it.
void ensureLiveApplication();

// The linked commands, else those of the module, loaded on the first call;
// throws std::runtime_error when the module cannot be loaded.
const LiveCommands& liveCommands();

} // namespace vellorin::CLI
