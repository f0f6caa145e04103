// The credential store: the service's bearer token kept as a generic-password
// item keyed by service and account name.
//
// Outside scratch mode the item lives only in the Secret Service of the user's
// session (libsecret). In scratch mode it lives in a file
// credentials/<item>.txt of the scratch support folder (folder 0700, file
// 0600) and the Secret Service is never asked, so throw-away runs leave the
// user's keyring alone. When the Secret Service is missing, reads report the
// refusal status `notAvailable`; nothing ever falls back to a plain file.
//
// Refusals are values, not exceptions: save stores nothing when refused, read
// and inventory report the status. Status codes keep the keychain's numbers so
// that callers and logs speak one language.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellorin::Keychain {

enum class Item { bearerToken };

inline constexpr std::array<Item, 1> allItems{Item::bearerToken};
// The account name and the scratch file's base name ("veruduva-bearer-token").
std::string_view rawValue(Item item);
std::optional<Item> itemFromRawValue(std::string_view raw);

namespace status {
inline constexpr int32_t success = 0;
inline constexpr int32_t itemNotFound = -25300;
inline constexpr int32_t decode = -26275;                // data that is not UTF-8 text
inline constexpr int32_t notAvailable = -25291;          // no Secret Service on the session bus
inline constexpr int32_t interactionNotAllowed = -25308; // the keyring is locked
inline constexpr int32_t userCanceled = -128;            // an unlock prompt was dismissed
inline constexpr int32_t internalComponent = -2070;      // any other Secret Service failure
inline constexpr int32_t readableByOthers = -25243;       // a scratch token file other users can read
} // namespace status

// Microseconds: wide enough for the distant past, fine enough for file times.
using Time = std::chrono::sys_time<std::chrono::microseconds>;
// Stands for "no modification time known": 0001-01-01T00:00:00Z.
inline constexpr Time distantPast{std::chrono::seconds(-62135596800)};

// found(text), refused(status) or absent; equal when kind and value are equal.
struct Read {
    enum class Kind { found, refused, absent };
    Kind kind = Kind::absent;
    std::string text;   // found only
    int32_t status = 0; // refused only

    static Read found(std::string text) { return {Kind::found, std::move(text), 0}; }
    static Read refused(int32_t status) { return {Kind::refused, {}, status}; }
    static Read absent() { return {}; }
    friend bool operator==(const Read&, const Read&) = default;
};

// Either the stored items with their modification times, or the status with
// which the keychain refused the listing (items empty then).
struct Inventory {
    std::map<std::string, Time> items;
    std::optional<int32_t> refusal;
    friend bool operator==(const Inventory&, const Inventory&) = default;
};

// A store of generic-password items: the Secret Service, or a test double.
class SecretStore {
public:
    struct Lookup {
        int32_t status = status::success;
        std::string bytes;
    };
    struct Listed {
        std::optional<std::string> account;
        std::optional<Time> modified;
    };
    struct Listing {
        int32_t status = status::success; // itemNotFound when the service has no items
        std::vector<Listed> items;
    };

    virtual ~SecretStore() = default;
    virtual int32_t remove(std::string_view service, std::string_view account) = 0;
    virtual int32_t add(std::string_view service, std::string_view account, std::string_view bytes) = 0;
    // itemNotFound when there is no such item.
    virtual Lookup lookup(std::string_view service, std::string_view account) = 0;
    virtual Listing list(std::string_view service) = 0;
};

// The Secret Service of the session bus, through libsecret. Holds no state;
// safe from any thread.
SecretStore& secretService();

enum class Mode { keychain, scratch };

// Where items go. `supportDirectory` gives the support folder (it may create
// it) or none when it cannot be resolved; it is asked only when a scratch file
// is involved.
struct Setup {
    Mode mode = Mode::keychain;
    std::function<std::optional<std::filesystem::path>()> supportDirectory;
    SecretStore* secrets = nullptr; // used in keychain mode only
    std::string service;            // the keychain service name
};

// The application's identifier, used as the Secret Service "service" attribute.
std::string_view applicationService();

// This process's setup, asked afresh at each call: scratch mode and the support
// folder from Config, the session's Secret Service otherwise.
Setup currentSetup();

void save(Item item, std::string_view text);
Read read(Item item);
Inventory inventory();

void save(const Setup& setup, Item item, std::string_view text);
Read read(const Setup& setup, Item item);
Inventory inventory(const Setup& setup);

// The scratch file of an item: <support>/credentials/<raw>.txt, or none when
// the support folder does not resolve. With `creating`, the credentials folder
// is made first (mode 0700, errors ignored).
enum class Creating { no, yes };
std::optional<std::filesystem::path> fallbackPath(const Setup& setup, Item item, Creating creating);

} // namespace vellorin::Keychain
