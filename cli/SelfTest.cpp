#include "cli/SelfTest.hpp"

#include "cli/CLI.hpp"
#include "core/base/Config.hpp"
#include "core/base/Diag.hpp"
#include "core/collection/ISO.hpp"

#include <map>
#include <random>
#include <set>
#include <system_error>

extern char** environ;

namespace vellorin::SelfTest {

namespace {

namespace fs = std::filesystem;

std::string eightLetters() {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::random_device device;
    std::string letters;
    for (int index = 0; index < 8; ++index) letters += hex[device() % 16];
    return letters;
}

// The environment as the process sees it now, with the support folder replaced
// and the unset variables left out.
std::map<std::string, std::string> environmentWith(const fs::path& support, const std::set<std::string>& unset) {
    std::map<std::string, std::string> table;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        std::string key(text.substr(0, equals));
        if (auto value = Environment::value(key)) table[key] = *value;
    }
    table["VERUDUVA_HOME"] = support.string();
    for (const std::string& variable : unset) table.erase(variable);
    return table;
}

} // namespace

Sandbox::Sandbox(std::string word_, std::string title_) : word(std::move(word_)), title(std::move(title_)) {
    root = fs::temp_directory_path() / ("vellorin-" + word + "-" + eightLetters());
    fs::create_directories(root);
    Diag::setDirectoryOverride(root);
}

Sandbox::~Sandbox() {
    Diag::setDirectoryOverride(std::nullopt);
    home.reset();
    environment.reset();
    SyncConfig::setSyncRootOverride(std::nullopt);
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

Home& Sandbox::enter(const std::string& name) {
    const fs::path support = root / name;
    const fs::path cloud = support / "cloud";
    fs::create_directories(cloud / "devices");
    home.reset();
    environment.reset();
    environment = std::make_unique<Environment::Override>(environmentWith(support, unsetVariables));
    SyncConfig::setSyncRootOverride(cloud);
    if (!Config::scratchPath() || Config::supportDirectory().string() != support.string())
        throw CLI::TestFailure("the sandbox did not take: refusing to run against a real collection");
    auto entered = std::make_unique<Home>();
    entered->support = support;
    entered->cloud = cloud;
    entered->config = SyncConfig::inSupportFolder(
        support, cloud, DeviceIdentity{"mac-" + word + "-" + name, title + " Test " + name});
    entered->sync = std::make_unique<SyncManager>(entered->config);
    home = std::move(entered);
    return *home;
}

void Sandbox::point(const fs::path& folder) {
    home.reset();
    environment.reset();
    environment = std::make_unique<Environment::Override>(environmentWith(folder, unsetVariables));
    SyncConfig::setSyncRootOverride(folder / "cloud");
}

void Sandbox::unset(const std::string& variable) {
    unsetVariables.insert(variable);
    const fs::path support = home ? home->support : Config::supportDirectory();
    environment.reset();
    environment = std::make_unique<Environment::Override>(environmentWith(support, unsetVariables));
}

ReviewLogEntry spokenReview(double ts, int64_t grade, int64_t card) {
    ReviewLogEntry review;
    review.ts = ts;
    review.iso = ISO::plain().format(ts);
    review.card_id = card;
    review.mode = "voice";
    review.grade_source = "ai";
    review.final_grade = grade;
    return review;
}

std::string checkLine(const std::string& name, bool ok, const std::string& detail) {
    std::string line = std::string("  ") + (ok ? "✓" : "✗") + " " + name;
    if (!detail.empty()) line += " — " + detail;
    return line;
}

void check(std::ostream& out, const std::string& name, bool ok, const std::string& detail) {
    out << checkLine(name, ok, detail) << '\n';
    out.flush();
    if (!ok) throw CLI::TestFailure(name);
}

void Tally::check(const std::string& name, const std::string& detail, bool ok) {
    out << checkLine(name, ok, detail) << '\n';
    out.flush();
    if (!ok) ++failed;
}

void Tally::finish(const std::string& word, const std::string& passedLine) {
    if (failed == 0) {
        out << passedLine << '\n';
        out.flush();
        return;
    }
    out << failed << " check(s) failed." << '\n';
    out.flush();
    throw CLI::TestFailure(word + ": " + std::to_string(failed) + " check(s) failed");
}

} // namespace vellorin::SelfTest

namespace vellorin::CLI {

KeychainVerdict credentialsAsFound(const Keychain::Inventory& before, const Keychain::Inventory& after) {
    for (const auto* listed : {&before, &after}) {
        if (listed->refusal) {
            return {"the keychain would not list what it holds (OSStatus " + std::to_string(*listed->refusal) + ")",
                    false};
        }
    }
    std::set<std::string> names;
    for (const auto& [name, modified] : before.items) names.insert(name);
    for (const auto& [name, modified] : after.items) names.insert(name);
    std::string changes;
    for (const auto& name : names) {
        const auto was = before.items.find(name);
        const auto is = after.items.find(name);
        std::string change;
        if (was == before.items.end()) change = name + " added";
        else if (is == after.items.end()) change = name + " removed";
        else if (was->second != is->second) change = name + " rewritten";
        if (change.empty()) continue;
        if (!changes.empty()) changes += ", ";
        changes += change;
    }
    if (!changes.empty()) return {changes, false};
    if (after.items.empty()) return {"nothing stored, before or after", true};
    const size_t count = after.items.size();
    return {std::to_string(count) + " stored credential" + (count == 1 ? "" : "s") +
                " as found (compared by date, not read)",
            true};
}

KeychainVerdict credentialsAsFound(const Keychain::Inventory& before) {
    return credentialsAsFound(before, Keychain::inventory());
}

} // namespace vellorin::CLI
