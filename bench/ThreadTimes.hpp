// The CPU time the process's other threads and its child processes (the web
// engine's renderer and GPU processes) spend between two samples, by thread
// name: on a machine of few cores that is what competes with the main thread
// for a core. Read from the scheduler's counts in /proc (nanoseconds).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace vellorin::bench {

struct ThreadTimes {
    // A thread's name and its CPU so far, by its id; a child process's threads
    // are named after the process's kind ("renderer: Compositor").
    std::map<std::string, std::pair<std::string, int64_t>> threads;
    // Every thread of this process so far, those that ended too.
    int64_t process = 0;

    static ThreadTimes now() {
        ThreadTimes times;
        timespec clock{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &clock);
        times.process = static_cast<int64_t>(clock.tv_sec) * 1'000'000'000 + clock.tv_nsec;
        times.read(std::filesystem::path("/proc") / std::to_string(::getpid()), "");
        return times;
    }

    struct Spent {
        std::string name;
        int threads = 0;
        double ms = 0;
    };
    // What happened since `before`: by name, the most first, the main thread
    // left out; threads of this process that ended meanwhile as one line.
    std::vector<Spent> since(const ThreadTimes& before) const {
        std::map<std::string, Spent> byName;
        int64_t living = 0;
        const std::string main = std::to_string(::getpid());
        for (const auto& [id, thread] : threads) {
            auto earlier = before.threads.find(id);
            const int64_t spent = thread.second - (earlier == before.threads.end() ? 0 : earlier->second.second);
            if (id.find('/') == std::string::npos) living += spent;
            if (id == main) continue;
            Spent& line = byName[thread.first];
            line.name = thread.first;
            line.threads += 1;
            line.ms += static_cast<double>(spent) / 1e6;
        }
        const int64_t ended = (process - before.process) - living;
        if (ended > 1'000'000) byName["(threads that ended)"] = {"(threads that ended)", 0, static_cast<double>(ended) / 1e6};
        std::vector<Spent> lines;
        for (auto& [name, line] : byName)
            if (line.ms >= 0.05) lines.push_back(std::move(line));
        std::sort(lines.begin(), lines.end(), [](const Spent& a, const Spent& b) { return a.ms > b.ms; });
        return lines;
    }
    // Milliseconds the process's threads other than the calling one spent since `before`.
    double othersMs(const ThreadTimes& before) const {
        double ms = 0;
        for (const Spent& line : since(before))
            if (line.name.rfind("child ", 0) != 0) ms += line.ms;
        return ms;
    }
    double childrenMs(const ThreadTimes& before) const {
        double ms = 0;
        for (const Spent& line : since(before))
            if (line.name.rfind("child ", 0) == 0) ms += line.ms;
        return ms;
    }
    static void print(const std::vector<Spent>& lines, const char* title) {
        std::fprintf(stderr, "%s\n", title);
        for (const Spent& line : lines)
            std::fprintf(stderr, "  %9.1f ms  %3d  %s\n", line.ms, line.threads, line.name.c_str());
    }

private:
    static std::string firstLine(const std::filesystem::path& file) {
        std::ifstream in(file);
        std::string line;
        std::getline(in, line);
        return line;
    }
    // A child process's kind: the web engine's "--type=" argument, or its name.
    static std::string kindOf(const std::filesystem::path& process) {
        std::ifstream in(process / "cmdline");
        for (std::string argument; std::getline(in, argument, '\0');)
            if (argument.rfind("--type=", 0) == 0) return argument.substr(7);
        return firstLine(process / "comm");
    }
    // The threads of `process`, and those of its children; `kind` empty for this process.
    void read(const std::filesystem::path& process, const std::string& kind) {
        std::error_code error;
        const std::string pid = process.filename().string();
        for (const auto& task : std::filesystem::directory_iterator(process / "task", error)) {
            const std::string tid = task.path().filename().string();
            std::istringstream stat(firstLine(task.path() / "schedstat"));
            int64_t ran = 0;
            if (!(stat >> ran)) continue;
            const std::string name = firstLine(task.path() / "comm");
            threads[kind.empty() ? tid : pid + "/" + tid] = {kind.empty() ? name : "child " + kind + ": " + name, ran};
            std::istringstream children(firstLine(task.path() / "children"));
            for (std::string child; children >> child;) {
                const std::filesystem::path childProcess = std::filesystem::path("/proc") / child;
                read(childProcess, kindOf(childProcess));
            }
        }
    }
};

} // namespace vellorin::bench
