/*
 * Checks the one-off usage reports from two sides: the request that would be sent, and the marker
 * files that keep an event from being reported again. The first is built and inspected without
 * sending it. The second works through the data folder, where a marker appears only while no
 * service address is overridden by environment or settings.
 */
#include "ClientFixture.hpp"

#include "live/client/AppFunnel.hpp"

#include <nlohmann/json.hpp>

namespace vellorin::test {
namespace {

namespace fs = std::filesystem;

TEST_F(ClientTest, FunnelReportIsAnUnauthenticatedPost) {
    ServiceRequest request = AppFunnel::request(AppFunnel::Event::collection_imported, QUrl("https://t.example/"));
    EXPECT_EQ(request.url.toString(), "https://t.example/v1/funnel");
    EXPECT_EQ(request.timeout, std::chrono::seconds(4));
    EXPECT_EQ(request.header("x-veruduva-surface"), QByteArray("app"));
    EXPECT_FALSE(request.header("Authorization"));
    EXPECT_FALSE(request.header("x-veruduva-language"));
    auto body = nlohmann::json::parse(request.body.toStdString());
    EXPECT_EQ(body, (nlohmann::json{{"event", "collection_imported"}, {"platform", "linux"}}));
}

TEST_F(ClientTest, FunnelMarkersAreWrittenOncePerEventOutsideOverrides) {
    const fs::path data = folder.path() / "data";
    {
        // Any override in force: nothing is written.
        Environment::Override scoped({{"VERUDUVA_API", ""}, {"XDG_DATA_HOME", data.string()}, {"HOME", folder.path().string()}});
        AppFunnel::recordOnce(AppFunnel::Event::starter_deck_picked);
        EXPECT_FALSE(fs::exists(data / "Veruduva" / ".funnel-sent"));
    }
    // Takes the place of the fixture's own environment, which names a service address and would
    // hold every marker back.
    Environment::Override scoped({{"XDG_DATA_HOME", data.string()}, {"HOME", folder.path().string()}});
    // An address in the settings counts as an override just as one in the environment does, so it
    // has to be removed before a marker can appear.
    settings->setString("veruduvaAPI", "https://t.example/");
    AppFunnel::recordOnce(AppFunnel::Event::starter_deck_picked);
    EXPECT_FALSE(fs::exists(data / "Veruduva" / ".funnel-sent"));
    settings->remove("veruduvaAPI");

    AppFunnel::recordOnce(AppFunnel::Event::collection_imported);
    const fs::path marker = data / "Veruduva" / ".funnel-sent" / "collection_imported";
    EXPECT_EQ(readFile(marker), "1");
    EXPECT_FALSE(fs::exists(data / "Veruduva" / ".funnel-sent" / "tutor_door_viewed"));
    AppFunnel::recordOnce(AppFunnel::Event::tutor_door_viewed);
    EXPECT_TRUE(fs::exists(data / "Veruduva" / ".funnel-sent" / "tutor_door_viewed"));
}

} // namespace
} // namespace vellorin::test
