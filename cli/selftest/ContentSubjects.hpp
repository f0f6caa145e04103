// The operations whose properties the content self-test proves, one seam per
// family, so that a test can replace one of them with a broken one and see
// the run stop at that property's row. The command always uses the real ones
// (the defaults here).
#pragma once

#include "core/collection/ReviewBundle.hpp"
#include "core/content/CardText.hpp"
#include "core/csv/InlineMarkup.hpp"
#include "core/media/PhonePack.hpp"
#include "core/store/Store.hpp"
#include "core/store/StudyQueues.hpp"
#include "live/app/ReviewShown.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellorin::CLI {

struct CSVImportSubjects {
    // One cell made into field HTML.
    std::function<std::string(std::string_view, bool, bool)> field = [](std::string_view cell, bool html,
                                                                          bool formatting) {
        return CSVImport::field(cell, html, formatting);
    };
};

struct EditorFieldSubjects {
    // A card's spoken question and expected answer from its fields.
    std::function<CardText::Derived(const FieldMap&, const std::vector<std::string>&, std::string_view, int64_t, bool)>
        derive = [](const FieldMap& fields, const std::vector<std::string>& names, std::string_view notetype,
                    int64_t ord, bool isCloze) { return CardText::derive(fields, names, notetype, ord, isCloze); };
};

struct ReviewRowSubjects {
    // The row the end-of-walk recap shows for one answer.
    std::function<ReviewShown(const TutorEngine::Result&, ReviewRecorder&)> recap =
        [](const TutorEngine::Result& result, ReviewRecorder& recorder) { return ReviewShown::make(result, recorder); };
};

struct ContentSubjects {
    // A deck's counts of the day, as its screen shows them.
    std::function<Store::StudyCounts(const Store&, const std::optional<std::string>&, double)> studyCounts =
        [](const Store& store, const std::optional<std::string>& deck, double now) {
            return StudyQueues(store).studyCounts(deck, now, StudyScope::all);
        };
    // The pictures and sounds of the cards the phone pack copies.
    std::function<std::vector<std::string>(const std::vector<BundleCard>&)> packable =
        [](const std::vector<BundleCard>& cards) { return MediaPack::packable(cards); };
    CSVImportSubjects csv;
    EditorFieldSubjects editor;
    ReviewRowSubjects rows;
};

} // namespace vellorin::CLI
