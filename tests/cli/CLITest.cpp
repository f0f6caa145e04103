// Command dispatch: what each kind of word prints, where, and the status it ends with.
#include "cli/CLI.hpp"

#include "RunMain.hpp"
#include "core/anki/AnkiImport.hpp"
#include "core/base/Config.hpp"
#include "core/base/Files.hpp"
#include "tests/core/base/TestSandbox.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>

namespace vellorin {
namespace {

using ::testing::Optional;

// Splits at each line feed and keeps empty pieces, so a text ending in a line feed yields a last
// empty string and an empty text yields one. The count of nine below therefore relies on the usage
// text having no final line feed.
std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> found;
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\n', start);
        found.emplace_back(
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return found;
        start = end + 1;
    }
}

// Code points, which here are the characters a reader counts (no combining marks).
size_t codePoints(std::string_view text) {
    size_t count = 0;
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80;
    return count;
}

TEST(CLIUsage, NineLinesOf560CharactersWithDescriptionsAligned) {
    std::string_view usage = CLI::usageText();
    EXPECT_EQ(codePoints(usage), 560u);
    EXPECT_FALSE(usage.ends_with("\n"));
    auto text = lines(usage);
    // Stops here on a wrong count, since the checks below index lines up to 8.
    ASSERT_EQ(text.size(), 9u);
    EXPECT_EQ(text[0], "vellorin — voice-first spaced repetition (bring-up and debugging CLI)");
    EXPECT_EQ(text[1], "");
    EXPECT_EQ(text[2], "usage:");
    // The description starts at the 30th character after runs of 15, 3, 8 and 4 spaces.
    struct Aligned {
        // Counted from 0, as an index into the split text.
        size_t line;
        const char* command;
        size_t spaces;
    };
    // Worked out for the first: "  vellorin due" is 14 characters, and 15 spaces bring it to 29.
    // The second has 26 characters and 3 spaces.
    for (auto [line, command, spaces] :
         {Aligned{3, "  vellorin due", 15}, Aligned{4, "  vellorin listen [words…]", 3},
          Aligned{7, "  vellorin cards help", 8}, Aligned{8, "  vellorin imagetest live", 4}}) {
        std::string start = std::string(command) + std::string(spaces, ' ');
        EXPECT_TRUE(text[line].starts_with(start)) << text[line];
        EXPECT_EQ(codePoints(start), 29u) << text[line];
        // The index is in bytes, which is why it uses size() and not the character count: the
        // ellipsis makes them differ. A space here would mean the description starts too far
        // right.
        EXPECT_NE(text[line][start.size()], ' ') << text[line];
    }
    // These two commands are longer than the 29 characters before the column, so their
    // descriptions follow after two spaces instead.
    EXPECT_TRUE(text[5].starts_with("  vellorin hear FILE [--language CODE]  a recording"));
    EXPECT_TRUE(text[6].starts_with("  vellorin mnemonic CID context [another]  the hint"));
}

// The usage text names a few commands; the README is where a terminal user finds the rest.
TEST(CLIGuide, TheReadmeNamesEveryCommandWord) {
    std::ifstream file(VELLORIN_SOURCE_DIR "/README.md");
    ASSERT_TRUE(file) << "no README.md in " VELLORIN_SOURCE_DIR;
    // The parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string readme((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (std::string_view word : CLI::commandWords()) {
        // Options such as -h are not looked for in the README.
        if (word.starts_with('-')) continue;
        EXPECT_NE(readme.find("vellorin " + std::string(word)), std::string::npos)
            << "the README does not show «vellorin " << word << "»";
    }
}

// Usage goes to standard output in each case. An unknown command adds an error line on the other
// stream and ends with 64; asking for help, or leaving out what hear or mnemonic needs, ends with
// 0 and no error.
TEST(CLIMain, StatusesAndStreamsForEachKindOfWord) {
    // The command ends its output with a line feed that usageText() itself does not have.
    const std::string usage = std::string(CLI::usageText()) + "\n";
    struct Case {
        const char* name;
        CLI::Words words;
        Outcome expected;
    };
    // The error quotes the words as they were joined: imagetest alone keeps a trailing space where
    // its mode would stand and shows surplus words, while firstruntest shows only its first mode
    // and drops "later". Matching is case-sensitive, so "Help" and "DUE" are unknown.
    const Case cases[] = {
        {"help", {"help"}, {0, usage, ""}},
        {"shortHelp", {"-h"}, {0, usage, ""}},
        {"longHelp", {"--help", "ignored"}, {0, usage, ""}},
        {"noWords", {}, {64, usage, "error: unknown command «»\n"}},
        {"unknownWord", {"tutortset"}, {64, usage, "error: unknown command «tutortset»\n"}},
        {"capitalisedHelp", {"Help"}, {64, usage, "error: unknown command «Help»\n"}},
        {"upperCaseDue", {"DUE"}, {64, usage, "error: unknown command «DUE»\n"}},
        {"emptyWord", {""}, {64, usage, "error: unknown command «»\n"}},
        {"imagetestAlone", {"imagetest"}, {64, usage, "error: unknown command «imagetest »\n"}},
        {"imagetestTooMany",
         {"imagetest", "live", "now"},
         {64, usage, "error: unknown command «imagetest live now»\n"}},
        {"firstruntestMode",
         {"firstruntest", "soon", "later"},
         {64, usage, "error: unknown command «firstruntest soon»\n"}},
        {"hearAlone", {"hear"}, {0, usage, ""}},
        {"hearOnlyOptions", {"hear", "--language", "--x"}, {0, usage, ""}},
        {"mnemonicWithoutContext", {"mnemonic", "42"}, {0, usage, ""}},
        {"mnemonicWithoutCard", {"mnemonic", "context"}, {0, usage, ""}},
        {"divetestMode", {"divetest", "Offline"}, {64, usage, "error: unknown command «divetest Offline»\n"}},
    };
    for (const auto& c : cases) {
        Outcome got = runMain(c.words);
        EXPECT_EQ(got.status, c.expected.status) << c.name;
        EXPECT_EQ(got.out, c.expected.out) << c.name;
        EXPECT_EQ(got.err, c.expected.err) << c.name;
    }
}

// A backup that went nowhere says so by its status, not only in its text.
TEST(CLIMain, ABackupWithNowhereToGoFails) {
    TemporaryFolder scratch;
    // The support folder is a path in a new scratch folder, so the backup finds 0 reviews and no
    // place to copy them to.
    testing::TestSandbox sandbox({{{"VERUDUVA_HOME", (scratch.path() / "support").string()}}});
    struct Case {
        CLI::Words words;
        const char* firstLine;
    };
    const Case cases[] = {
        {{"backup"}, "backed up 0 reviews -> nowhere"},
    };
    for (const Case& c : cases) {
        const Outcome got = runMain(c.words);
        // The report still goes to standard output; the status is what lets a script notice.
        EXPECT_EQ(got.status, 1) << c.words[0];
        EXPECT_TRUE(got.out.starts_with(c.firstLine)) << got.out;
    }
}

// A stream that takes nothing, as standard output on a full disk does.
struct FullDisk : std::streambuf {
    int overflow(int) override {
        errno = ENOSPC;
        return traits_type::eof();
    }
};

TEST(CLIMain, AnAnswerThatCannotBeWrittenIsAFailure) {
    // Both commands would otherwise end with 0, as the table above shows, so the 1 can only come
    // from the failed output.
    for (const CLI::Words& words : {CLI::Words{"help"}, CLI::Words{"hear"}}) {
        FullDisk full;
        std::ostream out(&full);
        std::ostringstream err;
        EXPECT_EQ(CLI::main(words, out, err), 1) << words[0];
        // Only the start is compared, which leaves the wording after it free.
        EXPECT_TRUE(err.str().starts_with("error: the answer could not be written to standard output")) << err.str();
    }
}

// Being known means only that the status is not 64. Many of these commands may fail in an empty
// folder, and such a failure still passes.
TEST(CLIMain, EveryCommandWordIsKnown) {
    // Commands that read or set up the collection find none in a scratch folder of their own.
    TemporaryFolder scratch;
    testing::TestSandbox sandbox({{{"VERUDUVA_HOME", (scratch.path() / "support").string()}}});
    // listen finds no sound server (libpulse reads the real environment) instead of listening.
    setenv("PULSE_SERVER", ("unix:" + (scratch.path() / "no-sound-server").string()).c_str(), 1);
    for (const char* word :
         {"collection", "listen", "hear", "due", "bench", "synctest", "tutortest", "contenttest", "imagetest",
          "exporttest", "statstest", "firstruntest", "accounttest", "divetest", "cards", "backup",
          "mediapack", "mnemonic", "render"}) {
        // One list of words serves commands with different needs: hear takes x.wav as its file,
        // and mnemonic takes 42 as the card and finds the word context.
        CLI::Words words = {word, "x.wav", "42", "context"};
        // The test commands changed here get a mode of their own, because a known word with a
        // wrong mode is also answered with 64, as "divetest Offline" is above.
        if (std::string_view(word) == "imagetest") words = {word, "live"};
        // The whole first-run test runs as program.firstruntest; its live form stands for the word here.
        if (std::string_view(word) == "firstruntest") words = {word, "live"};
        if (std::string_view(word) == "divetest") words = {word, "offline"};
        if (std::string_view(word) == "tutortest") words = {word, "microphone"};
        EXPECT_NE(runMain(words).status, 64) << word;
    }
    // The variable belongs to the whole process, so tests run later would otherwise look for the
    // sound server at this path.
    unsetenv("PULSE_SERVER");
}

// A package a killed or undone run left staged is swept by any command, not only by the window's start;
// one that a live import still holds stays.
TEST(CLIMain, EveryStartSweepsAStagedPackageNobodyHolds) {
    TemporaryFolder scratch;
    testing::TestSandbox sandbox({{{"VERUDUVA_HOME", (scratch.path() / "support").string()}}});
    // Asked for only after the sandbox has set VERUDUVA_HOME, so that the folders made below lie
    // where the commands look.
    const std::filesystem::path support = Config::supportDirectory();
    std::filesystem::create_directories(support / "import-left" / "media");
    writeFileAtomically(support / "import-left" / "bundle.json", "{}");
    std::filesystem::create_directories(support / "import-live");
    // The returned hold stays in scope to the end of the test and so covers both runs.
    const auto held = AnkiImport::holdStaging(support / "import-live");
    for (const CLI::Words& words : {CLI::Words{"help"}, CLI::Words{"due"}}) {
        // Made anew for each command, because the run before has removed it. import-left is made
        // once: the first command must sweep it, and the second check shows that it stays gone.
        std::filesystem::create_directories(support / "empty-left");
        runMain(words);
        EXPECT_FALSE(std::filesystem::exists(support / "import-left")) << words[0];
        EXPECT_FALSE(std::filesystem::exists(support / "empty-left")) << words[0];
        EXPECT_TRUE(std::filesystem::exists(support / "import-live")) << words[0];
    }
}

// what() gives the full message, while the field keeps the bare text, so a caller can use the
// value without cutting off the prefix.
TEST(CLIErrors, TextsNameTheirValue) {
    CLI::UnknownCommand unknown("tutortest nope");
    EXPECT_STREQ(unknown.what(), "unknown command «tutortest nope»");
    EXPECT_EQ(unknown.name, "tutortest nope");
    CLI::TestFailure failure("card not found");
    EXPECT_STREQ(failure.what(), "FAILED: card not found");
    EXPECT_EQ(failure.failure, "card not found");
}

// The two searches are independent and may pick the same word: in "--language es a.wav" the first
// word without a dash is es, which is also the word after the flag, so it becomes both file and
// language.
TEST(CLIArguments, HearTakesTheFirstPlainWordAndTheWordAfterLanguage) {
    struct Case {
        const char* name;
        CLI::Words rest;
        // Empty means that the whole result must be empty. The language column is then not
        // compared, as in the row noFile.
        std::optional<std::string> file;
        std::optional<std::string> language;
    };
    const Case cases[] = {
        {"fileAndLanguage", {"a.wav", "--language", "es"}, "a.wav", "es"},
        {"finalLanguageFlag", {"a.wav", "--language"}, "a.wav", std::nullopt},
        {"codeBeforeFileIsTheFile", {"--language", "es", "a.wav"}, "es", "es"},
        {"firstLanguageFlagCounts", {"a.wav", "--language", "es", "--language", "fr"}, "a.wav", "es"},
        {"noFile", {"--language", "--verbose"}, std::nullopt, "--verbose"},
        {"nothing", {}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto arguments = CLI::hearArguments(c.rest);
        if (!c.file) {
            EXPECT_EQ(arguments.has_value(), false) << c.name;
            // There is nothing to dereference without a file, so the loop goes on to the next row.
            continue;
        }
        ASSERT_TRUE(arguments) << c.name;
        EXPECT_EQ(arguments->file, *c.file) << c.name;
        EXPECT_EQ(arguments->language, c.language) << c.name;
    }
}

// The words may come in any order: the card is the first one that is wholly a number, and
// "another" selects the other hook. Both a card and the word context are required, or there is no
// result.
TEST(CLIArguments, MnemonicNeedsACardAndTheWordContext) {
    using Hook = CLI::MnemonicArguments::Hook;
    struct Case {
        const char* name;
        CLI::Words rest;
        std::optional<int64_t> card;
        Hook hook;
    };
    // A sign is accepted once, so +9 is 9 but +-1 is no number. 9223372036854775808 is one more
    // than a 64-bit signed integer can hold and is passed over, not clamped.
    const Case cases[] = {
        {"cardThenContext", {"42", "context"}, 42, Hook::first},
        {"contextFirstAnother", {"context", "42", "another"}, 42, Hook::another},
        {"firstNumberWins", {"x", "-7", "8", "context"}, -7, Hook::first},
        {"plusSign", {"+9", "context"}, 9, Hook::first},
        {"notWholeNumbers", {"4x", "3.5", "+-1", "context"}, std::nullopt, Hook::first},
        {"outOfRange", {"9223372036854775808", "context"}, std::nullopt, Hook::first},
        {"noContext", {"42", "another"}, std::nullopt, Hook::first},
    };
    for (const auto& c : cases) {
        auto arguments = CLI::mnemonicArguments(c.rest);
        if (!c.card) {
            EXPECT_FALSE(arguments) << c.name;
            continue;
        }
        ASSERT_TRUE(arguments) << c.name;
        EXPECT_EQ(arguments->cardID, *c.card) << c.name;
        EXPECT_EQ(arguments->hook, c.hook) << c.name;
    }
}

// The word status counts only in first place; otherwise the mode is build. The root is the first
// absolute path, wherever it stands.
TEST(CLIArguments, MediaPackStatusNeedsToComeFirst) {
    using Mode = CLI::MediaPackArguments::Mode;
    // Two absolute paths are given, and the first one is taken.
    auto statusAtRoot = CLI::mediaPackArguments({"status", "/shared/root", "/another"});
    EXPECT_EQ(statusAtRoot.mode, Mode::status);
    EXPECT_THAT(statusAtRoot.root, Optional(std::string("/shared/root")));

    // A relative path is not taken as the root, and it does not change the mode.
    auto relative = CLI::mediaPackArguments({"relative/root"});
    EXPECT_EQ(relative.mode, Mode::build);
    EXPECT_EQ(relative.root, std::nullopt);

    // Here status comes after the path, so the mode stays build while the root is still found.
    auto statusLast = CLI::mediaPackArguments({"/shared/root", "status"});
    EXPECT_EQ(statusLast.mode, Mode::build);
    EXPECT_THAT(statusLast.root, Optional(std::string("/shared/root")));
}

} // namespace
} // namespace vellorin
