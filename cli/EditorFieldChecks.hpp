// The content self-test's family of the card editor's field model
// (FieldDraft), in memory over the sandbox collection: a picture-only field
// and words typed beside it, imported cards re-derived unchanged on saving,
// line breaks, entities and attachments kept in place, pictures and sounds
// moved between fields, twin back fields and right-to-left isolation, rows of
// pictures, emphasis, fields kept as HTML, and every field in use surviving
// being opened and saved.
#pragma once

#include "core/content/CardText.hpp"
#include "core/store/Store.hpp"

#include <functional>

#include <ostream>

namespace vellorin::CLI {

// What the family proves, replaceable one at a time by a test that breaks a
// property; the command always uses these.
struct EditorFieldSubjects {
    // A card's spoken question and expected answer from its fields.
    std::function<CardText::Derived(const FieldMap&, const std::vector<std::string>&, std::string_view, int64_t, bool)>
        derive = defaultDerive;
    static CardText::Derived defaultDerive(const FieldMap& fields, const std::vector<std::string>& names,
                                           std::string_view notetype, int64_t ord, bool isCloze);
};

// One line on `out` per check; TestFailure at the first broken property.
// Cards whose id is below `writtenFrom` came with the collection. Writes nothing.
void editorFieldChecks(const Store& store, int64_t writtenFrom, std::ostream& out,
                       const EditorFieldSubjects& subjects = {});

} // namespace vellorin::CLI
