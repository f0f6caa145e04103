/*
 * Builds the picture errors, each from an English and a French wording. Every factory hands both
 * to one helper, which picks by the teacher language at that moment. An error keeps the chosen
 * text, so a later change of language does not alter it. The text is all an error carries: there
 * is no kind to tell one from another.
 */
#include "core/media/ImageError.hpp"

#include "core/base/TeacherLanguage.hpp"

namespace vellorin {

namespace {

// French serves whenever the language is not English. Neither pointer may be null, since a
// std::string is built from the chosen one.
ImageError made(const char* english, const char* french) {
    return ImageError(std::string(inEnglish() ? english : french));
}

} // namespace

ImageError ImageError::unverifiedSource() {
    return made("The image source could not be verified.", "La source de l’image n’a pas pu être vérifiée.");
}
ImageError ImageError::notDownloadable() {
    return made("That image couldn't be downloaded. Try another image.",
                "Impossible de télécharger cette image. Essaie une autre image.");
}
ImageError ImageError::tooLarge() {
    return made("That image is too large. Try another image.", "Cette image est trop lourde. Essaie une autre image.");
}
ImageError ImageError::unreadable() {
    return made("That file isn't a readable image. Try another image.",
                "Ce fichier n’est pas une image lisible. Essaie une autre image.");
}
ImageError ImageError::noneFound() {
    return made("No reliable image found for this card. You can still add one in Edit card.",
                "Aucune image fiable trouvée pour cette carte. Tu peux toujours en ajouter une via Modifier la carte.");
}
ImageError ImageError::cardChanged() {
    return made("The card changed while searching. Try again with its new answer.",
                "La carte a changé pendant la recherche. Réessaie avec sa nouvelle réponse.");
}
// The text tells the user that the image wasn't added, so it fits only where the card was left as
// it was.
ImageError ImageError::noAnswerField() {
    return made("This card no longer has a separate answer field. The image wasn't added.",
                "Cette carte n’a plus de champ de réponse distinct. L’image n’a pas été ajoutée.");
}
ImageError ImageError::alreadyOnAnswer() {
    return made("This image is already on the answer.", "Cette image figure déjà sur la réponse.");
}

} // namespace vellorin
