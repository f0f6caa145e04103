// Keychain operations over a SecretStore and the scratch files. The Secret
// Service store (libsecret, core/base/secret) is a module of the program,
// loaded by its first call: scratch runs and the commands that never touch a
// credential start without GLib.
#include "core/base/Keychain.hpp"

#include "core/base/Config.hpp"
#include "core/base/Files.hpp"
#include "core/base/Modules.hpp"
#include "core/base/Text.hpp"
#include "core/base/secret/SecretServiceModule.hpp"

#include <sys/stat.h>

#include <memory>

#ifndef VELLORIN_APPLICATION_ID
#define VELLORIN_APPLICATION_ID "app.veruduva.vellorin"
#endif

namespace vellorin::Keychain {

namespace fs = std::filesystem;

std::string_view rawValue(Item item) {
    switch (item) {
    case Item::bearerToken:
        return "veruduva-bearer-token";
    }
    return {};
}

std::optional<Item> itemFromRawValue(std::string_view raw) {
    for (Item item : allItems)
        if (rawValue(item) == raw) return item;
    return std::nullopt;
}

std::string_view applicationService() {
    return VELLORIN_APPLICATION_ID;
}

// --- Scratch files ---------------------------------------------------------------

namespace {

std::optional<fs::path> resolvedSupport(const Setup& setup) {
    if (!setup.supportDirectory) return std::nullopt;
    try {
        return setup.supportDirectory();
    } catch (...) {
        return std::nullopt;
    }
}

void saveToFallback(const Setup& setup, Item item, std::string_view text) {
    const auto path = fallbackPath(setup, item, Creating::yes);
    if (!path) return;
    try {
        writeFileAtomically(*path, text, 0600);
    } catch (const std::exception&) {
        // A value whose write failed is simply not found later.
    }
    ::chmod(path->c_str(), 0600);
}

Read loadFromFallback(const Setup& setup, Item item) {
    const auto path = fallbackPath(setup, item, Creating::no);
    if (!path) return Read::absent();
    FileDescriptor fd(-1);
    std::string bytes;
    try {
        fd = openForReading(*path);
        if (fd.get() < 0) return Read::absent();
        // A secret that others may read is not one any more: it is not used until made private.
        struct stat info {};
        if (::fstat(fd.get(), &info) == 0 && (info.st_mode & (S_IRGRP | S_IROTH)) != 0)
            return Read::refused(status::readableByOthers);
        readToEnd(fd.get(), *path, bytes);
    } catch (const std::exception&) {
        return Read::absent();
    }
    if (!text::isValidUtf8(bytes)) return Read::absent();
    std::string value = text::trimmed(bytes);
    if (value.empty()) return Read::absent();
    return Read::found(std::move(value));
}

Time modificationTime(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return distantPast;
    return Time(std::chrono::seconds(info.st_mtim.tv_sec) +
                std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

} // namespace

std::optional<fs::path> fallbackPath(const Setup& setup, Item item, Creating creating) {
    const auto support = resolvedSupport(setup);
    if (!support) return std::nullopt;
    const fs::path folder = *support / "credentials";
    if (creating == Creating::yes) {
        try {
            createPrivateFolders(folder);
        } catch (const FileError&) {
            // The write into it fails and is not found later.
        }
    }
    return folder / (std::string(rawValue(item)) + ".txt");
}

// --- Operations ------------------------------------------------------------------

Setup currentSetup() {
    return {Config::scratchPath() ? Mode::scratch : Mode::keychain,
            []() -> std::optional<fs::path> {
                try {
                    return Config::supportDirectory();
                } catch (const std::exception&) {
                    return std::nullopt;
                }
            },
            &secretService(), std::string(applicationService())};
}

void save(Item item, std::string_view text) {
    save(currentSetup(), item, text);
}
Read read(Item item) {
    return read(currentSetup(), item);
}
Inventory inventory() {
    return inventory(currentSetup());
}

void save(const Setup& setup, Item item, std::string_view text) {
    if (setup.mode == Mode::scratch) {
        saveToFallback(setup, item, text);
        return;
    }
    if (!setup.secrets) return;
    setup.secrets->remove(setup.service, rawValue(item));
    // A refused add leaves nothing stored; the service client gets a fresh
    // token on its next request.
    setup.secrets->add(setup.service, rawValue(item), text);
}

Read read(const Setup& setup, Item item) {
    if (setup.mode == Mode::scratch) return loadFromFallback(setup, item);
    if (!setup.secrets) return Read::refused(status::notAvailable);
    auto answer = setup.secrets->lookup(setup.service, rawValue(item));
    if (answer.status == status::success)
        return text::isValidUtf8(answer.bytes) ? Read::found(std::move(answer.bytes))
                                               : Read::refused(status::decode);
    if (answer.status == status::itemNotFound) return Read::absent();
    return Read::refused(answer.status);
}

Inventory inventory(const Setup& setup) {
    Inventory result;
    if (setup.mode == Mode::keychain) {
        if (!setup.secrets) return {{}, status::notAvailable};
        const auto listing = setup.secrets->list(setup.service);
        if (listing.status != status::success && listing.status != status::itemNotFound)
            return {{}, listing.status};
        if (listing.status == status::success) {
            for (const auto& listed : listing.items)
                result.items[listed.account.value_or("(no account)")] = listed.modified.value_or(distantPast);
        }
    }
    for (Item item : allItems) {
        const auto path = fallbackPath(setup, item, Creating::no);
        std::error_code ec;
        if (!path || !fs::exists(*path, ec)) continue;
        result.items["credentials/" + path->filename().string()] = modificationTime(*path);
    }
    return result;
}

} // namespace vellorin::Keychain

// --- The Secret Service ------------------------------------------------------------

extern "C" const vellorin::Keychain::SecretServiceModule vellorin_secret_service __attribute__((weak));

namespace vellorin::Keychain {

namespace {

// Passes each call to the store of the module, loaded by the first one; a
// module that cannot be loaded is a failure of the Secret Service.
class LoadedSecretService final : public SecretStore {
public:
    int32_t remove(std::string_view service, std::string_view account) override {
        SecretStore* found = store();
        return found ? found->remove(service, account) : status::internalComponent;
    }
    int32_t add(std::string_view service, std::string_view account, std::string_view bytes) override {
        SecretStore* found = store();
        return found ? found->add(service, account, bytes) : status::internalComponent;
    }
    Lookup lookup(std::string_view service, std::string_view account) override {
        SecretStore* found = store();
        return found ? found->lookup(service, account) : Lookup{status::internalComponent, {}};
    }
    Listing list(std::string_view service) override {
        SecretStore* found = store();
        return found ? found->list(service) : Listing{status::internalComponent, {}};
    }

private:
    static SecretStore* store() {
        try {
            static SecretStore& found =
                Modules::linkedOr(&vellorin_secret_service, "libvellorin_keychain.so", "vellorin_secret_service")
                    .store();
            return &found;
        } catch (const std::runtime_error&) {
            return nullptr;
        }
    }
};

} // namespace

SecretStore& secretService() {
    static LoadedSecretService store;
    return store;
}

} // namespace vellorin::Keychain
