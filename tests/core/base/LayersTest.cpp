// The program's top folders stand in one order (engine, core, live, then ui
// and the command line side by side, then app), and inside each the folders
// are layers, listed below from the lowest. A file includes its own folder and
// folders below it only, so each can be read and built without the ones
// above; files directly in a top folder stand above all of its folders.
// Every folder is listed, so a new one takes its place here first. Inside a
// folder the includes go one way too: no file reaches, through what it
// includes, back to itself (a header and its source counted as one).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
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

// A header and its source are one piece: "core/base/Files.hpp" and
// "core/base/Files.cpp" are both "core/base/Files".
std::string pieceOf(const fs::path& inSource) { return (inSource.parent_path() / inSource.stem()).generic_string(); }

struct Include {
    std::string from; // the including file, from the source folder
    int line;
    std::string piece; // the included piece
};

// The quoted includes of every production file, piece by piece.
std::map<std::string, std::vector<Include>> includeGraph(const fs::path& source) {
    std::map<std::string, std::vector<Include>> graph;
    for (const auto& layer : topsBelow)
        for (const auto& entry : fs::recursive_directory_iterator(source / layer.first)) {
            if (!entry.is_regular_file() || !isSource(entry.path())) continue;
            const fs::path file = entry.path().lexically_relative(source);
            const std::string piece = pieceOf(file);
            auto& includes = graph[piece];
            includesOf(entry.path(), [&](int number, const std::string& included) {
                const fs::path path = included;
                if (path.begin() == path.end() || !topsBelow.contains(path.begin()->string())) return;
                const std::string target = pieceOf(path);
                if (target != piece) includes.push_back({file.generic_string(), number, target});
            });
        }
    return graph;
}

// The groups of pieces that reach one another through their includes (Tarjan's
// strongly connected components); a group of one is no circle.
std::vector<std::set<std::string>> circles(const std::map<std::string, std::vector<Include>>& graph) {
    std::map<std::string, int> index, low;
    std::set<std::string> onStack;
    std::vector<std::string> stack;
    std::vector<std::set<std::string>> found;
    int next = 0;
    const auto visit = [&](const auto& self, const std::string& piece) -> void {
        index[piece] = low[piece] = next++;
        stack.push_back(piece);
        onStack.insert(piece);
        if (const auto it = graph.find(piece); it != graph.end())
            for (const Include& include : it->second) {
                if (!graph.contains(include.piece)) continue;
                if (!index.contains(include.piece)) {
                    self(self, include.piece);
                    low[piece] = std::min(low[piece], low[include.piece]);
                } else if (onStack.contains(include.piece)) {
                    low[piece] = std::min(low[piece], index[include.piece]);
                }
            }
        if (low[piece] != index[piece]) return;
        std::set<std::string> group;
        std::string member;
        do {
            member = stack.back();
            stack.pop_back();
            onStack.erase(member);
            group.insert(member);
        } while (member != piece);
        if (group.size() > 1) found.push_back(group);
    };
    for (const auto& node : graph)
        if (!index.contains(node.first)) visit(visit, node.first);
    return found;
}

// Each circle with the includes that close it, for the failure message.
std::string described(const std::set<std::string>& group, const std::map<std::string, std::vector<Include>>& graph) {
    std::ostringstream text;
    text << "include circle:";
    for (const std::string& piece : group)
        for (const Include& include : graph.at(piece))
            if (group.contains(include.piece))
                text << "\n  " << include.from << ":" << include.line << " includes " << include.piece;
    return text.str();
}

TEST(Layers, NoFileReachesItselfThroughItsIncludes) {
    const auto graph = includeGraph(VELLORIN_SOURCE_DIR);
    ASSERT_FALSE(graph.empty());
    for (const auto& group : circles(graph))
        ADD_FAILURE() << described(group, graph);
}

TEST(Layers, TheCircleFinderSeesAHeaderAndItsSourceAsOne) {
    // A.cpp includes B.hpp and B.cpp includes A.hpp: no file includes one that
    // includes it, yet A and B cannot be read apart.
    const std::map<std::string, std::vector<Include>> graph = {
        {"core/x/A", {{"core/x/A.cpp", 1, "core/x/B"}}},
        {"core/x/B", {{"core/x/B.cpp", 1, "core/x/A"}, {"core/x/B.cpp", 2, "core/x/C"}}},
        {"core/x/C", {}},
        {"core/x/D", {{"core/x/D.hpp", 1, "core/x/E"}}},
        {"core/x/E", {{"core/x/E.hpp", 1, "core/x/F"}}},
        {"core/x/F", {{"core/x/F.cpp", 1, "core/x/D"}, {"core/x/F.cpp", 2, "core/x/C"}}},
    };
    const auto found = circles(graph);
    const std::set<std::set<std::string>> groups(found.begin(), found.end());
    EXPECT_EQ(groups, (std::set<std::set<std::string>>{{"core/x/A", "core/x/B"}, {"core/x/D", "core/x/E", "core/x/F"}}));
    EXPECT_EQ(pieceOf("core/x/A.hpp"), pieceOf("core/x/A.cpp"));
    EXPECT_EQ(described({"core/x/A", "core/x/B"}, graph),
              "include circle:\n  core/x/A.cpp:1 includes core/x/B\n  core/x/B.cpp:1 includes core/x/A");
}

} // namespace
} // namespace vellorin
