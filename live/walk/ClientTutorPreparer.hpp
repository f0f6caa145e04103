// The walk's question preparer over the tutor service: each card's wording
// chosen in turn among its spoken question and its saved rewordings, its
// audio from the speech cache or the service's voice, rewordings asked for
// in the background for a card that has none, the card's mnemonic.
//
// Every file it reads or writes comes from the support folder and the sync
// manager it is given, so a sandboxed walk never touches the learner's.
// It lives on the main thread, where the walk awaits it: calls run one at a
// time between suspensions. A task that may throw is made in one statement
// and awaited in the next: g++ 12 destroys the temporaries of a co_await
// expression twice when the awaited task throws. Preparations and rewording tasks are never
// cancelled; they hold the preparer until they end, so a rewording that
// arrives after the walk is still saved.
#pragma once

#include "core/base/Config.hpp"
#include "core/content/LanguageGuide.hpp"
#include "core/store/Store.hpp"
#include "core/tutor/MnemonicStore.hpp"
#include "core/tutor/VariantStore.hpp"
#include "live/client/CardGenerators.hpp"
#include "live/client/WalkSignal.hpp"
#include "live/speech/AudioCache.hpp"
#include "live/walk/TutorPreparer.hpp"

#include <map>
#include <memory>
#include <set>

namespace vellorin {

class SyncManager;

class ClientTutorPreparer final : public TutorPreparer, public std::enable_shared_from_this<ClientTutorPreparer> {
public:
    // Asks the rewordings of a card's question in a language, when known.
    using Reword = std::function<QCoro::Task<std::vector<std::string>>(BundleCard, std::optional<std::string>)>;

    // The preparer of one walk: the speech cache in "tts-cache" and the
    // rewordings of "variants.jsonl" in `config.supportDir`, the mnemonics
    // of `sync`, the service's voice for this walk. Throws the client's
    // failure when the voice cannot be read.
    static QCoro::Task<std::shared_ptr<ClientTutorPreparer>> create(Config config, const Store& store,
                                                                    std::shared_ptr<VeruduvaClient> client,
                                                                    std::optional<LanguageGuide> guide,
                                                                    std::string sessionRef, const SyncManager& sync);

    // Reviews recorded in this system per card, as the store counts them.
    using AppReviews = std::unordered_map<int64_t, int64_t>;

    ClientTutorPreparer(const std::filesystem::path& supportDir, AppReviews appReviews,
                        std::shared_ptr<TTSProvider> provider, Reword reword, std::optional<LanguageGuide> guide,
                        std::string sessionRef, MnemonicStore mnemonics);

    // "walk:" followed by a new lower-case UUID.
    static std::string newSessionRef();

    std::string sessionRef() const override { return session; }
    QCoro::Task<Ask> prepared(BundleCard card) override;
    void warm(BundleCard card) override;
    bool isReady(int64_t cardID) const override { return done.contains(cardID); }
    QCoro::Task<AudioCache::Audio> lineAudio(std::string text) override;
    std::optional<std::string> hook(int64_t cardID) const override;

    // Cards whose rewordings are being asked for.
    const std::set<int64_t>& rewording() const { return generating; }
    const VariantStore& savedVariants() const { return variants; }

private:
    // One card's preparation, shared by every caller until it ends.
    struct Preparation {
        std::shared_ptr<WalkSignal> ended = std::make_shared<WalkSignal>();
        std::optional<Ask> ask;
        std::exception_ptr error;
    };

    QCoro::Task<> run(std::shared_ptr<Preparation> preparation, BundleCard card);
    // `card` is the caller's, alive until the build ends.
    QCoro::Task<Ask> build(const BundleCard& card);
    QCoro::Task<> rewordInBackground(BundleCard card);

    const std::string session;
    const AudioCache cache;
    const std::shared_ptr<TTSProvider> provider;
    const Reword reword;
    const std::optional<LanguageGuide> guide;
    VariantStore variants;
    const MnemonicStore mnemonics;
    const AppReviews appReviews;
    std::map<int64_t, std::shared_ptr<Preparation>> tasks;
    std::set<int64_t> done;
    std::set<int64_t> generating;
};

} // namespace vellorin
