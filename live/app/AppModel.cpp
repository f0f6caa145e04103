#include "live/app/AppModel.hpp"

#include "live/dive/DiveStore.hpp"

#include "core/anki/AnkiExport.hpp"
#include "core/anki/CollectionSetup.hpp"
#include "core/anki/FirstRead.hpp"
#include "core/base/Config.hpp"
#include "core/base/Diag.hpp"
#include "core/base/Files.hpp"
#include "core/base/PlatformWords.hpp"
#include "core/base/Settings.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/collection/CollectionDay.hpp"
#include "core/collection/StoreError.hpp"
#include "core/content/ContentStore.hpp"
#include "core/csv/CSVImportWritten.hpp"
#include "core/log/ReviewLog.hpp"
#include "core/log/UnheardLog.hpp"
#include "core/stats/AnkiHistory.hpp"
#include "core/store/LoadStamp.hpp"
#include "core/store/Recorded.hpp"
#include "core/store/StoreFold.hpp"
#include "core/store/StoreLoader.hpp"
#include "core/store/StoreSnapshot.hpp"
#include "core/sync/LocalSnapshot.hpp"
#include "core/sync/SyncManager.hpp"
#include "live/app/CardThumbnails.hpp"
#include "live/client/PoolTask.hpp"
#include "live/client/WalkSignal.hpp"
#include "live/speech/SpeechModels.hpp"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QMetaObject>
#include <QPointer>
#include <QScopeGuard>
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <utility>

namespace vellorin {

namespace {

constexpr int habitAfterAnswersMs = 2000;

// How long the next spare waits for the last readers of the twin it replaces: a digest of the heavy
// collection takes 0.2-0.4 s on two busy cores; a whole copy of its cards takes as long.
constexpr std::chrono::milliseconds spareReaderPatience{500};

// Reads of the whole collection, seconds each; loads are not serialized.
// Not the process-wide pool: the widgets' painting waits on that one.
QThreadPool& loadPool() {
    static QThreadPool* pool = lastingPool(2);
    return *pool;
}

// Refreshes of a collection already shown.
QThreadPool& refreshPool() {
    static QThreadPool* pool = backgroundPool(2);
    return *pool;
}

} // namespace

AppModel::AppModel(SyncManager& sync, Clock clock, QObject* parent)
    : QObject(parent), sync_(sync), clock_(std::move(clock)),
      logSyncs_([this] { QMetaObject::invokeMethod(this, [this] { emit syncRefused(); }, Qt::QueuedConnection); }),
      dives_(std::make_shared<DiveLibrary>(DiveStore::load(sync))),
      thumbnails_(std::make_unique<CardThumbnails>(
          [](const std::string& name, const Store& store) { return store.mediaURL(name); })) {
    markBackground(background_);
    QPointer<AppModel> self(this);
    dives_->wrote = [self] {
        if (self) self->backUpSoon();
    };
    habitSoon_.setSingleShot(true);
    habitSoon_.setInterval(habitAfterAnswersMs);
    connect(&habitSoon_, &QTimer::timeout, this, &AppModel::refreshHabit);
    // The habit's sentences are written in the teacher language: a new one writes them again.
    languageWatch_.emplace(this, [this] { refreshHabit(); });
}

AppModel::~AppModel() {
    // Work on the pools reads the sync manager and posts to this object; a
    // read left running would outlive the manager it reads through.
    pool_.waitForDone();
    background_.waitForDone();
    loadPool().waitForDone();
    refreshPool().waitForDone();
}

const Store* AppModel::store() const { return store_.get(); }

double AppModel::now() const { return clock_ ? clock_() : ReviewRecorder::now(); }

std::optional<std::filesystem::path> AppModel::diveImage(const std::string& name, const Store& store) {
    return store.mediaURL(name);
}

void AppModel::publish(std::optional<Store> store, std::shared_ptr<Store> twin, std::optional<LoadStamp> stamp,
                       StoreChange change) {
    publishWith(std::move(store), std::move(twin), std::move(stamp), std::move(change), {});
}

void AppModel::publishWith(std::optional<Store> store, std::shared_ptr<Store> twin, std::optional<LoadStamp> stamp,
                           StoreChange change, FoldInto refold,
                           const std::function<void(const StoreSnapshot::Mark&)>& publishedAs) {
    std::shared_ptr<Store> published = store ? std::make_shared<Store>(std::move(*store)) : nullptr;
    std::shared_ptr<Store> itsTwin = published ? std::move(twin) : nullptr;
    comingTwin_ = {};
    // A whole copy takes a while: made on a pool from the published Store,
    // which nothing writes till the copy is done. It starts once the views
    // have taken the Store in, as beside them it slows the deck list's first
    // count and paint; snapshots taken meanwhile wait for it on their own threads.
    // It runs at background priority: a first Study Now clicked as the home
    // shows starts the web engine and its render process meanwhile, and on
    // two cores the copy beside them held the first card back by a fifth.
    std::shared_ptr<std::promise<std::shared_ptr<Store>>> copied;
    if (published && !itsTwin) {
        copied = std::make_shared<std::promise<std::shared_ptr<Store>>>();
        comingTwin_ = copied->get_future().share();
    }
    const std::shared_ptr<const Store> copiedFrom = published;
    // The spare is copied from the twin, which nothing writes while the copy holds it.
    if (spare_.valid()) releaseOnPool(background_, std::make_shared<ComingStore>(std::exchange(spare_, {})));
    spareLacks_.clear();
    std::shared_ptr<std::promise<std::shared_ptr<Store>>> spared;
    if (published) {
        spared = std::make_shared<std::promise<std::shared_ptr<Store>>>();
        spare_ = spared->get_future().share();
    }
    std::shared_ptr<const Store> spareFrom = spared ? itsTwin : nullptr;
    std::shared_ptr<Store> shownBefore = std::exchange(store_, std::move(published));
    std::shared_ptr<Store> twinBefore = std::exchange(twin_, std::move(itsTwin));
    // The collection shown until now, once its twin is let go, becomes the next spare with the changes
    // just published folded into it: what the edit touched, rather than a whole copy, cards and all.
    if (!spared || !refold) {
        // Freeing a large collection takes a while: not in the event loop.
        releaseOnPool(background_, std::move(shownBefore));
        releaseOnPool(background_, std::move(twinBefore));
        refold = {};
    }
    twinLacks_.clear();
    asIs_ = std::make_shared<const int>(0);
    stamp_ = store_ ? std::move(stamp) : std::nullopt;
    unpublished_.reset();
    answeredSince_.reset();
    // Conversations other devices held meanwhile come in with the collection.
    dives_->setStore(DiveStore::load(sync_));
    {
        // Started even when a view throws: a snapshot would wait for it for good.
        const auto copyAfterwards = qScopeGuard([&] {
            if (!copied && !spared) return;
            // One copy after the other: beside the run's line-up on two cores, each slows it.
            background_.start(
                [copied, from = copiedFrom, spared, twin = std::move(spareFrom), shownBefore = std::move(shownBefore),
                 twinBefore = std::move(twinBefore), refold = std::move(refold), clock = clock_]() mutable {
                    yieldToForeground();
                    if (copied) try {
                            std::shared_ptr<Store> made = std::make_shared<Store>(*from);
                            if (spared) twin = made;
                            copied->set_value(std::move(made));
                        } catch (...) {
                            copied->set_exception(std::current_exception());
                        }
                    from.reset();
                    if (spared) try {
                            std::shared_ptr<Store> spare;
                            // Its cards are the collection shown before's: once it and its readers let go,
                            // the fold changes them in place. A reader of a moment (the habit's digest,
                            // built at every publication) is waited for rather than every card copied.
                            const std::weak_ptr<Store> twinRead = twinBefore;
                            twinBefore.reset();
                            const auto giveUp = std::chrono::steady_clock::now() + spareReaderPatience;
                            while (refold && !twinRead.expired() && std::chrono::steady_clock::now() < giveUp)
                                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                            // No reader left on another thread (a brief lease): it is this task's alone.
                            if (refold && shownBefore.use_count() == 1) {
                                std::atomic_thread_fence(std::memory_order_acquire);
                                spare = std::move(shownBefore);
                                try {
                                    if (!refold(*spare, clock ? clock() : StoreLoader::systemNow())) spare.reset();
                                } catch (const std::exception&) {
                                    spare.reset();
                                }
                            }
                            shownBefore.reset();
                            // A run lined up from the collection shown before may still read its cards: copied
                            // here, not by the next fold with the learner waiting.
                            if (spare && spare->cards.shared())
                                spare->cards = std::vector<BundleCard>(spare->cards.get());
                            if (!spare) {
                                if (!twin) throw std::runtime_error("no twin to copy");
                                spare = std::make_shared<Store>(*twin);
                                // Cards of its own: a fold changes them in place.
                                spare->cards = std::vector<BundleCard>(spare->cards.get());
                            }
                            twin.reset();
                            spared->set_value(std::move(spare));
                        } catch (...) {
                            spared->set_exception(std::current_exception());
                        }
                },
                QThread::HighPriority);
        });
        // Before the views hear of it: what they do may change the Store.
        if (publishedAs && store_) publishedAs(StoreSnapshot::Mark(store_.get(), asIs_));
        emit storeChanged(change);
    }
    refreshHabit();
}

namespace {

Store readWith(const AppModel::WatchedLoader& loader, SyncManager& sync, const AppModel::Clock& clock,
               LoadWatch* watch = nullptr) {
    if (loader) return loader(watch);
    return StoreLoader::load(sync, {}, clock, {}, watch);
}

} // namespace

Store AppModel::readCollection() const { return readWith(loader_, sync_, clock_); }

void AppModel::setLoader(Loader loader) {
    loader_ = loader ? WatchedLoader([loader = std::move(loader)](LoadWatch*) { return loader(); }) : WatchedLoader();
}

void AppModel::catchUpTwin() const {
    if (!twin_ || twinLacks_.empty() || twin_.use_count() > 1) return;
    // The last reader let go on its own thread: its reads come before these writes.
    std::atomic_thread_fence(std::memory_order_acquire);
    try {
        for (const ReviewLogEntry& entry : twinLacks_)
            applyRecorded(*twin_, entry);
    } catch (const std::exception& error) {
        // store_ took each review in from the same state; should the twin not, it starts again from store_.
        Diag::log(std::string("store: a recorded review did not reach the twin: ") + error.what());
        twin_ = std::make_shared<Store>(*store_);
    }
    twinLacks_.clear();
}

void AppModel::landTwin(bool onlyIfDone) const {
    if (!comingTwin_.valid()) return;
    if (onlyIfDone && comingTwin_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    std::shared_future<std::shared_ptr<Store>> coming = std::exchange(comingTwin_, {});
    try {
        twin_ = coming.get();
    } catch (const std::exception& error) {
        Diag::log(std::string("store: the collection's twin could not be copied on the pool: ") + error.what());
        twin_ = std::make_shared<Store>(*store_);
    }
    twinLacks_.clear();
}

bool AppModel::spareOwnsItsCards() const {
    if (!spareReady()) return false;
    try {
        const std::shared_ptr<Store>& spare = spare_.get();
        return spare && !spare->cards.shared();
    } catch (const std::exception&) {
        return false;
    }
}

StoreSnapshot AppModel::snapshot() const {
    if (!store_) return {};
    landTwin(true);
    if (comingTwin_.valid()) return StoreSnapshot(comingTwin_, store_.get(), asIs_);
    catchUpTwin();
    return StoreSnapshot(twin_, twinLacks_, store_.get(), asIs_);
}

StoreSnapshot AppModel::briefSnapshot() const {
    if (!store_) return {};
    landTwin(true);
    if (!comingTwin_.valid()) return snapshot();
    // Nothing writes store_ while the twin is copied from it, nor while a lease on it lives.
    std::shared_ptr<std::shared_ptr<Store>> lease = briefLease_.lock();
    if (!lease || *lease != store_) {
        lease = std::make_shared<std::shared_ptr<Store>>(store_);
        briefLease_ = lease;
    }
    return StoreSnapshot(std::shared_ptr<const Store>(lease, lease->get()), {}, store_.get(), asIs_);
}

namespace {

// This device's files of the shared folder and their temporaries while they are written
// (".<name>.tmp-…"): only its pushes write them, copies of its own logs that add nothing to a read.
std::function<bool(const std::filesystem::path&)> ownShared(const SyncManager& sync) {
    return [own = sync.config.deviceID + "."](const std::filesystem::path& file) {
        const std::string name = file.filename().string();
        return name.starts_with(own) || (name.starts_with(".") && name.substr(1).starts_with(own));
    };
}

} // namespace

const std::optional<LoadStamp>& AppModel::stamp() {
    if (!stamp_) return stamp_;
    stamp_->takeWrites(LoadStamp::take(sync_), ownShared(sync_));
    return stamp_;
}

const Store* AppModel::storeAsOnDisk() {
    if (!store_) return nullptr;
    // Another process's edits since the load (the command line, another copy) are in the plan.
    const std::optional<LoadStamp>& loaded = stamp();
    if (!loaded || !(*loaded == LoadStamp::take(sync_))) reload();
    return store();
}

void AppModel::endLoad() {
    --loadsRunning_;
    if (loadsRunning_ == 0) recordedDuringLoads_.clear();
    change(loading_, loadsRunning_ > 0);
}

void AppModel::reload(std::optional<CardID> answered) {
    nextGeneration();
    std::optional<LoadStamp> stamp;
    if (!loader_) stamp = LoadStamp::take(sync_);
    // Store::load builds a whole new value: a failure leaves the old one published.
    Store read = readCollection();
    StoreChange change;
    change.read = StoreChange::Read::atOnce;
    if (answered) change.reviewed = {*answered};
    publish(std::move(read), nullptr, std::move(stamp), std::move(change));
}

template <typename T> void AppModel::change(T& field, T value) {
    if (field == value) return;
    field = std::move(value);
    emit stateChanged();
}

void AppModel::markRetired() {
    change(retired_, true);
    // The process may end without this model's end.
    logSyncs_.waitForAll();
}

void AppModel::setImportingCSV(bool importing) { change(importingCSV_, importing); }

namespace {

constexpr int utilityPriority = 0;
constexpr int userInitiatedPriority = 1;

std::vector<std::string> systemLanguages() {
    std::vector<std::string> languages;
    for (const QString& language : QLocale::system().uiLanguages())
        languages.push_back(language.toStdString());
    return languages;
}

std::optional<std::filesystem::path> supportFolder() {
    try {
        return Config::supportDirectory();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

QCoro::Task<void> AppModel::load() {
    if (retired_) co_return;
    ++loadsRunning_;
    change(loading_, true);
    std::optional<std::filesystem::path> support = supportFolder();
    // The program's first load takes the read begun as it started, which settled the folder first.
    std::optional<std::future<FirstRead::Read>> begun;
    std::shared_ptr<LoadWatch> watch;
    if (!store_ && !loader_ && !clock_) {
        watch = FirstRead::watch(sync_);
        begun = FirstRead::take(sync_);
    }
    // The first collection's replay is told to the window, which starts what its first screen needs beside it.
    if (!store_ && !begun) watch = std::make_shared<LoadWatch>();
    if (watch) {
        watch->onReplay([self = QPointer<AppModel>(this), told = std::weak_ptr<LoadWatch>(watch)](size_t reviews) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, told, reviews] {
                    const std::shared_ptr<LoadWatch> watch = told.lock();
                    if (self && !self->store_ && watch && !watch->replayEnded()) emit self->collectionReplaying(reviews);
                },
                Qt::QueuedConnection);
        });
    }
    // A replacement cut short by a kill is finished or undone before anything reads the collection.
    if (support && !begun) CollectionSetup::recoverOrLog(*support);
    std::optional<std::filesystem::path> bundle = Store::locateBundle();
    if (!Settings::shared().string("teacherLanguage")) {
        auto presence = bundle ? TeacherLanguage::CollectionPresence::present
                               : TeacherLanguage::CollectionPresence::absent;
        TeacherLanguage::setCurrent(
            TeacherLanguage::initial(presence, preferredLanguages_ ? *preferredLanguages_ : systemLanguages()));
    }
    change(needsCollection_, !bundle);
    // With a collection to read, the read settles it.
    if (!bundle || !support) change(collectionMadeHere_, madeHere(support, nullptr));
    if (!bundle) {
        change(loadError_, std::optional<std::string>());
        endLoad();
        co_return;
    }
    QPointer<AppModel> self(this);
    // With a collection shown, this load refreshes it; a sync the learner asked for is waited for.
    const BackgroundRead read =
        co_await readAndPublish(store_ && !syncing_, support, sync_.servicesInUse().snapshotDate(now()),
                                std::move(begun), std::nullopt, StoreChange::loaded(), std::move(watch));
    if (!self) co_return;
    // A newer load (or a synchronous reload) owns the outcome now.
    if (!read.current) {
        endLoad();
        co_return;
    }
    if (!read.failure) {
        change(loadError_, std::optional<std::string>());
        SpeechModels::prepare(snapshot());
    } else {
        change(loadError_, read.failure);
    }
    backUpSoon();
    endLoad();
}

bool AppModel::madeHere(const std::optional<std::filesystem::path>& support, const Store* read) {
    if (!support) return false;
    // The bundle the read decoded tells its source: 50 MB are not decoded twice.
    std::error_code error;
    if (read && !read->bundleURL.empty() &&
        std::filesystem::equivalent(read->bundleURL, *support / "data" / "bundle.json", error))
        return CollectionSetup::isMadeHere(*support, read->bundleSource);
    return CollectionSetup::isMadeHere(*support);
}

QCoro::Task<AppModel::BackgroundRead>
AppModel::readAndPublish(bool refresh, std::optional<std::filesystem::path> madeHereIn,
                         std::optional<std::string> snapshotDay,
                         std::optional<std::future<FirstRead::Read>> begun, std::optional<Fold> fold,
                         StoreChange made, std::shared_ptr<LoadWatch> watch, BackgroundSyncs* durable,
                         ReadAlong along) {
    QPointer<AppModel> self(this);
    const uint64_t generation = nextGeneration();
    const size_t recordedAtStart = recordedDuringLoads_.size();
    struct Read {
        std::optional<Store> store; // none when nothing the last read read has changed
        std::shared_ptr<Store> twin;
        std::optional<LoadStamp> stamp;
        bool folded = false; // only the lines written here were taken in
        bool alongRan = false; // the read's ReadAlong ran on `store`
    };
    // A refresh of a collection read with a stamp reads nothing when no file changed and the day is the same.
    struct Kept {
        LoadStamp stamp;
        double crt;
        double dayStart;
    };
    std::optional<Kept> kept;
    if (refresh && store_ && stamp_) kept = Kept{*stamp_, store_->crt, store_->dayStart};
    // What a fold takes in, kept to fold it into the collection shown now once it is replaced.
    FoldInto refold = fold ? fold->fold : FoldInto();
    std::optional<Read> loaded;
    BackgroundRead outcome;
    try {
        // Copies, not the model: the model may be gone before the read ends.
        // The first collection's twin is copied once it is published, so the
        // deck list need not wait for it; a collection that replaces another
        // comes with its twin, so no answer given meanwhile waits for a copy.
        auto read = [loader = loader_, &sync = sync_, clock = clock_, withTwin = store_ != nullptr,
                     day = std::move(snapshotDay), kept = std::move(kept), begun = std::move(begun),
                     fold = std::move(fold), newest = newestGeneration_, generation, watch = std::move(watch),
                     durable, alongside = std::move(along.run)]() mutable {
            // What is read is shown once the lines written are on the disk; a fold goes on meanwhile, as a
            // busy disk takes tens of milliseconds to sync them, at times hundreds. A fold or a copy that
            // throws waits too: the change ends only once its sync is made or refused.
            bool waited = false;
            const auto synced = [durable, &waited] {
                if (durable && !waited) durable->waitForAll();
                waited = true;
            };
            const auto syncedOnEveryWay = qScopeGuard(synced);
            // Beside the read, before the twin copy and the views' work the publication starts.
            const auto ranAlong = [&](Read& read) {
                if (!alongside || !read.store) return;
                try {
                    alongside(*read.store);
                    read.alongRan = true;
                } catch (const std::exception& error) {
                    Diag::log(std::string("work beside a read back failed: ") + error.what());
                }
            };
            if (begun) {
                synced();
                FirstRead::Read first = begun->get();
                return Read{std::move(first.store), nullptr, std::move(first.stamp)};
            }
            // Lines only this model wrote since the load fold into a copy of what it published. The
            // copy's twin is made after the publication, as the learner waits for this one.
            // A push running meanwhile rewrites only this device's shared files.
            // Let go of here, on the pool, whether the fold takes it or not.
            const ComingStore spare = fold ? std::exchange(fold->spare, {}) : ComingStore();
            // A read begun since (another change written, a load) reads after these lines and publishes
            // in place of this one, which would only take its cores.
            if (fold && newest->load() != generation) {
                synced();
                return Read{};
            }
            if (fold && !loader) {
                std::optional<Store> folded;
                // A spare still being made is waited for: it is made right after the twin, which a copy
                // of the base would wait for too, and mostly by folding what it lacks into the
                // collection shown before. A pool too busy to start it is not waited for long.
                if (spare.valid() && spare.wait_for(std::chrono::seconds(2)) == std::future_status::ready) {
                    try {
                        folded.emplace(std::move(*spare.get()));
                        for (const ReviewLogEntry& entry : fold->spareLacks)
                            applyRecorded(*folded, entry);
                    } catch (const std::exception&) {
                        folded.reset();
                    }
                }
                if (!folded) folded.emplace(*fold->base.take());
                fold->base = {};
                Read read{std::nullopt, nullptr, std::nullopt, true};
                if (fold->fold(*folded, clock ? clock() : StoreLoader::systemNow())) {
                    read.store = std::move(folded);
                    ranAlong(read);
                }
                folded.reset();
                synced();
                // The files are compared once the lines are on the disk: what the fold took in stands only
                // when nothing but these lines changed them, else the collection is read whole below.
                LoadStamp now = LoadStamp::take(sync);
                // Answers given since the lines were written grew the review log; the publication takes
                // them into what is folded.
                if (fold->answered) {
                    std::lock_guard holding(fold->answered->lock);
                    if (!fold->answered->lines.empty())
                        fold->expected.takeLaterAppends(fold->answered->log, fold->answered->lines);
                }
                if (read.store && fold->expected.takeWrites(now, ownShared(sync))) {
                    read.stamp = std::move(now);
                    return read;
                }
            } else {
                synced();
            }
            // The day's first load copies the logs whole: here, not in the event loop.
            if (day) LocalSnapshot::take(sync.config, *day);
            Read read;
            // A given loader reads what it likes: no stamp tells its inputs.
            if (!loader) read.stamp = LoadStamp::take(sync);
            if (kept && read.stamp == kept->stamp) {
                const double now = clock ? clock() : StoreLoader::systemNow();
                if (startOfCollectionDay(collectionDay(now, kept->crt), kept->crt) == kept->dayStart)
                    return read;
            }
            read.store.emplace(readWith(loader, sync, clock, watch.get()));
            ranAlong(read);
            try {
                if (withTwin) read.twin = std::make_shared<Store>(*read.store);
            } catch (const std::exception&) {
                // The read stands: publishing copies the twin again.
            }
            return read;
        };
        loaded.emplace(co_await runOnPool(refresh ? refreshPool() : loadPool(), std::move(read), QThread::HighPriority));
    } catch (const std::exception& error) {
        outcome.failure = error.what();
    }
    if (!self) co_return outcome;
    outcome.current = generation == generation_ && !retired_;
    // Before the store, so that its views show the flag that goes with it.
    // A read that kept the collection kept its bundle too, and so the flag.
    const bool keptAll = loaded && !loaded->store;
    if (madeHereIn && outcome.current && !keptAll)
        change(collectionMadeHere_, madeHere(*madeHereIn, loaded ? &*loaded->store : nullptr));
    if (loaded && loaded->store && outcome.current) {
        // Reviews recorded meanwhile may be missing from what was read, and so from its twin.
        std::vector<ReviewLogEntry> recorded(recordedDuringLoads_.begin() + recordedAtStart,
                                             recordedDuringLoads_.end());
        // Those appended after the read's stamp was taken are in what is published: so in its stamp, or the
        // next change would find the log grown and read it whole.
        if (loaded->stamp && store_ && !recorded.empty()) {
            std::vector<uintmax_t> lines;
            for (const ReviewLogEntry& entry : recorded)
                lines.push_back(encodeJsonLine(entry).size() + 1);
            loaded->stamp->takeLaterAppends(store_->logURL, lines);
        }
        const std::vector<ReviewLogEntry> missed = notRead(*loaded->store, std::move(recorded));
        takeInRecorded(*loaded->store, missed);
        if (loaded->twin) takeInRecorded(*loaded->twin, missed);
        // Reviews recorded meanwhile changed the own log after the stamp: the next refresh reads again.
        // A read of the disk may bring anything more than what this model wrote.
        made.read = loaded->folded ? StoreChange::Read::none : StoreChange::Read::background;
        for (const ReviewLogEntry& entry : missed)
            made.reviewed.push_back(entry.card_id);
        // What the read's ReadAlong saw is published as it saw it only with no answer taken in after.
        const bool asAlongSaw = loaded->alongRan && missed.empty();
        publishWith(std::move(loaded->store), std::move(loaded->twin), std::move(loaded->stamp), std::move(made),
                    loaded->folded ? std::move(refold) : FoldInto(),
                    asAlongSaw ? along.published : std::function<void(const StoreSnapshot::Mark&)>());
    }
    co_return outcome;
}

std::vector<ReviewLogEntry> AppModel::notRead(const Store& loaded, std::vector<ReviewLogEntry> recorded) {
    if (recorded.empty()) return recorded;
    // A review's identity is its time and card; the read holds those appended before it reached the log's end.
    auto identity = [](double ts, int64_t card) { return std::pair{ts, card}; };
    std::set<std::pair<double, int64_t>> missing;
    for (const ReviewLogEntry& entry : recorded)
        missing.insert(identity(entry.ts, entry.card_id.value));
    // The trace's own accessors: decoding every step's entry again would read the logs back. A million
    // steps are passed on the main thread: only those in the span of the recorded times look up their card.
    const double earliest = missing.begin()->first;
    const double latest = missing.rbegin()->first;
    for (size_t i = 0; i < loaded.replay.size() && !missing.empty(); ++i) {
        const double at = loaded.replay.at(i);
        if (at >= earliest && at <= latest) missing.erase(identity(at, loaded.replay.cardID(i)));
    }
    std::erase_if(recorded, [&](const ReviewLogEntry& entry) {
        return !missing.contains(identity(entry.ts, entry.card_id.value));
    });
    return recorded;
}

void AppModel::takeInRecorded(Store& loaded, const std::vector<ReviewLogEntry>& missed) {
    for (const ReviewLogEntry& entry : missed) {
        try {
            applyRecorded(loaded, entry);
        } catch (const std::exception& error) {
            // The card is gone from what was read; the log keeps the review.
            Diag::log(std::string("load: a review recorded during the load was not taken in: ") + error.what());
        }
    }
}

fsrs::FSRSCard AppModel::record(const ReviewLogEntry& entry) {
    if (!store_) throw StoreError::bundleNotFound();
    // Store::record appends first and changes the Store only after the line is
    // written, so recording in place publishes nothing on a failure; the
    // line's sync to the disk follows off this thread. Nothing off the main
    // thread holds store_ once the twin is copied and the brief readers are done.
    landTwin(false);
    while (!briefLease_.expired())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The last brief reader let go on its own thread: its reads come before this write.
    std::atomic_thread_fence(std::memory_order_acquire);
    Store::Answer answer = store_->record(entry, &logSyncs_);
    // The line as ReviewLog::append wrote it, with its line feed.
    const uintmax_t written = encodeJsonLine(entry).size() + 1;
    if (stamp_) stamp_->takeAppend(store_->logURL, written);
    if (unpublished_) unpublished_->expected.takeAppend(store_->logURL, written);
    if (answeredSince_) {
        std::lock_guard holding(answeredSince_->lock);
        answeredSince_->lines.push_back(written);
    }
    asIs_ = std::make_shared<const int>(0);
    twinLacks_.push_back(entry);
    if (spare_.valid()) spareLacks_.push_back(entry);
    catchUpTwin();
    if (loadsRunning_ > 0) recordedDuringLoads_.push_back(entry);
    emit storeChanged(StoreChange::answered(entry.card_id));
    // Reviews come in quick runs, and each build reads the whole collection
    // again: the digest follows once the answers pause.
    habitSoon_.start();
    markChanged();
    return answer.after;
}

void AppModel::whenSyncRefused(QObject& receiver, std::function<void()> tell) {
    connect(this, &AppModel::syncRefused, &receiver, std::move(tell));
}

void AppModel::recordUnheard(UnheardTurn turn) {
    if (!store_) throw StoreError::bundleNotFound();
    turn.device = sync_.config.deviceID;
    UnheardLog::append(turn, sync_.config.supportDir / UnheardLog::fileName);
}

std::vector<UnheardTurn> AppModel::unheardTurns() const {
    int64_t skipped = 0;
    std::vector<UnheardTurn> turns = UnheardLog::read(sync_.config.supportDir / UnheardLog::fileName, &skipped);
    if (skipped > 0) Diag::log("history: " + std::to_string(skipped) + " unreadable lines skipped in unheard.jsonl");
    return turns;
}

void AppModel::appendAndReload(const ReviewLogEntry& entry) {
    if (!store_) throw StoreError::bundleNotFound();
    ReviewLog::append(entry, store_->logURL);
    reload(entry.card_id);
    backUpSoon();
}

void AppModel::orderAfterTheLog(std::vector<ContentRecord>& records) {
    // Edits written since the load are not in its log yet.
    contentWrittenUpTo_ = ContentStore::orderAfter(records, std::max(store_->latestContentTs, contentWrittenUpTo_));
}

void AppModel::appendContent(std::vector<ContentRecord> records) {
    if (!store_) throw StoreError::bundleNotFound();
    orderAfterTheLog(records);
    ContentStore::append(records, store_->contentURL);
}

void AppModel::appendContentAndReload(const std::vector<ContentRecord>& records) {
    appendContent(records);
    reload();
    backUpSoon();
}

QCoro::Task<void> AppModel::appendContentThenRead(std::vector<ContentRecord> records) {
    return appendContentThenRead(std::move(records), ReadAlong{});
}

QCoro::Task<void> AppModel::appendContentThenRead(std::vector<ContentRecord> records, ReadAlong along) {
    if (!store_) throw StoreError::bundleNotFound();
    orderAfterTheLog(records);
    ContentStore::append(records, store_->contentURL, &logSyncs_);
    backUpSoon();
    uintmax_t bytes = 0;
    for (const ContentRecord& record : records)
        bytes += encodeJsonLine(record).size() + 1;
    const std::filesystem::path log = store_->contentURL;
    StoreChange made = StoreChange::wrote(records);
    // Named before it is awaited: a temporary inside co_await is destroyed twice by this compiler.
    std::function<bool(Store&, double)> fold = [lines = std::move(records)](Store& store, double now) {
        return StoreFold::content(store, lines, now);
    };
    QCoro::Task<void> folding = foldBack(std::move(fold), log, bytes, std::move(made), std::move(along));
    co_await std::move(folding);
}

QCoro::Task<void> AppModel::appendThenRead(ReviewLogEntry entry) {
    if (!store_) throw StoreError::bundleNotFound();
    ReviewLog::append(entry, store_->logURL, &logSyncs_);
    backUpSoon();
    // Its card's counts show at once when the read is published, whatever else the read brings.
    StoreChange made = StoreChange::answered(entry.card_id);
    const uintmax_t bytes = encodeJsonLine(entry).size() + 1;
    const std::filesystem::path log = store_->logURL;
    std::function<bool(Store&, double)> fold = [entry = std::move(entry)](Store& store, double now) {
        return StoreFold::review(store, entry, now);
    };
    QCoro::Task<void> folding = foldBack(std::move(fold), log, bytes, std::move(made));
    co_await std::move(folding);
}

QCoro::Task<void> AppModel::foldBack(std::function<bool(Store&, double now)> fold, std::filesystem::path file,
                                     uintmax_t bytes, StoreChange made, ReadAlong along) {
    std::optional<Fold> folding;
    if (stamp_ && store_) {
        // The published Store lacks these lines till their read publishes them, so its stamp must too.
        // A change written while another's read is still out folds both onto the Store published: that
        // read, no longer the newest, publishes nothing, and anything else that reached the files
        // meanwhile sends this one to a whole read.
        Unpublished after = unpublished_ ? std::move(*unpublished_) : Unpublished{{}, *stamp_, {}};
        after.expected.takeAppend(file, bytes);
        after.folds.push_back(std::move(fold));
        after.made.reviewed.insert(after.made.reviewed.end(), made.reviewed.begin(), made.reviewed.end());
        after.made.content = after.made.content || made.content;
        after.made.decks = after.made.decks || made.decks;
        after.made.read = StoreChange::Read::none;
        made = after.made;
        std::function<bool(Store&, double)> all = [folds = after.folds](Store& store, double now) {
            for (const std::function<bool(Store&, double)>& one : folds)
                if (!one(store, now)) return false;
            return true;
        };
        // Compared with the files on the pool, which takes this device's shared files as they are then.
        answeredSince_ = std::make_shared<AnsweredSince>();
        answeredSince_->log = store_->logURL;
        folding = Fold{std::move(all), snapshot(), after.expected, std::exchange(spare_, {}),
                       std::exchange(spareLacks_, {}), answeredSince_};
        unpublished_ = std::move(after);
    }
    QCoro::Task<void> reading = readBack(std::move(folding), std::move(made), std::move(along));
    co_await std::move(reading);
}

QCoro::Task<void> AppModel::readBack(std::optional<Fold> fold, StoreChange made, ReadAlong along) {
    QPointer<AppModel> self(this);
    ++loadsRunning_;
    change(loading_, true);
    QCoro::Task<BackgroundRead> reading =
        readAndPublish(false, std::nullopt, std::nullopt, std::nullopt, std::move(fold), std::move(made), nullptr,
                       &logSyncs_, std::move(along));
    const BackgroundRead read = co_await std::move(reading);
    if (!self) co_return;
    endLoad();
    if (read.current && read.failure) change(loadError_, read.failure);
    // A load begun meanwhile read after the lines: the task ends once it has published.
    while (self && loadsRunning_ > 0 && !retired_) {
        QCoro::Task<> changing = nextEmission(this, &AppModel::stateChanged);
        co_await std::move(changing);
    }
}

QCoro::Task<void> AppModel::appendContentInBackground(std::vector<ContentRecord> records) {
    if (store_) orderAfterTheLog(records);
    co_await appendContentInBackground(std::make_shared<const std::vector<ContentRecord>>(std::move(records)));
}

QCoro::Task<void> AppModel::appendContentInBackground(std::shared_ptr<const std::vector<ContentRecord>> records) {
    if (!store_) throw ContentWriteFailure(StoreError::bundleNotFound().what(), false);
    QPointer<AppModel> self(this);
    try {
        auto append = [records = std::move(records), log = store_->contentURL] { CSVImport::append(*records, log); };
        co_await runOnPool(pool_, std::move(append), userInitiatedPriority);
    } catch (const std::exception& error) {
        throw ContentWriteFailure(error.what(), false);
    }
    if (!self) co_return;
    backUpSoon();
    ++loadsRunning_;
    change(loading_, true);
    // When a newer load began meanwhile, it read after the lines were appended and publishes them.
    const BackgroundRead read = co_await readAndPublish(false);
    if (!self) co_return;
    endLoad();
    if (read.failure) throw ContentWriteFailure(*read.failure, true);
}

void AppModel::backUpSoon() {
    markChanged();
    // Returns at once; the push waits for any running one.
    QMetaObject::invokeMethod(
        this,
        [this] {
            emit backupRequested();
            flushBackup(false);
        },
        Qt::QueuedConnection);
}

void AppModel::markChanged() {
    bool was = pendingBackup();
    ++changes_;
    if (!was) emit pendingBackupChanged(true);
}

// --- Backups and sync -------------------------------------------------------------

namespace {

constexpr double settlePatienceSeconds = 45;

} // namespace

void AppModel::setBackup(BackupState state) {
    backup_ = std::move(state);
    emit backupChanged();
}

void AppModel::setSync(SyncStatus status) {
    syncStatus_ = std::move(status);
    emit syncChanged();
}

QCoro::Task<void> AppModel::flushBackup(bool force) {
    if (retired_) co_return;
    QPointer<AppModel> self(this);
    if (backupRunning()) {
        QCoro::Task<> pushing = nextEmission(this, &AppModel::pushEnded);
        co_await std::move(pushing);
        if (!self) co_return;
    }
    if (!pendingBackup() && !force) co_return;

    // The changes this push carries: those counted before it starts.
    const uint64_t carried = changes_;
    ++pushesRunning_;
    SyncManager* manager = &sync_;
    std::optional<BackupState> state;
    std::optional<std::string> failure;
    try {
        auto push = [manager] { return manager->push(); };
        // A forced push is Sync Now's, which the learner waits for; the others follow changes unasked.
        if (force)
            state = co_await runOnPool(pool_, std::move(push), userInitiatedPriority);
        else
            state = co_await runOnPool(background_, std::move(push), utilityPriority);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!self) co_return;
    --pushesRunning_;
    if (state) {
        const bool healthy = state->healthy;
        setBackup(std::move(*state));
        if (healthy && carried > pushedChanges_) {
            pushedChanges_ = carried;
            if (!pendingBackup()) emit pendingBackupChanged(false);
        }
    } else {
        backup_.healthy = false;
        backup_.message = inCurrent("Backup failed: ", "Échec de la sauvegarde\u00a0: ") + *failure;
        backup_.frenchMessage = "Échec de la sauvegarde\u00a0: " + *failure;
        emit backupChanged();
    }
    emit pushEnded();
}

QCoro::Task<void> AppModel::syncNow() {
    if (syncing_ || retired_) co_return;
    QPointer<AppModel> self(this);
    change(syncing_, true);
    co_await flushBackup(true);
    if (!self) co_return;

    SyncManager* manager = &sync_;
    // Each pass is shown as it comes; the posted call is dropped if the model is gone.
    auto settle = [manager, this] {
        return manager->settle(settlePatienceSeconds, [this](const SyncStatus& pass) {
            QMetaObject::invokeMethod(this, [this, pass] { setSync(pass); }, Qt::QueuedConnection);
        });
    };
    SyncStatus settled = co_await runOnPool(pool_, std::move(settle), userInitiatedPriority);
    if (!self) co_return;
    setSync(std::move(settled));
    co_await load();
    if (!self) co_return;
    co_await refreshSyncStatus();
    if (!self) co_return;
    change(syncing_, false);
}

QCoro::Task<void> AppModel::refreshSyncStatus() {
    QPointer<AppModel> self(this);
    SyncManager* manager = &sync_;
    auto compute = [manager] { return manager->status(false); };
    SyncStatus status = co_await runOnPool(background_, std::move(compute), utilityPriority);
    if (self) setSync(std::move(status));
}

// --- The habit snapshot --------------------------------------------------------------

void AppModel::refreshHabit() {
    const uint64_t generation = ++habitGeneration_;
    if (!store_) {
        if (habit_) {
            habit_.reset();
            emit habitChanged();
        }
        return;
    }
    [](AppModel* model, StoreSnapshot snapshot, uint64_t generation, TeacherLanguage language,
       double now) -> QCoro::Task<void> {
        QPointer<AppModel> self(model);
        auto build = [snapshot = std::move(snapshot), language, now]() mutable {
            const std::shared_ptr<const Store> store = std::exchange(snapshot, {}).take();
            return HabitSnapshot::build(*store, AnkiHistory::load(*store), std::nullopt, language, now,
                                        StatsCalendar::current());
        };
        HabitSnapshot built = co_await runOnPool(model->background_, std::move(build), utilityPriority);
        // A newer request, or the model's end, drops this one.
        if (!self || generation != self->habitGeneration_) co_return;
        if (self->habit_ == built) co_return;
        self->habit_ = std::move(built);
        emit self->habitChanged();
    }(this, snapshot(), generation, TeacherLanguage::current(), now());
}

// --- The phone media pack and the restore ---------------------------------------------

void AppModel::setMediaProgress(std::optional<MediaPack::Progress> progress) {
    mediaProgress_ = std::move(progress);
    emit mediaProgressChanged();
}

void AppModel::refreshMediaPackStatus() {
    if (!store_) return;
    std::optional<std::filesystem::path> root = sync_.currentRoot();
    if (!root) return;
    [](AppModel* model, std::vector<BundleCard> cards, std::filesystem::path media,
       std::filesystem::path root) -> QCoro::Task<void> {
        QPointer<AppModel> self(model);
        auto compute = [cards = std::move(cards), media = std::move(media), root = std::move(root)] {
            return MediaPack::status(cards, media, root);
        };
        MediaPack::Status status = co_await runOnPool(model->background_, std::move(compute), utilityPriority);
        if (!self) co_return;
        self->mediaPack_ = status;
        emit self->mediaPackChanged();
    }(this, store_->cards, store_->mediaDir, *root);
}

namespace {

struct MediaPackStopped : std::exception {};

} // namespace

void AppModel::stopMediaPack() {
    if (mediaPackStop_) *mediaPackStop_ = true;
}

QCoro::Task<std::string> AppModel::buildMediaPack() {
    if (!store_) co_return inCurrent("No collection loaded.", "Aucune collection chargée.");
    std::optional<std::filesystem::path> root = sync_.currentRoot();
    if (!root)
        co_return inCurrent("No shared folder — nothing to copy the media into.",
                            "Aucun dossier partagé — nulle part où copier les médias.");
    QPointer<AppModel> self(this);
    setMediaProgress(MediaPack::Progress{inCurrent("Starting…", "Démarrage…"), 0, 0, 0});
    auto stop = std::make_shared<std::atomic<bool>>(false);
    mediaPackStop_ = stop;
    auto build = [this, stop, cards = store_->cards, media = store_->mediaDir, root = *root] {
        MediaPackManifest manifest =
            MediaPack::build(cards, media, root, [this, stop](const MediaPack::Progress& progress) {
                // Each picture lands whole under its name, so stopping between two leaves none half-written.
                if (*stop) throw MediaPackStopped();
                QMetaObject::invokeMethod(this, [this, progress] { setMediaProgress(progress); },
                                          Qt::QueuedConnection);
            });
        return manifest.totalBytes();
    };
    std::optional<int64_t> bytes;
    std::string failure;
    bool stopped = false;
    try {
        bytes = co_await runOnPool(pool_, std::move(build), utilityPriority);
    } catch (const MediaPackStopped&) {
        stopped = true;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!self) co_return std::string();
    mediaPackStop_.reset();
    setMediaProgress(std::nullopt);
    refreshMediaPackStatus();
    const TeacherLanguage language = TeacherLanguage::current();
    if (stopped)
        co_return inCurrent("Preparing the images was stopped; those already prepared are kept.",
                            "La préparation des images a été arrêtée\u00a0; celles déjà prêtes sont gardées.");
    if (!bytes) co_return inCurrent("Media pack failed: ", "Échec de la préparation des médias\u00a0: ") + failure;
    const std::string size = AnkiExport::byteCount(*bytes, language != TeacherLanguage::en);
    co_return PlatformWords::apply(language == TeacherLanguage::en
                                       ? "Phone media ready — " + size + " in iCloud Drive."
                                       : "Médias pour l’iPhone prêts — " + size + " dans iCloud Drive.",
                                   language);
}

namespace {

// "set-aside/yyyy-MM-dd-HHmmss" (local time) in the support folder, "-2", "-3", ... when taken.
std::filesystem::path freshSetAside(const std::filesystem::path& support, double at) {
    const QString stamp = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(at * 1000)).toString("yyyy-MM-dd-HHmmss");
    std::filesystem::path folder = support / "set-aside" / stamp.toStdString();
    for (int n = 2; std::filesystem::exists(folder); ++n)
        folder = support / "set-aside" / (stamp.toStdString() + "-" + std::to_string(n));
    return folder;
}

struct Restored {
    int64_t added = 0;
    std::optional<std::filesystem::path> aside;
};

} // namespace

QCoro::Task<std::string> AppModel::restoreFromBackup() {
    QPointer<AppModel> self(this);
    SyncManager* manager = &sync_;
    std::optional<Restored> done;
    std::string failure;
    try {
        auto restore = [manager, at = now()] {
            // The review log as it stands is kept aside whole first; a failed
            // restore puts it back, so the collection loads as before.
            const std::filesystem::path log = manager->config.localLogURL;
            Restored restored;
            if (std::filesystem::exists(log)) {
                const std::filesystem::path aside = freshSetAside(manager->config.supportDir, at);
                createPrivateFolders(aside);
                copyPrivately(log, aside / log.filename());
                restored.aside = aside;
            }
            try {
                restored.added = manager->restore();
            } catch (...) {
                if (restored.aside) {
                    writeFileAtomically(log, readFile(*restored.aside / log.filename()));
                    std::error_code ignored;
                    std::filesystem::remove_all(*restored.aside, ignored);
                }
                throw;
            }
            if (restored.added == 0 && restored.aside) {
                std::error_code ignored;
                std::filesystem::remove_all(*restored.aside, ignored);
                restored.aside.reset();
            }
            return restored;
        };
        done = co_await runOnPool(pool_, std::move(restore), userInitiatedPriority);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!self) co_return std::string();
    if (!done)
        co_return inCurrent("Restore failed: ", "Échec de la restauration\u00a0: ") + failure +
            inCurrent(" The reviews on this computer are as they were.",
                      " Les révisions de cet ordinateur sont restées telles quelles.");
    co_await load();
    const TeacherLanguage language = TeacherLanguage::current();
    const int64_t n = done->added;
    if (n > 0) {
        const std::string count = std::to_string(n);
        const char* s = n == 1 ? "" : "s";
        std::string sentence = language == TeacherLanguage::en
                                   ? "Restored " + count + " review(s) from the backup."
                                   : count + " révision" + s + " restaurée" + s + " depuis la sauvegarde.";
        if (done->aside) {
            const std::string aside = "set-aside/" + done->aside->filename().string();
            sentence += language == TeacherLanguage::en
                            ? " The review log as it was is kept in " + aside + " of the support folder."
                            : " Le journal des révisions d’avant est conservé dans " + aside + " du dossier de support.";
        }
        co_return sentence;
    }
    co_return PlatformWords::apply(
        inLanguage(language, "Nothing to restore — this Mac already has every review in the backup.", "Rien à restaurer — ce Mac a déjà toutes les révisions de la sauvegarde."),
        language);
}

} // namespace vellorin
