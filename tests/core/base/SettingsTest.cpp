// The settings file, its argument overlay, typed reads and the keeping of
// unreadable files.
#include "core/base/Settings.hpp"

#include "core/base/Environment.hpp"
#include "core/base/Files.hpp"
#include "tests/core/base/TestSandbox.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sys/stat.h>
#include <thread>

namespace vellorin {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

struct Store {
    TemporaryFolder folder{"vellorin-settings-"};
    std::vector<std::string> reported;
    fs::path file() const { return folder.path() / "Veruduva" / "settings.json"; }
    std::unique_ptr<Settings> open(std::vector<std::string> arguments = {}) {
        return std::make_unique<Settings>(file(), std::move(arguments),
                                          [this](const std::string& line) { reported.push_back(line); });
    }
    void write(std::string_view bytes) { writeFileAtomically(file(), bytes); }
    std::vector<fs::path> asideCopies() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(file().parent_path())) {
            if (entry.path().filename().string().starts_with("settings.json.unreadable-")) {
                found.push_back(entry.path());
            }
        }
        return found;
    }
};

TEST(SettingsArguments, PairsAreDashedNamesFollowedByAValueAnywhere) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::map<std::string, std::string> pairs;
    };
    const Case cases[] = {
        {"leadingPair", {"-supportDir", "/tmp/x"}, {{"supportDir", "/tmp/x"}}},
        {"pairAfterCommandWords", {"due", "-teacherLanguage", "en", "x"}, {{"teacherLanguage", "en"}}},
        {"valueMayBeginWithDash", {"-a", "-b", "c"}, {{"a", "-b"}}},
        {"doubleDashIsNoName", {"--help", "x", "--language", "fr"}, {}},
        {"loneDashIsNoName", {"-", "x"}, {}},
        {"lastWordHasNoValue", {"x", "-supportDir"}, {}},
        {"laterPairWins", {"-k", "1", "-k", "2"}, {{"k", "2"}}},
        {"emptyValueKept", {"-supportDir", ""}, {{"supportDir", ""}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Settings::argumentPairs(c.arguments), c.pairs) << c.name;
    }
}

TEST(Settings, TypedReadsConvertStoredValuesAndArgumentText) {
    Store store;
    store.write(R"({"text": "en", "whole": 15, "wholeDouble": 15.0, "fraction": 2.5, "yes": true,
                    "numberText": "20", "boolText": "YES", "object": {"a": 1}, "huge": 18446744073709551615})");
    auto settings =
        store.open({"-argInt", "30", "-argBool", "false", "-argText", "hello", "-argDouble", "0.25"});

    struct Case {
        const char* key;
        std::optional<std::string> text;
        std::optional<bool> flag;
        std::optional<int64_t> integer;
        std::optional<double> number;
    };
    const Case cases[] = {
        {"text", "en", std::nullopt, std::nullopt, std::nullopt},
        {"whole", std::nullopt, true, 15, 15.0},
        {"wholeDouble", std::nullopt, true, 15, 15.0},
        {"fraction", std::nullopt, true, std::nullopt, 2.5},
        {"yes", std::nullopt, true, std::nullopt, std::nullopt},
        {"numberText", "20", std::nullopt, 20, 20.0},
        {"boolText", "YES", true, std::nullopt, std::nullopt},
        {"object", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"huge", std::nullopt, true, std::nullopt, 18446744073709551615.0},
        {"missing", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"argInt", "30", std::nullopt, 30, 30.0},
        {"argBool", "false", false, std::nullopt, std::nullopt},
        {"argText", "hello", std::nullopt, std::nullopt, std::nullopt},
        {"argDouble", "0.25", std::nullopt, std::nullopt, 0.25},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settings->string(c.key), c.text) << c.key;
        EXPECT_EQ(settings->boolean(c.key), c.flag) << c.key;
        EXPECT_EQ(settings->integer(c.key), c.integer) << c.key;
        EXPECT_EQ(settings->number(c.key), c.number) << c.key;
    }
    EXPECT_THAT(store.reported, IsEmpty());
}

TEST(Settings, ArgumentPairWinsOverTheFileEvenAfterAWrite) {
    Store store;
    store.write(R"({"teacherLanguage": "fr"})");
    auto settings = store.open({"-teacherLanguage", "en"});
    EXPECT_EQ(settings->string("teacherLanguage"), "en");
    settings->setString("teacherLanguage", "fr");
    EXPECT_EQ(settings->string("teacherLanguage"), "en");
    EXPECT_EQ(store.open()->string("teacherLanguage"), "fr");
}

TEST(Settings, WritesGoThroughAndKeepKeysAnotherProcessWrote) {
    Store store;
    auto first = store.open();
    auto second = store.open();
    first->setString("teacherLanguage", "en");
    second->setInteger("answerNoSpeechSeconds", 15);
    first->setNumber("ratio", 0.5);
    first->setBoolean("flag", true);

    auto reread = store.open();
    EXPECT_EQ(reread->string("teacherLanguage"), "en");
    EXPECT_EQ(reread->integer("answerNoSpeechSeconds"), 15);
    EXPECT_EQ(reread->number("ratio"), 0.5);
    EXPECT_EQ(reread->boolean("flag"), true);
    // A live store sees a change made on disk after its first read.
    EXPECT_EQ(second->string("teacherLanguage"), "en");

    reread->remove("teacherLanguage");
    EXPECT_EQ(first->string("teacherLanguage"), std::nullopt);
    EXPECT_EQ(first->integer("answerNoSpeechSeconds"), 15);
    EXPECT_THAT(store.reported, IsEmpty());
    EXPECT_EQ((fs::status(store.file()).permissions() & fs::perms::all),
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(Settings, UnreadableFileReadsEmptyIsReportedOnceAndIsKeptAsideBeforeTheFirstWrite) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"malformed", "{\"teacherLanguage\": \"en\""},
        {"notAnObject", "[\"teacherLanguage\", \"en\"]"},
        {"invalidUtf8", "{\"teacherLanguage\": \"e\xff\"}"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        Store store;
        store.write(c.bytes);
        auto settings = store.open();
        EXPECT_EQ(settings->string("teacherLanguage"), std::nullopt) << c.name;
        EXPECT_EQ(settings->string("other"), std::nullopt) << c.name;
        ASSERT_THAT(store.reported, SizeIs(1)) << c.name;
        EXPECT_THAT(store.reported[0], HasSubstr(store.file().string())) << c.name;
        EXPECT_THAT(store.asideCopies(), IsEmpty()) << c.name;

        settings->setString("teacherLanguage", "fr");
        auto aside = store.asideCopies();
        ASSERT_THAT(aside, SizeIs(1)) << c.name;
        EXPECT_EQ(readFile(aside[0]), c.bytes) << c.name;
        EXPECT_EQ(store.open()->string("teacherLanguage"), "fr") << c.name;

        // Once aside, later writes replace the file without another copy.
        settings->setString("teacherLanguage", "en");
        EXPECT_THAT(store.asideCopies(), SizeIs(1)) << c.name;
    }
}

TEST(Settings, CopiesAsideNeverReplaceAnEarlierCopy) {
    Store store;
    auto fixedClock = [] {
        return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    };
    for (std::string bytes : {"first broken", "second broken"}) {
        store.write(bytes);
        Settings settings(
            store.file(), {}, [](const std::string&) {}, fixedClock);
        settings.setString("k", "v");
    }
    auto aside = store.asideCopies();
    ASSERT_THAT(aside, SizeIs(2));
    std::vector<std::string> contents = {readFile(aside[0]), readFile(aside[1])};
    std::sort(contents.begin(), contents.end());
    EXPECT_THAT(contents, ElementsAre("first broken", "second broken"));
    EXPECT_TRUE(fs::exists(store.file().string() + ".unreadable-20231114T221320Z"));
}

TEST(Settings, FileWhoseBytesCannotBeReadIsNeverReplaced) {
    // What stands where the file should be, none of which may be read: a
    // folder, a FIFO (whose read would wait forever) and an endless device.
    const std::function<void(const fs::path&)> makers[] = {
        [](const fs::path& file) { fs::create_directories(file); },
        [](const fs::path& file) {
            fs::create_directories(file.parent_path());
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        },
        [](const fs::path& file) {
            fs::create_directories(file.parent_path());
            fs::create_symlink("/dev/zero", file);
        },
    };
    for (const auto& make : makers) {
        Store store;
        make(store.file());
        const auto kind = fs::symlink_status(store.file()).type();
        auto settings = store.open();
        settings->setString("teacherLanguage", "en");
        EXPECT_EQ(settings->string("teacherLanguage"), "en");
        EXPECT_EQ(fs::symlink_status(store.file()).type(), kind);
        EXPECT_THAT(store.reported, SizeIs(2));
    }
}

TEST(Settings, FailedWriteIsReportedAndHoldsForTheProcess) {
    Store store;
    writeFileAtomically(store.folder.path() / "blocker", "x");
    Settings settings(store.folder.path() / "blocker" / "settings.json", {},
                      [&](const std::string& line) { store.reported.push_back(line); });
    EXPECT_NO_THROW(settings.setInteger("answerNoSpeechSeconds", 20));
    EXPECT_EQ(settings.integer("answerNoSpeechSeconds"), 20);
    ASSERT_THAT(store.reported, SizeIs(1));
    EXPECT_THAT(store.reported[0], HasSubstr("couldn't save answerNoSpeechSeconds"));
}

TEST(Settings, DefaultFileFollowsTheConfigFolder) {
    {
        Environment::Override environment({{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}});
        EXPECT_EQ(Settings::defaultFile(), fs::path("/cfg/Veruduva/settings.json"));
    }
    {
        Environment::Override environment({{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "relative"}});
        EXPECT_EQ(Settings::defaultFile(), fs::path("/home/u/.config/Veruduva/settings.json"));
    }
    {
        Environment::Override environment({});
        EXPECT_EQ(Settings::defaultFile(), fs::path());
    }
}

TEST(Settings, SharedOverrideStandsInForTheProcessStore) {
    testing::TestSandbox sandbox;
    EXPECT_EQ(&Settings::shared(), sandbox.settings.get());
    Settings::shared().setString("supportDir", "/tmp/x");
    EXPECT_EQ(readFile(sandbox.root() / "config" / "Veruduva" / "settings.json"),
              "{\n  \"supportDir\" : \"/tmp/x\"\n}\n");
}

TEST(SettingsScratch, ScratchFolderHoldsTheFileAndTheLearnersFileIsOnlyRead) {
    Store store;
    const fs::path scratch = store.folder.path() / "scratch";
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        std::vector<std::string> arguments;
        std::optional<fs::path> file;
    };
    const Case cases[] = {
        {"environment", {{"VERUDUVA_HOME", scratch.string()}}, {}, scratch / "settings.json"},
        {"secondVariable", {{"VELLORIN_HOME", scratch.string()}}, {}, scratch / "settings.json"},
        {"argumentPair", {}, {"-supportDir", scratch.string()}, scratch / "settings.json"},
        {"emptyVariableTurnsItOff", {{"VERUDUVA_HOME", ""}}, {"-supportDir", scratch.string()}, std::nullopt},
        {"noScratch", {}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        Environment::Override environment(c.environment);
        EXPECT_EQ(Settings::scratchFile(c.arguments), c.file) << c.name;
    }

    store.write(R"({"teacherLanguage": "en"})");
    const std::string learners = readFile(store.file());
    Settings settings(scratch / "settings.json", {}, [](const std::string&) {}, {}, store.file());
    EXPECT_EQ(settings.string("teacherLanguage"), "en");
    settings.setString("walkReminders", "off");
    EXPECT_EQ(readFile(store.file()), learners);
    Settings reread(scratch / "settings.json", {}, [](const std::string&) {});
    EXPECT_EQ(reread.string("teacherLanguage"), "en");
    EXPECT_EQ(reread.string("walkReminders"), "off");
}

TEST(Settings, ConcurrentReadersAndWritersKeepEveryKey) {
    Store store;
    auto settings = store.open();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                settings->setInteger("key" + std::to_string(t), i);
                (void)settings->integer("key" + std::to_string((t + 1) % 4));
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    auto reread = store.open();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(reread->integer("key" + std::to_string(t)), 19);
}

} // namespace
} // namespace vellorin
