// `vellorin cards`: the JSON interface through which agents and scripts read
// and write the collection. Every run loads the collection afresh, prints one
// JSON object (the help text aside) carrying "collection" and "scratch", and
// writes only by appending content lines, one append per edit, then pushing
// to the shared folder.
#pragma once

#include "cli/CardsOptions.hpp"
#include "core/collection/ReviewBundle.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellorin {
struct CSVFile;
struct Store;
}

namespace vellorin::CardsCLI {

// Pushes to the shared folder; the answer's "sync" text. Set by whoever can push.
using Pusher = std::function<std::string()>;
void setPusher(Pusher pusher);

// Runs the words after "cards"; gives the exit status.
int run(const std::vector<std::string>& args, std::ostream& out, std::istream& in);

// Pieces other words and tests share.
std::string helpText();
nlohmann::json brief(const BundleCard& card, const Store& store);
nlohmann::json full(const BundleCard& card, const Store& store);
// What `get` answers for the card: its full object and its siblings.
nlohmann::json getAnswer(const BundleCard& card, const Store& store);
std::string voiceReason(const BundleCard& card);
std::pair<int64_t, NotetypeMeta> notetype(const std::optional<std::string>& name, const Store& store);
// A file of cards that is not a JSON batch, imported as the add-cards sheet
// imports it, with the options overriding the suggested settings; gives the
// answer. `mediaDir` is the media folder of an opened Anki deck package;
// `push` runs after lines were written and gives the "sync" text.
nlohmann::json importCSVFile(const CSVFile& file, const std::optional<std::filesystem::path>& mediaDir,
                             const Options& options, const std::function<std::string()>& push);
// The items of a `cards import` batch: an array of card objects, or an object
// whose "cards" is one. No value nested deeper than the JSON readers' limit is
// kept: an item holding one is named in `tooDeep` (by index), so that item
// alone is refused. Throws CardsError for text that is no such batch.
struct ParsedBatch {
    nlohmann::json items = nlohmann::json::array();
    std::set<size_t> tooDeep;
};
ParsedBatch parseBatch(std::string_view bytes);

// Copies the files into the user media folder and tags them into the fields.
void attachImages(const std::vector<std::pair<std::string, std::string>>& images, FieldMap& fields,
                  const Store& store);
// Refuses anything but a regular picture or sound file of at most 50 MB whose
// bytes are what its extension says.
void checkAttachable(const std::string& path);

} // namespace vellorin::CardsCLI
