// The compact replay trace.
#include "core/store/ReplayTrace.hpp"

#include <algorithm>
#include <cstring>

namespace vellorin {

namespace {

// Stores each answered review as a small step whose `entry` and `before` are indices, the high bit
// telling which of two stores each index points into. A load hands over its merged reviews first
// and then adds steps that refer to them; a recorded answer brings its own entry and state.
// Readers follow the indices back to whole values, and a state after is looked up in
// `answeredAgain` before the step itself. Copies of a trace share its steps, so a shared step's
// new answer goes into that side list. The `Present` bits tell an absent optional from a zero
// value.
enum Present : uint8_t { hasStep = 1, hasStability = 2, hasDifficulty = 4, hasLastReview = 8 };

} // namespace

// The braces zero every field, which the `|=` on `present` relies on. An absent value stays 0 with
// its bit clear, so step 0 and no step remain distinct.
ReplayTrace::PackedCard ReplayTrace::PackedCard::of(const fsrs::FSRSCard& card, LoadRead read) {
    PackedCard packed{};
    packed.read = read;
    packed.state = static_cast<int8_t>(fsrs::rawValue(card.state));
    packed.due = card.due;
    if (card.step) {
        packed.step = *card.step;
        packed.present |= hasStep;
    }
    if (card.stability) {
        packed.stability = *card.stability;
        packed.present |= hasStability;
    }
    if (card.difficulty) {
        packed.difficulty = *card.difficulty;
        packed.present |= hasDifficulty;
    }
    if (card.lastReview) {
        packed.lastReview = *card.lastReview;
        packed.present |= hasLastReview;
    }
    return packed;
}

fsrs::FSRSCard ReplayTrace::PackedCard::card() const {
    fsrs::FSRSCard card;
    card.state = static_cast<fsrs::FSRSState>(state);
    card.due = due;
    // Assigned in both cases, so whatever step a fresh FSRSCard starts with cannot show through on
    // a card that had none.
    card.step = present & hasStep ? std::optional<int64_t>(step) : std::nullopt;
    if (present & hasStability) card.stability = stability;
    if (present & hasDifficulty) card.difficulty = difficulty;
    if (present & hasLastReview) card.lastReview = lastReview;
    return card;
}

// One empty object serves every trace without merged reviews, so a new or cleared trace can follow
// `reviews` without a null test.
std::shared_ptr<const MergedReviews> ReplayTrace::noReviews() {
    static const auto none = std::make_shared<const MergedReviews>();
    return none;
}

ReplayTrace::ReplayTrace(const ReplayTrace& other)
    : steps(other.steps), answeredAgain(other.answeredAgain), reviews(other.reviews), answering(other.answering),
      wholeEntries(other.wholeEntries), befores(other.befores) {
    // Copying a vector need not copy its spare capacity, so room is made again: at least 4096
    // entries, or a sixteenth once that is more. 160,000 entries get room for 170,000.
    wholeEntries.reserve(withHeadroom(other.wholeEntries.size()));
}

ReplayTrace& ReplayTrace::operator=(const ReplayTrace& other) {
    // Goes through the copy constructor, which makes the headroom, and then the move assignment.
    // If the copy throws, this trace is unchanged.
    if (this != &other) *this = ReplayTrace(other);
    return *this;
}

void ReplayTrace::clear() {
    steps.clear();
    answeredAgain.clear();
    reviews = noReviews();
    answering = false;
    wholeEntries.clear();
    befores.clear();
}

// The binary search needs `answeredAgain` ascending by step index, which `answerAgain` keeps. The
// pointer holds only until that vector next changes.
const ReplayTrace::PackedCard* ReplayTrace::answeredAgainAt(size_t index) const {
    const auto found = std::lower_bound(answeredAgain.begin(), answeredAgain.end(), index,
                                        [](const auto& again, size_t at) { return again.first < at; });
    return found != answeredAgain.end() && found->first == index ? &found->second : nullptr;
}

// 0x80000002 reads kept state 2, while 7 reads the state after step 7. That goes through `after`,
// so answering step 7 again also changes what the card's next step sees as its state before.
fsrs::FSRSCard ReplayTrace::before(size_t index) const {
    const uint32_t before = steps[index].before;
    return before & given ? befores[before & ~given].card() : after(before);
}

int64_t ReplayTrace::cardID(size_t index) const {
    const uint32_t entry = steps[index].entry;
    return entry & given ? wholeEntries[entry & ~given]->card_id.value : reviews->reviews[entry].card_id;
}

int64_t ReplayTrace::grade(size_t index) const {
    const uint32_t entry = steps[index].entry;
    return entry & given ? wholeEntries[entry & ~given]->final_grade : reviews->reviews[entry].final_grade;
}

void ReplayTrace::answerAgain(size_t index, const fsrs::FSRSCard& before, const fsrs::FSRSCard& after,
                              LoadRead read) {
    const Step& answered = steps[index];
    // For a step answered from the merged reviews the `before` argument is ignored: its state
    // before is still found through its index.
    if (answered.entry & given) {
        const uint32_t kept = answered.before & ~given;
        // Only the load's own steps given whole (made by hand) share their kept state: copied then.
        if (!befores.writable(kept)) befores.whole();
        befores.write(kept) = PackedCard::of(before);
    }
    const PackedCard packed = PackedCard::of(after, read);
    const auto found = std::lower_bound(answeredAgain.begin(), answeredAgain.end(), index,
                                        [](const auto& again, size_t at) { return again.first < at; });
    // An existing override must be replaced first: readers prefer it, so a state written into the
    // step would stay hidden behind it. The step itself is written only where no copy shares it;
    // otherwise inserting at `found` keeps the order.
    if (found != answeredAgain.end() && found->first == index) {
        found->second = packed;
    } else if (steps.writable(index)) {
        steps.write(index).after = packed;
    } else {
        answeredAgain.insert(found, {static_cast<uint32_t>(index), packed});
    }
}

// Needs a step to drop. An entry or kept state goes only if it is the last of its store, since
// removing from the middle would shift the indices of other steps. The step itself goes last, as
// `last` refers into it and the override test needs the old size: with 10 steps, an override for
// index 9 is dropped, or the next step recorded there would read it.
void ReplayTrace::pop_back() {
    const Step& last = steps.back();
    if (last.entry & given && (last.entry & ~given) + 1 == wholeEntries.size()) wholeEntries.pop_back();
    if (last.before & given && (last.before & ~given) + 1 == befores.size()) befores.pop_back();
    if (!answeredAgain.empty() && answeredAgain.back().first + 1 == steps.size()) answeredAgain.pop_back();
    steps.pop_back();
}

ReplayStep ReplayTrace::operator[](size_t index) const {
    const Step& step = steps[index];
    // A whole entry is shared, but a merged one is decoded anew on each call, so loops that need
    // only time, card or grade should use the narrow readers.
    std::shared_ptr<const ReviewLogEntry> entry = step.entry & given
                                                      ? wholeEntries[step.entry & ~given]
                                                      : std::make_shared<const ReviewLogEntry>(reviews->entry(step.entry));
    return {std::move(entry), step.at, before(index), after(index)};
}

std::vector<ReplayStep> ReplayTrace::whole() const {
    std::vector<ReplayStep> all;
    all.reserve(size());
    for (size_t i = 0; i < size(); ++i)
        all.push_back((*this)[i]);
    return all;
}

// The third state kept returns 0x80000002. `none` has the high bit set too, so an index must stay
// below 0x7FFFFFFF.
uint32_t ReplayTrace::keptBefore(const fsrs::FSRSCard& before) {
    befores.push_back(PackedCard::of(before));
    return static_cast<uint32_t>(befores.size() - 1) | given;
}

void ReplayTrace::push_back(const ReplayStep& step, LoadRead read) {
    wholeEntries.push_back(step.entry);
    const uint32_t entry = static_cast<uint32_t>(wholeEntries.size() - 1) | given;
    steps.push_back({entry, keptBefore(step.before), step.at, PackedCard::of(step.after, read)});
}

void ReplayTrace::answerFrom(MergedReviews merged) {
    // A new object replaces the old one, so copies of this trace keep the reviews their own steps
    // index into.
    reviews = std::make_shared<const MergedReviews>(std::move(merged));
    answering = true;
}

void ReplayTrace::reserve(size_t count) {
    auto& all = steps.whole();
    if (all.capacity() >= count) return;
    all.reserve(withHeadroom(count));
    // As in makeRoom: the session's room is touched on the loading thread.
    std::memset(static_cast<void*>(all.data() + count), 0, (all.capacity() - count) * sizeof(Step));
}

size_t ReplayTrace::makeRoom(size_t count) {
    auto& all = steps.whole();
    const size_t first = all.size();
    if (all.capacity() < first + count) {
        all.reserve(withHeadroom(first + count));
        // The room past the load is touched here, on the loading thread: the
        // first touch of a fresh huge page may wait for the kernel to compact
        // memory, seconds on a busy machine, and would otherwise fall on the
        // first answer. A step is a plain value, so its bytes may be written
        // before it is made.
        Step* room = all.data() + first + count;
        std::memset(static_cast<void*>(room), 0, (all.capacity() - first - count) * sizeof(Step));
    }
    // The capacity suffices by now, so nothing moves. The new steps hold indeterminate values
    // until `answeredAt` writes them and must not be read earlier.
    all.resize(first + count);
    steps.grown();
    return first;
}

// `before` is kept only when `previous` is `none`; otherwise `previous` is stored as it is, be it
// a step index or a value from `startedAt`. The result serves as `previous` for the card's next
// answer.
uint32_t ReplayTrace::answered(size_t review, double at, uint32_t previous, const fsrs::FSRSCard& before,
                               const fsrs::FSRSCard& after, LoadRead read) {
    const uint32_t from = previous == none ? keptBefore(before) : previous;
    steps.push_back({static_cast<uint32_t>(review), from, at, PackedCard::of(after, read)});
    return static_cast<uint32_t>(steps.size() - 1);
}

} // namespace vellorin
