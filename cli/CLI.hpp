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

// The nine lines printed by "help" and with every refused word, no final line break.
std::string_view usageText();

// Every word the dispatcher runs, in dispatch order ("help" and its two spellings included).
std::vector<std::string_view> commandWords();

// Runs the command named by the first of `words` (the arguments after the
// program path) and gives the process's exit status; `out` and `err` are
// standard output and standard error.
int main(const Words& words, std::ostream& out, std::ostream& err);
int main(const Words& words);

// Runs the command named by the first word with the words after it; the
// command's errors pass through. An empty list is an unknown command "".
void run(const Words& words, std::ostream& out);

// The whole text as a signed decimal 64-bit integer (an optional sign), or none.
std::optional<int64_t> signedDecimal(std::string_view text);

// Arguments the dispatcher reads for a command; none means "print the usage
// and end normally".
struct HearArguments {
    std::string file;
    std::optional<std::string> language;
};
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
