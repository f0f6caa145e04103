// The content self-test's family of occlusion modes: every occlusion note's
// mode reads as its masks say, switching and back gives each field back byte
// for byte, a mixed field is set the way Anki sets it, and a switch through
// the editor's path is one update of the Occlusion field per card that
// changes what the front covers.
#include "cli/selftest/OcclusionModeChecks.hpp"
#include "cli/selftest/SelfTest.hpp"

#include "cli/command/Command.hpp"
#include "cli/selftest/ContentRows.hpp"
#include "core/content/Authoring.hpp"
#include "core/content/OcclusionMask.hpp"
#include "core/content/Renderer.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unordered_set>

namespace vellorin::CLI {

namespace {

using namespace ContentRows;

// A mode that could not be read prints as "nil", so a failure message can show a mixed or maskless
// note next to what its masks say.
std::string modeName(const std::optional<OcclusionMode>& mode) {
    return mode ? std::string(mode->rawValue()) : "nil";
}

OcclusionMode other(OcclusionMode mode) {
    return mode == OcclusionMode::hideAll ? OcclusionMode::hideOne : OcclusionMode::hideAll;
}

// A card without the field and a card with an empty one come out alike here. Where that difference
// matters, as in the before and after comparison of the editor's switch, the field map is asked
// directly.
std::string occlusionField(const BundleCard& card) {
    auto found = card.fields.find("Occlusion");
    return found == card.fields.end() ? std::string() : found->second;
}

// What the masks themselves say: all flagged hide all, none flagged hide one.
std::optional<OcclusionMode> masksSay(const std::vector<OcclusionMask>& masks) {
    // Without this test an empty list would pass as hide all, because zero flagged masks equal
    // zero masks.
    if (masks.empty()) return std::nullopt;
    size_t flagged = 0;
    for (const OcclusionMask& mask : masks) flagged += mask.occludeInactive ? 1 : 0;
    // Anything between the two extremes has no mode: with three masks and one flagged, neither 3
    // nor 0 matches and the note reads as mixed.
    if (flagged == masks.size()) return OcclusionMode::hideAll;
    if (flagged == 0) return OcclusionMode::hideOne;
    return std::nullopt;
}

// The other masks the card's front shows covered.
int64_t covered(const BundleCard& card, const Store& store) {
    // The store's own copy of the card is preferred, since callers pass a copy taken before a
    // switch and its fields would show the old mode. The passed card serves only when its id is
    // gone from the store.
    auto found = store.cardsByID.find(card.cid);
    const BundleCard& shown = found == store.cardsByID.end() ? card : store.cards[found->second];
    const std::string page = Renderer::html(shown, Renderer::Side::front, store);
    int64_t count = 0;
    for (size_t at = page.find("io-mask io-inactive"); at != std::string::npos;
         at = page.find("io-mask io-inactive", at + 1))
        ++count;
    return count;
}

// Holds for an update that moves no deck and carries exactly one field. A record that makes or
// retires a card, or one that drags an unchanged field along, fails it.
bool onlyTheOcclusionField(const ContentRecord& record) {
    return record.op == "update" && !record.deck && record.fields && record.fields->size() == 1 &&
           record.fields->begin()->first == "Occlusion";
}

// Numbers are compared exactly, with no tolerance: a switch may rewrite the flag only, so the
// geometry must parse to the very same values.
bool sameGeometry(const OcclusionMask& a, const OcclusionMask& b) {
    return a.ord == b.ord && a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height &&
           a.angle == b.angle;
}

// Takes one note through write and reload twice, there and back. Each half is judged on the
// reloaded store, so what counts is what was saved and not what was computed in memory.
void switchThroughTheEditor(const Store& store, const std::vector<const BundleCard*>& notes, const ContentWrite& write,
                            const ContentReload& reload, std::ostream& out) {
    const BundleCard* chosen = nullptr;
    // Starting at 1 with a strict comparison passes over single-card notes, and on a tie the first
    // note found stays chosen.
    size_t most = 1;
    for (const BundleCard* card : notes) {
        const size_t count = store.siblings(*card).size();
        if (count > most) {
            most = count;
            chosen = card;
        }
    }
    const std::optional<NotetypeMeta> notetype = chosen ? store.notetypeFor(*chosen) : std::nullopt;
    const std::string field = chosen ? occlusionField(*chosen) : std::string();
    // A mixed field has no mode to come back to, so such a note is skipped below along with the
    // case where nothing was chosen.
    const std::optional<OcclusionMode> mode = OcclusionMode::of(field);
    if (!chosen || !notetype || !mode) {
        SelfTest::skipped(out, {"switching an occlusion note's mode updates its Occlusion field on every card, and back",
                                "no occlusion note here with several cards to switch"});
        return;
    }
    const BundleCard card = *chosen;
    const OcclusionMode target = other(*mode);
    // All other fields are handed over as they stand, so the Occlusion field is the only
    // difference the update can find.
    FieldMap fields = card.fields;
    fields["Occlusion"] = target.apply(field);
    const std::vector<ContentRecord> lines = Authoring::update(card, store.siblings(card), fields, card.home_deck,
                                                               &*notetype, store.takenIDs(), Authoring::nowSeconds());
    const size_t cardsOfNote = store.siblings(card).size();
    // The count and the content are both needed: a missing card shows in the first, an extra field
    // or another operation in the second.
    if (lines.size() != cardsOfNote || !std::all_of(lines.begin(), lines.end(), onlyTheOcclusionField)) {
        std::vector<std::string> ops;
        for (const ContentRecord& line : lines) ops.push_back(fmt::format("\"{}\"", line.op.value_or("?")));
        throw TestFailure(fmt::format("switching the mode should be one update of the Occlusion field per card: [{}]",
                                      fmt::join(ops, ", ")));
    }
    write(lines);
    const Store switched = reload();

    // Card ordinals start at 0 and mask ordinals at 1, hence the + 1. For a card with ord 0 and
    // masks c1, c2 and c3, c1 is its own and the other two are counted, so hide all should cover 2
    // and hide one 0.
    int64_t others = 0;
    for (const OcclusionMask& mask : Renderer::occlusionMasks(field))
        if (mask.ord != card.ord.value_or(0) + 1) ++others;
    const int64_t expected = target == OcclusionMode::hideAll ? others : 0;
    const auto live = switched.siblings(card);
    // Deleted siblings are left out, so a card retired or added by the switch makes this differ
    // from the number of updates written.
    const size_t liveCards =
        static_cast<size_t>(std::count_if(live.begin(), live.end(), [](const BundleCard& c) { return !c.deleted; }));
    const int64_t shown = covered(card, switched);
    if (liveCards != lines.size() || shown != expected)
        throw TestFailure(fmt::format("after switching to {}, the front covers {} other masks, expected {}",
                                      target.rawValue(), shown, expected));

    // The way back starts from the card as reloaded, not from the copy made before the switch:
    // measured against that old copy, the restored field would be no change at all.
    auto again = switched.cardsByID.find(card.cid);
    const BundleCard current = again == switched.cardsByID.end() ? card : switched.cards[again->second];
    FieldMap back = fields;
    // The old mode is applied to the switched text instead of putting the saved original back, so
    // the comparison below tests that the two switches undo each other.
    back["Occlusion"] = mode->apply(fields["Occlusion"]);
    write(Authoring::update(current, switched.siblings(current), back, card.home_deck, &*notetype,
                            switched.takenIDs(), Authoring::nowSeconds()));
    const Store restored = reload();
    auto found = restored.cardsByID.find(card.cid);
    // Kept as an optional so that a field that was absent and one that was empty are not taken for
    // the same.
    const std::optional<std::string> before =
        card.fields.contains("Occlusion") ? std::optional(card.fields.at("Occlusion")) : std::nullopt;
    std::optional<std::string> after;
    if (found != restored.cardsByID.end() && restored.cards[found->second].fields.contains("Occlusion"))
        after = restored.cards[found->second].fields.at("Occlusion");
    // The front must return to the count its first mode implies, the mirror of the number expected
    // after the switch.
    const int64_t started = *mode == OcclusionMode::hideAll ? others : 0;
    if (after != before || covered(card, restored) != started)
        throw TestFailure("switching back did not give the note its field and its front back");
    proved(out, fmt::format("switched on a {}-card picture: one update of its Occlusion field per card, nothing made or "
                           "retired, {} other masks {} on the front — and back again",
                           lines.size(), others, *mode == OcclusionMode::hideOne ? "covered" : "uncovered"));
}

} // namespace

void occlusionModeChecks(const Store& store, const ContentWrite& write, const ContentReload& reload,
                         std::ostream& out) {
    // These point into the store's cards, which must therefore stay in place until the last check
    // is done.
    std::vector<const BundleCard*> notes;
    // One card stands for each note. The deleted test comes before the insert, so a deleted card
    // does not use up its note's id and a live sibling can still represent it.
    std::unordered_set<int64_t> seen;
    for (const BundleCard& card : store.cards)
        if (card.notetype == "Image Occlusion" && !card.deleted && seen.insert(card.nid).second)
            notes.push_back(&card);
    if (notes.empty()) {
        SelfTest::skipped(out, {"the mode of his occlusion notes reads as their masks say", "no image occlusion note here"});
        return;
    }
    int64_t hideAll = 0, hideOne = 0, mixed = 0;
    for (const BundleCard* card : notes) {
        const std::string field = occlusionField(*card);
        const std::vector<OcclusionMask> masks = Renderer::occlusionMasks(field);
        const std::optional<OcclusionMode> mode = OcclusionMode::of(field);
        // The last counter also takes notes with no masks, as they have no mode either.
        ++(mode == OcclusionMode::hideAll ? hideAll : mode == OcclusionMode::hideOne ? hideOne : mixed);
        const std::optional<OcclusionMode> said = masksSay(masks);
        if (mode != said)
            throw TestFailure(fmt::format("note {} read as {}, its masks say {}", card->nid, modeName(mode),
                                          modeName(said)));
        // Switching makes every flag equal, so a mixed note could not get its own pattern back.
        // Only its reading is checked here; the fixed samples further down cover setting one.
        if (!mode) continue;
        const OcclusionMode target = other(*mode);
        const std::string switched = target.apply(field);
        // Three properties at once: applying the mode a note already has changes nothing, a round
        // trip gives the same bytes, and the switched text reads as the target mode.
        if (mode->apply(field) != field || mode->apply(switched) != field || OcclusionMode::of(switched) != target)
            throw TestFailure(fmt::format("switching note {} to {} and back did not give its field back", card->nid,
                                          target.rawValue()));
        const std::vector<OcclusionMask> after = Renderer::occlusionMasks(switched);
        // The sizes are compared first, which keeps the index valid in both lists; the loop then
        // stops at the first mask that moved or kept the wrong flag.
        bool kept = after.size() == masks.size();
        for (size_t index = 0; kept && index < masks.size(); ++index)
            kept = sameGeometry(masks[index], after[index]) &&
                   after[index].occludeInactive == (target == OcclusionMode::hideAll);
        if (!kept) throw TestFailure(fmt::format("switching note {} moved a mask, or missed one", card->nid));
    }

    // A mixed pair: c1 is flagged and c2, an ellipse with radii in place of width and height, is
    // not. Hide all must add ":oi=1" to c2 alone, and hide one must take it from c1 alone, leaving
    // the rest of the text untouched.
    const std::string a = "{{c1::image-occlusion:rect:left=.1:top=.1:width=.2:height=.1:oi=1}}<br>"
                          "{{c2::image-occlusion:ellipse:left=.5:top=.5:rx=.1:ry=.05}}<br>";
    const std::string b = "{{c1::image-occlusion:rect:left=.1:top=.1:width=.2:height=.1:oi=1}}<br>"
                          "{{c2::image-occlusion:ellipse:left=.5:top=.5:rx=.1:ry=.05:oi=1}}<br>";
    const std::string c = "{{c1::image-occlusion:rect:left=.1:top=.1:width=.2:height=.1}}<br>"
                          "{{c2::image-occlusion:ellipse:left=.5:top=.5:rx=.1:ry=.05}}<br>";
    if (OcclusionMode::of(a) || OcclusionMode::hideAll.apply(a) != b || OcclusionMode::hideOne.apply(a) != c)
        throw TestFailure("a mixed note, or a mask that is not a rectangle, is not set the way Anki sets it");
    proved(out, fmt::format("the mode of all {} of his occlusion notes reads as their masks say ({} hide all, {} hide "
                           "one, {} mixed), and switching and back gives every field back byte for byte",
                           notes.size(), hideAll, hideOne, mixed));
    // This comes last because it writes to the collection, while the checks above work on strings
    // and leave it as it was.
    switchThroughTheEditor(store, notes, write, reload, out);
}

} // namespace vellorin::CLI
