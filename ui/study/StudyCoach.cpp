/*
 * Keeps one coach in a static guarded pointer and hands it out while it belongs to the given
 * model. The model is its parent and deletes it, which clears the pointer, so a later call builds
 * a new coach.
 */
#include "ui/study/StudyCoach.hpp"

#include "core/sync/SyncManager.hpp"
#include "live/app/AppModel.hpp"
#include "live/client/MnemonicCoach.hpp"

#include <QPointer>

namespace vellorin {

MnemonicCoach& studyCoach(AppModel& model) {
    static QPointer<MnemonicCoach> coach;
    if (coach && coach->parent() == &model) return *coach;
    auto imageFile = [](const std::string& name, const Store& store) { return store.mediaURL(name); };
    coach = new MnemonicCoach(imageFile, MnemonicStore::load(model.syncManager()), {}, &model);
    coach->setWrote([&model] { model.backUpSoon(); });
    // Other devices' hooks arrive with a load of the collection.
    auto loading = std::make_shared<bool>(model.loading());
    QObject::connect(&model, &AppModel::stateChanged, coach, [&model, loading, target = coach.data()] {
        const bool now = model.loading();
        // Only the step from loading to loaded reads the hooks again; other state changes pass by.
        if (*loading && !now) target->setHooks(MnemonicStore::load(model.syncManager()));
        *loading = now;
    });
    return *coach;
}

} // namespace vellorin
