/*
 * Passes a card's text to the client together with the current teacher language and returns the
 * reply, trimmed in the case of a hook.
 */
#include "live/client/CardGenerators.hpp"

#include "core/base/TeacherLanguage.hpp"
#include "core/base/Text.hpp"

namespace vellorin {

QCoro::Task<std::vector<std::string>> VariantGenerator::generateValidated(BundleCard card,
                                                                          std::optional<std::string> language) const {
    // The copy lives in the coroutine's frame, so the client outlasts the wait even if this
    // generator is destroyed meanwhile.
    std::shared_ptr<VeruduvaClient> held = client;
    co_return co_await held->variants(card.spoken_question, card.expected_answer, std::string(TeacherLanguage::current().rawValue()), language);
}

QCoro::Task<std::string> MnemonicGenerator::write(Context context) const {
    std::shared_ptr<VeruduvaClient> held = client;
    std::vector<QByteArray> images;
    // At most one picture is sent; without one the list stays empty.
    if (context.image) images.push_back(QByteArray::fromStdString(*context.image));
    std::string hook = co_await held->mnemonic(context.question, context.answer, context.notetype, context.deck,
                                               context.fields, context.lapses, context.priorReviews, context.avoid,
                                               context.isOcclusion, images, std::string(TeacherLanguage::current().rawValue()), context.language);
    co_return text::trimmed(hook);
}

} // namespace vellorin
