// The program's top folders stand in one order (engine, core, live, then ui
// and the command line side by side, then app), and inside each the folders
// are layers, listed below from the lowest. A file includes its own folder and
// folders below it only, so each can be read and built without the ones
// above; files directly in a top folder stand above all of its folders.
// Every folder is listed, so a new one takes its place here first.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace vellorin {
namespace {

namespace fs = std::filesystem;

struct Layering {
    std::string root;
    std::vector<std::string> folders; // the lowest first
};

const Layering layerings[] = {
    {"core",
     {"base", "collection", "log", "media", "content", "store", "tutor", "history", "sync", "anki", "csv", "stats",
      "walk", "study"}},
    {"live", {"cards", "study", "speech", "client", "dive", "walk", "app"}},
    {"cli", {"command", "selftest"}},
    {"ui",
     {"kit", "card", "editor", "history", "dive", "walk", "study", "decks", "stats", "import", "backup", "shell"}},
};

// Whose headers each top folder may include besides its own.
const std::map<std::string, std::vector<std::string>> topsBelow = {
    {"engine", {}},
    {"core", {"engine"}},
    {"live", {"engine", "core"}},
    {"ui", {"engine", "core", "live"}},
    {"cli", {"engine", "core", "live"}},
    {"app", {"engine", "core", "live", "ui", "cli"}},
};

bool isSource(const fs::path& file) {
    return file.extension() == ".cpp" || file.extension() == ".hpp" || file.extension() == ".h";
}

// Calls `each(line number, included path)` for every quoted include of the file.
template <typename Each> void includesOf(const fs::path& file, Each&& each) {
    static const std::regex include("^\\s*#\\s*include\\s+\"([^\"]+)\"");
    std::ifstream source(file);
    std::string line;
    for (int number = 1; std::getline(source, line); ++number) {
        std::smatch match;
        if (std::regex_search(line, match, include)) each(number, match[1].str());
    }
}

TEST(Layers, FoldersIncludeOnlyFoldersBelowThem) {
    const fs::path source = VELLORIN_SOURCE_DIR;
    for (const Layering& layering : layerings) {
        const fs::path top = source / layering.root;
        const auto rankOf = [&](const std::string& folder) -> int {
            const auto found = std::find(layering.folders.begin(), layering.folders.end(), folder);
            return found == layering.folders.end() ? -1 : static_cast<int>(found - layering.folders.begin());
        };
        const int rootRank = static_cast<int>(layering.folders.size());
        for (const auto& entry : fs::directory_iterator(top))
            if (entry.is_directory())
                EXPECT_GE(rankOf(entry.path().filename().string()), 0)
                    << layering.root << "/" << entry.path().filename().string() << " has no place in the layers";
        int files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(top)) {
            if (!entry.is_regular_file() || !isSource(entry.path())) continue;
            ++files;
            const fs::path inTop = entry.path().lexically_relative(top);
            const int rank = std::distance(inTop.begin(), inTop.end()) == 1 ? rootRank : rankOf(inTop.begin()->string());
            includesOf(entry.path(), [&](int number, const std::string& included) {
                const fs::path path = included;
                if (path.begin() == path.end() || *path.begin() != layering.root) return;
                const fs::path inside = path.lexically_relative(layering.root);
                const int used = std::distance(inside.begin(), inside.end()) == 1 ? rootRank
                                                                                   : rankOf(inside.begin()->string());
                EXPECT_LE(used, rank) << layering.root << "/" << inTop.string() << ":" << number << " includes "
                                      << included;
            });
        }
        EXPECT_GT(files, 0) << layering.root;
    }
}

TEST(Layers, TopFoldersIncludeOnlyTheOnesBelowThem) {
    const fs::path source = VELLORIN_SOURCE_DIR;
    for (const auto& layer : topsBelow) {
        // Plain names: clang 14 cannot capture a structured binding in a lambda.
        const std::string& top = layer.first;
        const std::vector<std::string>& below = layer.second;
        int files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(source / top)) {
            if (!entry.is_regular_file() || !isSource(entry.path())) continue;
            ++files;
            includesOf(entry.path(), [&](int number, const std::string& included) {
                const std::string first = fs::path(included).begin()->string();
                if (first == top || !topsBelow.contains(first)) return;
                EXPECT_NE(std::find(below.begin(), below.end(), first), below.end())
                    << entry.path().lexically_relative(source).string() << ":" << number << " includes " << included;
            });
        }
        EXPECT_GT(files, 0) << top;
    }
}

} // namespace
} // namespace vellorin
