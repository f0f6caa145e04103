// Everything a review row or a review's detail sheet shows about one review,
// built either from an entry of the review history or from a graded card of
// the walk that just ended, so that a review reads the same wherever it
// appears. Built on the main thread each time a row is drawn; it carries the
// thumbnail cached at that moment.
#pragma once

#include "core/history/CardSummary.hpp"
#include "core/history/ReviewFacts.hpp"
#include "core/store/Store.hpp"
#include "live/walk/TutorEngine.hpp"

#include <QByteArray>
#include <optional>
#include <string>

namespace vellorin {

class ReviewRecorder;

struct ReviewShown {
    std::optional<BundleCard> card; // as the collection holds it now; none when it left
    CardSummary summary;
    std::optional<QByteArray> thumbnail;
    std::optional<std::string> heard; // none for a review on screen; empty when nothing was heard
    ReviewFacts facts;
    int grade = 0; // the grade in force; 0 for a turn not heard (facts.unheard)
    std::optional<std::string> feedback;
    std::optional<std::string> enrichment;

    static ReviewShown make(const Store::HistoryItem& item, ReviewRecorder& recorder);
    static ReviewShown make(const TutorEngine::Result& result, ReviewRecorder& recorder);
};

} // namespace vellorin
