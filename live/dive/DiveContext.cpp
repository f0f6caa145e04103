/*
 * Gathers what a conversation about one card opens with. DiveCard::build takes the card's texts,
 * review history and languages from the store, DiveWalk::make tidies one spoken exchange, and
 * DiveContext::picture renders the answer side as an image. Long texts such as the question, the
 * answer and past transcripts pass through cutTo, so their length has a bound.
 */
#include "live/dive/DiveContext.hpp"

#include "core/base/TeacherLanguage.hpp"
#include "core/base/Text.hpp"
#include "core/content/CardImage.hpp"
#include "core/content/LanguageGuide.hpp"
#include "core/media/MediaPack.hpp"
#include "core/store/Store.hpp"
#include "core/sync/SyncManager.hpp"
#include "core/tutor/MnemonicText.hpp"
#include "live/dive/DiveProtocol.hpp"

#include <algorithm>
#include <array>
#include <set>

namespace vellorin {

namespace {

// Counts graphemes rather than bytes, so a cut never splits an accented letter or an emoji.
std::string cutTo(const std::string& text, int64_t characters) {
    return text::graphemeCount(text) > characters ? text::graphemePrefix(text, characters) : text;
}

// True when the text is empty or holds nothing but spaces and tabs; a line break counts as
// content.
bool blankAtEnds(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t");
    return begin == std::string::npos;
}

std::string singleSpaced(std::string_view text) {
    std::u32string scalars = text::toScalars(text);
    std::string out;
    bool pending = false;
    for (char32_t scalar : scalars) {
        if (text::isWhitespace(scalar)) {
            pending = true;
            continue;
        }
        // The space is held back until another character follows, so none is left at either end.
        if (pending && !out.empty()) out += ' ';
        pending = false;
        text::appendUtf8(out, scalar);
    }
    return out;
}

} // namespace

DiveCard DiveCard::build(const BundleCard& card, const Store& store, const std::vector<std::string>& earlier) {
    MnemonicContext context = MnemonicText::context(card, store, {}, std::nullopt);
    DiveCard out;
    out.deck = card.home_deck;
    out.notetype = card.notetype;
    out.question = cutTo(context.question, 4000);
    out.answer = cutTo(context.answer, 4000);
    // One budget covers names and values together. With three fields of 2100 characters it goes
    // 3900, 1800, -300: the third is dropped, and so is every field after it, even a short one.
    int64_t budget = 6000;
    for (const auto& [name, value] : context.fields) {
        Field field{cutTo(name, 100), cutTo(value, 2000)};
        budget -= text::graphemeCount(field.name) + text::graphemeCount(field.value);
        if (budget < 0) break;
        if (out.fields.size() < 20) out.fields.push_back(std::move(field));
    }
    out.lapses = context.lapses;
    out.priorReviews = context.priorReviews;
    auto here = store.appReviews.find(card.cid);
    // New needs both counts at zero: the card's own reviews and those the store keeps under its
    // cid.
    out.isNew = card.reviews == 0 && (here == store.appReviews.end() || here->second == 0);

    if (store.logs) {
        std::vector<ReviewLogEntry> entries = store.logs->mergedEntries(0).entries;
        // The overridden timestamps are collected over the whole log first, so a failure corrected
        // further on is already known when the next loop meets it.
        std::set<double> corrected;
        for (const ReviewLogEntry& entry : entries)
            if (entry.overrides_ts) corrected.insert(*entry.overrides_ts);
        std::vector<const ReviewLogEntry*> failed;
        for (const ReviewLogEntry& entry : entries)
            if (entry.card_id == card.id() && entry.final_grade == 1 && !corrected.contains(entry.ts) &&
                entry.transcript && !blankAtEnds(*entry.transcript))
                failed.push_back(&entry);
        std::stable_sort(failed.begin(), failed.end(),
                         [](const ReviewLogEntry* a, const ReviewLogEntry* b) { return a->ts < b->ts; });
        // Keeps the latest five, oldest first: with 8 failures, from is 3 and entries 3 to 7 go
        // in.
        size_t from = failed.size() > 5 ? failed.size() - 5 : 0;
        for (size_t i = from; i < failed.size(); ++i) out.mistakes.push_back(cutTo(*failed[i]->transcript, 200));
    }
    size_t from = earlier.size() > 2 ? earlier.size() - 2 : 0;
    out.earlier.assign(earlier.begin() + static_cast<std::ptrdiff_t>(from), earlier.end());

    std::string home(TeacherLanguage::current().rawValue());
    CardLanguages languages = LanguageGuide::languages(card, store, home);
    out.language = languages.question;
    if (!LanguageGuide::same(languages.question, languages.answer)) out.answerLanguage = languages.answer;
    return out;
}

bool DiveCard::hasWords(const BundleCard& card, const Store& store) {
    MnemonicContext context = MnemonicText::context(card, store, {}, std::nullopt);
    return !context.question.empty() || !context.answer.empty();
}

// Any verdict other than the exact words "correct" and "partial", an empty one included, becomes
// "wrong".
DiveWalk DiveWalk::make(std::string_view said, std::string_view verdict, std::string_view asked) {
    return DiveWalk{cutTo(singleSpaced(said), 300),
                    verdict == "correct" || verdict == "partial" ? std::string(verdict) : std::string("wrong"),
                    cutTo(singleSpaced(asked), 300)};
}

// The first reference with a picture extension decides: if that file has no location or can't be
// rendered, the result is none and later pictures aren't tried. "Photo.JPG" counts, as the
// extension is lowercased.
std::optional<QByteArray> DiveContext::picture(const BundleCard& card, const Store& store, const ImageFile& imageFile) {
    static constexpr std::array<std::string_view, 9> pictureExtensions = {"png",  "jpg", "jpeg", "gif", "webp",
                                                                         "tif",  "tiff", "heic", "bmp"};
    if (!imageFile) return std::nullopt;
    for (const std::string& name : MediaPack::references(card)) {
        size_t dot = name.rfind('.');
        if (dot == std::string::npos) continue;
        std::string extension = text::lowercased(name.substr(dot + 1));
        if (std::find(pictureExtensions.begin(), pictureExtensions.end(), extension) == pictureExtensions.end()) continue;
        std::optional<std::filesystem::path> file = imageFile(name, store);
        if (!file) return std::nullopt;
        std::optional<std::string> jpeg = CardImage::answerSide(card, *file, 768);
        if (!jpeg) return std::nullopt;
        return QByteArray(jpeg->data(), static_cast<qsizetype>(jpeg->size()));
    }
    return std::nullopt;
}

} // namespace vellorin
