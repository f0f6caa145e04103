// What every command shares: the words it is given, the errors it ends
// with and the plain readings of its arguments, apart from the dispatch
// (cli/CLI.hpp) that runs the commands.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vellorin::CLI {

using Words = std::vector<std::string>;

// A refused command or mode word; text "unknown command «" + name + "»".
struct UnknownCommand : std::runtime_error {
    explicit UnknownCommand(std::string name);
    std::string name;
};

// A broken self-test property or a plain refusal; text "FAILED: " + failure.
struct TestFailure : std::runtime_error {
    explicit TestFailure(std::string failure);
    std::string failure;
};

// A command word this build knows but whose command it does not hold.
struct CommandUnavailable : std::runtime_error {
    explicit CommandUnavailable(std::string name);
    std::string name;
};

// Thrown by a command that has printed its own failure (a JSON answer): the
// process ends with `status` and nothing more is printed.
struct EndProcess {
    int status = 1;
};

// The whole text as a signed decimal 64-bit integer (an optional sign), or none.
std::optional<int64_t> signedDecimal(std::string_view text);

// Runs the command named by the first word with the words after it; the
// command's errors pass through. An empty list is an unknown command "".
// Defined by the dispatch (cli/CLI.cpp); a self-test runs words through it
// as the program does.
void run(const Words& words, std::ostream& out);

// The recording "hear" is given, and the language to hear it in.
struct HearArguments {
    std::string file;
    std::optional<std::string> language;
};

} // namespace vellorin::CLI
