/*
 * Registers with the language tracker for its own lifetime and hands each notice over to the main
 * thread.
 */
#include "live/app/LanguageWatch.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace vellorin {

LanguageWatch::LanguageWatch(QObject* owner, std::function<void()> changed) {
    id_ = TeacherLanguage::tracker().observe([owner = QPointer<QObject>(owner), changed = std::move(changed)](int64_t) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [owner, changed] {
            // Tested on the main thread, as the owner may go before the call runs.
            if (owner) changed();
        });
    });
}

LanguageWatch::~LanguageWatch() { TeacherLanguage::tracker().stopObserving(id_); }

} // namespace vellorin
