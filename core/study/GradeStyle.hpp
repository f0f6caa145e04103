// One way to name, colour and mark a grade on every screen: 0 (no grade) and
// 1 Again, 2 Hard, 3 Good, 4 Easy. Names follow the teacher language, read at
// each call.
#pragma once

#include <string>
#include <vector>

namespace vellorin::GradeStyle {

// The empty text for 0.
std::string name(int grade);
// "#rrggbb": gray, red, orange, green, blue.
std::string color(int grade);
// The mark drawn beside the name; the empty text for 0.
std::string symbol(int grade);

// The answer buttons of on-screen review: Again, Hard, Good, Easy; only
// Again and Good in Pass/Fail mode.
std::vector<int> answerGrades(bool passFail);

} // namespace vellorin::GradeStyle
