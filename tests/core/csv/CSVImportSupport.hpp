// A small collection with Basic and Cloze note types for the import tests.
#pragma once

#include "core/csv/CSVFile.hpp"
#include "tests/core/store/StoreTestSupport.hpp"

#include <string>
#include <vector>

namespace vellorin::csv_test {

// Supplies a tiny collection for the import tests: two note types, builders for their cards, a
// store to hold them and a parser for inline CSV text. The ids must agree across these helpers:
// basicCard uses type 10 and clozeCard type 20, the keys under which storeWith files the two types
// by default.
inline const NotetypeMeta basic{"Basic", "", {"Front", "Back"}, {TemplateMeta{0, "Card 1", "{{Front}}", "{{Back}}"}}};
inline const NotetypeMeta cloze{
    "Cloze", "", {"Text", "Back Extra"}, {TemplateMeta{0, "Cloze", "{{cloze:Text}}", "{{cloze:Text}}"}}};

// Cards given the same nid are cards of one note, which is how tests build a note with several
// cards.
inline BundleCard basicCard(int64_t cid, int64_t nid, std::string front, std::string back,
                            std::string deck = "French") {
    BundleCard card = testing_support::makeCard(cid, std::move(deck));
    card.nid = nid;
    card.notetype_id = 10;
    card.ord = 0;
    card.fields = {{"Front", std::move(front)}, {"Back", std::move(back)}};
    return card;
}

inline BundleCard clozeCard(int64_t cid, int64_t nid, int64_t ord, std::string text, std::string deck = "French") {
    BundleCard card = testing_support::makeCard(cid, std::move(deck));
    card.nid = nid;
    card.notetype = "Cloze";
    card.notetype_id = 20;
    card.ord = ord;
    card.fields = {{"Text", std::move(text)}, {"Back Extra", ""}};
    return card;
}

// Replaces whatever note types makeStore set, so a test can pass its own map, or an empty one for
// a collection with no types.
inline Store storeWith(std::vector<BundleCard> cards,
                       std::map<std::string, NotetypeMeta> notetypes = {{"10", basic}, {"20", cloze}}) {
    Store store = testing_support::makeStore(std::move(cards));
    store.notetypes = std::move(notetypes);
    return store;
}

inline CSVFile file(std::string_view text) {
    return CSVFile(text, "cards.csv");
}

} // namespace vellorin::csv_test
