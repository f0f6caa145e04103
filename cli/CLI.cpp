// Dispatch table, usage text, argument rules of the dispatcher and exit statuses.
#include "cli/CLI.hpp"

#include "cli/Bench.hpp"
#include "cli/CardsCLI.hpp"
#include "cli/CollectionCLI.hpp"
#include "cli/Inspect.hpp"
#include "cli/MediaPackCLI.hpp"
#include "cli/command/LiveCommands.hpp"
#include "cli/selftest/ExportTestCommand.hpp"
#include "cli/selftest/FirstRunTestCommand.hpp"
#include "cli/selftest/SelfTest.hpp"
#include "cli/selftest/StatsTestCommand.hpp"
#include "cli/selftest/SyncTestCommand.hpp"
#include "core/anki/AnkiImport.hpp"
#include "core/anki/CollectionSetup.hpp"
#include "core/base/Config.hpp"
#include "core/base/Files.hpp"

#include <cerrno>
#include <charconv>
#include <functional>
#include <iostream>
#include <set>

namespace vellorin::CLI {

namespace {

// Maps the first command-line word to one entry of a fixed table, runs it, and turns the way it
// ended into an exit status. run() first clears what an interrupted earlier process left, then
// hands the remaining words to the matching entry, which passes them to another module, parsed by
// the argument functions at the end where the command has its own shape. Entries return nothing,
// so a command's own status travels as a thrown EndProcess and a refused word as UnknownCommand.
// main() catches both, flushes the answer and picks the number.
constexpr std::string_view usage =
    "vellorin — voice-first spaced repetition (bring-up and debugging CLI)\n"
    "\n"
    "usage:\n"
    "  vellorin due               show the due queue (no mic, no API)\n"
    "  vellorin listen [words…]   transcribe French speech from the mic (words = "
    "vocabulary bias)\n"
    "  vellorin hear FILE [--language CODE]  a recording, heard as a card in that "
    "language would be\n"
    "  vellorin mnemonic CID context [another]  the hint button's context as JSON; "
    "read-only\n"
    "  vellorin cards help        the collection, for agents\n"
    "  vellorin imagetest live    find and download real answer images through the "
    "service";

using Command = std::function<void(const Words& rest, std::ostream& out)>;

struct CommandEntry {
    std::string_view word;
    Command run;
};

// Takes the words only to fit the Command signature, so that `help` and its spellings can name it
// directly in the table.
void printUsage(const Words&, std::ostream& out) {
    out << usage << '\n';
}

std::string joined(const Words& words) {
    std::string text;
    for (const auto& word : words) {
        if (!text.empty()) text += ' ';
        text += word;
    }
    return text;
}

// In dispatch order; the first word that matches exactly runs. Commands fill
// their entries in as they are built.
const std::vector<CommandEntry>& commands() {
    // Built on the first call and kept until the process ends, which keeps the views handed out by
    // commandWords() valid.
    static const std::vector<CommandEntry> table = {
        {"collection",
         [](const Words& rest, std::ostream& out) {
             // A Command returns nothing, so a non-zero status leaves as EndProcess and main()
             // hands that number on; status 0 simply returns.
             if (int status = CollectionCLI::run(rest, out); status != 0) throw EndProcess{status};
         }},
        {"listen", [](const Words& rest, std::ostream& out) { liveCommands().listen(rest, out); }},
        {"hear",
         [](const Words& rest, std::ostream& out) {
             auto arguments = hearArguments(rest);
             // Without a file the usage is printed and the command ends normally, with status 0,
             // not as a refused word.
             if (!arguments) return printUsage(rest, out);
             liveCommands().hear(*arguments, out);
         }},
        {"due", [](const Words&, std::ostream& out) { due(out); }},
        {"bench", [](const Words&, std::ostream& out) { Bench::run(out); }},
        {"synctest", [](const Words&, std::ostream& out) { syncTest(out); }},
        {"tutortest", [](const Words& rest, std::ostream& out) { liveCommands().tutorTest(rest, out); }},
        {"contenttest", [](const Words&, std::ostream& out) { liveCommands().contentTest(out); }},
        {"imagetest",
         [](const Words& rest, std::ostream& out) {
             // Compares the whole list: `imagetest live` runs, while `imagetest` and `imagetest
             // live x` are refused with every word named.
             if (rest != Words{"live"}) throw UnknownCommand("imagetest " + joined(rest));
             liveCommands().imageTest(out);
         }},
        {"exporttest", [](const Words&, std::ostream& out) { ExportTestCommand::run(out); }},
        {"statstest", [](const Words&, std::ostream& out) { StatsTestCommand::run(out); }},
        {"firstruntest",
         [](const Words& rest, std::ostream& out) {
             if (rest.empty()) return FirstRunTestCommand::run(out);
             if (rest == Words{"live"}) return liveCommands().firstWalk(out);
             throw UnknownCommand("firstruntest " + rest.front());
         }},
        {"accounttest", [](const Words& rest, std::ostream& out) { liveCommands().accountTest(rest, out); }},
        {"divetest",
         [](const Words& rest, std::ostream& out) {
             // Refused before the live module is loaded.
             static const std::set<std::string> modes = {"offline", "audio", "proxy", "all"};
             // Only the first word is tested as a mode; with no words at all diveTest gets an
             // empty list.
             if (!rest.empty() && !modes.contains(rest.front())) throw UnknownCommand("divetest " + rest.front());
             liveCommands().diveTest(rest, out);
         }},
        {"cards",
         [](const Words& rest, std::ostream& out) {
             if (int status = CardsCLI::run(rest, out, std::cin); status != 0) throw EndProcess{status};
         }},
        {"backup", [](const Words&, std::ostream& out) { backup(out); }},
        {"mediapack",
         [](const Words& rest, std::ostream& out) {
             const MediaPackArguments arguments = mediaPackArguments(rest);
             mediaPack(arguments.mode == MediaPackArguments::Mode::status,
                       arguments.root ? std::optional<std::filesystem::path>(*arguments.root) : std::nullopt, out);
         }},
        {"mnemonic",
         [](const Words& rest, std::ostream& out) {
             auto arguments = mnemonicArguments(rest);
             if (!arguments) return printUsage(rest, out);
             mnemonicContext(arguments->cardID, arguments->hook == MnemonicArguments::Hook::another, out);
         }},
        {"render", [](const Words& rest, std::ostream& out) { render(rest, out); }},
        {"help", printUsage},
        {"-h", printUsage},
        {"--help", printUsage},
    };
    return table;
}

} // namespace

std::string_view usageText() {
    return usage;
}

std::vector<std::string_view> commandWords() {
    std::vector<std::string_view> words;
    for (const auto& entry : commands()) words.push_back(entry.word);
    return words;
}

namespace {

// The commands that read or change the learner's collection; the self-tests work in sandboxes.
bool readsTheCollection(std::string_view word) {
    // A command added to the table gets the recovery step only if its word is also entered here.
    static const std::set<std::string_view> readers = {"collection", "listen", "hear",     "due",   "cards",
                                                       "backup",     "mediapack", "mnemonic", "render"};
    return readers.contains(word);
}

// A replacement that a kill cut short is finished or undone before a command reads the collection.
void settleInterruptedReplacement() {
    try {
        CollectionSetup::recover(Config::supportDirectory());
    } catch (const std::exception&) {
        // The command meets the same folder and reports what is wrong with it.
    }
}

// A package staged by a run that was killed or undone would otherwise stay until the window's next start.
void sweepLeftStaging() {
    try {
        AnkiImport::sweepStaging(Config::supportDirectory());
    } catch (const std::exception&) {
        // No support folder: nothing was staged in it.
    }
}

} // namespace

void run(const Words& words, std::ostream& out) {
    // front() below needs at least one word, so an empty command line is refused first and main()
    // answers it with the usage and 64.
    if (words.empty()) throw UnknownCommand("");
    if (readsTheCollection(words.front())) settleInterruptedReplacement();
    // Both sweeps run before the word is looked up, so even an unknown word clears leftovers.
    sweepLeftStaging();
    SelfTest::sweepLeftSandboxes();
    Words rest(words.begin() + 1, words.end());
    for (const auto& entry : commands()) {
        if (entry.word != words.front()) continue;
        // An interrupt, a termination or a hang-up removes a self-test's sandbox before the process ends.
        std::optional<SelfTest::InterruptCleanup> interrupts;
        // The suffix decides: a new self-test gets this cleanup only if its word ends in "test".
        // The object lives until the command has returned or thrown.
        if (entry.word.ends_with("test")) interrupts.emplace();
        return entry.run(rest, out);
    }
    throw UnknownCommand(words.front());
}

namespace {

// A command whose answer never reached its reader failed, whatever it did.
int delivered(std::ostream& out, std::ostream& err, int status) {
    // Cleared first so that a value found after the flush comes from the flush. It can stay 0 when
    // an earlier write had already broken the stream, and then the message gives no reason.
    errno = 0;
    out.flush();
    if (out) return status;
    const int reason = errno;
    err << "error: the answer could not be written to standard output"
        << (reason != 0 ? ": " + systemErrorText(reason) : std::string()) << '\n';
    err.flush();
    // A command that failed keeps its own status; only a success is turned into 1.
    return status == 0 ? 1 : status;
}

} // namespace

int main(const Words& words, std::ostream& out, std::ostream& err) {
    try {
        run(words, out);
        return delivered(out, err, 0);
    } catch (const EndProcess& end) {
        return delivered(out, err, end.status);
    } catch (const UnknownCommand& refused) {
        // The usage reaches standard output before the error line reaches standard error.
        out << usage << '\n';
        out.flush();
        err << "error: " << refused.what() << '\n';
        err.flush();
        return 64;
    } catch (const std::exception& failure) {
        // Pushes out what the command had already printed, so that it comes before the error line
        // where both streams share a terminal.
        out.flush();
        err << "error: " << failure.what() << '\n';
        err.flush();
        return 1;
    }
}

int main(const Words& words) {
    return main(words, std::cout, std::cerr);
}

std::optional<HearArguments> hearArguments(const Words& rest) {
    HearArguments arguments;
    bool haveFile = false;
    for (size_t i = 0; i < rest.size(); ++i) {
        // The first word that does not begin with "--" is the file; later ones do not replace it.
        if (!haveFile && !rest[i].starts_with("--")) {
            arguments.file = rest[i];
            haveFile = true;
        }
        // The first --language with a word after it wins, and one standing last is ignored. `hear
        // a.wav --language fr` gives the file a.wav and the language fr.
        if (rest[i] == "--language" && !arguments.language && i + 1 < rest.size()) {
            arguments.language = rest[i + 1];
        }
    }
    if (!haveFile) return std::nullopt;
    return arguments;
}

std::optional<MnemonicArguments> mnemonicArguments(const Words& rest) {
    MnemonicArguments arguments;
    std::optional<int64_t> card;
    bool context = false;
    for (const auto& word : rest) {
        // The first word that reads as a number is the card, wherever it stands; words that mean
        // nothing here are passed over. `42 context another` gives card 42 and the other hook.
        if (!card) card = signedDecimal(word);
        if (word == "context") context = true;
        if (word == "another") arguments.hook = MnemonicArguments::Hook::another;
    }
    if (!card || !context) return std::nullopt;
    arguments.cardID = *card;
    return arguments;
}

MediaPackArguments mediaPackArguments(const Words& rest) {
    MediaPackArguments arguments;
    // `status` counts only as the first word; otherwise the mode stays build.
    if (!rest.empty() && rest.front() == "status") arguments.mode = MediaPackArguments::Mode::status;
    for (const auto& word : rest) {
        // The root must be an absolute path, and the first one ends the search: `status /a /b`
        // gives status with /a. With none, `root` stays empty.
        if (word.starts_with("/")) {
            arguments.root = word;
            break;
        }
    }
    return arguments;
}

} // namespace vellorin::CLI
