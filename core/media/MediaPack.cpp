// The scanner of media references in field HTML.
#include "core/media/MediaPack.hpp"

#include "core/base/Text.hpp"

#include <unordered_set>

namespace vellorin::MediaPack {

namespace {

bool keeps(const std::string& name) {
    return !name.empty() && name.front() != '.' && name.find('/') == std::string::npos;
}

// The picture sources in double quotes, or in either quotes, in text order; then the sound markers.
std::vector<std::string> scanQuoted(std::string_view html, bool singleQuotesToo) {
    static const text::Regex doubleQuoted(R"re(src="([^"]+)")re");
    static const text::Regex eitherQuoted(R"re(src=(?:"([^"]+)"|'([^']+)'))re");
    static const text::Regex sound(R"(\[sound:([^\]]+)\])");

    std::vector<std::string> names;
    for (const auto& match : (singleQuotesToo ? eitherQuoted : doubleQuoted).allMatches(html)) {
        const bool single = match.groups.size() > 2 && match.groups[2].matched();
        const std::string& value = match.groups[single ? 2 : 1].text;
        if (value.starts_with("http") || value.starts_with("data:") || value.starts_with("file:")) continue;
        std::string name = text::percentDecoded(value).value_or(value);
        if (keeps(name)) names.push_back(std::move(name));
    }
    for (const auto& match : sound.allMatches(html)) {
        if (keeps(match.groups[1].text)) names.push_back(match.groups[1].text);
    }
    return names;
}

} // namespace

std::vector<std::string> scan(std::string_view html) {
    return scanQuoted(html, false);
}

std::vector<std::string> references(const BundleCard& card) {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    for (const auto& [field, html] : card.fields) {
        // A picture named in single quotes is the card's too: the phone pack and the thumbnail need it.
        for (auto& name : scanQuoted(html, true)) {
            if (seen.insert(name).second) names.push_back(std::move(name));
        }
    }
    return names;
}

std::vector<std::string> allReferences(const std::vector<BundleCard>& cards) {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    for (const auto& card : cards) {
        for (auto& name : references(card)) {
            if (seen.insert(name).second) names.push_back(std::move(name));
        }
    }
    return names;
}

} // namespace vellorin::MediaPack
