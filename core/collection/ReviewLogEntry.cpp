// The review line's JSON coding. Writing builds a sorted tree for the one JSON
// writer; reading uses simdjson On-Demand directly (this is the hot path of
// every load) with the strictness of the DOM helpers: every value of the line
// is parsed, ignored keys included, so a line that is not JSON never decodes.
#include "core/collection/ReviewLogEntry.hpp"

#include "core/base/Json.hpp"

#include <cmath>
#include <cstring>
#include <vector>

namespace vellorin {

nlohmann::json toJson(const ReviewLogEntry& entry) {
    nlohmann::json object = {
        {"ts", entry.ts},
        {"iso", entry.iso},
        {"card_id", entry.card_id},
        {"mode", entry.mode},
        {"grade_source", entry.grade_source},
        {"final_grade", entry.final_grade},
    };
    if (entry.transcript) object["transcript"] = *entry.transcript;
    if (entry.onset_ms) object["onset_ms"] = *entry.onset_ms;
    if (entry.total_ms) object["total_ms"] = *entry.total_ms;
    if (entry.repeat_used) object["repeat_used"] = *entry.repeat_used;
    if (entry.question) object["question"] = *entry.question;
    if (entry.verdict) object["verdict"] = *entry.verdict;
    if (entry.confidence) object["confidence"] = *entry.confidence;
    if (entry.timing_capped) object["timing_capped"] = *entry.timing_capped;
    if (entry.overrides_ts) object["overrides_ts"] = *entry.overrides_ts;
    return object;
}

std::string encodeJsonLine(const ReviewLogEntry& entry) {
    return writeJson(toJson(entry), SlashEscaping::unescaped);
}

std::string identityKey(const ReviewLogEntry& entry) {
    std::string key = formatDouble(entry.ts);
    key += '|';
    key += std::to_string(entry.card_id);
    return key;
}

namespace {

namespace od = simdjson::ondemand;

// Parses (and so validates) a value whose content is not wanted; false also
// for one nesting jsonDepthLimit levels or more.
bool skipValue(od::value value, size_t depth = 0) {
    od::json_type type;
    if (value.type().get(type)) return false;
    if ((type == od::json_type::object || type == od::json_type::array) && depth >= jsonDepthLimit) return false;
    switch (type) {
    case od::json_type::object: {
        od::object object;
        if (value.get_object().get(object)) return false;
        for (auto field : object) {
            std::string_view key;
            if (field.unescaped_key().get(key)) return false;
            od::value inner;
            if (field.value().get(inner) || !skipValue(inner, depth + 1)) return false;
        }
        return true;
    }
    case od::json_type::array: {
        od::array array;
        if (value.get_array().get(array)) return false;
        for (auto item : array) {
            od::value inner;
            if (item.get(inner) || !skipValue(inner, depth + 1)) return false;
        }
        return true;
    }
    case od::json_type::number: {
        od::number number;
        return !value.get_number().get(number);
    }
    case od::json_type::string: {
        std::string_view text;
        return !value.get_string().get(text);
    }
    case od::json_type::boolean: {
        bool flag;
        return !value.get_bool().get(flag);
    }
    case od::json_type::null: {
        bool isNull = false;
        return !value.is_null().get(isNull) && isNull;
    }
    }
    return false;
}

// After a typed read failed because the value has another type: whether it
// is a JSON null, which an optional key reads as absent.
bool isNull(od::value& value, simdjson::error_code readError) {
    if (readError != simdjson::INCORRECT_TYPE) return false;
    bool null = false;
    return !value.is_null().get(null) && null;
}

bool readString(od::value& value, std::string& out) {
    std::string_view text;
    if (value.get_string().get(text)) return false;
    out.assign(text);
    return true;
}

bool readDouble(od::value& value, double& out) {
    return !value.get_double().get(out);
}

// A whole number in range; "3.0" names an integer, "12.5" does not.
simdjson::error_code int64Of(od::value& value, int64_t& out) {
    od::number number;
    if (auto error = value.get_number().get(number)) return error;
    switch (number.get_number_type()) {
    case od::number_type::signed_integer:
        out = number.get_int64();
        return simdjson::SUCCESS;
    case od::number_type::unsigned_integer:
        return simdjson::NUMBER_OUT_OF_RANGE;
    case od::number_type::floating_point_number: {
        const double real = number.get_double();
        if (std::trunc(real) != real || real < -9223372036854775808.0 || real >= 9223372036854775808.0)
            return simdjson::NUMBER_OUT_OF_RANGE;
        out = static_cast<int64_t>(real);
        return simdjson::SUCCESS;
    }
    }
    return simdjson::NUMBER_ERROR;
}

bool readInt64(od::value& value, int64_t& out) {
    return !int64Of(value, out);
}

bool readOptionalString(od::value& value, std::optional<std::string>& out) {
    std::string_view text;
    auto error = value.get_string().get(text);
    if (!error) {
        out.emplace(text);
        return true;
    }
    out.reset();
    return isNull(value, error);
}

bool readOptionalDouble(od::value& value, std::optional<double>& out) {
    double number = 0;
    auto error = value.get_double().get(number);
    if (!error) {
        out = number;
        return true;
    }
    out.reset();
    return isNull(value, error);
}

bool readOptionalInt64(od::value& value, std::optional<int64_t>& out) {
    // get_number reports a null as a number error, not as another type.
    od::json_type type;
    if (value.type().get(type)) return false;
    if (type == od::json_type::null) {
        out.reset();
        return isNull(value, simdjson::INCORRECT_TYPE);
    }
    int64_t number = 0;
    auto error = int64Of(value, number);
    if (!error) {
        out = number;
        return true;
    }
    out.reset();
    return isNull(value, error);
}

bool readOptionalBool(od::value& value, std::optional<bool>& out) {
    bool flag = false;
    auto error = value.get_bool().get(flag);
    if (!error) {
        out = flag;
        return true;
    }
    out.reset();
    return isNull(value, error);
}

enum class Key {
    ts,
    iso,
    card_id,
    mode,
    grade_source,
    final_grade,
    transcript,
    onset_ms,
    total_ms,
    repeat_used,
    question,
    verdict,
    confidence,
    timing_capped,
    overrides_ts,
    other,
};

// By length first: one comparison per key instead of a chain of them.
Key keyOf(std::string_view key) {
    auto is = [&](std::string_view name, Key k) { return key == name ? k : Key::other; };
    switch (key.size()) {
    case 2:
        return is("ts", Key::ts);
    case 3:
        return is("iso", Key::iso);
    case 4:
        return is("mode", Key::mode);
    case 7:
        return key[0] == 'c' ? is("card_id", Key::card_id) : is("verdict", Key::verdict);
    case 8:
        return key[0] == 'q'   ? is("question", Key::question)
               : key[0] == 'o' ? is("onset_ms", Key::onset_ms)
                               : is("total_ms", Key::total_ms);
    case 10:
        return key[0] == 't' ? is("transcript", Key::transcript) : is("confidence", Key::confidence);
    case 11:
        return key[0] == 'f' ? is("final_grade", Key::final_grade) : is("repeat_used", Key::repeat_used);
    case 12:
        return key[0] == 'g' ? is("grade_source", Key::grade_source) : is("overrides_ts", Key::overrides_ts);
    case 13:
        return is("timing_capped", Key::timing_capped);
    default:
        return Key::other;
    }
}

} // namespace

struct ReviewLineDecoder::State {
    od::parser parser;
    std::vector<char> padded;
};

ReviewLineDecoder::ReviewLineDecoder() : state_(std::make_unique<State>()) {}
ReviewLineDecoder::~ReviewLineDecoder() = default;

bool ReviewLineDecoder::decode(std::string_view line, size_t readableAfter, ReviewLogEntry& entry) {
    const char* data = line.data();
    if (readableAfter < simdjson::SIMDJSON_PADDING) {
        state_->padded.resize(line.size() + simdjson::SIMDJSON_PADDING);
        std::memcpy(state_->padded.data(), line.data(), line.size());
        std::memset(state_->padded.data() + line.size(), ' ', simdjson::SIMDJSON_PADDING);
        data = state_->padded.data();
    }
    od::document document;
    if (state_->parser
            .iterate(
                simdjson::padded_string_view(data, line.size(), line.size() + simdjson::SIMDJSON_PADDING))
            .get(document))
        return false;
    od::object object;
    if (document.get_object().get(object)) return false;

    // Bits of the required keys met: ts, iso, card_id, mode, grade_source, final_grade.
    unsigned required = 0;
    for (auto field : object) {
        std::string_view key;
        if (field.unescaped_key().get(key)) return false;
        od::value value;
        if (field.value().get(value)) return false;
        bool ok = false;
        switch (keyOf(key)) {
        case Key::ts:
            ok = readDouble(value, entry.ts);
            required |= 1u;
            break;
        case Key::iso:
            ok = readString(value, entry.iso);
            required |= 2u;
            break;
        case Key::card_id:
            ok = readInt64(value, entry.card_id);
            required |= 4u;
            break;
        case Key::mode:
            ok = readString(value, entry.mode);
            required |= 8u;
            break;
        case Key::grade_source:
            ok = readString(value, entry.grade_source);
            required |= 16u;
            break;
        case Key::final_grade:
            ok = readInt64(value, entry.final_grade);
            required |= 32u;
            break;
        case Key::transcript:
            ok = readOptionalString(value, entry.transcript);
            break;
        case Key::onset_ms:
            ok = readOptionalInt64(value, entry.onset_ms);
            break;
        case Key::total_ms:
            ok = readOptionalInt64(value, entry.total_ms);
            break;
        case Key::repeat_used:
            ok = readOptionalBool(value, entry.repeat_used);
            break;
        case Key::question:
            ok = readOptionalString(value, entry.question);
            break;
        case Key::verdict:
            ok = readOptionalString(value, entry.verdict);
            break;
        case Key::confidence:
            ok = readOptionalDouble(value, entry.confidence);
            break;
        case Key::timing_capped:
            ok = readOptionalBool(value, entry.timing_capped);
            break;
        case Key::overrides_ts:
            ok = readOptionalDouble(value, entry.overrides_ts);
            break;
        case Key::other:
            ok = skipValue(value);
            break;
        }
        if (!ok) return false;
    }
    // Nothing may follow the object: past its end the location is out of bounds.
    const char* trailing = nullptr;
    if (document.current_location().get(trailing) != simdjson::OUT_OF_BOUNDS) return false;
    return required == 63u;
}

std::optional<ReviewLogEntry> ReviewLineDecoder::decode(std::string_view line, size_t readableAfter) {
    ReviewLogEntry entry;
    if (!decode(line, readableAfter, entry)) return std::nullopt;
    return entry;
}

std::optional<ReviewLogEntry> decodeJsonLine(std::string_view line) {
    ReviewLineDecoder decoder;
    return decoder.decode(line);
}

} // namespace vellorin
