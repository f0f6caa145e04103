// What the app model's tests share: the Qt application they run in and a
// review graded by the tutor or by a button.
#pragma once

#include "core/collection/ISO.hpp"
#include "core/collection/ReviewLogEntry.hpp"

#include <QCoreApplication>
#include <string>

namespace vellorin::testing_support {

inline void ensureCoreApplication() {
    static int argc = 1;
    static char name[] = "live_app_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

inline ReviewLogEntry review(int64_t cardID, int64_t grade, double at, std::string mode, std::string source) {
    ReviewLogEntry entry;
    entry.ts = at;
    entry.iso = ISO::plain().format(at);
    entry.card_id = cardID;
    entry.mode = std::move(mode);
    entry.grade_source = std::move(source);
    entry.final_grade = grade;
    return entry;
}

inline ReviewLogEntry voiceReview(int64_t cardID, int64_t grade, double at) {
    return review(cardID, grade, at, "voice", "ai");
}

inline ReviewLogEntry visualReview(int64_t cardID, int64_t grade, double at) {
    return review(cardID, grade, at, "visual", "button");
}

} // namespace vellorin::testing_support
