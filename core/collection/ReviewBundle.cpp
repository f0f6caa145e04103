// bundle.json decoding over simdjson On-Demand: one pass, members in any
// order, each record's required keys checked once its object ends.
#include "core/collection/ReviewBundle.hpp"

#include "core/base/Files.hpp"
#include "core/collection/DeckName.hpp"
#include "core/collection/StrictOnDemand.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellorin {

bool NotetypeMeta::isCloze() const {
    if (name == "Cloze") return true;
    for (const auto& tmpl : templates)
        if (tmpl.qfmt.find("{{cloze:") != std::string::npos) return true;
    return false;
}

std::string_view BundleCard::topDeck() const {
    return topDeckOf(home_deck);
}

namespace {

namespace od = simdjson::ondemand;

// Which required keys an object held.
class Seen {
public:
    void mark(unsigned bit) { bits |= 1u << bit; }
    void require(unsigned bit, std::string_view key) const {
        if (!(bits & (1u << bit))) strict::missing(key);
    }

private:
    unsigned bits = 0;
};

// A required value: null counts as missing.
od::value& present(od::value& value, std::string_view key) {
    if (strict::takeNull(value, key)) strict::missing(key);
    return value;
}

std::string text(od::value& value, std::string_view key) {
    return std::string(strict::string(present(value, key), key));
}

std::optional<std::string> optionalText(od::value& value, std::string_view key) {
    if (strict::takeNull(value, key)) return std::nullopt;
    return std::string(strict::string(value, key));
}

std::optional<int64_t> optionalInt(od::value& value, std::string_view key) {
    if (strict::takeNull(value, key)) return std::nullopt;
    return strict::int64(value, key);
}

std::optional<double> optionalDouble(od::value& value, std::string_view key) {
    if (strict::takeNull(value, key)) return std::nullopt;
    return strict::number(value, key);
}

std::vector<double> doubles(od::value& value, std::string_view key) {
    std::vector<double> out;
    strict::forEachItem(strict::array(present(value, key), key), key,
                        [&](size_t, od::value& item) { out.push_back(strict::number(item, key)); });
    return out;
}

std::vector<std::string> texts(od::value& value, std::string_view key) {
    std::vector<std::string> out;
    strict::forEachItem(strict::array(value, key), key,
                        [&](size_t, od::value& item) { out.emplace_back(strict::string(item, key)); });
    return out;
}

// Adds "where: " before the text of an error raised inside one record.
template <typename F> auto within(const std::string& where, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const JsonReadError& error) {
        throw JsonReadError(error.kind, where + ": " + error.what());
    }
}

// The same for element `index` of a list: "list[index]: ", the text made only for an error.
template <typename F> auto withinItem(std::string_view list, size_t index, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const JsonReadError& error) {
        throw JsonReadError(error.kind, fmt::format("{}[{}]: {}", list, index, error.what()));
    }
}

fsrs::SchedulerConfig schedulerConfig(od::value& value, std::string_view key) {
    fsrs::SchedulerConfig config;
    Seen seen;
    strict::forEachField(strict::object(present(value, key), key), [&](std::string_view name, od::value& v) {
        if (name == "parameters")
            config.parameters = doubles(v, name), seen.mark(0);
        else if (name == "desired_retention")
            config.desiredRetention = strict::number(present(v, name), name), seen.mark(1);
        else if (name == "learning_steps")
            config.learningSteps = doubles(v, name), seen.mark(2);
        else if (name == "relearning_steps")
            config.relearningSteps = doubles(v, name), seen.mark(3);
        else if (name == "maximum_interval")
            config.maximumInterval = strict::int64(present(v, name), name), seen.mark(4);
        else if (name == "new_per_day")
            config.newPerDay = optionalInt(v, name).value_or(0);
        else if (name == "reviews_per_day")
            config.reviewsPerDay = optionalInt(v, name).value_or(200);
        else
            strict::skip(v);
    });
    seen.require(0, "parameters");
    seen.require(1, "desired_retention");
    seen.require(2, "learning_steps");
    seen.require(3, "relearning_steps");
    seen.require(4, "maximum_interval");
    return config;
}

TemplateMeta templateMeta(od::value& value) {
    TemplateMeta meta;
    Seen seen;
    strict::forEachField(strict::object(present(value, "templates"), "templates"),
                         [&](std::string_view name, od::value& v) {
                             if (name == "ord")
                                 meta.ord = strict::int64(present(v, name), name), seen.mark(0);
                             else if (name == "name")
                                 meta.name = text(v, name), seen.mark(1);
                             else if (name == "qfmt")
                                 meta.qfmt = text(v, name), seen.mark(2);
                             else if (name == "afmt")
                                 meta.afmt = text(v, name), seen.mark(3);
                             else
                                 strict::skip(v);
                         });
    seen.require(0, "ord");
    seen.require(1, "name");
    seen.require(2, "qfmt");
    seen.require(3, "afmt");
    return meta;
}

NotetypeMeta notetypeMeta(od::value& value, std::string_view key) {
    NotetypeMeta meta;
    Seen seen;
    strict::forEachField(strict::object(present(value, key), key), [&](std::string_view name, od::value& v) {
        if (name == "name")
            meta.name = text(v, name), seen.mark(0);
        else if (name == "css")
            meta.css = text(v, name), seen.mark(1);
        else if (name == "fields")
            meta.fields = texts(present(v, name), name), seen.mark(2);
        else if (name == "templates") {
            strict::forEachItem(strict::array(present(v, name), name), name, [&](size_t, od::value& item) {
                meta.templates.push_back(templateMeta(item));
            });
            seen.mark(3);
        } else
            strict::skip(v);
    });
    seen.require(0, "name");
    seen.require(1, "css");
    seen.require(2, "fields");
    seen.require(3, "templates");
    return meta;
}

BundleCardState cardState(od::value& value) {
    BundleCardState state;
    Seen seen;
    strict::forEachField(strict::object(present(value, "state"), "state"),
                         [&](std::string_view name, od::value& v) {
                             if (name == "state")
                                 state.state = strict::int64(present(v, name), name), seen.mark(0);
                             else if (name == "step")
                                 state.step = optionalInt(v, name);
                             else if (name == "stability")
                                 state.stability = optionalDouble(v, name);
                             else if (name == "difficulty")
                                 state.difficulty = optionalDouble(v, name);
                             else if (name == "due")
                                 state.due = text(v, name), seen.mark(1);
                             else if (name == "last_review")
                                 state.last_review = optionalText(v, name);
                             else
                                 strict::skip(v);
                         });
    seen.require(0, "state");
    seen.require(1, "due");
    return state;
}

FieldMap fieldMap(od::value& value, std::string_view key) {
    FieldMap fields;
    if (strict::takeNull(value, key)) return fields;
    strict::forEachField(strict::object(value, key), [&](std::string_view name, od::value& v) {
        fields.insert_or_assign(std::string(name), std::string(strict::string(v, name)));
    });
    return fields;
}

BundleCard card(od::value& value) {
    BundleCard card;
    Seen seen;
    strict::forEachField(strict::object(present(value, "cards"), "cards"),
                         [&](std::string_view name, od::value& v) {
                             if (name == "cid")
                                 card.cid = strict::int64(present(v, name), name), seen.mark(0);
                             else if (name == "nid")
                                 card.nid = strict::int64(present(v, name), name), seen.mark(1);
                             else if (name == "home_deck")
                                 card.home_deck = text(v, name), seen.mark(2);
                             else if (name == "notetype")
                                 card.notetype = text(v, name), seen.mark(3);
                             else if (name == "notetype_id")
                                 card.notetype_id = optionalInt(v, name);
                             else if (name == "ord")
                                 card.ord = optionalInt(v, name);
                             else if (name == "position")
                                 card.position = optionalInt(v, name);
                             else if (name == "preset")
                                 card.preset = optionalText(v, name);
                             else if (name == "fields")
                                 card.fields = fieldMap(v, name);
                             else if (name == "spoken_question")
                                 card.spoken_question = text(v, name), seen.mark(4);
                             else if (name == "expected_answer")
                                 card.expected_answer = text(v, name), seen.mark(5);
                             else if (name == "voice_eligible")
                                 card.voice_eligible = strict::boolean(present(v, name), name), seen.mark(6);
                             else if (name == "suspended")
                                 card.suspended = strict::boolean(present(v, name), name), seen.mark(7);
                             else if (name == "reviews")
                                 card.reviews = strict::int64(present(v, name), name), seen.mark(8);
                             else if (name == "state")
                                 card.state = cardState(v), seen.mark(9);
                             else if (name == "deleted")
                                 card.deleted = strict::takeNull(v, name) ? false : strict::boolean(v, name);
                             else
                                 strict::skip(v);
                         });
    seen.require(0, "cid");
    seen.require(1, "nid");
    seen.require(2, "home_deck");
    seen.require(3, "notetype");
    seen.require(4, "spoken_question");
    seen.require(5, "expected_answer");
    seen.require(6, "voice_eligible");
    seen.require(7, "suspended");
    seen.require(8, "reviews");
    seen.require(9, "state");
    return card;
}

AnkiHistoryRow historyRow(od::value& value) {
    AnkiHistoryRow row;
    strict::forEachField(strict::object(value, "anki_history"), [&](std::string_view name, od::value& v) {
        row.emplace_back(std::string(name), strict::int64(present(v, name), name));
    });
    return row;
}

ReviewBundle decodeRoot(od::object root) {
    ReviewBundle bundle;
    Seen seen;
    strict::forEachField(root, [&](std::string_view name, od::value& v) {
        if (name == "deck")
            bundle.deck = text(v, name), seen.mark(0);
        else if (name == "decks")
            bundle.decks = strict::takeNull(v, name) ? std::nullopt : std::optional(texts(v, name));
        else if (name == "source")
            bundle.source = optionalText(v, name);
        else if (name == "collection_id")
            bundle.collection_id = optionalText(v, name);
        else if (name == "anki_history") {
            bundle.anki_history.reset();
            if (strict::takeNull(v, name)) return;
            auto& rows = bundle.anki_history.emplace();
            strict::forEachItem(strict::array(v, name), name, [&](size_t index, od::value& item) {
                rows.push_back(withinItem("anki_history", index, [&] { return historyRow(item); }));
            });
        } else if (name == "crt")
            bundle.crt = optionalInt(v, name);
        else if (name == "scheduler") {
            bundle.scheduler = within("scheduler", [&] { return schedulerConfig(v, name); });
            seen.mark(1);
        } else if (name == "schedulers") {
            bundle.schedulers.reset();
            if (strict::takeNull(v, name)) return;
            auto& presets = bundle.schedulers.emplace();
            strict::forEachField(strict::object(v, name), [&](std::string_view preset, od::value& item) {
                std::string key(preset);
                presets.insert_or_assign(key, within(fmt::format("schedulers[\"{}\"]", key),
                                                     [&] { return schedulerConfig(item, key); }));
            });
        } else if (name == "notetypes") {
            bundle.notetypes.reset();
            if (strict::takeNull(v, name)) return;
            auto& notetypes = bundle.notetypes.emplace();
            strict::forEachField(strict::object(v, name), [&](std::string_view id, od::value& item) {
                std::string key(id);
                notetypes.insert_or_assign(key, within(fmt::format("notetypes[\"{}\"]", key),
                                                       [&] { return notetypeMeta(item, key); }));
            });
        } else if (name == "cards") {
            od::array cards = strict::array(present(v, name), name);
            size_t count = 0;
            if (cards.count_elements().get(count) == simdjson::SUCCESS) bundle.cards.reserve(count);
            bundle.cards.clear();
            strict::forEachItem(cards, name, [&](size_t index, od::value& item) {
                bundle.cards.push_back(withinItem("cards", index, [&] { return card(item); }));
            });
            seen.mark(2);
        } else
            strict::skip(v);
    });
    seen.require(0, "deck");
    seen.require(1, "scheduler");
    seen.require(2, "cards");
    return bundle;
}

// The whole file, with simdjson's padding reserved after it.
std::string readPadded(const std::filesystem::path& path) {
    const FileDescriptor fd = openForReading(path);
    if (fd.get() < 0) throw FileError(fmt::format("cannot open {}: {}", path.string(), systemErrorText(ENOENT)));
    std::string bytes;
    struct stat info {};
    if (::fstat(fd.get(), &info) == 0 && info.st_size > 0) {
        if (static_cast<std::uint64_t>(info.st_size) > maximumReadBytes)
            throw IrregularFileError(path.string() + " is too large to read");
        bytes.reserve(static_cast<size_t>(info.st_size) + simdjson::SIMDJSON_PADDING);
    }
    readToEnd(fd.get(), path, bytes);
    if (bytes.capacity() - bytes.size() < simdjson::SIMDJSON_PADDING)
        bytes.reserve(bytes.size() + simdjson::SIMDJSON_PADDING);
    return bytes;
}

} // namespace

ReviewBundle ReviewBundle::decode(const std::string& bytes) {
    simdjson::padded_string copy;
    const simdjson::padded_string_view input = strict::padded(bytes, copy);
    od::parser parser;
    od::document document;
    if (auto error = parser.iterate(input).get(document)) strict::fail(error, "bundle");
    od::object root;
    if (auto error = document.get_object().get(root)) {
        if (error == simdjson::INCORRECT_TYPE) strict::wrongType("bundle", "an object");
        strict::fail(error, "bundle");
    }
    ReviewBundle bundle = decodeRoot(root);
    // simdjson 3.0 has no at_end on documents: a location left means tokens after the root.
    const char* rest = nullptr;
    if (document.current_location().get(rest) == simdjson::SUCCESS)
        strict::fail(simdjson::TRAILING_CONTENT, "bundle");
    return bundle;
}

ReviewBundle ReviewBundle::read(const std::filesystem::path& path) {
    return decode(readPadded(path));
}

} // namespace vellorin
