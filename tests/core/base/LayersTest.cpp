// The folders of core, of live and of ui are layers. In core: base, the
// collection's data types, sync, media, content, store, then anki; in live: the
// import session, the study sessions and the review recorder, speech, the
// service client, the conversation, the walk, then the app model; in ui: the
// kit of small widgets, the card, the editor, the history, the conversation,
// the walk, study, the decks, statistics, import, backup, then the shell of
// the application, its window and its tray. A file includes its
// own folder and folders below it only, so each can be read and built without
// the ones above.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

namespace vellorin {
namespace {

namespace fs = std::filesystem;

struct Layering {
    std::string root;
    std::map<std::string, int> layer;
};

TEST(Layers, FoldersIncludeOnlyFoldersBelowThem) {
    const Layering layerings[] = {
        {"core",
         {{"base", 0}, {"collection", 1}, {"sync", 2}, {"media", 3}, {"content", 4}, {"store", 5}, {"anki", 6}}},
        {"live",
         {{"cards", 0}, {"study", 1}, {"speech", 2}, {"client", 3}, {"dive", 4}, {"walk", 5}, {"app", 6}}},
        {"ui",
         {{"kit", 0}, {"card", 1}, {"editor", 2}, {"history", 3}, {"dive", 4}, {"walk", 5}, {"study", 6},
          {"decks", 7}, {"stats", 8}, {"import", 9}, {"backup", 10}, {"shell", 11}}},
    };
    for (const auto& [root, layer] : layerings) {
        const std::regex include("^\\s*#\\s*include\\s+\"" + root + "/([a-z]+)/");
        const fs::path top = fs::path(VELLORIN_SOURCE_DIR) / root;
        int files = 0;
        for (const auto& [area, rank] : layer) {
            for (const auto& entry : fs::directory_iterator(top / area)) {
                ++files;
                std::ifstream source(entry.path());
                std::string line;
                for (int number = 1; std::getline(source, line); ++number) {
                    std::smatch match;
                    if (!std::regex_search(line, match, include)) continue;
                    const auto used = layer.find(match[1].str());
                    if (used == layer.end()) continue;
                    EXPECT_LE(used->second, rank) << root << "/" << entry.path().lexically_relative(top).string()
                                                  << ":" << number << " includes " << root << "/" << used->first;
                }
            }
        }
        EXPECT_GT(files, 0) << root;
    }
}

} // namespace
} // namespace vellorin
