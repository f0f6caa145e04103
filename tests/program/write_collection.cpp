// Writes a generated collection for program tests: the support folder's
// bundle and logs, and the shared folder's logs of the other devices.
// usage: write_collection [--walkable] SUPPORT SHARED [CARDS REVIEWS DEVICES]
//
// --walkable shapes the bundle like a learner's collection that tutortest can
// prove its checks on: a one-template "Basic" beside the two-template one
// (renamed "Basic (and reversed card)") that every third note of one card
// uses, the Cloze extra field named "Back Extra", pictures on the answers of
// 300 cards, and a "Light" preset with weights of its own.
#include "core/base/Files.hpp"
#include "core/store/SyntheticCollection.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <map>
#include <sstream>

namespace {

void makeWalkable(const std::filesystem::path& bundleFile) {
    std::ifstream in(bundleFile, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json bundle = nlohmann::json::parse(text.str());
    auto& weights = bundle["schedulers"]["Light"]["parameters"];
    weights[2] = 3.5;
    weights[3] = 12.25;
    std::string reversedID;
    nlohmann::json single;
    for (auto& [id, notetype] : bundle["notetypes"].items()) {
        if (notetype["name"] == "Cloze") {
            notetype["fields"] = {"Text", "Back Extra"};
            for (auto& format : notetype["templates"]) format["afmt"] = "{{cloze:Text}}<br>{{Back Extra}}";
        } else if (notetype["name"] == "Basic") {
            reversedID = id;
            single = notetype;
            single["templates"] = nlohmann::json::array({notetype["templates"][0]});
            notetype["name"] = "Basic (and reversed card)";
        }
    }
    if (!reversedID.empty()) bundle["notetypes"][std::to_string(std::stoll(reversedID) + 1000)] = single;
    std::map<int64_t, int> cardsOfNote;
    for (const auto& card : bundle["cards"]) ++cardsOfNote[card["nid"].get<int64_t>()];
    int pictured = 0;
    int basicNotes = 0;
    for (auto& card : bundle["cards"]) {
        if (card["notetype"] == "Cloze" && card["fields"].contains("Extra")) {
            card["fields"]["Back Extra"] = card["fields"]["Extra"];
            card["fields"].erase("Extra");
        } else if (card["notetype"] == "Basic") {
            if (!reversedID.empty() && cardsOfNote[card["nid"].get<int64_t>()] == 1 && basicNotes++ % 3 == 0) {
                card["notetype_id"] = std::stoll(reversedID) + 1000;
                continue;
            }
            card["notetype"] = "Basic (and reversed card)";
            if (pictured < 300) {
                card["fields"]["Back"] =
                    card["fields"].value("Back", "") + "<img src=\"picture-" + std::to_string(pictured++) + ".jpg\">";
            }
        }
    }
    vellorin::writeFileAtomically(bundleFile, bundle.dump());
}

} // namespace

int main(int argc, char** argv) {
    const bool walkable = argc > 1 && std::strcmp(argv[1], "--walkable") == 0;
    if (walkable) {
        --argc;
        ++argv;
    }
    if (argc != 3 && argc != 6) {
        std::fprintf(stderr, "usage: write_collection [--walkable] SUPPORT SHARED [CARDS REVIEWS DEVICES]\n");
        return 64;
    }
    vellorin::SyntheticCollection collection;
    collection.cardCount = 1'200;
    collection.reviewCount = 3'000;
    collection.deviceCount = 2;
    if (argc == 6) {
        collection.cardCount = std::atoll(argv[3]);
        collection.reviewCount = std::atoll(argv[4]);
        collection.deviceCount = std::atoi(argv[5]);
    }
    try {
        const auto files = collection.write(argv[1], argv[2]);
        if (walkable) makeWalkable(files.bundle);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "error: %s\n", failure.what());
        return 1;
    }
    return 0;
}
