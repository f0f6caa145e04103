// Shared set-up of the client tests: a Qt application object, a loopback
// stand-in service, a scratch settings file and an English teacher.
#pragma once

#include "LoopbackService.hpp"
#include "core/base/Environment.hpp"
#include "core/base/Files.hpp"
#include "core/base/Settings.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "live/client/Await.hpp"
#include "live/client/VeruduvaClient.hpp"
#include "tests/core/base/WaitFor.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <optional>

namespace vellorin::test {

inline QCoreApplication& application() {
    // Another fixture of the same program may have made it already.
    if (QCoreApplication::instance()) return *QCoreApplication::instance();
    static int argc = 1;
    static char name[] = "live_client_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Runs a task to its end on this thread's event loop.
template <typename T> T await(QCoro::Task<T>&& task) { return vellorin::blockingWait(std::move(task)); }

// Runs this thread's events until `done` holds, for at most five seconds; whether it holds.
inline bool waitUntil(const std::function<bool()>& done) {
    return testing_support::waitFor(done, 5000);
}

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        settings.emplace(folder.path() / "settings.json", std::vector<std::string>{});
        settingsOverride.emplace(*settings);
        TeacherLanguage::setOverride(TeacherLanguage::en);
        service = std::make_unique<LoopbackService>();
        environment.emplace(std::map<std::string, std::string>{
            {"VERUDUVA_API", service->base().toString().toStdString()},
            {"VERUDUVA_HOME", (folder.path() / "home").string()},
            {"HOME", folder.path().string()}});
    }
    void TearDown() override {
        environment.reset();
        TeacherLanguage::setOverride(std::nullopt);
        settingsOverride.reset();
    }

    // A client of the application's kind whose token source is `token`.
    std::shared_ptr<VeruduvaClient> client(std::optional<std::string> token = "stand-in-token",
                                           bool persisted = true,
                                           std::optional<std::filesystem::path> walkFolder = std::nullopt) {
        auto made = std::make_shared<VeruduvaClient>(service->base(), persisted, ServiceTransport::shared(),
                                                     walkFolder, [this] { return keychain; });
        keychain = token ? Keychain::Read::found(*token) : Keychain::Read::absent();
        return made;
    }

    TemporaryFolder folder;
    std::optional<Settings> settings;
    std::optional<Settings::SharedOverride> settingsOverride;
    std::optional<Environment::Override> environment;
    std::unique_ptr<LoopbackService> service;
    Keychain::Read keychain = Keychain::Read::absent();
};

} // namespace vellorin::test
