#include "cli/command/Command.hpp"

#include <charconv>

namespace vellorin::CLI {

UnknownCommand::UnknownCommand(std::string name)
    : std::runtime_error("unknown command «" + name + "»"), name(std::move(name)) {}

TestFailure::TestFailure(std::string failure)
    : std::runtime_error("FAILED: " + failure), failure(std::move(failure)) {}

CommandUnavailable::CommandUnavailable(std::string name)
    : std::runtime_error("the command «" + name + "» is not available in this build"), name(std::move(name)) {
}

std::optional<int64_t> signedDecimal(std::string_view text) {
    bool plus = text.starts_with("+");
    if (plus) text.remove_prefix(1);
    if (text.empty() || (plus && text.starts_with("-"))) return std::nullopt;
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace vellorin::CLI
