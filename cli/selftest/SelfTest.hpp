// What the offline feature self-tests share: a throw-away sandbox under the
// temporary folder, simulated device homes that the support folder and the
// shared folder follow, the check line and its stopping rule.
//
// Entering a home stands a copy of the process environment with
// VERUDUVA_HOME pointing at the home in for the real one (the environment
// itself is never changed) and points the shared folder into the home; a
// support folder that does not then resolve to the home refuses the run
// before anything is written. Everything is undone when the sandbox goes.
//
// The live tests (those that talk to the tutor service) count broken
// properties instead of stopping, and prove that the stored credentials are
// as they found them.
#pragma once

#include "core/base/Environment.hpp"
#include "core/base/Keychain.hpp"
#include "core/sync/SyncManager.hpp"

#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

namespace vellorin::SelfTest {

// While it lives, an interrupt, a termination or a hang-up (those the process
// was not started ignoring) stops every other thread where it is, removes the
// paths held meanwhile and ends the process with 128 + the signal. Stopping
// the other threads first keeps a run that goes on writing from making its
// folder again under the removal.
class InterruptCleanup {
public:
    InterruptCleanup();
    ~InterruptCleanup();
    InterruptCleanup(const InterruptCleanup&) = delete;
    InterruptCleanup& operator=(const InterruptCleanup&) = delete;

private:
    bool nested = false; // one already stands: it does the work
    std::set<int> handled;
    struct sigaction previous[NSIG] {};
    int fds[2] = {-1, -1};
    std::thread watcher;
};

// A file or folder an interrupt removes while this lives (a sandbox holds its own).
class Leftover {
public:
    explicit Leftover(std::filesystem::path path);
    ~Leftover();
    Leftover(const Leftover&) = delete;
    Leftover& operator=(const Leftover&) = delete;

private:
    std::filesystem::path path;
};

// A self-test's folder in the temporary folder, made here, that an interrupt
// removes while this lives and that sweepLeftSandboxes() leaves alone: its
// lock goes with the process, so one that a kill left is swept later.
class HeldFolder {
public:
    explicit HeldFolder(std::filesystem::path path);
    ~HeldFolder();
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

private:
    Leftover leftover;
    int lock = -1;
};

// Removes the self-tests' folders in the temporary folder that no living run holds.
void sweepLeftSandboxes();

// A simulated device: its support folder, its sync configuration and manager.
struct Home {
    std::filesystem::path support;
    std::filesystem::path cloud;
    SyncConfig config;
    std::unique_ptr<SyncManager> sync;
};

class Sandbox {
public:
    // Makes "vellorin-" + word + "-" + 8 upper-case hexadecimal letters in the
    // temporary folder and points the diagnostics log into it. `title` names
    // the devices ("Export" gives "Export Test A").
    Sandbox(std::string word, std::string title);
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::filesystem::path& folder() const { return root; }
    std::string name() const { return root.filename().string(); }

    // Makes home `name` (with cloud/devices), points the support folder and the
    // shared folder at it and returns it; the previous home stays on disk.
    // Throws CLI::TestFailure "the sandbox did not take: refusing to run
    // against a real collection" when the support folder does not follow.
    Home& enter(const std::string& name);
    Home& current() { return *home; }
    // Points the support folder at `folder` and the shared folder at its
    // "cloud" without making either and without a home of its own.
    void point(const std::filesystem::path& folder);
    // Takes the variable out of the environment the run sees, for the rest of it.
    void unset(const std::string& variable);

private:
    std::string word;
    std::string title;
    std::filesystem::path root;
    std::unique_ptr<HeldFolder> held;
    std::unique_ptr<Environment::Override> environment;
    std::unique_ptr<Home> home;
    std::set<std::string> unsetVariables;
};

// A review spoken on a walk and graded by the tutor, at `ts`, as a walk records it.
ReviewLogEntry spokenReview(double ts, int64_t grade, int64_t card);

// One check line: two spaces, "✓" or "✗", a space, the name, and " — " + the
// detail when there is one.
std::string checkLine(const std::string& name, bool ok, const std::string& detail);

// A check that cannot run on this collection (it lacks what the check is
// proved on) is no failure: thrown with what it lacks, the runner prints the
// skipped line and goes on, and the verdict is that of the checks that ran.
struct Skipped : std::runtime_error {
    Skipped(std::string name, std::string reason);
    std::string name;
    std::string reason;
};

// The learner's own card edits, read before a sandbox hides his folder: the
// cards written in this program live there, not in the bundle. None when he
// has none (or no folder).
std::optional<std::string> learnersContent();
// Writes them as the content log of a sandbox device, so that its store has
// his cards while everything it appends stays in the sandbox.
void carryContent(const std::optional<std::string>& content, const SyncConfig& into);

// Two spaces, "–", a space, the name, " — skipped: " and the reason.
std::string skipLine(const std::string& name, const std::string& reason);
void skipped(std::ostream& out, const Skipped& skip);

// Runs `check`; a Skipped it throws is printed as its skipped line.
template <class Check>
void unlessSkipped(std::ostream& out, Check&& check) {
    try {
        check();
    } catch (const Skipped& skip) {
        skipped(out, skip);
    }
}

// The stopping form: prints the line, and a broken property throws
// CLI::TestFailure with the name.
void check(std::ostream& out, const std::string& name, bool ok, const std::string& detail = "");

// The tallying form of the live tests: every line is printed, a broken
// property counts and the run goes on; `finish` ends the run.
class Tally {
public:
    explicit Tally(std::ostream& out) : out(out) {}
    void check(const std::string& name, const std::string& detail, bool ok);
    int failures() const { return failed; }
    // Prints the count of failures, else `passedLine`; with failures throws
    // CLI::TestFailure word + ": " + N + " check(s) failed".
    void finish(const std::string& word, const std::string& passedLine);

private:
    std::ostream& out;
    int failed = 0;
};

} // namespace vellorin::SelfTest

namespace vellorin::CLI {

struct KeychainVerdict {
    std::string detail;
    bool ok = false;
};

// The keychain guard: what changed between the two inventories, by item name
// and modification time (no stored value is ever read).
KeychainVerdict credentialsAsFound(const Keychain::Inventory& before, const Keychain::Inventory& after);
// The same against a fresh inventory.
KeychainVerdict credentialsAsFound(const Keychain::Inventory& before);

} // namespace vellorin::CLI
