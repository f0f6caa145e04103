// The settings file, its argument overlay, and the process-wide store.
#include "core/base/Settings.hpp"

#include "core/base/Environment.hpp"
#include "core/base/Files.hpp"
#include "core/base/Json.hpp"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <sys/stat.h>

namespace vellorin {

namespace fs = std::filesystem;

namespace {

std::atomic<Settings*> sharedOverride{nullptr};

nlohmann::json toTree(simdjson::dom::element element) {
    switch (element.type()) {
    case simdjson::dom::element_type::OBJECT: {
        simdjson::dom::object fields;
        if (element.get(fields) != simdjson::SUCCESS) break;
        nlohmann::json object = nlohmann::json::object();
        for (auto field : fields)
            object[std::string(field.key)] = toTree(field.value);
        return object;
    }
    case simdjson::dom::element_type::ARRAY: {
        simdjson::dom::array items;
        if (element.get(items) != simdjson::SUCCESS) break;
        nlohmann::json array = nlohmann::json::array();
        for (auto item : items)
            array.push_back(toTree(item));
        return array;
    }
    case simdjson::dom::element_type::STRING:
        return std::string(element.get_string().value_unsafe());
    case simdjson::dom::element_type::INT64:
        return element.get_int64().value_unsafe();
    case simdjson::dom::element_type::UINT64:
        return element.get_uint64().value_unsafe();
    case simdjson::dom::element_type::DOUBLE:
        return element.get_double().value_unsafe();
    case simdjson::dom::element_type::BOOL:
        return element.get_bool().value_unsafe();
    case simdjson::dom::element_type::NULL_VALUE:
        break;
    }
    return nullptr;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::optional<int64_t> wholeInteger(std::string_view text) {
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::optional<double> wholeDouble(std::string_view text) {
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::string> processArguments() {
    std::vector<std::string> arguments;
    try {
        auto bytes = readFileIfExists("/proc/self/cmdline");
        if (!bytes) return arguments;
        size_t start = 0;
        while (start < bytes->size()) {
            size_t end = bytes->find('\0', start);
            if (end == std::string::npos) end = bytes->size();
            arguments.push_back(bytes->substr(start, end - start));
            start = end + 1;
        }
    } catch (const FileError&) {
        return {};
    }
    if (!arguments.empty()) arguments.erase(arguments.begin());
    return arguments;
}

std::string utcStamp(std::chrono::system_clock::time_point when) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

} // namespace

Settings::Settings(fs::path file, std::vector<std::string> arguments, Reporter report, Clock clock, fs::path seed)
    : path(std::move(file)), seed(std::move(seed)), arguments(argumentPairs(arguments)), report(std::move(report)),
      clock(std::move(clock)) {}

std::map<std::string, std::string> Settings::argumentPairs(const std::vector<std::string>& arguments) {
    std::map<std::string, std::string> pairs;
    for (size_t i = 0; i + 1 < arguments.size();) {
        const std::string& word = arguments[i];
        if (word.size() >= 2 && word[0] == '-' && word[1] != '-') {
            pairs[word.substr(1)] = arguments[i + 1];
            i += 2;
        } else {
            i += 1;
        }
    }
    return pairs;
}

fs::path Settings::defaultFile() {
    auto config = Environment::xdgFolder("XDG_CONFIG_HOME", ".config");
    if (!config) return {};
    return *config / "Veruduva" / "settings.json";
}

std::optional<fs::path> Settings::scratchFile(const std::vector<std::string>& arguments) {
    std::optional<std::string> taken = Environment::value("VERUDUVA_HOME");
    if (!taken) taken = Environment::value("VELLORIN_HOME");
    if (!taken) {
        auto pairs = argumentPairs(arguments);
        if (auto found = pairs.find("supportDir"); found != pairs.end()) taken = found->second;
    }
    if (!taken || taken->empty()) return std::nullopt;
    fs::path folder = Environment::expandTilde(*taken);
    std::error_code error;
    if (!folder.is_absolute()) folder = fs::absolute(folder, error);
    return folder / "settings.json";
}

Settings& Settings::shared() {
    if (Settings* replacement = sharedOverride.load()) return *replacement;
    static Settings process = [] {
        std::vector<std::string> arguments = processArguments();
        if (auto scratch = scratchFile(arguments))
            return Settings(*scratch, std::move(arguments), {}, {}, defaultFile());
        return Settings(defaultFile(), std::move(arguments));
    }();
    return process;
}

Settings::SharedOverride::SharedOverride(Settings& replacement) : previous(sharedOverride.load()) {
    sharedOverride.store(&replacement);
}

Settings::SharedOverride::~SharedOverride() {
    sharedOverride.store(previous);
}

namespace {

std::atomic<void (*)(std::string_view)> problemLog{nullptr};

} // namespace

void Settings::reportProblemsTo(void (*log)(std::string_view line)) {
    problemLog.store(log);
}

void Settings::deliver(const std::vector<std::string>& problems) const {
    for (const auto& line : problems) {
        if (report) {
            report(line);
        } else if (auto* log = problemLog.load()) {
            log(line);
        } else {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
    }
}

Settings::FileStamp Settings::stampOf(const fs::path& file) {
    FileStamp now;
    struct stat info {};
    if (file.empty()) return now;
    if (::stat(file.c_str(), &info) == 0) {
        now = {true, static_cast<uintmax_t>(info.st_size),
               static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
               static_cast<uintmax_t>(info.st_ino)};
    } else {
        // Anything but a missing file counts as present, so that reading it reports the failure.
        now.exists = errno != ENOENT && errno != ENOTDIR;
    }
    return now;
}

void Settings::refresh(std::vector<std::string>& problems) const {
    fs::path file = path;
    FileStamp now = stampOf(path);
    if (!now.exists && !seed.empty()) {
        file = seed;
        now = stampOf(seed);
    }
    if (loaded && now == stamp && file == readFrom) return;
    readFrom = file;
    loaded = true;
    stamp = now;
    stored = nlohmann::json::object();
    unreadableBytes.reset();
    unreadBytes = false;
    if (!now.exists) return;

    std::optional<std::string> bytes;
    try {
        bytes = readFileIfExists(file);
    } catch (const FileError& error) {
        unreadBytes = true;
        problems.push_back("settings: " + std::string(error.what()) + " — reading no settings from it");
        return;
    }
    if (!bytes) return;
    try {
        simdjson::dom::parser parser;
        auto root = json::parse(parser, *bytes);
        if (!root.is_object()) throw JsonReadError(JsonReadError::Kind::wrongType, "not a JSON object");
        stored = toTree(root);
    } catch (const JsonReadError& error) {
        unreadableBytes = std::move(*bytes);
        problems.push_back("settings: " + file.string() + " is unreadable (" + error.what() +
                           ") — reading it as empty; its bytes are kept aside before the next save");
    }
}

std::optional<nlohmann::json> Settings::value(std::string_view key) const {
    if (auto argument = arguments.find(std::string(key)); argument != arguments.end()) {
        return nlohmann::json(argument->second);
    }
    std::vector<std::string> problems;
    std::optional<nlohmann::json> found;
    {
        std::lock_guard guard(mutex);
        refresh(problems);
        if (auto item = stored.find(key); item != stored.end()) found = *item;
    }
    deliver(problems);
    return found;
}

std::optional<std::string> Settings::string(std::string_view key) const {
    auto found = value(key);
    if (!found || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<bool> Settings::boolean(std::string_view key) const {
    auto found = value(key);
    if (!found) return std::nullopt;
    if (found->is_boolean()) return found->get<bool>();
    if (found->is_number()) return found->get<double>() != 0;
    if (found->is_string()) {
        std::string text = lowered(found->get<std::string>());
        if (text == "yes" || text == "true" || text == "1") return true;
        if (text == "no" || text == "false" || text == "0") return false;
    }
    return std::nullopt;
}

std::optional<int64_t> Settings::integer(std::string_view key) const {
    auto found = value(key);
    if (!found) return std::nullopt;
    if (found->is_number_unsigned()) {
        auto unsignedValue = found->get<uint64_t>();
        if (unsignedValue > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(unsignedValue);
    }
    if (found->is_number_integer()) return found->get<int64_t>();
    if (found->is_number_float()) {
        double number = found->get<double>();
        // 2^63 itself is out of range; every smaller whole double converts exactly.
        if (std::isfinite(number) && std::trunc(number) == number && number >= -9223372036854775808.0 &&
            number < 9223372036854775808.0) {
            return static_cast<int64_t>(number);
        }
        return std::nullopt;
    }
    if (found->is_string()) return wholeInteger(found->get<std::string>());
    return std::nullopt;
}

std::optional<double> Settings::number(std::string_view key) const {
    auto found = value(key);
    if (!found) return std::nullopt;
    if (found->is_number()) return found->get<double>();
    if (found->is_string()) return wholeDouble(found->get<std::string>());
    return std::nullopt;
}

void Settings::change(std::string_view key, std::optional<nlohmann::json> newValue) {
    std::vector<std::string> problems;
    {
        std::lock_guard guard(mutex);
        refresh(problems);
        if (newValue) {
            stored[std::string(key)] = std::move(*newValue);
        } else {
            stored.erase(std::string(key));
        }
        [&] {
            if (path.empty()) {
                problems.push_back("settings: no home folder, so " + std::string(key) +
                                   " holds only for this run");
                return;
            }
            if (unreadBytes) {
                problems.push_back("settings: " + path.string() +
                                   " could not be read, so it is left as it is; " + std::string(key) +
                                   " holds only for this run");
                return;
            }
            try {
                if (unreadableBytes) {
                    std::string stampText = utcStamp(clock ? clock() : std::chrono::system_clock::now());
                    fs::path aside = path.string() + ".unreadable-" + stampText;
                    for (int n = 2; fs::exists(fs::symlink_status(aside)); ++n) {
                        aside = path.string() + ".unreadable-" + stampText + "-" + std::to_string(n);
                    }
                    writeFileAtomically(aside, *unreadableBytes, 0600);
                    unreadableBytes.reset();
                    problems.push_back("settings: kept the unreadable settings file as " + aside.string());
                }
                writeFileAtomically(
                    path, writeJson(stored, SlashEscaping::unescaped, JsonLayout::pretty) + "\n", 0600);
            } catch (const std::exception& error) {
                problems.push_back("settings: couldn't save " + std::string(key) + " (" + error.what() +
                                   ") — it holds only for this run");
                return;
            }
            // Our own write must not count as a change from outside.
            stamp = stampOf(path);
            readFrom = path;
        }();
    }
    deliver(problems);
}

void Settings::setString(std::string_view key, std::string_view value) {
    change(key, nlohmann::json(value));
}
void Settings::setBoolean(std::string_view key, bool value) {
    change(key, nlohmann::json(value));
}
void Settings::setInteger(std::string_view key, int64_t value) {
    change(key, nlohmann::json(value));
}
void Settings::setNumber(std::string_view key, double value) {
    change(key, nlohmann::json(value));
}
void Settings::remove(std::string_view key) {
    change(key, std::nullopt);
}

} // namespace vellorin
