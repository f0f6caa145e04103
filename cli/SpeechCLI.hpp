// The two speech tools: one listening turn over the microphone with its log,
// and a recorded file heard as a card in a language would be.
#pragma once

#include "cli/command/Command.hpp"

#include <filesystem>
#include <iosfwd>

namespace vellorin {
struct ListenResult;
}

namespace vellorin::CLI {

// Hears one turn as a walk hears an answer and prints it; appends the turn to
// "logs/listen.jsonl" in the support folder.
void listen(const Words& context, std::ostream& out);
// The log line of a turn (no line end): sorted keys, "/" written "\/".
std::string listenLogLine(const ListenResult& result, const Words& context, double now);
// Appends the turn's line and gives the log's path.
std::filesystem::path appendListenLog(const ListenResult& result, const Words& context);

// Prints the file's transcript as one JSON line; a language without a
// recognizer or model prints a JSON refusal and ends with status 1.
void hear(const HearArguments& arguments, std::ostream& out);

} // namespace vellorin::CLI
