/*
 * Turns a card into an ask: the wording to put to the learner and the clip that speaks it. The
 * first prepared() call for a card starts run(), which wraps build(); later calls for that card
 * wait on the same Preparation. build() picks a wording, gets its audio and may start
 * rewordInBackground(), whose results serve later picks. A failed preparation leaves `tasks`,
 * while a successful one stays there, so a card keeps one wording and clip for as long as this
 * preparer lives.
 */
#include "live/walk/ClientTutorPreparer.hpp"

#include "core/base/Diag.hpp"
#include "core/sync/SyncManager.hpp"
#include "live/client/ProxyTTS.hpp"

#include <QUuid>
#include <fmt/format.h>

#include <chrono>

namespace vellorin {

QCoro::Task<std::shared_ptr<ClientTutorPreparer>>
ClientTutorPreparer::create(Config config, const Store& store, std::shared_ptr<VeruduvaClient> client,
                            std::optional<LanguageGuide> guide, std::string sessionRef, const SyncManager& sync) {
    // Everything read from the store and the sync manager is read before the
    // first suspension: neither is held past it.
    MnemonicStore mnemonics = MnemonicStore::load(sync);
    auto reviews = store.appReviews;
    std::shared_ptr<TTSProvider> provider = co_await ProxyTTS::speechProvider(client, sessionRef);
    VariantGenerator generator{client};
    // The generator is captured by value because this function is kept by the preparer and called
    // long after create() has returned.
    Reword reword = [generator](BundleCard card, std::optional<std::string> language) {
        return generator.generateValidated(std::move(card), std::move(language));
    };
    co_return std::make_shared<ClientTutorPreparer>(config.supportDir, std::move(reviews), std::move(provider),
                                                    std::move(reword), std::move(guide), std::move(sessionRef),
                                                    std::move(mnemonics));
}

ClientTutorPreparer::ClientTutorPreparer(const std::filesystem::path& supportDir, AppReviews appReviews,
                                         std::shared_ptr<TTSProvider> provider, Reword reword,
                                         std::optional<LanguageGuide> guide, std::string sessionRef,
                                         MnemonicStore mnemonics)
    : session(std::move(sessionRef)), cache(supportDir / "tts-cache"), provider(std::move(provider)),
      reword(std::move(reword)), guide(std::move(guide)), variants(VariantStore::load(supportDir / "variants.jsonl")),
      mnemonics(std::move(mnemonics)), appReviews(std::move(appReviews)) {}

std::string ClientTutorPreparer::newSessionRef() {
    return "walk:" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
}

QCoro::Task<TutorPreparer::Ask> ClientTutorPreparer::prepared(BundleCard card) {
    // Holds the preparer through the wait below, even if the walk lets go of it meanwhile.
    auto self = shared_from_this();
    std::shared_ptr<Preparation> preparation;
    if (auto found = tasks.find(card.cid); found != tasks.end()) {
        preparation = found->second;
    } else {
        // Stored before anything suspends, so that callers arriving together
        // share it; a build that fails at once has already removed it again.
        preparation = std::make_shared<Preparation>();
        tasks.emplace(card.cid, preparation);
        run(preparation, card);
    }
    co_await preparation->ended->wait();
    if (preparation->error) std::rethrow_exception(preparation->error);
    // A copy: QCoro moves from any non-const lvalue handed to co_return, and
    // every waiter of the card reads this one.
    Ask ask = *preparation->ask;
    co_return ask;
}

// Writes the result of build() into the shared Preparation instead of returning it, so one
// outcome, ask or exception, reaches every waiter. The card is a parameter by value: build() only
// refers to it, and this frame keeps it alive until the build ends.
QCoro::Task<> ClientTutorPreparer::run(std::shared_ptr<Preparation> preparation, BundleCard card) {
    auto self = shared_from_this();
    try {
        QCoro::Task<Ask> building = build(card);
        preparation->ask = co_await std::move(building);
    } catch (...) {
        preparation->error = std::current_exception();
        // Forgotten, so that the next call for the card starts afresh.
        if (auto found = tasks.find(card.cid); found != tasks.end() && found->second == preparation)
            tasks.erase(found);
    }
    // Fired last and on both paths: waiters read `ask` or `error` as soon as they wake, and would
    // wait forever if a failure skipped it.
    preparation->ended->fire();
}

// Starts the same shared preparation and drops its result. A failure is swallowed here; prepared()
// then begins again when the walk really needs the card.
void ClientTutorPreparer::warm(BundleCard card) {
    [](std::shared_ptr<ClientTutorPreparer> self, BundleCard card) -> QCoro::Task<> {
        try {
            co_await self->prepared(std::move(card));
        } catch (...) {
        }
    }(shared_from_this(), std::move(card));
}

QCoro::Task<TutorPreparer::Ask> ClientTutorPreparer::build(const BundleCard& card) {
    const auto start = std::chrono::steady_clock::now();
    auto reviews = appReviews.find(card.cid);
    // A card without an entry counts as zero reviews. The counts were copied when the preparer was
    // made, so answers given during this walk do not move the pick.
    std::string question = variants.pickQuestion(card, reviews == appReviews.end() ? 0 : reviews->second);
    QCoro::Task<AudioCache::Audio> fetching = cache.questionAudio(question, *provider);
    AudioCache::Audio audio = co_await std::move(fetching);
    recordAudio(audio.url, audio.cacheHit);
    // Marked only once the audio is there, which is what isReady() promises; a failure above
    // leaves the card unready.
    done.insert(card.cid);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Diag::log(fmt::format("tutor: question {} audio ready in {:.2f}s ({})", card.cid, seconds,
                          audio.cacheHit ? "cached" : "downloaded"));

    auto saved = variants.byCard.find(card.cid);
    if ((saved == variants.byCard.end() || saved->second.empty()) && !generating.contains(card.cid)) {
        // Marked before the request starts, so a second build of the card cannot ask for the same
        // rewordings. rewordInBackground() takes the mark away when it ends.
        generating.insert(card.cid);
        rewordInBackground(card);
    }
    co_return Ask{std::move(question), audio.url};
}

QCoro::Task<> ClientTutorPreparer::rewordInBackground(BundleCard card) {
    auto self = shared_from_this();
    std::optional<std::string> language;
    if (guide) language = guide->questionLanguage(card);
    std::vector<std::string> texts;
    bool asked = false;
    try {
        QCoro::Task<std::vector<std::string>> asking = reword(card, language);
        texts = co_await std::move(asking);
        asked = true;
    } catch (...) {
        // A failed request is not reported: the card is asked in its own words.
    }
    // A failed request and an empty reply both save nothing. Rewordings that do arrive leave the
    // ask already built as it is.
    if (asked && !texts.empty()) {
        try {
            variants.add(card.cid, texts, "veruduva");
        } catch (const std::exception& error) {
            Diag::log("tutor: rewordings for " + std::to_string(card.cid) + " could not be saved \u2014 " +
                      error.what());
        }
    }
    generating.erase(card.cid);
}

// Bypasses `tasks` and does not count the clip in the audio totals; the caller does that with
// recordAudio() when it plays the line.
QCoro::Task<AudioCache::Audio> ClientTutorPreparer::lineAudio(std::string text) {
    auto self = shared_from_this();
    QCoro::Task<AudioCache::Audio> fetching = cache.audio(std::move(text), *provider);
    co_return co_await std::move(fetching);
}

std::optional<std::string> ClientTutorPreparer::hook(int64_t cardID) const {
    auto found = mnemonics.active.find(cardID);
    if (found == mnemonics.active.end()) return std::nullopt;
    return found->second;
}

} // namespace vellorin
