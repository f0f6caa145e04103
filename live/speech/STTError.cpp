/*
 * Builds speech input errors whose message is fixed at construction. Each factory passes its kind
 * to the private constructor, which has messageOf compose the text for the base class and then
 * keeps kind and detail, so a handler can branch on them without parsing the message.
 */
#include "live/speech/STTError.hpp"

#include "core/base/TeacherLanguage.hpp"

namespace vellorin {

namespace {

// The language is read once per call, so an error already made keeps its text if the teacher
// language changes later. The switch has no default, which lets a compiler that warns about
// unhandled enumerators point out a new kind without a text.
std::string messageOf(STTError::Kind kind, const std::string& detail) {
    bool english = inEnglish();
    switch (kind) {
    case STTError::Kind::modelUnavailable:
        return english ? "The selected speech model isn't available on this computer (" + detail +
                             "). Speech models come with the system's packages (pocketsphinx-en-us) or in the "
                             "folder speech-models of the support folder."
                       : "Le modèle de reconnaissance vocale choisi n’est pas disponible sur cet ordinateur (" +
                             detail +
                             "). Les modèles viennent avec les paquets du système (pocketsphinx-en-us) ou dans le "
                             "dossier speech-models du dossier de support.";
    case STTError::Kind::localeUnsupported:
        return english ? "Speech recognition does not support your language on this system."
                       : "La reconnaissance vocale ne prend pas en charge ta langue sur ce système.";
    case STTError::Kind::micDenied:
        return english ? "The sound server refused the microphone (no sound server answered, or it has no "
                         "microphone to record from)."
                       : "Le serveur de son a refusé le micro (aucun serveur de son n’a répondu, ou il n’a aucun "
                         "micro où enregistrer).";
    case STTError::Kind::noAudioFormat:
        return english ? "No compatible audio format for the transcriber."
                       : "Aucun format audio compatible pour la transcription.";
    case STTError::Kind::microphoneUnavailable:
        return english ? "The microphone stopped and would not reopen — no microphone was found, or another "
                         "program holds it. Leaving and restarting the session should get it back."
                       : "Le micro s’est arrêté et n’a pas pu rouvrir — aucun micro n’a été trouvé, ou un autre "
                         "programme le tient. Quitter et relancer la session devrait le rétablir.";
    }
    // Reached only with a value outside the enumerators, since each case returns; the message is
    // then empty.
    return {};
}

} // namespace

// The base class is initialised before the members, so messageOf reads detail before it is moved
// from.
STTError::STTError(Kind kind, std::string detail)
    : std::runtime_error(messageOf(kind, detail)), kind(kind), detail(std::move(detail)) {}

STTError STTError::modelUnavailable(std::string detail) {
    return STTError(Kind::modelUnavailable, std::move(detail));
}
STTError STTError::localeUnsupported() {
    return STTError(Kind::localeUnsupported, {});
}
STTError STTError::micDenied() {
    return STTError(Kind::micDenied, {});
}
STTError STTError::noAudioFormat() {
    return STTError(Kind::noAudioFormat, {});
}
STTError STTError::microphoneUnavailable() {
    return STTError(Kind::microphoneUnavailable, {});
}

} // namespace vellorin
