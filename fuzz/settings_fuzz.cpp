// Fuzzes the settings file: whatever settings.json holds, reading it never
// fails, and a value set over it is written through and reads back from a
// fresh reader, with the keys the file already had kept as they read.
#include "core/base/Files.hpp"
#include "core/base/Settings.hpp"
#include "fuzz/FuzzInput.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using namespace vellorin;
using fuzzing::check;

namespace {


struct Readings {
    std::optional<std::string> text;
    std::optional<bool> flag;
    std::optional<int64_t> whole;
    std::optional<double> number;
    bool operator==(const Readings&) const = default;
};

Readings read(const Settings& settings, const char* key) {
    return {settings.string(key), settings.boolean(key), settings.integer(key), settings.number(key)};
}

constexpr const char* keys[] = {"teacherLanguage", "answerNoSpeechSeconds", "walkReminderHour", "syncDir", "a", ""};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TemporaryFolder sandbox("vellorin-fuzz-settings-");
    for (const auto& entry : fs::directory_iterator(sandbox.path())) fs::remove_all(entry.path());
    const fs::path file = sandbox.path() / "settings.json";
    fuzzing::writeInput(file, data, size);
    const auto quiet = [](const std::string&) {};
    const auto clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)); };

    std::vector<Readings> before;
    {
        Settings settings(file, {}, quiet, clock);
        for (const char* key : keys) before.push_back(read(settings, key));
        settings.setInteger("fuzz", 7);
        check(settings.integer("fuzz") == 7);
    }
    Settings again(file, {}, quiet, clock);
    check(again.integer("fuzz") == 7);
    for (std::size_t index = 0; index < std::size(keys); ++index) check(read(again, keys[index]) == before[index]);
    return 0;
}
