// The one object through which card screens ask the tutor service for a
// memory hook, and learn whether one is being written, for which card, and
// why the last attempt failed. One request at a time for all cards together;
// a hook that arrives is stored in this device's mnemonics file, from where it
// reaches the other devices and the walk. Main thread only: the picture of the
// card is read and rendered on a pool thread, the service call is awaited.
#pragma once

#include "core/collection/ReviewBundle.hpp"
#include "core/tutor/MnemonicStore.hpp"
#include "core/tutor/MnemonicText.hpp"

#include <QObject>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stdexcept>
#include <string>

namespace vellorin {

struct Store;

// An error whose text is written for the learner, shown as it stands.
struct LocalizedError {
    virtual ~LocalizedError() = default;
    virtual std::string localizedDescription() const = 0;
};

class MnemonicCoach : public QObject {
    Q_OBJECT
public:
    // The coach refuses to send a card; `why` is shown unchanged.
    struct Unwritable : std::runtime_error {
        explicit Unwritable(std::string why) : std::runtime_error(why), why(std::move(why)) {}
        std::string why;
    };

    struct Status {
        enum class Kind { failed, idle, writing } kind = Kind::idle;
        std::string message; // the failure shown to the learner
        friend bool operator==(const Status&, const Status&) = default;
    };

    // Finds the file of a media name on this device; called on the main thread.
    using ImageFile = std::function<std::optional<std::filesystem::path>(const std::string& name, const Store&)>;
    // Writes one hook for a context; the default asks the tutor service.
    using Writer = std::function<QCoro::Task<std::string>(MnemonicContext)>;

    MnemonicCoach(ImageFile imageFile, MnemonicStore hooks, Writer writer = {}, QObject* parent = nullptr);

    const Status& status() const { return status_; }
    const std::optional<int64_t>& working() const { return working_; }
    const MnemonicStore& hooks() const { return hooks_; }
    bool running() const { return running_; }
    // The owner replaces the hooks after each load of the collection.
    void setHooks(MnemonicStore hooks);
    // Called after every hook that was stored.
    void setWrote(std::function<void()> wrote) { wrote_ = std::move(wrote); }

    // Starts writing a hook for the card; ignored while a request runs.
    // `another` asks for a new angle avoiding every hook written for the card.
    void ask(const BundleCard& card, const Store& collection, bool another);
    // Clears a failure; nothing else.
    void forget();
    // The failure text when the last request, for this card, failed.
    std::optional<std::string> error(const BundleCard& card) const;

    // The panel's message for a failed request, in the current teacher language.
    static std::string explain(std::exception_ptr error);

signals:
    // status, working, hooks or running changed.
    void changed();

private:
    QCoro::Task<> request(BundleCard card, MnemonicContext context, std::optional<std::filesystem::path> picture,
                          std::optional<std::string> refusal);

    ImageFile imageFile_;
    MnemonicStore hooks_;
    Writer writer_;
    std::function<void()> wrote_;
    Status status_;
    std::optional<int64_t> working_;
    bool running_ = false;
};

} // namespace vellorin
