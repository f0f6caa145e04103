/*
 * Builds the text pieces the self-test groups print, flushing a proved line at once so it is
 * visible before the next check runs.
 */
#include "cli/selftest/TutorTestLines.hpp"

#include <charconv>

namespace vellorin::CLI {

void proved(std::ostream& out, const std::string& sentence) {
    out << "  ✓ " << sentence << '\n';
    out.flush();
}

std::string seconds(double value) {
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, error == std::errc() ? end : buffer);
    // to_chars writes 3.0 as "3", which gets ".0"; 2.5 and 1e+20 already hold a point or an
    // exponent.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

std::string quotedList(const std::vector<std::string>& items) {
    std::string text = "[";
    for (size_t i = 0; i < items.size(); ++i) text += (i ? ", \"" : "\"") + items[i] + "\"";
    return text + "]";
}

} // namespace vellorin::CLI
