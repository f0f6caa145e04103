// Raw values of the study scope.
#include "core/store/StudyScope.hpp"

namespace vellorin {

std::string_view rawValue(StudyScope scope) {
    return scope == StudyScope::all ? "all" : "visual";
}

std::optional<StudyScope> studyScopeFromRaw(std::string_view raw) {
    if (raw == "all") return StudyScope::all;
    if (raw == "visual") return StudyScope::visualOnly;
    return std::nullopt;
}

std::string_view label(StudyScope scope, TeacherLanguage language) {
    if (scope == StudyScope::all) return inLanguage(language, "All cards", "Toutes les cartes");
    return inLanguage(language, "Visual only", "Visuel seul");
}

std::string_view label(StudyScope scope) {
    return label(scope, TeacherLanguage::current());
}

} // namespace vellorin
