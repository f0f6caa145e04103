// Reading and making the device identity. The fallback name is the platform
// word for the computer, so a nameless machine is "Computer" ("computer-…").
#include "core/log/DeviceIdentity.hpp"

#include "core/base/Files.hpp"
#include "core/base/Json.hpp"
#include "core/base/PlatformWords.hpp"
#include "core/base/Text.hpp"

#include <fmt/format.h>
#include <random>
#include <unistd.h>

namespace vellorin {

namespace fs = std::filesystem;

namespace {

constexpr const char* fileName = "device.json";

// Always in English, whatever the teacher language, because slug builds device ids from it too.
std::string fallbackName() {
    return PlatformWords::apply("Mac", TeacherLanguage::en);
}

// None for bytes that do not parse, lack either key or hold an id unfit for a file name; load then
// makes a new identity.
std::optional<DeviceIdentity> decode(std::string_view bytes) {
    try {
        simdjson::dom::parser parser;
        json::Object object = json::asObject(json::parse(parser, bytes));
        DeviceIdentity identity{std::string(json::requiredString(object, "deviceID")),
                                std::string(json::requiredString(object, "name"))};
        // The id names this device's files in the shared folder.
        if (!isPlainDeviceID(identity.deviceID)) return std::nullopt;
        return identity;
    } catch (const JsonReadError&) {
        return std::nullopt;
    }
}

// PRETTY_HOSTNAME="..." in /etc/machine-info, the name the desktop shows.
std::optional<std::string> prettyHostName() {
    // A missing file and an unreadable one both end as none, and systemComputerName goes on to the
    // host name.
    std::optional<std::string> bytes;
    try {
        bytes = readFileIfExists("/etc/machine-info");
    } catch (const FileError&) {
        return std::nullopt;
    }
    if (!bytes) return std::nullopt;
    std::string_view rest = *bytes;
    while (!rest.empty()) {
        // The last line may lack its newline: end is then npos, the line takes all that remains
        // and rest becomes empty, which ends the loop.
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        constexpr std::string_view key = "PRETTY_HOSTNAME=";
        if (line.substr(0, key.size()) != key) continue;
        std::string_view value = line.substr(key.size());
        // At least two characters are needed, or a lone quote would count as both the opening and
        // the closing one. Only a matching pair is removed; anything escaped between them stays as
        // written.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // An empty value does not end the search, so a later line with the same key can still give
        // the name.
        if (!value.empty()) return std::string(value);
    }
    return std::nullopt;
}

std::optional<std::string> systemComputerName() {
    if (auto pretty = prettyHostName()) return pretty;
    char buffer[256] = {};
    // One byte less than the buffer, so its last zero remains as the terminator even if the name
    // is cut short.
    if (::gethostname(buffer, sizeof buffer - 1) == 0 && buffer[0] != '\0') return std::string(buffer);
    return std::nullopt;
}

} // namespace

// Refusing a leading dot also rules out "." and "..", and refusing "/" keeps the name inside the
// folder it is joined to.
bool isPlainDeviceID(std::string_view id) {
    return !id.empty() && id.front() != '.' && id.find('/') == std::string_view::npos &&
           id.find('\0') == std::string_view::npos;
}

DeviceIdentity::Sources DeviceIdentity::systemSources() {
    return {systemComputerName, [] {
                std::random_device device;
                return static_cast<uint32_t>(device());
            }};
}

std::string DeviceIdentity::slug(std::string_view name) {
    const std::string lower = text::lowercased(name);
    std::string out;
    // A separator is only remembered here and written when the next kept character arrives, so
    // none can end the result; the test for an empty result keeps one from starting it. Bytes are
    // examined singly, so both bytes of an accented letter fall into one run: "Café 2!" gives
    // "caf-2".
    bool pendingDash = false;
    for (char c : lower) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            if (pendingDash && !out.empty()) out += '-';
            pendingDash = false;
            out += c;
        } else {
            pendingDash = true;
        }
    }
    return out.empty() ? text::lowercased(fallbackName()) : out;
}

DeviceIdentity DeviceIdentity::load(const fs::path& supportDir) {
    return load(supportDir, systemSources());
}

// A stored identity that decodes is returned as it is, without asking the sources. Otherwise a new
// one is made and written over whatever was there.
DeviceIdentity DeviceIdentity::load(const fs::path& supportDir, const Sources& sources) {
    const fs::path file = supportDir / fileName;
    try {
        if (auto bytes = readFileIfExists(file)) {
            if (auto stored = decode(*bytes)) return *stored;
        }
    } catch (const FileError&) {
        // Unreadable counts as missing: a new identity replaces it.
    }

    DeviceIdentity identity;
    // A source that is not set and one that finds no name both lead to the fallback.
    identity.name = sources.computerName ? sources.computerName().value_or(fallbackName()) : fallbackName();
    const uint32_t suffix = sources.random32 ? sources.random32() : 0;
    // Padded with zeros to eight digits, so the suffix has a fixed length: 0x1f3a becomes
    // "00001f3a". Without a random source it is "00000000", and the id then depends on the name
    // alone.
    identity.deviceID = slug(identity.name) + "-" + fmt::format("{:08x}", suffix);

    try {
        nlohmann::json object = {{"deviceID", identity.deviceID}, {"name", identity.name}};
        writeFileAtomically(file, writeJson(object, SlashEscaping::escaped));
    } catch (const std::exception&) {
        // Not stored: the next start makes another identity.
    }
    return identity;
}

} // namespace vellorin
