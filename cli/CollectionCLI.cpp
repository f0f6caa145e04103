// The collection command: its subcommands, answer objects and failure object.
//
// Every failure, whatever its source, becomes the failure object; nothing is
// written to standard error. The answer is written into a string first, so a
// failure never leaves half a line on standard output.
#include "cli/CollectionCLI.hpp"

#include "cli/command/Command.hpp"
#include "core/anki/AnkiExport.hpp"
#include "core/anki/AnkiImport.hpp"
#include "core/base/Config.hpp"
#include "core/base/Json.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/base/Text.hpp"
#include "core/store/Store.hpp"
#include "core/sync/SyncManager.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <stdexcept>
#include <system_error>

namespace vellorin::CollectionCLI {

namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

constexpr const char* usageMessage =
    "Use collection status, collection new, collection import <export.colpkg|export.apkg> [--dry-run], or "
    "collection export <out.colpkg|out.apkg> [--no-media].";
constexpr const char* collectionExists = "A collection already exists; nothing was changed.";
constexpr const char* importUsage = "Usage: collection import export.colpkg [--dry-run]";
constexpr const char* exportUsage =
    "Usage: collection export <out.colpkg|out.apkg> [--no-media] [--expect expectations.json]";

// A refusal of this command; its text is the failure object's "error".
struct Refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// English for the whole run, whatever the learner's setting.
class EnglishForTheRun {
public:
    EnglishForTheRun() { TeacherLanguage::setOverride(TeacherLanguage::en); }
    ~EnglishForTheRun() { TeacherLanguage::setOverride(std::nullopt); }
    EnglishForTheRun(const EnglishForTheRun&) = delete;
    EnglishForTheRun& operator=(const EnglishForTheRun&) = delete;
};

// Removes an import's staging folder when the import is over, whatever happened.
class StagingRemoval {
public:
    explicit StagingRemoval(fs::path folder) : folder(std::move(folder)) {}
    ~StagingRemoval() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    StagingRemoval(const StagingRemoval&) = delete;
    StagingRemoval& operator=(const StagingRemoval&) = delete;

private:
    fs::path folder;
};

// A text that can always be written as JSON: bytes that are not UTF-8 (a path
// on a disk that holds no names in UTF-8) become U+FFFD.
std::string printable(std::string_view text) {
    return text::isValidUtf8(text) ? std::string(text) : text::fromScalars(text::toScalars(text));
}

// What a command answers, and the change it makes once that answer is known to print.
struct Outcome {
    nlohmann::json answer;
    std::function<void()> change;
};

bool contains(const Words& words, size_t from, std::string_view word) {
    return std::find(words.begin() + static_cast<std::ptrdiff_t>(std::min(from, words.size())), words.end(),
                     word) != words.end();
}

void status(nlohmann::json& answer) {
    answer["ready"] = Store::locateBundle().has_value();
    if (auto bundle = Store::locateBundle()) {
        answer["bundle"] = printable(bundle->string());
    } else {
        answer["bundle"] = nullptr;
    }
}

void startNew(Outcome& outcome, const fs::path& support) {
    if (Store::locateBundle()) throw Refusal(collectionExists);
    outcome.answer["created"] = true;
    outcome.change = [support] { CollectionSetup::startEmpty(support); };
}

void import(Outcome& outcome, const Words& words, const fs::path& support, const PackageStager& stage) {
    nlohmann::json& answer = outcome.answer;
    if (words.size() < 2) throw Refusal(importUsage);
    const bool dryRun = contains(words, 1, "--dry-run");
    if (!dryRun && Store::locateBundle()) throw Refusal(collectionExists);

    auto prepared = std::make_shared<PreparedCollection>(stage(fs::path(words[1]), support));
    auto removal = std::make_shared<StagingRemoval>(prepared->directory);
    answer["cards"] = prepared->cards;
    answer["reviews"] = prepared->reviews;
    answer["media"] = prepared->media;
    answer["decks"] = prepared->decks;
    // Only when a preset had to change, so that the usual answer stays as it was.
    if (!prepared->adjustedPresets.empty()) {
        nlohmann::json adjusted = nlohmann::json::array();
        for (const std::string& text : prepared->adjustedPresets) adjusted.push_back(printable(text));
        answer["adjusted_presets"] = std::move(adjusted);
    }
    answer["dry_run"] = dryRun;
    // The staging folder goes when the outcome does, installed or not.
    outcome.change = [prepared, removal, dryRun, support] {
        if (!dryRun) CollectionSetup::install(*prepared, support);
    };
}

void exportPackage(nlohmann::json& answer, const Words& words) {
    if (words.size() < 2 || words[1].starts_with("--")) throw Refusal(exportUsage);
    std::string extension = fs::path(words[1]).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    if (extension != ".colpkg" && extension != ".apkg") throw Refusal(exportUsage);
    AnkiExport::Options options;
    options.format = extension == ".apkg" ? AnkiExport::Format::apkg : AnkiExport::Format::colpkg;
    options.includeMedia = !contains(words, 2, "--no-media");
    std::optional<fs::path> expectations;
    if (auto expect = std::find(words.begin() + 2, words.end(), "--expect"); expect != words.end() &&
                                                                              expect + 1 != words.end())
        expectations = fs::path(*(expect + 1));
    const fs::path out(words[1]);
    AnkiExport::Report report = AnkiExport::write(out, SyncManager::shared(), options, expectations);
    answer["file"] = printable(out.string());
    answer["report"] = report.toJson();
}

Outcome outcomeOf(const Words& words, bool scratch, const PackageStager& stage) {
    const fs::path support = Config::supportDirectory();
    Outcome outcome{{{"scratch", scratch}, {"collection", printable(support.string())}}, {}};
    const std::string subcommand = words.empty() ? std::string() : words.front();
    if (subcommand == "status") {
        status(outcome.answer);
    } else if (subcommand == "new") {
        startNew(outcome, support);
    } else if (subcommand == "import") {
        import(outcome, words, support, stage);
    } else if (subcommand == "export") {
        exportPackage(outcome.answer, words);
    } else {
        throw Refusal(usageMessage);
    }
    return outcome;
}

// The failure object always prints: a text that is not UTF-8 (a path, a
// system message) has its bad bytes replaced first.
std::string failureLine(std::string_view text, bool scratch) {
    nlohmann::json failure = {{"error", printable(text)}, {"scratch", scratch}};
    return writeJson(failure, SlashEscaping::escaped);
}

} // namespace

int run(const Words& words, std::ostream& out) {
    return run(words, out, [](const fs::path& package, const fs::path& parent) {
        return AnkiImport::prepare(package, parent);
    });
}

int run(const Words& words, std::ostream& out, const PackageStager& stage) {
    EnglishForTheRun english;
    bool scratch = false;
    std::string line;
    int exitStatus = 0;
    try {
        scratch = Config::scratchPath().has_value();
        Outcome outcome = outcomeOf(words, scratch, stage);
        // The answer is written out before anything changes, so a change is never left unanswered.
        line = writeJson(outcome.answer, SlashEscaping::escaped);
        if (outcome.change) outcome.change();
    } catch (const std::exception& failure) {
        line = failureLine(failure.what(), scratch);
        exitStatus = 1;
    } catch (...) {
        line = failureLine("unknown failure", scratch);
        exitStatus = 1;
    }
    out << line << '\n';
    out.flush();
    return exitStatus;
}

} // namespace vellorin::CollectionCLI
