/*
 * Looks up speech model folders on disk for a locale and keeps a capped list of the locales in
 * use. A request goes through installNow, which takes a slot in that list, releasing another
 * locale's if the list is full, then searches the folders and records the hearing as installed
 * once a model turns up. A one-time background job ranks the languages a card collection is
 * answered in and installs them after the home language. The shared object's state is guarded by
 * its lock and the folder override by foldersLock; where both are needed, lock is taken first.
 */
#include "live/speech/SpeechModels.hpp"

#include "core/base/Config.hpp"
#include "core/base/Diag.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/content/LanguageGuide.hpp"
#include "core/store/Store.hpp"

#include "live/speech/WaitFor.hpp"

#include <QThreadPool>
#include "live/cards/ReleaseOnPool.hpp"

#include <algorithm>
#include <cctype>

#ifndef VELLORIN_SYSTEM_SPEECH_MODELS
#define VELLORIN_SYSTEM_SPEECH_MODELS "/usr/share/pocketsphinx/model"
#endif

namespace vellorin {

namespace {

std::mutex foldersLock;
// When set, it replaces both default folders, so an empty list means no model is found at all.
std::optional<std::vector<std::filesystem::path>> folderOverride;

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Returns a copy, so callers walk the disk without holding foldersLock. The support directory
// comes first and wins over the system folder for the same locale.
std::vector<std::filesystem::path> searchFolders() {
    {
        std::lock_guard guard(foldersLock);
        if (folderOverride) return *folderOverride;
    }
    std::vector<std::filesystem::path> folders;
    // When the support directory can't be had, the system folder alone is searched.
    try {
        folders.push_back(Config::supportDirectory() / "speech-models");
    } catch (const std::exception&) {
    }
    folders.push_back(VELLORIN_SYSTEM_SPEECH_MODELS);
    return folders;
}

bool isAcousticModel(const std::filesystem::path& folder) {
    std::error_code error;
    return std::filesystem::is_regular_file(folder / "mdef", error);
}

// A model folder: the acoustic model (the folder itself or a subfolder), a
// dictionary and a general language model beside it.
std::optional<SpeechModel> modelIn(const std::filesystem::path& folder) {
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) return std::nullopt;
    SpeechModel model;
    // The folder itself takes precedence: once this is set, the loop below no longer looks for an
    // acoustic model in subfolders.
    if (isAcousticModel(folder)) model.acousticModel = folder;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const auto& path = entry.path();
        std::string name = path.filename().string();
        if (model.acousticModel.empty() && entry.is_directory(error) && isAcousticModel(path)) {
            model.acousticModel = path;
        } else if (!model.dictionary && name.ends_with(".dict")) {
            // The first match is kept, and directory order is unspecified, so a folder should hold
            // a single dictionary. The same goes for the language model.
            model.dictionary = path;
        } else if (!model.languageModel && name.ends_with(".lm.bin") && name.find("-phone") == std::string::npos) {
            model.languageModel = path;
        }
    }
    // Only the acoustic model is required; the dictionary and the language model may stay unset.
    if (model.acousticModel.empty()) return std::nullopt;
    return model;
}

std::optional<SpeechModel> installedModel(const std::string& locale) {
    for (const auto& root : searchFolders()) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
            // Case is ignored, so a folder named "en-us" serves the locale "en-US".
            if (lowered(entry.path().filename().string()) != lowered(locale)) continue;
            // A folder with the right name but no acoustic model doesn't end the search; a later
            // root can still supply one.
            if (auto model = modelIn(entry.path())) return model;
        }
    }
    return std::nullopt;
}

} // namespace

SpeechModels& SpeechModels::shared() {
    static SpeechModels models;
    return models;
}

SpeechModels::~SpeechModels() {
    // The background job uses this object until its very end, so destruction blocks until it has
    // cleared preparing.
    std::unique_lock guard(lock);
    prepared_.wait(guard, [this] { return !preparing; });
}

void SpeechModels::setSearchFolders(std::optional<std::vector<std::filesystem::path>> folders) {
    std::lock_guard guard(foldersLock);
    folderOverride = std::move(folders);
}

std::optional<SpeechModel> SpeechModels::model(const Hearing& hearing) {
    if (auto own = installedModel(hearing.locale)) return own;
    // The other offered languages borrow the English acoustic model; their
    // words come from the phonemizer.
    const auto offered = hearing.dictation ? Hearing::dictationLocales() : Hearing::supportedLocales();
    // English never borrows: an English locale without a folder of its own gets no model here.
    if (hearing.language() != "en" && std::find(offered.begin(), offered.end(), hearing.locale) != offered.end()) {
        if (auto english = installedModel("en-US")) {
            english->borrowedAcousticModel = true;
            return english;
        }
    }
    return std::nullopt;
}

std::vector<std::string> SpeechModels::reservedLocales() const {
    std::lock_guard guard(lock);
    return reserved;
}

QCoro::Task<bool> SpeechModels::ready(Hearing hearing) {
    {
        std::lock_guard guard(lock);
        if (installed.contains(hearing)) co_return true;
    }
    // The lock is released before this call because installNow takes it again. With nothing to
    // keep, any reserved locale may be released to make room.
    co_return installNow(hearing, {});
}

QCoro::Task<bool> SpeechModels::install(Hearing hearing, std::set<Hearing> keeping) {
    {
        std::lock_guard guard(lock);
        if (installed.contains(hearing)) co_return true;
    }
    co_return installNow(hearing, keeping);
}

bool SpeechModels::installNow(const Hearing& hearing, const std::set<Hearing>& keeping) {
    std::lock_guard guard(lock);
    if (std::find(reserved.begin(), reserved.end(), hearing.locale) == reserved.end()) {
        if (reserved.size() >= maximumReservedLocales) {
            // Picks the locale reserved longest ago that no hearing in keeping uses.
            auto spare = std::find_if(reserved.begin(), reserved.end(), [&](const std::string& locale) {
                return std::none_of(keeping.begin(), keeping.end(),
                                    [&](const Hearing& kept) { return kept.locale == locale; });
            });
            if (spare == reserved.end()) {
                Diag::log("stt: no room for " + hearing.text() + " — this system allows " +
                          std::to_string(reserved.size()) + " languages");
                return false;
            }
            // Logged before the erase, which invalidates spare.
            Diag::log("stt: released " + *spare + " to make room for " + hearing.text());
            reserved.erase(spare);
        }
        reserved.push_back(hearing.locale);
    }
    if (!model(hearing)) {
        Diag::log("stt: couldn't install " + hearing.text() + ": no speech model folder for it is installed");
        return false;
    }
    installed.insert(hearing);
    return true;
}

QCoro::Task<> SpeechModels::prepare(std::vector<std::string> languages, std::string home) {
    std::vector<std::string> order{home};
    // Home goes first so that the cap below can't push it out.
    order.insert(order.end(), languages.begin(), languages.end());
    std::vector<Hearing> chosen;
    for (const auto& language : order) {
        if (chosen.size() == maximumReservedLocales) break;
        auto hearing = Hearing::resolve(language);
        // Skipped entries don't count towards the cap: home "fr" with "de" and "fr" gives two
        // hearings, not three.
        if (!hearing || std::find(chosen.begin(), chosen.end(), *hearing) != chosen.end()) continue;
        chosen.push_back(*hearing);
    }
    // Keeps one install from releasing another chosen locale. At most maximumReservedLocales are
    // chosen, so a full list always has one to spare.
    std::set<Hearing> keep(chosen.begin(), chosen.end());
    for (const auto& hearing : chosen) {
        bool ok = co_await install(hearing, keep);
        Diag::log("stt: " + hearing.text() + " " + (ok ? "ready" : "not ready — heard in his own language meanwhile"));
    }
}

namespace {

// The languages other than `home` that the collection's spoken cards are
// answered in, the most used first; the collection is let go on return.
std::vector<std::string> answerLanguages(std::shared_ptr<const Store> store, const std::string& home) {
    if (!store) return {};
    LanguageGuide guide(store->cards, home);
    // The pointers lead into store->cards and stay valid because the store parameter is held until
    // return.
    std::map<std::string, std::vector<const BundleCard*>> decks;
    auto blank = [](const std::string& text) {
        return text.find_first_not_of(" \t\r\n") == std::string::npos;
    };
    for (const auto& card : store->cards) {
        if (!card.voice_eligible || card.suspended || card.deleted) continue;
        if (blank(card.spoken_question) || blank(card.expected_answer)) continue;
        decks[std::string(card.topDeck())].push_back(&card);
    }
    std::map<std::string, double> weights;
    for (const auto& [deck, kept] : decks) {
        size_t n = kept.size();
        // Bounds the language guesses per deck: 250 cards give a stride of 4 and 63 samples, each
        // counting for about 3.97 cards. Below 120 cards every one is sampled.
        size_t stride = std::max<size_t>(1, n / 60);
        std::vector<const BundleCard*> samples;
        for (size_t i = 0; i < n; i += stride) samples.push_back(kept[i]);
        double share = static_cast<double>(n) / static_cast<double>(samples.size());
        for (const auto* card : samples) weights[guide.languages(*card).answer] += share;
    }
    std::vector<std::pair<std::string, double>> ranked;
    for (const auto& [language, weight] : weights) {
        // Weights estimate card counts, so a language with about four cards is left out.
        if (weight >= 5 && !LanguageGuide::same(language, home)) ranked.emplace_back(language, weight);
    }
    // Equal weights keep the map's alphabetical order.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> languages;
    for (const auto& [language, weight] : ranked)
        languages.push_back(language);
    return languages;
}

} // namespace

void SpeechModels::prepare(StoreSnapshot collection) {
    std::string home = inEnglish() ? "en" : "fr";
    {
        std::lock_guard guard(shared().lock);
        if (shared().prepared) return;
        // Both flags are set under one lock before the job starts, so a second call returns at
        // once and the destructor already knows to wait.
        shared().prepared = true;
        shared().preparing = true;
    }
    // It waits for installs for as long as they take: not on the process-wide pool, which painting uses.
    static QThreadPool* pool = lastingPool(1);
    pool->start([collection = std::move(collection), home]() mutable {
        // Declared first, so it runs last, on the early return and on an exception alike;
        // otherwise the destructor would wait forever.
        struct Done {
            ~Done() {
                SpeechModels& models = shared();
                std::lock_guard guard(models.lock);
                models.preparing = false;
                // Notified under the lock, so the waiting destructor can't go on and destroy
                // prepared_ during this call.
                models.prepared_.notify_all();
            }
        } done;
        // The exchange empties the capture, so the job doesn't hold the collection through the
        // installs below.
        std::vector<std::string> languages = answerLanguages(std::exchange(collection, {}).take(), home);
        if (languages.empty()) return;
        std::string joined;
        for (const std::string& language : languages)
            joined += (joined.empty() ? "" : ", ") + language;
        Diag::log("stt: this collection is answered in " + joined + " besides " + home);
        // Blocks this pool thread until every install is done; only then does Done clear
        // preparing.
        vellorin::waitFor(shared().prepare(languages, home));
    });
}

} // namespace vellorin
