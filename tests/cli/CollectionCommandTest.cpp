// The collection command in a scratch support folder: its answers and failure
// objects, the refusals that leave a collection as it was, and the staging
// folder that never outlives an import.
#include "cli/CollectionCLI.hpp"

#include "core/base/Files.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "tests/core/anki/PackageBuilder.hpp"
#include "core/base/Environment.hpp"
#include "tests/core/store/StoreSandbox.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

namespace vellorin {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing_support::StoreSandbox;

// The refusal texts below are compared whole with the answer's "error" value, so rewording one in
// the command means changing it here too.
constexpr const char* usageMessage =
    "Use collection status, collection new, collection import <export.colpkg|export.apkg> [--dry-run], or "
    "collection export <out.colpkg|out.apkg> [--no-media].";
constexpr const char* collectionExists = "A collection already exists; nothing was changed.";
constexpr const char* importUsage = "Usage: collection import export.colpkg [--dry-run]";
constexpr const char* exportUsage =
    "Usage: collection export <out.colpkg|out.apkg> [--no-media] [--expect expectations.json]";

// Both forms of the answer are kept because parsing hides the spacing, the key order and the
// escaped slashes that one test below compares literally.
struct Answer {
    int status = 0;
    std::string text; // the whole standard output
    nlohmann::json object;
};

// With no stager given, the two-argument overload runs and the command stages packages in its own
// way. A test passes a stager to choose what staging yields or how it fails.
Answer runCollection(const std::vector<std::string>& words, const PackageStager* stage = nullptr) {
    std::ostringstream out;
    Answer answer;
    answer.status = stage ? CollectionCLI::run(words, out, *stage) : CollectionCLI::run(words, out);
    answer.text = out.str();
    EXPECT_TRUE(answer.text.ends_with("\n")) << answer.text;
    // The first newline must also be the last character, which rules out a second line. Empty
    // output would pass this check, since find gives npos and 0 - 1 wraps to the same value; the
    // ends_with check above is the one that catches it.
    EXPECT_EQ(answer.text.find('\n'), answer.text.size() - 1) << "one line: " << answer.text;
    answer.object = nlohmann::json::parse(answer.text);
    return answer;
}

// The whole object is compared, so a failure that carried even one extra key, such as a collection
// path, would not pass.
void expectFailure(const Answer& answer, const std::string& error) {
    EXPECT_EQ(answer.status, 1) << answer.text;
    EXPECT_EQ(answer.object, (nlohmann::json{{"error", error}, {"scratch", true}})) << answer.text;
}

// Every path under the folder with its bytes ("<folder>" for folders).
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // Folders get an entry of their own so that an empty one added or removed shows up as a
    // difference. The iterator throws when the root does not exist, so take a snapshot only of a
    // folder that is there.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string name = fs::relative(entry.path(), root).string();
        files[name] = entry.is_directory() ? "<folder>" : readFile(entry.path());
    }
    return files;
}

// Only the direct children of the support folder are looked at, by name prefix. A staging folder
// with another prefix, or one made deeper down, would go unnoticed, so the prefixes must follow
// the names the command uses.
bool holdsStagingFolder(const fs::path& support) {
    for (const auto& entry : fs::directory_iterator(support)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with("import-") || name.starts_with("empty-")) return true;
    }
    return false;
}

// Members are initialised in the order they are declared, and the package path is built from the
// sandbox's folder, so the sandbox has to stay first.
struct CollectionCommand : ::testing::Test {
    StoreSandbox sandbox;
    fs::path package = sandbox.folder.path() / "sample.apkg";

    // The two media files here are the source of the "media": 2 and of the "picture bytes" that
    // the import test expects.
    void SetUp() override {
        test::writePackage(package, test::sampleCollection(), test::PackageLayout::anki21,
                           {{"hello.jpg", "picture bytes"}, {"merci.mp3", "sound bytes"}});
    }
};

TEST_F(CollectionCommand, StatusWithoutCollectionEscapesSlashes) {
    // The extra word shows that status takes no notice of what follows it.
    Answer answer = runCollection({"status", "ignored"});
    EXPECT_EQ(answer.status, 0);
    std::string escaped = sandbox.support().string();
    // The search resumes two characters on, past the inserted backslash and the slash it escapes.
    // For "/a/b" the first round gives "\/a/b" and the next search starts at index 2, finding the
    // slash at 3. Resuming at the slash itself would find it again without end.
    for (size_t at = escaped.find('/'); at != std::string::npos; at = escaped.find('/', at + 2))
        escaped.replace(at, 1, "\\/");
    // The raw text is compared, which fixes the key order, the lack of spaces and the escaped
    // slashes. The parsed value checked next shows that a JSON reader gets the plain path back.
    EXPECT_EQ(answer.text, R"({"bundle":null,"collection":")" + escaped +
                               R"(","ready":false,"scratch":true})"
                               "\n");
    EXPECT_EQ(answer.object["collection"], sandbox.support().string());
}

TEST_F(CollectionCommand, RefusedWordsGiveOnlyErrorAndScratch) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string error;
    };
    const std::string noCollection = "data/bundle.json not found. Run `vellorin collection import` first.";
    // Subcommands are matched by case, while the export extension is not: "OUT.APKG" gets past the
    // usage rules. The word right after "export" is taken as the output file, so an option in that
    // place is refused even though a good name follows it. A trailing "--expect" with no file
    // after it is not a usage error either.
    const Case cases[] = {
        {"noWords", {}, usageMessage},
        {"capitalisedSubcommand", {"Status"}, usageMessage},
        {"unknownSubcommand", {"list"}, usageMessage},
        {"importWithoutPackage", {"import"}, importUsage},
        {"exportWithoutOut", {"export"}, exportUsage},
        {"exportOptionFirst", {"export", "--no-media", "out.apkg"}, exportUsage},
        {"exportOtherExtension", {"export", "out.zip"}, exportUsage},
        {"exportNoExtension", {"export", "out"}, exportUsage},
        // Past the usage rules the export loads the collection, which is not there.
        {"exportCapitalExtension", {"export", "OUT.APKG"}, noCollection},
        {"exportExpectLast", {"export", "out.colpkg", "--no-media", "--expect"}, noCollection},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectFailure(runCollection(c.words), c.error);
    }
    // All the cases share one sandbox, so this single check after the loop covers every one of
    // them, including those that got as far as loading the collection.
    EXPECT_FALSE(fs::exists(sandbox.support() / "data"));
}

TEST_F(CollectionCommand, NewStartsOnceAndThenRefusesWithoutTouchingIt) {
    Answer created = runCollection({"new"});
    EXPECT_EQ(created.status, 0) << created.text;
    EXPECT_EQ(
        created.object,
        (nlohmann::json{{"collection", sandbox.support().string()}, {"created", true}, {"scratch", true}}));
    ASSERT_TRUE(fs::exists(sandbox.bundlePath()));
    // The quotes are part of the pattern, so it matches a complete JSON string and not a piece of
    // a longer one.
    EXPECT_THAT(readFile(sandbox.bundlePath()), HasSubstr(R"("veruduva-empty")"));
    EXPECT_FALSE(holdsStagingFolder(sandbox.support()));

    Answer status = runCollection({"status"});
    EXPECT_EQ(status.object["ready"], true);
    EXPECT_EQ(status.object["bundle"], sandbox.bundlePath().string());

    // The snapshot holds file contents, so a refusal that rewrote the bundle with other bytes
    // would be caught as well as one that added or removed a file.
    auto before = snapshot(sandbox.support());
    expectFailure(runCollection({"new"}), collectionExists);
    EXPECT_EQ(snapshot(sandbox.support()), before);
}

// A support folder whose name is not UTF-8 is answered with U+FFFD in its
// place, and the collection made is the one the answer reports.
TEST_F(CollectionCommand, ASupportFolderNamedInOtherBytesIsAnsweredInUtf8) {
    // 0xE9 opens a three-byte UTF-8 sequence, and the "r" after it cannot continue one, so the
    // name is invalid. The hex escape ends there because "r" is not a hex digit.
    const fs::path support = sandbox.folder.path() / "Vell\xE9rin";
    // Assigning straight over the pointer would build the new override first and destroy the old
    // one afterwards. The reset makes sure that the two never overlap.
    sandbox.environment.reset();
    sandbox.environment = std::make_unique<Environment::Override>(std::map<std::string, std::string>{
        {"HOME", sandbox.home().string()},
        {"XDG_CONFIG_HOME", (sandbox.folder.path() / "config").string()},
        {"XDG_DATA_HOME", (sandbox.folder.path() / "xdg").string()},
        {"VERUDUVA_HOME", support.string()}});
    for (const std::vector<std::string>& words : {std::vector<std::string>{"new"},
                                                  std::vector<std::string>{"import", package.string()}}) {
        SCOPED_TRACE(words[0]);
        // Without this the import round would find the collection made by the "new" round and be
        // refused. In the first round there is nothing to remove, which is not an error.
        fs::remove_all(support);
        Answer answer = runCollection(words);
        EXPECT_EQ(answer.status, 0) << answer.text;
        EXPECT_EQ(answer.object["collection"], (sandbox.folder.path() / "Vell\uFFFDrin").string());
        // The file is looked for under the raw byte name: U+FFFD belongs to the answer only, not
        // to the folder on disk.
        EXPECT_TRUE(fs::exists(support / "data" / "bundle.json"));
    }
}

TEST_F(CollectionCommand, ImportInstallsThePackageAndLeavesNoStagingFolder) {
    Answer answer = runCollection({"import", package.string()});
    EXPECT_EQ(answer.status, 0) << answer.text;
    test::AnkiCollection sample = test::sampleCollection();
    // The card, deck and review counts are taken from the sample itself, so the sample can grow
    // without this test being edited.
    EXPECT_EQ(answer.object, (nlohmann::json{{"cards", sample.cards.size()},
                                             {"collection", sandbox.support().string()},
                                             {"decks", sample.decks.size()},
                                             {"dry_run", false},
                                             {"media", 2},
                                             {"reviews", sample.reviews.size()},
                                             {"scratch", true}}));
    EXPECT_TRUE(fs::exists(sandbox.bundlePath()));
    EXPECT_EQ(readFile(sandbox.support() / "data" / "media" / "hello.jpg"), "picture bytes");
    EXPECT_TRUE(fs::exists(sandbox.support() / "data" / "collection-id"));
    EXPECT_FALSE(holdsStagingFolder(sandbox.support()));
    EXPECT_EQ(runCollection({"status"}).object["ready"], true);
}

TEST_F(CollectionCommand, AnExistingCollectionIsNeverReplaced) {
    ASSERT_EQ(runCollection({"new"}).status, 0);
    auto before = snapshot(sandbox.support());

    expectFailure(runCollection({"import", package.string()}), collectionExists);
    EXPECT_EQ(snapshot(sandbox.support()), before);

    // A dry run checks the package all the same and installs nothing.
    Answer dryRun = runCollection({"import", package.string(), "--dry-run"});
    EXPECT_EQ(dryRun.status, 0) << dryRun.text;
    EXPECT_EQ(dryRun.object["dry_run"], true);
    // The installed collection is the one "new" made, so the sample's card count can only have
    // come from reading the package.
    EXPECT_EQ(dryRun.object["cards"], test::sampleCollection().cards.size());
    EXPECT_EQ(snapshot(sandbox.support()), before);
}

TEST_F(CollectionCommand, APackageThatFailsLeavesEverythingAsItWas) {
    // These are two different failures: one file exists but is no archive, the other is never
    // written.
    fs::path broken = sandbox.folder.path() / "broken.colpkg";
    writeFileAtomically(broken, "not a zip archive");
    fs::path missing = sandbox.folder.path() / "missing.colpkg";

    // No collection yet: nothing is installed and nothing staged stays.
    for (const fs::path& file : {broken, missing}) {
        Answer answer = runCollection({"import", file.string()});
        EXPECT_EQ(answer.status, 1) << answer.text;
        // The wording of these errors is left open. The checks ask for exactly two keys, and for a
        // reason other than an existing collection.
        EXPECT_EQ(answer.object.size(), 2u) << answer.text;
        EXPECT_EQ(answer.object["scratch"], true);
        EXPECT_NE(answer.object["error"], collectionExists);
    }
    EXPECT_FALSE(fs::exists(sandbox.support() / "data"));
    EXPECT_FALSE(holdsStagingFolder(sandbox.support()));

    // With a collection, a dry run of the broken package changes no byte.
    ASSERT_EQ(runCollection({"import", package.string()}).status, 0);
    auto before = snapshot(sandbox.support());
    Answer answer = runCollection({"import", broken.string(), "--dry-run"});
    EXPECT_EQ(answer.status, 1) << answer.text;
    EXPECT_EQ(snapshot(sandbox.support()), before);

    // The package must follow "import": "--dry-run" there is the package.
    Answer misplaced = runCollection({"import", "--dry-run", package.string()});
    EXPECT_EQ(misplaced.status, 1) << misplaced.text;
    EXPECT_NE(misplaced.object["error"], collectionExists);
    EXPECT_EQ(snapshot(sandbox.support()), before);
}

TEST_F(CollectionCommand, AFailedInstallRemovesTheStagingFolder) {
    fs::path staged;
    // Staging succeeds here, with a media folder and counts but no bundle, so the failure comes
    // from the install step. The package path is not used, which is why "any.colpkg" need not
    // exist.
    PackageStager stageWithoutBundle = [&](const fs::path&, const fs::path& parent) {
        staged = makeTemporaryFolder("import-", parent);
        fs::create_directories(staged / "media");
        return PreparedCollection{staged, 3, 4, 0, 1};
    };
    Answer answer = runCollection({"import", "any.colpkg"}, &stageWithoutBundle);
    EXPECT_EQ(answer.status, 1) << answer.text;
    EXPECT_EQ(answer.object.size(), 2u) << answer.text;
    // This proves that the stager ran. If it had not, the path would be empty, and the check that
    // it no longer exists would pass for nothing.
    EXPECT_FALSE(staged.empty());
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_FALSE(fs::exists(sandbox.support() / "data"));
}

TEST_F(CollectionCommand, TextsAreEnglishForTheRunAndAnyFailureTextPrints) {
    // A language other than English is set first, so that finding English inside the stager means
    // the command switched it. Afterwards the override is empty rather than French again: the run
    // clears it and does not restore the earlier one.
    TeacherLanguage::setOverride(TeacherLanguage::fr);
    std::optional<TeacherLanguage> during;
    PackageStager failing = [&](const fs::path&, const fs::path&) -> PreparedCollection {
        during = TeacherLanguage::current();
        // 0xFF cannot occur in UTF-8, and nlohmann::json by default throws when asked to print
        // such a string. The answer must still come out as JSON, with U+FFFD in place of the byte.
        throw std::runtime_error("bad byte \xff in a path");
    };
    Answer answer = runCollection({"import", "x.apkg", "--dry-run"}, &failing);
    EXPECT_EQ(during, TeacherLanguage::en);
    EXPECT_EQ(TeacherLanguage::override(), std::nullopt);
    expectFailure(answer, "bad byte \uFFFD in a path");
}

} // namespace
} // namespace vellorin
