// What the app model's tests share: the Qt application they run in and a
// review graded by the tutor.
#pragma once

#include "core/collection/ISO.hpp"
#include "core/collection/ReviewLogEntry.hpp"

#include <QCoreApplication>

namespace vellorin::testing_support {

inline void ensureCoreApplication() {
    static int argc = 1;
    static char name[] = "live_app_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

inline ReviewLogEntry voiceReview(int64_t cardID, int64_t grade, double at) {
    ReviewLogEntry entry;
    entry.ts = at;
    entry.iso = ISO::plain().format(at);
    entry.card_id = cardID;
    entry.mode = "voice";
    entry.grade_source = "ai";
    entry.final_grade = grade;
    return entry;
}

} // namespace vellorin::testing_support
