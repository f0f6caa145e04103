// The built-in texts of the import errors, one per kind.
#include "core/anki/ImportFailure.hpp"

namespace vellorin {

// Maps a kind to a string literal, so the pointer stays valid for the whole run and needs no
// freeing. The switch has no default label on purpose of coverage: every enumerator has its case,
// and a compiler that checks enum switches can report a new kind that was given no text.
const char* importFailureText(ImportFailure::Kind kind) {
    using Kind = ImportFailure::Kind;
    switch (kind) {
    case Kind::tooManyFiles:
        return "This export contains too many files.";
    case Kind::invalidEntry:
        return "This export contains an invalid or oversized file.";
    case Kind::packageTooLarge:
        return "This export is larger than 20 GB.";
    case Kind::noCollectionEntry:
        return "Choose an Anki .colpkg or .apkg export containing a collection.";
    case Kind::integrityCheckFailed:
        return "The export failed its integrity check.";
    case Kind::invalidMediaMap:
        return "Invalid media map.";
    case Kind::unsafeMediaFile:
        return "The export contains a missing, duplicate, or unsafe media file.";
    case Kind::expandedTooLarge:
        return "The expanded export is larger than 20 GB.";
    case Kind::outOfMemory:
        return "Not enough memory to import.";
    case Kind::invalidCompressedData:
        return "Invalid compressed export.";
    case Kind::damagedCompressedData:
        return "The compressed export is damaged.";
    case Kind::decompressedFileTooLarge:
        return "A decompressed file exceeds 2 GB.";
    case Kind::incompleteCompressedData:
        return "The compressed export is incomplete.";
    case Kind::truncatedMetadata:
        return "Truncated export metadata.";
    case Kind::invalidMetadata:
        return "Invalid export metadata.";
    case Kind::unsupportedMetadata:
        return "Unsupported export metadata.";
    case Kind::databaseUnopenable:
        return "The exported collection could not be opened.";
    case Kind::unsupportedSchema:
        return "This Anki export uses an unsupported or damaged database schema.";
    case Kind::incompleteRead:
        return "The exported database could not be read completely.";
    case Kind::rowLimitExceeded:
        // The figure is fixed text that matches maximumStatementRows in ImportDatabase.hpp.
        // Changing that constant does not change this sentence, so both have to be edited
        // together.
        return "This collection exceeds the import limit of two million rows per table.";
    case Kind::valueTooLarge:
        // This matches the default of ImportLimits::maximumValueBytes, 64 * 1024 * 1024 bytes. A
        // caller that opens the database with another limit still gets this wording, unless it
        // builds the failure with a message of its own.
        return "This collection holds a value larger than 64 MB.";
    case Kind::timeLimitExceeded:
        return "Reading the exported collection took too long.";
    case Kind::invalidCollectionMetadata:
        return "Invalid Anki collection metadata.";
    case Kind::noCollection:
        return "This export has no collection.";
    case Kind::deckLimitsOutOfRange:
        return "Anki deck limits are out of range.";
    case Kind::learningStepsOutOfRange:
        return "Anki learning steps are out of range.";
    case Kind::incompleteTemplate:
        return "A card template is incomplete.";
    case Kind::missingReference:
        return "A card refers to a missing note, deck, or template.";
    case Kind::unexpectedFieldCount:
        return "A note has an unexpected number of fields.";
    case Kind::noNotes:
        return "Paste some notes or question-and-answer lines before previewing cards.";
    case Kind::noCardsExtracted:
        return "No cards could be extracted from this text.";
    case Kind::pdfUnopenable:
        return "This PDF could not be opened or has no pages.";
    case Kind::pdfTooLarge:
        return "This PDF is too big to read.";
    case Kind::pdfWithoutText:
        return "This PDF contains no selectable text.";
    case Kind::pdfProtected:
        return "This PDF is protected by a password.";
    case Kind::pdfTooSlow:
        return "Reading this PDF's text took too long.";
    case Kind::pdfTooMuchText:
        return "This PDF holds too much text to read.";
    case Kind::noCardsGenerated:
        return "No cards could be generated from this topic.";
    }
    // Reached by a value outside the enumerators, such as an integer cast to Kind. The function
    // therefore never returns null, which the std::runtime_error constructor below could not
    // accept.
    return "The import failed.";
}

// The base class copies the text, so what() does not depend on the literal. In both initializers,
// kind in the parentheses is the parameter, not the member.
ImportFailure::ImportFailure(Kind kind) : std::runtime_error(importFailureText(kind)), kind(kind) {}

// The message replaces only the wording; kind is stored as given, so code that branches on it
// works the same whichever text or language the caller picked.
ImportFailure::ImportFailure(Kind kind, const std::string& message)
    : std::runtime_error(message), kind(kind) {}

} // namespace vellorin
