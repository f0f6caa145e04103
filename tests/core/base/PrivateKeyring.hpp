// Child processes of a test binary, and a Secret Service of their own: a
// private session bus with a gnome-keyring unlocked by a throw-away password,
// so that no test ever reaches the user's keyring.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vellorin::testing_support {

inline bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::filesystem::path candidate =
            std::filesystem::path(std::string(rest.substr(0, colon))) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

// Runs argv with exactly `env` and returns its exit status (-1 when it did not exit).
inline int runChild(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<char*> args, envp;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid;
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string self() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

inline bool haveKeyringTools() {
    return onPath("dbus-run-session") && onPath("gnome-keyring-daemon") && onPath("dbus-send");
}

// Runs this binary's test `childTest` (a disabled one) inside a private
// session bus with its own keyring under $HOME, and gives its exit status.
// The keyring is created and unlocked with a throw-away password (an empty
// one creates no login keyring) and stopped by its process id afterwards.
inline int runWithPrivateKeyring(const std::string& childTest, const std::vector<std::string>& env) {
    const std::string script = R"(
printf 'vellorin-test' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
keyring=$!
tries=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; do
  tries=$((tries + 1))
  if [ $tries -gt 200 ]; then kill $keyring; exit 90; fi
  sleep 0.05
done
"$0" --gtest_also_run_disabled_tests --gtest_filter="$1"
status=$?
kill $keyring
wait $keyring
exit $status
)";
    return runChild({"dbus-run-session", "--", "/bin/sh", "-c", script, self(), childTest}, env);
}

} // namespace vellorin::testing_support
