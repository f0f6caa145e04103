// The command line: dispatch of the first word, the usage text, the two
// errors of the command line and the exit statuses.
//
// One command runs per process. Results go to standard output one line at a
// time; failures go to standard error as "error: " + text. Statuses: 0 when the
// command returns, 64 for a refused command or mode word (the usage text on
// standard output first), 1 for every other failure. Commands that print a
// JSON failure end the process themselves. Words are compared exactly, letter
// case included. A command whose code is not in this build fails with status 1
// and says so. The dispatch runs synchronously on the calling thread.
#pragma once

#include "cli/command/Command.hpp"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vellorin::CLI {

// The nine lines printed by "help" and with every refused word, no final line break.
std::string_view usageText();

// Every word the dispatcher runs, in dispatch order ("help" and its two spellings included).
std::vector<std::string_view> commandWords();

// Runs the command named by the first of `words` (the arguments after the
// program path) and gives the process's exit status; `out` and `err` are
// standard output and standard error.
int main(const Words& words, std::ostream& out, std::ostream& err);
int main(const Words& words);

// Arguments the dispatcher reads for a command; none means "print the usage
// and end normally".
std::optional<HearArguments> hearArguments(const Words& rest);

struct MnemonicArguments {
    int64_t cardID = 0;
    enum class Hook { first, another } hook = Hook::first;
};
std::optional<MnemonicArguments> mnemonicArguments(const Words& rest);

struct MediaPackArguments {
    enum class Mode { build, status } mode = Mode::build;
    std::optional<std::string> root;
};
MediaPackArguments mediaPackArguments(const Words& rest);

} // namespace vellorin::CLI
