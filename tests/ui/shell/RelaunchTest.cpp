// What the new instance of a relaunch is given: the arguments after the
// program path, and the session's environment with the five overrides as
// this process reads them.
#include "ui/shell/Relaunch.hpp"

#include <gtest/gtest.h>

namespace vellorin {
namespace {

using Environment = std::map<std::string, std::string>;

// Stands in for the process's environment, so that a test sets no real variables. The returned
// function owns its map, which therefore outlives the temporary passed in, and a missing name
// gives nullopt rather than an empty string.
std::function<std::optional<std::string>(std::string_view)> reading(Environment values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        // A std::map with the default comparison cannot be searched by string_view, hence the copy
        // into a string.
        auto found = values.find(std::string(name));
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
}

TEST(Relaunch, PassesTheArgumentsAfterTheProgramInTheirOrder) {
    // Element 0 is the program path and is dropped: three elements in, two out. The empty list
    // below has no such element to skip and must still give an empty result.
    Relaunch::Launch launch = Relaunch::plan({"/usr/bin/vellorin", "-teacherLanguage", "en"}, {}, reading({}));
    EXPECT_EQ(launch.arguments, (std::vector<std::string>{"-teacherLanguage", "en"}));
    EXPECT_TRUE(Relaunch::plan({}, {}, reading({})).arguments.empty());
}

TEST(Relaunch, KeepsTheSessionAndSetsTheOverridesOnTop) {
    // Two overrides are already in the session: one that the lookup will answer differently and
    // one that it will not answer at all.
    const Environment session = {{"PATH", "/usr/bin"},
                                 {"DISPLAY", ":1"},
                                 {"VERUDUVA_HOME", "/old"},
                                 {"VELLORIN_SYNC_DIR", "/left/over"}};
    Relaunch::Launch launch =
        Relaunch::plan({"vellorin"}, session, reading({{"VERUDUVA_HOME", "/new"}, {"VELLORIN_HOME", "/scratch"}}));
    // VERUDUVA_HOME is replaced, VELLORIN_HOME is added, and VELLORIN_SYNC_DIR is gone because the
    // lookup has no value for it. PATH and DISPLAY pass through unchanged.
    EXPECT_EQ(launch.environment, (Environment{{"PATH", "/usr/bin"},
                                               {"DISPLAY", ":1"},
                                               {"VERUDUVA_HOME", "/new"},
                                               {"VELLORIN_HOME", "/scratch"}}));

    // HOME is not one of the overrides, so a lookup that answers nothing must not remove it.
    const Environment plain = {{"PATH", "/usr/bin"}, {"HOME", "/home/a"}};
    EXPECT_EQ(Relaunch::plan({"vellorin"}, plain, reading({})).environment, plain);
}

} // namespace
} // namespace vellorin
