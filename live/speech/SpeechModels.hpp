// Speech-model assets: which installed model folder a hearing uses, and the
// process-wide bookkeeping of which models are ready.
//
// Models are never downloaded: a model is an installed folder, either the
// system's (the pocketsphinx-en-us package) or one placed under
// "<support>/speech-models/<locale>". A folder holds the acoustic model (a
// subfolder with "mdef"), and may hold a pronunciation dictionary ("*.dict")
// and a general language model ("*.lm.bin"). French has no acoustic model of
// its own on these machines: unless such a folder exists for fr-FR it is heard
// with the English acoustic model and espeak-ng's pronunciations. "Installing"
// is finding the folder; reserving a locale is bookkeeping. Every call is safe
// from any thread; calls are serialised under one lock.
#pragma once

#include "core/store/StoreSnapshot.hpp"
#include "live/speech/Hearing.hpp"

#include <qcoro/qcorotask.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vellorin {

struct Store;

struct SpeechModel {
    std::filesystem::path acousticModel;
    std::optional<std::filesystem::path> dictionary;
    std::optional<std::filesystem::path> languageModel;
    // True when the acoustic model is not of the hearing's language, so every
    // word's pronunciation comes from the phonemizer.
    bool borrowedAcousticModel = false;
};

class SpeechModels {
public:
    static SpeechModels& shared();

    // The model folder a hearing uses now, none when none is installed.
    // `searchFolders` (tests) replaces the system's and the support folder's.
    static std::optional<SpeechModel> model(const Hearing& hearing);
    static void setSearchFolders(std::optional<std::vector<std::filesystem::path>> folders);

    // Whether the hearing's model can be used now.
    QCoro::Task<bool> ready(Hearing hearing);
    // Whether the model is installed afterwards; `keeping` names hearings whose
    // reservations must not be released to make room.
    QCoro::Task<bool> install(Hearing hearing, std::set<Hearing> keeping);
    // Installs the models of `home` and then of `languages`, in that order.
    QCoro::Task<> prepare(std::vector<std::string> languages, std::string home);
    // Starts the collection-wide preparation once per run on a thread of its
    // own (it waits for installs); returns at once. The collection is read there.
    static void prepare(StoreSnapshot collection);

    // The most reserved locales at once.
    static constexpr size_t maximumReservedLocales = 4;
    std::vector<std::string> reservedLocales() const;

    // Waits for a preparation still running: it works on this manager, and a
    // process may end (its statics going) while a pool thread still prepares.
    ~SpeechModels();

private:
    bool installNow(const Hearing& hearing, const std::set<Hearing>& keeping);

    mutable std::mutex lock;
    std::set<Hearing> installed;
    std::vector<std::string> reserved;
    bool prepared = false;
    bool preparing = false;
    std::condition_variable prepared_;
};

} // namespace vellorin
