// The keys of each record of bundle.json and the members that hold them. The
// decoder reads by these tables and the import writes by them, so that the two
// cannot disagree and a key added is one row.
//
// A table is a template over the type it is applied to: the decoded record,
// or a writer's light view of what it writes from, whose members bear the same
// names (text as string_view, what is held elsewhere by pointer). `PartOf`
// says which table a type goes by; `writesAs` checks at compile time that a
// view's values have the JSON kinds of the record's. Rows stand in the order
// the keys are written.
#pragma once

#include "core/base/Json.hpp"
#include "core/collection/ReviewBundle.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace vellorin::bundle {

enum class Presence {
    required,  // present and not null
    optional,  // null or absent reads as none; none is written as null
    defaulted, // null or absent reads as the record's default; always written
    sparse,    // as defaulted, but written only when it is not the default
};

template <typename Member> struct Field {
    std::string_view key;
    Member member;
    Presence presence = Presence::required;
};
template <typename Member> Field(std::string_view, Member) -> Field<Member>;
template <typename Member> Field(std::string_view, Member, Presence) -> Field<Member>;

// The table a record or a view goes by, as `PartOf<T>::type`: a view names
// it as its member type `Part`.
template <typename T, typename = void> struct PartOf {};
template <typename T> struct PartOf<T, std::void_t<typename T::Part>> { using type = typename T::Part; };

template <typename T>
concept Record = requires {
    typename PartOf<std::remove_cvref_t<T>>::type;
};

template <typename T> constexpr auto fields() {
    return PartOf<T>::type::template rows<T>();
}

// A preset's scheduling, in the order of the JSON writer's sorted trees, in
// which presets were written before these tables.
struct SchedulerPart {
    template <typename R> static constexpr auto rows() {
        using enum Presence;
        return std::tuple{
            Field{"desired_retention", &R::desiredRetention},
            Field{"learning_steps", &R::learningSteps},
            Field{"maximum_interval", &R::maximumInterval},
            Field{"new_per_day", &R::newPerDay, defaulted},
            Field{"parameters", &R::parameters},
            Field{"relearning_steps", &R::relearningSteps},
            Field{"reviews_per_day", &R::reviewsPerDay, defaulted},
        };
    }
};

struct TemplatePart {
    template <typename R> static constexpr auto rows() {
        return std::tuple{
            Field{"ord", &R::ord},
            Field{"name", &R::name},
            Field{"qfmt", &R::qfmt},
            Field{"afmt", &R::afmt},
        };
    }
};

struct NotetypePart {
    template <typename R> static constexpr auto rows() {
        return std::tuple{
            Field{"name", &R::name},
            Field{"css", &R::css},
            Field{"fields", &R::fields},
            Field{"templates", &R::templates},
        };
    }
};

struct CardStatePart {
    template <typename R> static constexpr auto rows() {
        using enum Presence;
        return std::tuple{
            Field{"state", &R::state},
            Field{"step", &R::step, optional},
            Field{"stability", &R::stability, optional},
            Field{"difficulty", &R::difficulty, optional},
            Field{"due", &R::due},
            Field{"last_review", &R::last_review, optional},
        };
    }
};

struct CardPart {
    template <typename R> static constexpr auto rows() {
        using enum Presence;
        return std::tuple{
            Field{"cid", &R::cid},
            Field{"nid", &R::nid},
            Field{"home_deck", &R::home_deck},
            Field{"notetype", &R::notetype},
            Field{"notetype_id", &R::notetype_id, optional},
            Field{"ord", &R::ord, optional},
            Field{"fields", &R::fields, defaulted},
            Field{"position", &R::position, optional},
            Field{"preset", &R::preset, optional},
            Field{"spoken_question", &R::spoken_question},
            Field{"expected_answer", &R::expected_answer},
            Field{"voice_eligible", &R::voice_eligible},
            Field{"suspended", &R::suspended},
            Field{"reviews", &R::reviews},
            Field{"state", &R::state},
            Field{"deleted", &R::deleted, sparse},
        };
    }
};

// The cards and the history last, so that a writer can stream them.
struct BundlePart {
    template <typename R> static constexpr auto rows() {
        using enum Presence;
        return std::tuple{
            Field{"deck", &R::deck},
            Field{"source", &R::source, optional},
            Field{"collection_id", &R::collection_id, optional},
            Field{"crt", &R::crt, optional},
            Field{"decks", &R::decks, optional},
            Field{"scheduler", &R::scheduler},
            Field{"schedulers", &R::schedulers, optional},
            Field{"notetypes", &R::notetypes, optional},
            Field{"cards", &R::cards},
            Field{"anki_history", &R::anki_history, optional},
        };
    }
};

template <> struct PartOf<fsrs::SchedulerConfig> { using type = SchedulerPart; };
template <> struct PartOf<TemplateMeta> { using type = TemplatePart; };
template <> struct PartOf<NotetypeMeta> { using type = NotetypePart; };
template <> struct PartOf<BundleCardState> { using type = CardStatePart; };
template <> struct PartOf<BundleCard> { using type = CardPart; };
template <> struct PartOf<ReviewBundle> { using type = BundlePart; };

// A list whose items a writer has already written, in parts: each part's
// items joined by commas. Each part is freed once copied; where `pieces` is
// given, the text written so far and then each part are moved there instead,
// so that the pieces in order are the text, and nothing is copied.
struct WrittenItems {
    std::vector<std::string>* parts = nullptr;
    std::vector<std::string>* pieces = nullptr;
};

// --- Kinds --------------------------------------------------------------------

enum class Kind { integer, number, boolean, text, list, object, any };

template <typename T> struct Unwrapped { using type = T; };
template <typename T> struct Unwrapped<std::optional<T>> : Unwrapped<T> {};
template <typename T> struct Unwrapped<T*> : Unwrapped<std::remove_cv_t<T>> {};

template <typename T> struct IsList : std::false_type {};
template <typename T> struct IsList<std::vector<T>> : std::true_type {};
template <> struct IsList<WrittenItems> : std::true_type {};

// The JSON kind of a member's value, whether it may be absent or not.
template <typename T> constexpr Kind kindOf() {
    using V = typename Unwrapped<T>::type;
    if constexpr (std::is_same_v<V, bool>)
        return Kind::boolean;
    else if constexpr (std::is_same_v<V, std::int64_t>)
        return Kind::integer;
    else if constexpr (std::is_same_v<V, double>)
        return Kind::number;
    else if constexpr (std::is_convertible_v<const V&, std::string_view>)
        return Kind::text;
    else if constexpr (std::is_same_v<V, nlohmann::json>)
        return Kind::any; // carried as written; the decoder judges it
    else if constexpr (IsList<V>::value)
        return Kind::list;
    else
        return Kind::object;
}

template <typename F> struct MemberOf;
template <typename C, typename T> struct MemberOf<Field<T C::*>> { using type = T; };

// Whether each key of `View` holds a value of the kind its record reads there.
template <typename View, typename Decoded> constexpr bool writesAs() {
    static_assert(std::is_same_v<typename PartOf<View>::type, typename PartOf<Decoded>::type>);
    using Views = decltype(fields<View>());
    using Records = decltype(fields<Decoded>());
    return []<std::size_t... I>(std::index_sequence<I...>) {
        return (((kindOf<typename MemberOf<std::tuple_element_t<I, Views>>::type>() ==
                  kindOf<typename MemberOf<std::tuple_element_t<I, Records>>::type>()) ||
                 kindOf<typename MemberOf<std::tuple_element_t<I, Views>>::type>() == Kind::any) &&
                ...);
    }
    (std::make_index_sequence<std::tuple_size_v<Records>>{});
}

// --- Writing ------------------------------------------------------------------
// Compact JSON by the shared writer's rules: strings escaped as jsonQuoted
// does, numbers as formatDouble prints them.

template <typename T> void put(std::string& out, const T* value);
template <typename T> void put(std::string& out, const std::optional<T>& value);
template <typename T> void put(std::string& out, const std::vector<T>& items);
template <typename K, typename T> void put(std::string& out, const std::map<K, T>& members);
template <Record R> void put(std::string& out, const R& record);

inline void put(std::string& out, std::int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}
inline void put(std::string& out, double value) {
    if (!std::isfinite(value)) throw JsonWriteError("Non-finite number has no JSON form");
    char buffer[64];
    out.append(buffer, formatDouble(value, buffer));
}
inline void put(std::string& out, bool value) {
    out += value ? "true" : "false";
}
inline void put(std::string& out, std::string_view text) {
    appendQuoted(out, text);
}
inline void put(std::string& out, const std::string& text) {
    put(out, std::string_view(text));
}
inline void put(std::string& out, const nlohmann::json& value) {
    out += writeJson(value);
}
inline void put(std::string& out, const AnkiHistoryRow& row) {
    out += '{';
    for (std::size_t index = 0; index < row.size(); ++index) {
        if (index > 0) out += ',';
        put(out, row[index].first);
        out += ':';
        put(out, row[index].second);
    }
    out += '}';
}
inline void put(std::string& out, const WrittenItems& items) {
    out += '[';
    bool first = true;
    for (std::string& part : *items.parts) {
        if (part.empty()) continue;
        if (!first) out += ',';
        first = false;
        if (items.pieces) {
            items.pieces->push_back(std::exchange(out, std::string()));
            items.pieces->push_back(std::exchange(part, std::string()));
        } else {
            out += part;
            std::string().swap(part);
        }
    }
    out += ']';
}
template <typename T> void put(std::string& out, const T* value) {
    put(out, *value);
}
template <typename T> void put(std::string& out, const std::optional<T>& value) {
    if (value)
        put(out, *value);
    else
        out += "null";
}
template <typename T> void put(std::string& out, const std::vector<T>& items) {
    out += '[';
    for (std::size_t index = 0; index < items.size(); ++index) {
        if (index > 0) out += ',';
        put(out, items[index]);
    }
    out += ']';
}
template <typename K, typename T> void put(std::string& out, const std::map<K, T>& members) {
    out += '{';
    bool first = true;
    for (const auto& [name, value] : members) {
        if (!first) out += ',';
        first = false;
        put(out, std::string_view(name));
        out += ':';
        put(out, value);
    }
    out += '}';
}

// A record or a view as an object of its table's keys.
template <Record R> void put(std::string& out, const R& record) {
    using Rows = decltype(fields<R>());
    out += '{';
    bool first = true;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                constexpr auto field = std::get<I>(fields<R>());
                if constexpr (field.presence == Presence::sparse) {
                    static const R blank{};
                    if (record.*field.member == blank.*field.member) return;
                }
                if (!first) out += ',';
                first = false;
                out += '"';
                out += field.key;
                out += "\":";
                put(out, record.*field.member);
            }(),
            ...);
    }
    (std::make_index_sequence<std::tuple_size_v<Rows>>{});
    out += '}';
}

} // namespace vellorin::bundle
