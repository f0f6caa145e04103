// The second start of the program puts back the environment it was given, so
// that the programs it runs never see the heap's tunable; and where the
// tunable is set already the program is not started again.
#include "core/base/HugePages.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace vellorin {
namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// Sets (or unsets) the two variables, and puts back what they were.
class Tunables {
public:
    Tunables(std::optional<std::string> tunables, std::optional<std::string> given)
        : tunablesBefore(variable("GLIBC_TUNABLES")), givenBefore(variable("VELLORIN_GIVEN_TUNABLES")) {
        set("GLIBC_TUNABLES", tunables);
        set("VELLORIN_GIVEN_TUNABLES", given);
    }
    ~Tunables() {
        set("GLIBC_TUNABLES", tunablesBefore);
        set("VELLORIN_GIVEN_TUNABLES", givenBefore);
    }

private:
    static void set(const char* name, const std::optional<std::string>& value) {
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    std::optional<std::string> tunablesBefore, givenBefore;
};

TEST(HugePageHeap, TheSecondStartPutsBackTheEnvironmentGiven) {
    struct Case {
        const char* name;
        std::optional<std::string> given; // as the first start saved it
        std::optional<std::string> tunables; // what the program was given
    } cases[] = {
        {"no tunables of its own", "-", std::nullopt},
        {"tunables of its own", "=glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2"},
        {"empty tunables of its own", "=", ""},
    };
    char program[] = "vellorin";
    char* argv[] = {program, nullptr};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const Tunables set("glibc.malloc.hugetlb=1", test.given);
        startWithHugePageHeap(argv, nullptr);
        EXPECT_EQ(variable("GLIBC_TUNABLES"), test.tunables);
        EXPECT_EQ(variable("VELLORIN_GIVEN_TUNABLES"), std::nullopt);
    }
}

TEST(HugePageHeap, ATunableOfTheHeapAlreadySetStartsNothing) {
    char program[] = "vellorin";
    char* argv[] = {program, nullptr};
    const Tunables set("glibc.malloc.hugetlb=0", std::nullopt);
    startWithHugePageHeap(argv, nullptr); // returns: the test goes on in this process
    EXPECT_EQ(variable("GLIBC_TUNABLES"), "glibc.malloc.hugetlb=0");
    EXPECT_EQ(variable("VELLORIN_GIVEN_TUNABLES"), std::nullopt);
}

TEST(HugePageHeap, AStartNotWorthItStartsNothing) {
    char program[] = "vellorin";
    char* argv[] = {program, nullptr};
    const Tunables set(std::nullopt, std::nullopt);
    startWithHugePageHeap(argv, [](char**) { return false; }); // returns: the test goes on in this process
    EXPECT_EQ(variable("GLIBC_TUNABLES"), std::nullopt);
    EXPECT_EQ(variable("VELLORIN_GIVEN_TUNABLES"), std::nullopt);
}

} // namespace
} // namespace vellorin
