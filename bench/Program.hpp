// Runs a program as an agent starts it: a fresh process whose environment is
// this one's with some variables replaced, its output sent to a file (or
// discarded).
#pragma once

#include <fcntl.h>
#include <filesystem>
#include <map>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace vellorin::bench {

// Starts `words` (the program first) and gives its process id, -1 when it
// could not start. Each pair of `given` is a descriptor of this process
// handed to the child under the second number.
inline pid_t startProgram(std::vector<std::string> words, const std::map<std::string, std::string>& replaced = {},
                          const std::filesystem::path& output = "/dev/null",
                          const std::vector<std::pair<int, int>>& given = {}) {
    std::vector<std::string> variables;
    for (char** variable = environ; *variable; ++variable) {
        const std::string_view text(*variable);
        if (!replaced.count(std::string(text.substr(0, text.find('='))))) variables.emplace_back(text);
    }
    for (const auto& [name, value] : replaced) variables.push_back(name + "=" + value);
    const auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> list;
        for (std::string& text : texts) list.push_back(text.data());
        list.push_back(nullptr);
        return list;
    };
    std::vector<char*> arguments = pointers(words);
    std::vector<char*> environment = pointers(variables);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    for (const auto& [from, to] : given)
        posix_spawn_file_actions_adddup2(&actions, from, to);
    pid_t child = 0;
    const bool started = posix_spawnp(&child, arguments[0], &actions, nullptr, arguments.data(), environment.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return started ? child : -1;
}

// The exit status of `words` (the program first); -1 when it could not start
// or was killed. `usage`, when given, receives the child's resource use (its
// peak resident memory among them).
inline int runProgram(std::vector<std::string> words, const std::map<std::string, std::string>& replaced = {},
                      const std::filesystem::path& output = "/dev/null", struct rusage* usage = nullptr) {
    const pid_t child = startProgram(std::move(words), replaced, output);
    int status = 0;
    const bool ran = child > 0 && wait4(child, &status, 0, usage) == child && WIFEXITED(status);
    return ran ? WEXITSTATUS(status) : -1;
}

} // namespace vellorin::bench
