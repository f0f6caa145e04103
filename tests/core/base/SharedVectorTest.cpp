/*
 * Checks that vectors sharing one set of elements part only when one side is edited or released:
 * the side that acts gets elements of its own, and the other keeps its contents.
 */
#include "core/base/SharedVector.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vellorin {
namespace {

TEST(SharedVectorTest, ACopySharesTheElementsUntilEitherSideEdits) {
    SharedVector<std::string> original(std::vector<std::string>{"a", "b"});
    SharedVector<std::string> copy = original;
    ASSERT_TRUE(copy.sharesWith(original));
    // Kept to compare addresses below, since equal contents alone would not show that nothing was
    // moved.
    const std::string* before = &original[0];

    copy.edit()[0] = "changed";
    EXPECT_FALSE(copy.sharesWith(original));
    EXPECT_EQ(original, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(copy, (std::vector<std::string>{"changed", "b"}));
    // The side that let go keeps its elements where they were.
    EXPECT_EQ(&original[0], before);

    // Alone again, an edit changes the elements in place.
    original.edit()[1] = "B";
    EXPECT_EQ(&original[0], before);
    EXPECT_EQ(original, (std::vector<std::string>{"a", "B"}));
}

TEST(SharedVectorTest, ReleaseLeavesTheOtherCopyWhole) {
    SharedVector<std::string> original(std::vector<std::string>{"a"});
    SharedVector<std::string> copy = original;
    std::vector<std::string> taken = original.release();
    EXPECT_EQ(taken, std::vector<std::string>{"a"});
    EXPECT_TRUE(original.empty());
    EXPECT_EQ(copy, std::vector<std::string>{"a"});
    // A vector that never held elements must still give edit() something to return.
    EXPECT_TRUE(SharedVector<std::string>().edit().empty());
}

} // namespace
} // namespace vellorin
