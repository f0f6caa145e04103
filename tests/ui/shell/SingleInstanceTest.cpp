// One application per collection: a later start on the same support folder
// hands its arguments to the running one and ends; another folder is another
// instance; a socket left behind by an ended instance does not stop a start.
#include "ui/shell/SingleInstance.hpp"

#include "tests/ui/UiApplication.hpp"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace vellorin {
namespace {

using testing_support::waitFor;

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override { testing_support::ensureApplication(); }
    QTemporaryDir folder;
    QString socket(const char* name) const { return folder.filePath(name); }
};

TEST_F(SingleInstanceTest, ALaterStartHandsItsArgumentsToTheRunningOneUntilItStopsListening) {
    SingleInstance first(socket("a"));
    ASSERT_FALSE(first.handOffOrListen({}));
    ASSERT_TRUE(first.listening());
    QSignalSpy activated(&first, &SingleInstance::activated);

    SingleInstance second(socket("a"));
    EXPECT_TRUE(second.handOffOrListen({"-teacherLanguage", "fr"}));
    EXPECT_FALSE(second.listening());
    ASSERT_TRUE(waitFor([&] { return activated.count() == 1; }, 5000));
    EXPECT_EQ(activated.front().front().toStringList(), (QStringList{"-teacherLanguage", "fr"}));

    // Another collection's start is an instance of its own.
    SingleInstance other(socket("b"));
    EXPECT_FALSE(other.handOffOrListen({}));
    EXPECT_TRUE(other.listening());

    // A relaunching instance stops answering, so that its successor starts.
    first.stopListening();
    SingleInstance successor(socket("a"));
    EXPECT_FALSE(successor.handOffOrListen({}));
    EXPECT_TRUE(successor.listening());
    EXPECT_EQ(activated.count(), 1);
}

TEST_F(SingleInstanceTest, ASocketLeftByAnEndedInstanceIsTakenOver) {
    QFile left(socket("a"));
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    left.close();
    SingleInstance start(socket("a"));
    EXPECT_FALSE(start.handOffOrListen({}));
    EXPECT_TRUE(start.listening());
}

TEST_F(SingleInstanceTest, TheSocketIsNamedByTheSupportFolderAsItResolves) {
    const std::filesystem::path home = folder.path().toStdString();
    EXPECT_EQ(SingleInstance::socketFor(home / "one"), SingleInstance::socketFor(home / "x" / ".." / "one"));
    EXPECT_NE(SingleInstance::socketFor(home / "one"), SingleInstance::socketFor(home / "two"));
}

} // namespace
} // namespace vellorin
