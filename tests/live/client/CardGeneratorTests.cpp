/*
 * Runs the variant and mnemonic generators against the loopback service and checks both
 * directions: the JSON body built from a card, and what is made of the scripted reply. A reply
 * must be scripted before the call, and the body is read back from the last request received.
 */
#include "ClientFixture.hpp"
#include "live/client/CardGenerators.hpp"
#include "tests/core/content/RenderStoreSupport.hpp"

#include <nlohmann/json.hpp>

namespace vellorin::test {
namespace {

using Scripted = TutorStandIn::Scripted;

nlohmann::json lastBody(LoopbackService& service) {
    return nlohmann::json::parse(service.standIn.received().back().body.toStdString());
}

TEST_F(ClientTest, VariantGeneratorSendsTheCardAndReturnsTheListAsItCame) {
    BundleCard card = render_testing::cardIn("Geo", "Capital of Peru?", "Lima");
    const VariantGenerator generator{client()};
    // The empty first variant and the asterisks must come through unchanged: this generator
    // neither filters nor trims.
    service->standIn.script("/v1/tutor/variants", Scripted{200, R"({"variants":["", "Name *Peru's* capital."]})", {}, {}, false});
    EXPECT_EQ(await(generator.generateValidated(card, std::string("en"))),
              (std::vector<std::string>{"", "Name *Peru's* capital."}));
    auto body = lastBody(*service);
    EXPECT_EQ(body, (nlohmann::json{{"front", "Capital of Peru?"}, {"back", "Lima"}, {"language", "en"}, {"cardLanguage", "en"}}));

    // Without a card language the key is left out of the body, while `language` follows the
    // teacher's language.
    TeacherLanguage::setOverride(TeacherLanguage::fr);
    await(generator.generateValidated(card, std::nullopt));
    EXPECT_EQ(lastBody(*service)["language"], "fr");
    EXPECT_FALSE(lastBody(*service).contains("cardLanguage"));
}

TEST_F(ClientTest, MnemonicGeneratorSendsTheContextAndTrimsTheHook) {
    BundleCard card = render_testing::cardIn("Geo", "Capital of <b>Peru</b>?", "Lima");
    card.notetype = "Image Occlusion";
    // Image holds only a picture and Occlusion only mask markup, so Header is the one field
    // expected in the body. The front is sent empty for such a card.
    card.fields = {{"Image", "<img src=p.png>"}, {"Occlusion", "{{c1::image-occlusion:rect:left=.1}}"}, {"Header", "Map"}};
    MnemonicGenerator::Context context =
        MnemonicGenerator::context(card, render_testing::storeWith({card}), {"old hook"}, std::string("\xff\xd8jpeg"));
    context.language = "es";
    service->standIn.script("/v1/tutor/mnemonic", Scripted{200, R"({"mnemonic":"\n  A lime on a map. \t\n"})", {}, {}, false});
    EXPECT_EQ(await(MnemonicGenerator{client()}.write(context)), "A lime on a map.");
    auto body = lastBody(*service);
    EXPECT_EQ(body["front"], "");
    EXPECT_EQ(body["back"], "Lima");
    EXPECT_EQ(body["isOcclusion"], true);
    EXPECT_EQ(body["fields"], nlohmann::json::parse(R"([{"name":"Header","value":"Map"}])"));
    EXPECT_EQ(body["avoid"], nlohmann::json::array({"old hook"}));
    // Base64 of the six picture bytes given above: ff d8 6a becomes "/9hq" and "peg" becomes
    // "cGVn".
    EXPECT_EQ(body["images"], nlohmann::json::array({"/9hqcGVn"}));
    EXPECT_EQ(body["language"], "en");
    EXPECT_EQ(body["cardLanguage"], "es");
}

} // namespace
} // namespace vellorin
