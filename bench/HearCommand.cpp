// `vellorin hear` on a two-second take, a fresh process each time as an agent
// runs it, on one core: the model's load, the starter collection's answers as
// the expected speech, the take heard and the transcript printed. The take is
// the first starter card's answer in espeak-ng's voice, padded to 2 s.
//
// Counters: "cpu_ms", the program's processor time per run, and "heard", the
// share of runs whose transcript was the answer; the label is the last run's
// printed answer.
#include "bench/Program.hpp"
#include "core/anki/CollectionSetup.hpp"
#include "core/anki/StarterDeck.hpp"
#include "core/base/Files.hpp"

#include <benchmark/benchmark.h>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <sys/resource.h>

namespace vellorin {
namespace {

struct Home {
    TemporaryFolder folder{"vellorin-bench-hear-"};
    std::map<std::string, std::string> variables;
    std::filesystem::path take;
    std::string answer;

    explicit Home(TeacherLanguage language) {
        for (const char* sub : {"home", "config", "support", "shared"})
            std::filesystem::create_directories(folder.path() / sub);
        variables = {{"HOME", (folder.path() / "home").string()},
                     {"XDG_CONFIG_HOME", (folder.path() / "config").string()},
                     {"VERUDUVA_HOME", (folder.path() / "support").string()},
                     {"VERUDUVA_SYNC_DIR", (folder.path() / "shared").string()}};
        CollectionSetup::startSample(folder.path() / "support", language);
        answer = std::string(StarterDeck::cards(language).front().back);
        const auto said = folder.path() / "said.wav";
        take = folder.path() / "take.wav";
        const std::string voice = language == TeacherLanguage::fr ? "fr" : "en-us";
        bench::runProgram({"espeak-ng", "-v", voice, "-w", said.string(), answer});
        // 0.3 s of quiet before the words, cut or padded to 2 s, in the recognizer's format.
        bench::runProgram({"sox", said.string(), "-r", "16000", "-c", "1", "-b", "16", take.string(), "pad", "0.3",
                           "2", "trim", "0", "2"});
    }
};

// This process and its children on the first core it may use; undone on leaving.
class OneCore {
public:
    OneCore() {
        sched_getaffinity(0, sizeof before, &before);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &before)) {
                CPU_SET(cpu, &one);
                break;
            }
        sched_setaffinity(0, sizeof one, &one);
    }
    ~OneCore() { sched_setaffinity(0, sizeof before, &before); }

private:
    cpu_set_t before{};
};

double childrenSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

#ifdef VELLORIN_PROGRAM
void hearFreshProcess(benchmark::State& state, TeacherLanguage language) {
    Home home(language);
    const auto printed = home.folder.path() / "printed.json";
    const std::string code = language == TeacherLanguage::fr ? "fr" : "en";
    OneCore pinned;
    double cpu = 0;
    int runs = 0, heard = 0;
    std::string last; // the program's answer of the last run
    for (auto _ : state) {
        const double before = childrenSeconds();
        if (bench::runProgram({VELLORIN_PROGRAM, "hear", home.take.string(), "--language", code}, home.variables,
                              printed) != 0) {
            state.SkipWithError("the program failed");
            break;
        }
        cpu += childrenSeconds() - before;
        ++runs;
        std::stringstream text;
        text << std::ifstream(printed).rdbuf();
        heard += text.str().find("\"transcript\":\"" + home.answer + "\"") != std::string::npos;
        last = text.str();
    }
    if (!last.empty()) state.SetLabel(last.substr(0, last.find_last_not_of('\n') + 1));
    if (runs) {
        state.counters["cpu_ms"] = 1000 * cpu / runs;
        state.counters["heard"] = double(heard) / runs;
    }
}

void HearFreshProcessFrench(benchmark::State& state) { hearFreshProcess(state, TeacherLanguage::fr); }
void HearFreshProcessEnglish(benchmark::State& state) { hearFreshProcess(state, TeacherLanguage::en); }

// The child's time is not this process's: the wall clock measures it.
BENCHMARK(HearFreshProcessFrench)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(HearFreshProcessEnglish)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
#endif

} // namespace
} // namespace vellorin
