/*
 * Asks for a memory hook for one card at a time and stores it. ask gathers all that depends on the
 * card and the collection before anything suspends, then request renders the picture on a pool
 * thread, calls the writer and adds the hook on the way back. `running_` admits a single request,
 * while `status_` and `working_` tell the views what happened and to which card; `changed` is
 * emitted once at the start and once at the end.
 */
#include "live/client/MnemonicCoach.hpp"

#include "core/base/TeacherLanguage.hpp"
#include "core/base/Text.hpp"
#include "core/content/CardImage.hpp"
#include "core/content/LanguageGuide.hpp"
#include "core/media/MediaPack.hpp"
#include "core/store/Store.hpp"
#include "live/client/CardGenerators.hpp"
#include "live/client/PoolTask.hpp"
#include "live/client/VeruduvaClient.hpp"

#include <QPointer>
#include <QThreadPool>

namespace vellorin {

namespace {

constexpr int pictureLimit = 1024;

QCoro::Task<std::string> serviceWriter(MnemonicContext context) {
    MnemonicGenerator generator{AIProvisioning::client()};
    co_return co_await generator.write(std::move(context));
}

// Why a card without question text cannot be sent, by what media it refers to.
std::string refusalFor(const std::vector<std::string>& references) {
    const bool en = inEnglish();
    // A picture takes precedence: a card that refers to both a sound and a picture gets the
    // picture message. References with no picture among them are taken as sound.
    if (std::any_of(references.begin(), references.end(), [](const auto& name) { return CardImage::isImage(name); }))
        return en ? "That card's picture hasn't reached this device yet — try again once it has downloaded."
                  : "L’image de cette carte n’est pas encore arrivée sur cet appareil — réessaie une fois le "
                    "téléchargement terminé.";
    if (!references.empty())
        return en ? "That card asks with a sound clip, which the teacher can't listen to."
                  : "Cette carte pose sa question avec un extrait sonore, que le professeur ne peut pas écouter.";
    return en ? "That card has no question text for the teacher to work from."
              : "Cette carte n’a pas de texte de question sur lequel le professeur puisse s’appuyer.";
}

} // namespace

MnemonicCoach::MnemonicCoach(ImageFile imageFile, MnemonicStore hooks, Writer writer, QObject* parent)
    : QObject(parent), imageFile_(std::move(imageFile)), hooks_(std::move(hooks)),
      writer_(writer ? std::move(writer) : Writer(serviceWriter)) {}

void MnemonicCoach::setHooks(MnemonicStore hooks) {
    hooks_ = std::move(hooks);
    emit changed();
}

void MnemonicCoach::ask(const BundleCard& card, const Store& collection, bool another) {
    // A request made while another runs is dropped without a signal, whichever card it is for.
    if (running_) return;
    running_ = true;
    // Kept after a failure, so that error can tell which card the message belongs to.
    working_ = card.cid;
    status_ = {Status::Kind::writing, {}};
    std::vector<std::string> avoid;
    // Hooks written earlier are passed along only when another one is asked for, so the writer can
    // avoid repeating them.
    if (another)
        if (auto written = hooks_.history.find(card.cid); written != hooks_.history.end()) avoid = written->second;
    // Only the first picture reference is tried.
    const std::vector<std::string> references = MediaPack::references(card);
    std::optional<std::filesystem::path> picture;
    auto first = std::find_if(references.begin(), references.end(),
                              [](const auto& name) { return CardImage::isImage(name); });
    if (first != references.end() && imageFile_) picture = imageFile_(*first, collection);
    MnemonicContext context = MnemonicText::context(card, collection, std::move(avoid), std::nullopt);
    context.language = LanguageGuide::questionLanguage(card, collection, inEnglish() ? "en" : "fr");
    std::optional<std::string> refusal;
    // Only prepared here: request drops the refusal if a picture can be rendered, since that can
    // stand in for the missing text.
    if (context.question.empty()) refusal = refusalFor(references);
    emit changed();
    request(card, std::move(context), std::move(picture), std::move(refusal));
}

QCoro::Task<> MnemonicCoach::request(BundleCard card, MnemonicContext context,
                                     std::optional<std::filesystem::path> picture, std::optional<std::string> refusal) {
    // The coach may be destroyed during a wait. This pointer then turns null, and it is tested
    // after each wait before a member is touched; the parameters are copies held by the coroutine.
    QPointer<MnemonicCoach> self(this);
    std::string text;
    std::exception_ptr failure;
    try {
        if (picture) {
            // The job captures copies of the card and the path, so the pool thread never reaches
            // into the coach.
            auto rendering = runOnPool(*QThreadPool::globalInstance(), [card, file = *picture] {
                return CardImage::answerSide(card, file, pictureLimit);
            });
            context.image = co_await std::move(rendering);
            if (!self) co_return;
        }
        // With no question text, a rendered picture lets the request go on, while a missing file
        // or an empty rendering ends here with the prepared wording.
        if (refusal && !context.image) throw Unwritable(*refusal);
        QCoro::Task<std::string> writing = writer_(std::move(context));
        text = co_await std::move(writing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (!failure) {
        text = text::trimmed(text);
        if (text.empty()) {
            status_ = {Status::Kind::failed, inEnglish() ? "The teacher came back with nothing — try again."
                                                       : "Le professeur n’a rien renvoyé — réessaie."};
        } else {
            // A failure to store the hook is caught here and shown like one of the writer's. If it
            // escaped, `running_` would stay set and later requests would be ignored.
            try {
                hooks_.add(card.cid, text, "veruduva");
                status_ = {Status::Kind::idle, {}};
                working_.reset();
                // Called after the hook is added, so a listener that reads the hooks finds the new
                // one.
                if (wrote_) wrote_();
            } catch (...) {
                failure = std::current_exception();
            }
        }
    }
    if (failure) status_ = {Status::Kind::failed, explain(failure)};
    // Cleared before the signal, so a listener may ask again straight away.
    running_ = false;
    emit changed();
}

void MnemonicCoach::forget() {
    // Only a failure can be dismissed; a request still being written keeps its status.
    if (status_.kind != Status::Kind::failed) return;
    status_ = {Status::Kind::idle, {}};
    working_.reset();
    emit changed();
}

std::optional<std::string> MnemonicCoach::error(const BundleCard& card) const {
    // After a success `working_` is empty and equals no card id.
    if (status_.kind == Status::Kind::failed && working_ == card.cid) return status_.message;
    return std::nullopt;
}

std::string MnemonicCoach::explain(std::exception_ptr error) {
    // The handlers go from specific to general, so refusals and client failures keep their own
    // wording. Other exceptions get a prefix: a what() of "timeout" reads "Couldn't reach the
    // teacher: timeout".
    try {
        std::rethrow_exception(error);
    } catch (const Unwritable& refused) {
        return refused.why;
    } catch (const VeruduvaClient::Failure& failure) {
        return failure.description();
    } catch (const std::exception& other) {
        // The dynamic cast finds a LocalizedError even when it is a separate base beside
        // std::exception.
        if (auto worded = dynamic_cast<const LocalizedError*>(&other)) return worded->localizedDescription();
        const bool en = inEnglish();
        return (en ? "Couldn't reach the teacher: " : "Impossible de joindre le professeur\u00a0: ") +
               std::string(other.what());
    } catch (...) {
        const bool en = inEnglish();
        return en ? "Couldn't reach the teacher: unknown error"
                  : "Impossible de joindre le professeur\u00a0: erreur inconnue";
    }
}

} // namespace vellorin
