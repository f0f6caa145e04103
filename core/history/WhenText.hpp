// Relative times as the learner reads them: "Just now", "5 min ago", "Today,
// 14:05", "Yesterday, 09:30", "3 Dec, 10:00", "3 Dec 2025", in the teacher
// language, in this computer's time zone.
#pragma once

#include "core/base/TeacherLanguage.hpp"

#include <string>

namespace vellorin::WhenText {

// The phrase for `date` seen at `now` (Unix seconds).
std::string phrase(double date, double now, TeacherLanguage language);
// The same to stand inside a sentence: a leading relative word in lower case.
std::string inlinePhrase(double date, double now, TeacherLanguage language);

} // namespace vellorin::WhenText
