// The folders of core are layers: base, the collection's data types, sync,
// content, store, then anki. A file includes its own folder and folders below
// it only, so each can be read and built without the ones above.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

namespace vellorin {
namespace {

namespace fs = std::filesystem;

TEST(Layers, CoreFoldersIncludeOnlyFoldersBelowThem) {
    const std::map<std::string, int> layer = {{"base", 0},    {"collection", 1}, {"sync", 2},
                                              {"content", 3}, {"store", 4},      {"anki", 5}};
    const std::regex include(R"re(^\s*#\s*include\s+"core/([a-z]+)/)re");
    const fs::path core = fs::path(VELLORIN_SOURCE_DIR) / "core";
    int files = 0;
    for (const auto& [area, rank] : layer) {
        for (const auto& entry : fs::directory_iterator(core / area)) {
            ++files;
            std::ifstream source(entry.path());
            std::string line;
            for (int number = 1; std::getline(source, line); ++number) {
                std::smatch match;
                if (!std::regex_search(line, match, include)) continue;
                const auto used = layer.find(match[1].str());
                if (used == layer.end()) continue;
                EXPECT_LE(used->second, rank) << entry.path().lexically_relative(core).string() << ":" << number
                                              << " includes core/" << used->first;
            }
        }
    }
    EXPECT_GT(files, 0);
}

} // namespace
} // namespace vellorin
