// Running a piece of a test in a child process, so that a limit it sets (open
// files, memory) or a crash stays there, and reading back what it said.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vellorin::testing_support {

// What `run` says in a child process (a throw says "threw: " and its text),
// once `limit` has narrowed what the child may use.
inline std::string saidInAChild(const std::function<void()>& limit, const std::function<std::string()>& run) {
    int pipe[2];
    if (::pipe(pipe) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child < 0) return "no child";
    if (child == 0) {
        limit();
        std::string said;
        try {
            said = run();
        } catch (const std::exception& error) {
            said = std::string("threw: ") + error.what();
        }
        (void)!::write(pipe[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string said;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(got));
    ::close(pipe[0]);
    ::waitpid(child, nullptr, 0);
    return said;
}

} // namespace vellorin::testing_support
