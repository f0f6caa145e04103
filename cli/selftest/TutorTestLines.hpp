// The line forms tutortest's groups print: a proved property, seconds and a
// list of heard words, so that every group reads the same.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace vellorin::CLI {

// A proved property: two spaces, "✓", a space and the sentence, on a line of its own.
void proved(std::ostream& out, const std::string& sentence);

// Self-test texts: seconds as the shortest decimal with a digit after the point.
std::string seconds(double value);
std::string quotedList(const std::vector<std::string>& items);

} // namespace vellorin::CLI
