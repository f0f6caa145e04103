// What the app model's tests share: the Qt application they run in and a
// review graded by the tutor or by a button.
#pragma once

#include "core/collection/ReviewLogEntry.hpp"
#include "tests/core/collection/ReviewLine.hpp"

#include <QCoreApplication>
#include <string>

namespace vellorin::testing_support {

inline void ensureCoreApplication() {
    static int argc = 1;
    static char name[] = "live_app_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

} // namespace vellorin::testing_support
