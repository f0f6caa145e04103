/*
 * Gives the self-tests throwaway collections and the means to report on them. A Sandbox makes a
 * folder under the temporary directory, holds it by a lock and a mark, and points the environment,
 * sync root and diagnostics into it. Folders still to be removed stand in one process-wide
 * register, which a watcher thread empties from disk when an interrupt arrives; what a killed run
 * leaves behind is swept later, once its lock has gone. Checks print a line each, then either
 * throw at once or are tallied, and two keychain listings can be compared to show that stored
 * credentials did not change.
 */
#include "cli/selftest/SelfTest.hpp"

#include "cli/command/Command.hpp"
#include "core/base/Config.hpp"
#include "core/base/Diag.hpp"
#include "core/base/Files.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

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
    // Only the names come from environ; the value is asked of Environment, and a name for which it
    // has none is left out.
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        std::string key(text.substr(0, equals));
        if (auto value = Environment::value(key)) table[key] = *value;
    }
    table["VERUDUVA_HOME"] = support.string();
    // Erased last, so a variable listed as unset stays out even if it was filled in just above.
    for (const std::string& variable : unset) table.erase(variable);
    return table;
}

// --- Interrupts ------------------------------------------------------------------

struct Leftovers {
    std::mutex lock;
    // A multiset, since one path may be registered twice; each Leftover takes back a single entry.
    std::multiset<fs::path> paths;
};

Leftovers& leftovers() {
    static Leftovers shared;
    return shared;
}

// Global because the signal handler is a plain function with nothing captured. It is -1 while no
// cleanup stands.
std::atomic<int> interruptWriteEnd{-1};
std::atomic<int> parkedThreads{0};

// A function because SIGRTMIN may be worked out at run time, so it cannot serve as a constant.
int parkSignal() { return SIGRTMIN + 4; }

// Never returns: the thread waits here until the process ends.
void parkHere(int) {
    // Counted before waiting, since parkOtherThreads watches this number. The loop is needed
    // because pause returns after a handled signal.
    parkedThreads.fetch_add(1);
    for (;;) pause();
}

// Signals every other thread of the process to park and waits, a bounded
// time, until each has; threads made meanwhile are sent to park too.
void parkOtherThreads() {
    struct sigaction park {};
    park.sa_handler = parkHere;
    // Blocks other signals in the parked thread, so it does not run another handler meanwhile.
    sigfillset(&park.sa_mask);
    sigaction(parkSignal(), &park, nullptr);
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    std::set<pid_t> sent;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Goes round until a pass finds no new thread or two seconds are up. If the first pass parks
    // three threads and one of them had just started a fourth, the second pass catches it and the
    // third ends the loop.
    for (bool fresh = true; fresh && std::chrono::steady_clock::now() < deadline;) {
        fresh = false;
        std::error_code failed;
        for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task", failed)) {
            const pid_t thread = static_cast<pid_t>(std::atol(task.path().filename().c_str()));
            if (thread <= 0 || thread == self || sent.contains(thread)) continue;
            // A thread that ended since the listing makes this fail and is not counted, so nobody
            // waits for it.
            if (syscall(SYS_tgkill, getpid(), thread, parkSignal()) == 0) {
                sent.insert(thread);
                fresh = true;
            }
        }
        while (parkedThreads.load() < static_cast<int>(sent.size()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

// How many InterruptCleanup objects are alive. The one that raises it from 0 installs the
// handlers; those made while it stands do nothing.
std::atomic<int> standing{0};

InterruptCleanup::InterruptCleanup() {
    // One writing end serves the process: a second would take it from the first.
    if (standing.fetch_add(1) > 0) {
        nested = true;
        return;
    }
    // Without a pipe no handler is installed and no watcher starts, which the destructor
    // recognises by the thread not being joinable.
    if (pipe(fds) != 0) return;
    interruptWriteEnd.store(fds[1]);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        // A signal the process was started to ignore stays ignored, such as SIGHUP under nohup.
        if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        // A handler may call very few functions; write is one of them. It passes on the signal's
        // number as one byte and leaves the removal to the watcher.
        action.sa_handler = [](int caught) {
            const unsigned char number = static_cast<unsigned char>(caught);
            [[maybe_unused]] auto written = ::write(interruptWriteEnd.load(), &number, 1);
        };
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(signal, &action, &previous[signal]);
        handled.insert(signal);
    }
    watcher = std::thread([read = fds[0]] {
        // The allocator gives a thread its arena at its first allocation, locking other arenas to
        // choose one: made only after the interrupt, that choice could wait for good on a thread parked
        // inside the allocator, till the alarm below ended the process with the sandbox still there.
        void* volatile first = std::malloc(64);
        // The volatile pointer keeps the compiler from dropping this allocation and its release as
        // a useless pair.
        std::free(first);
        unsigned char caught = 0;
        ssize_t got = 0;
        do got = ::read(read, &caught, 1);
        while (got < 0 && errno == EINTR);
        // Zero is the destructor's word that all is finished, and no signal has that number. A
        // failed read ends the watcher too.
        if (got != 1 || caught == 0) return;
        // A removal that cannot finish (a stopped thread holding a lock it
        // needs) still ends the process.
        alarm(10);
        // Taken before the others are parked: a thread stopped while holding this lock would never
        // give it back.
        std::lock_guard guard(leftovers().lock);
        parkOtherThreads();
        for (const fs::path& path : leftovers().paths) {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
        // Skips destructors and exit handlers, which could wait on parked threads. The status
        // follows the shell's custom: SIGINT, 2, gives 130.
        _exit(128 + caught);
    });
}

InterruptCleanup::~InterruptCleanup() {
    standing.fetch_sub(1);
    if (nested || !watcher.joinable()) return;
    // Handlers go back first, so no new signal writes to the pipe once it is closed. A signal
    // caught just before has its byte ahead of the zero, and the watcher acts on it.
    for (int signal : handled) sigaction(signal, &previous[signal], nullptr);
    const unsigned char finished = 0;
    [[maybe_unused]] auto written = ::write(fds[1], &finished, 1);
    watcher.join();
    interruptWriteEnd.store(-1);
    close(fds[0]);
    close(fds[1]);
}

Leftover::Leftover(fs::path path_) : path(std::move(path_)) {
    std::lock_guard guard(leftovers().lock);
    leftovers().paths.insert(path);
}

Leftover::~Leftover() {
    std::lock_guard guard(leftovers().lock);
    // Erases by iterator: erasing by value would drop every equal entry, including one another
    // Leftover still needs.
    if (auto found = leftovers().paths.find(path); found != leftovers().paths.end()) leftovers().paths.erase(found);
}

// --- Held folders ------------------------------------------------------------------

namespace {

// Only folders that say they are held are swept: a run of an older build holds none.
constexpr const char* heldMark = ".held";

// A sandbox is named vellorin-, its word, then a dash and letters. A new word must be added here,
// or folders left by its killed runs stay.
constexpr std::string_view sandboxPrefixes[] = {
    "vellorin-contenttest-", "vellorin-divetest-",  "vellorin-exporttest-", "vellorin-firstruntest-",
    "vellorin-firstwalk-",   "vellorin-statstest-", "vellorin-synctest-",   "vellorin-tutortest-"};

} // namespace

// The path is registered before the folder is made, so an interrupt in between still finds it.
HeldFolder::HeldFolder(fs::path path) : leftover(path) {
    fs::create_directories(path);
    // The lock lasts as long as this descriptor is open. O_CLOEXEC keeps a program started by the
    // test from inheriting it and holding the folder longer.
    lock = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Locked before it is marked, so that no sweep finds it marked and free.
    if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0)
        throw std::system_error(errno, std::generic_category(), "could not hold " + path.string());
    // A mark that cannot be made is let pass: the folder is held all the same, but a later sweep
    // will leave it alone.
    const int mark = ::open((path / heldMark).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (mark >= 0) ::close(mark);
}

HeldFolder::~HeldFolder() {
    if (lock >= 0) ::close(lock);
}

void sweepLeftSandboxes() {
    std::error_code error;
    const fs::path temporary = fs::temp_directory_path(error);
    if (error) return;
    for (fs::directory_iterator entry(temporary, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (std::none_of(std::begin(sandboxPrefixes), std::end(sandboxPrefixes),
                         [&](std::string_view prefix) { return name.starts_with(prefix); }))
            continue;
        struct stat folder {};
        struct stat mark {};
        // lstat does not follow links, so a link with a sandbox's name is passed over, as are
        // another user's folders and those without a regular mark file.
        if (::lstat(entry->path().c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) ||
            folder.st_uid != ::getuid() || ::lstat((entry->path() / heldMark).c_str(), &mark) != 0 ||
            !S_ISREG(mark.st_mode))
            continue;
        const int held = ::open(entry->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (held < 0) continue;
        // A living run holds its folder; a killed one's lock went with its process.
        if (::flock(held, LOCK_EX | LOCK_NB) == 0) {
            std::error_code ignored;
            fs::remove_all(entry->path(), ignored);
        }
        ::close(held);
    }
}

// --- Sandbox -----------------------------------------------------------------------

Sandbox::Sandbox(std::string word_, std::string title_) : word(std::move(word_)), title(std::move(title_)) {
    root = fs::temp_directory_path() / ("vellorin-" + word + "-" + eightLetters());
    held = std::make_unique<HeldFolder>(root);
    Diag::setDirectoryOverride(root);
}

// The home goes before the environment it was built under, and the hold goes last, so the folder
// stays locked and registered while it is being removed.
Sandbox::~Sandbox() {
    Diag::setDirectoryOverride(std::nullopt);
    home.reset();
    environment.reset();
    SyncConfig::setSyncRootOverride(std::nullopt);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    held.reset();
}

Home& Sandbox::enter(const std::string& name) {
    const fs::path support = root / name;
    const fs::path cloud = support / "cloud";
    fs::create_directories(cloud / "devices");
    home.reset();
    // Emptied before the assignment, which would otherwise build the new override while the old
    // one still stood, and copy its values.
    environment.reset();
    environment = std::make_unique<Environment::Override>(environmentWith(support, unsetVariables));
    SyncConfig::setSyncRootOverride(cloud);
    // Checked before a SyncManager exists, so that nothing opens the learner's own collection if
    // the override failed.
    if (!Config::scratchPath() || Config::supportDirectory().string() != support.string())
        throw CLI::TestFailure("the sandbox did not take: refusing to run against a real collection");
    auto entered = std::make_unique<Home>();
    entered->support = support;
    entered->cloud = cloud;
    entered->config = SyncConfig::inSupportFolder(
        support, cloud, DeviceIdentity{"mac-" + word + "-" + name, title + " Test " + name});
    entered->sync = std::make_unique<SyncManager>(entered->config);
    // Handed over only when complete: if the SyncManager throws, no half-made home is left.
    home = std::move(entered);
    return *home;
}

// Like enter, but makes no folders and no Home, so no SyncManager is open afterwards.
void Sandbox::point(const fs::path& folder) {
    home.reset();
    environment.reset();
    environment = std::make_unique<Environment::Override>(environmentWith(folder, unsetVariables));
    SyncConfig::setSyncRootOverride(folder / "cloud");
}

void Sandbox::unset(const std::string& variable) {
    // Remembered, so later calls to enter and point leave the variable out as well.
    unsetVariables.insert(variable);
    // Read before the override is dropped, while the support folder is still the sandbox's.
    const fs::path support = home ? home->support : Config::supportDirectory();
    environment.reset();
    environment = std::make_unique<Environment::Override>(environmentWith(support, unsetVariables));
}

ReviewLogEntry spokenReview(double ts, int64_t grade, int64_t card) {
    // A grade out of range is a fault of the check that asked for it.
    return ReviewLogEntry::make(ts, CardID(card), "voice", ReviewLogEntry::Source::ai, gradeOf(grade).value());
}

std::string checkLine(const std::string& name, bool ok, const std::string& detail) {
    std::string line = std::string("  ") + (ok ? "✓" : "✗") + " " + name;
    if (!detail.empty()) line += " — " + detail;
    return line;
}

// Follows the support folder in force, so call it before entering a sandbox. A file that cannot be
// read counts as no content.
std::optional<std::string> learnersContent() {
    try {
        return readFileIfExists(Config::supportDirectory() / "content.jsonl");
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void carryContent(const std::optional<std::string>& content, const SyncConfig& into) {
    if (content) writeFileAtomically(into.contentURL, *content, 0600);
}

Skipped::Skipped(std::string name_, std::string reason_)
    : std::runtime_error(name_ + " — skipped: " + reason_), name(std::move(name_)), reason(std::move(reason_)) {}

std::string skipLine(const std::string& name, const std::string& reason) {
    return "  – " + name + " — skipped: " + reason;
}

void skipped(std::ostream& out, const Skipped& skip) {
    out << skipLine(skip.name, skip.reason) << '\n';
    out.flush();
}

void check(std::ostream& out, const std::string& name, bool ok, const std::string& detail) {
    out << checkLine(name, ok, detail) << '\n';
    out.flush();
    if (!ok) throw CLI::TestFailure(name);
}

// Counts a failure and goes on, where the free check throws at the first; finish must be called
// for the failures to end the run.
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

// A refused listing is dealt with first, as it could pass for an empty keychain. With a and b
// before, then b with a new date and c after, the verdict reads "a removed, b rewritten, c added",
// in name order because the names are gathered in a set.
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
    // With no changes found, an empty list after means an empty one before.
    if (after.items.empty()) return {"nothing stored, before or after", true};
    const size_t count = after.items.size();
    return {std::to_string(count) + " stored credential" + (count == 1 ? "" : "s") +
                " as found (compared by date, not read)",
            true};
}

// Takes the second listing now, so call it when the test's work is over.
KeychainVerdict credentialsAsFound(const Keychain::Inventory& before) {
    return credentialsAsFound(before, Keychain::inventory());
}

} // namespace vellorin::CLI
