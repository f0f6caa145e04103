// On the way from the key press or the grader's reply to the log line, a card
// id is made on purpose only: a deck id, a note id, a time or an index passed
// where one goes does not compile. Checked when this file compiles.
#include "core/collection/ReviewLogEntry.hpp"
#include "live/app/StoreChange.hpp"
#include "live/study/ReviewRecorder.hpp"
#include "live/walk/TutorEngine.hpp"

#include <cstdint>
#include <type_traits>

namespace vellorin {
namespace {

template <typename Id>
concept makesALine = requires(Id id) {
    ReviewLogEntry::make(0.0, id, "visual", ReviewLogEntry::Source::self, Grade::good);
    ReviewLogEntry::correction(0.0, id, "visual", std::nullopt, 0.0);
};
template <typename Id>
concept retiresACard = requires(ReviewRecorder& recorder, Id id) {
    recorder.setRetired(true, id);
    recorder.setRetiredThenRead(false, id);
};
template <typename Id>
concept tellsAnAnswer = requires(const StoreChange& change, Id id) {
    StoreChange::answered(id);
    change.touchesCard(id);
};
template <typename Id>
concept showsPictures = requires(Id id) { TutorEngine::PictureMoment{id, false}; };
template <typename Id>
concept fillsALine = std::is_assignable_v<decltype(ReviewLogEntry::card_id)&, Id>;

template <typename Id>
constexpr bool takenForACard =
    makesALine<Id> || retiresACard<Id> || tellsAnAnswer<Id> || showsPictures<Id> || fillsALine<Id>;

static_assert(makesALine<CardID> && retiresACard<CardID> && tellsAnAnswer<CardID> && showsPictures<CardID> &&
              fillsALine<CardID>);
// A deck id or a note id (int64_t), an index (int, size_t), a time (double).
static_assert(!takenForACard<int64_t> && !takenForACard<int> && !takenForACard<size_t> && !takenForACard<double>);
static_assert(!std::is_convertible_v<int64_t, CardID> && !std::is_convertible_v<CardID, int64_t>);

} // namespace
} // namespace vellorin
