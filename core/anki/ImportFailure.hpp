// The error of importing Anki packages and setting up collections.
//
// Its text is shown to the learner unchanged. The texts of the package,
// protobuf, database and conversion layers exist in English only; callers
// with texts in both languages pick one when they build the error and pass it
// with their own kind.
#pragma once

#include <stdexcept>
#include <string>

namespace vellorin {

struct ImportFailure : std::runtime_error {
    enum class Kind {
        // Package container and unpacking.
        tooManyFiles,
        invalidEntry,
        packageTooLarge,
        noCollectionEntry,
        integrityCheckFailed,
        invalidMediaMap,
        unsafeMediaFile,
        expandedTooLarge,
        outOfMemory,
        invalidCompressedData,
        damagedCompressedData,
        decompressedFileTooLarge,
        incompleteCompressedData,
        // Protobuf fields.
        truncatedMetadata,
        invalidMetadata,
        unsupportedMetadata,
        // The unpacked Anki database.
        databaseUnopenable,
        unsupportedSchema,
        incompleteRead,
        rowLimitExceeded,
        valueTooLarge,
        timeLimitExceeded,
        invalidCollectionMetadata,
        // Conversion of the collection and its option presets.
        noCollection,
        deckLimitsOutOfRange,
        learningStepsOutOfRange,
        incompleteTemplate,
        missingReference,
        unexpectedFieldCount,
        // Notes, PDF text and generated decks turned into cards.
        noNotes,
        noCardsExtracted,
        pdfUnopenable,
        pdfTooLarge,
        pdfWithoutText,
        pdfProtected,
        pdfTooSlow,
        pdfTooMuchText,
        noCardsGenerated,
    };

    // The kind with its built-in English text.
    explicit ImportFailure(Kind kind);
    // The kind with a text the caller chose.
    ImportFailure(Kind kind, const std::string& message);

    std::string message() const { return what(); }

    Kind kind;
};

// The built-in English text of a kind.
const char* importFailureText(ImportFailure::Kind kind);

} // namespace vellorin
