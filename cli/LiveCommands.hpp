// The commands over the live layer (Qt, speech, the tutor client): listen,
// hear and tutortest. The program keeps them in the module libvellorin_live.so,
// loaded by the first of them, so that every other command starts without Qt;
// a program that links them in (the tests) calls them directly.
#pragma once

#include "cli/CLI.hpp"

#include <iosfwd>

namespace vellorin::CLI {

struct LiveCommands {
    void (*listen)(const Words& context, std::ostream& out);
    void (*hear)(const HearArguments& arguments, std::ostream& out);
    void (*tutorTest)(const Words& words, std::ostream& out);
};

// The linked commands, else those of the module, loaded on the first call;
// throws std::runtime_error when the module cannot be loaded.
const LiveCommands& liveCommands();

} // namespace vellorin::CLI
