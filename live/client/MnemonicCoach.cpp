#include "live/client/MnemonicCoach.hpp"

#include "core/base/TeacherLanguage.hpp"
#include "live/client/VeruduvaClient.hpp"

namespace vellorin {

std::string MnemonicCoach::explain(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Unwritable& refused) {
        return refused.why;
    } catch (const VeruduvaClient::Failure& failure) {
        return failure.description();
    } catch (const std::exception& other) {
        if (auto worded = dynamic_cast<const LocalizedError*>(&other)) return worded->localizedDescription();
        const bool english = TeacherLanguage::current() == TeacherLanguage::en;
        return (english ? "Couldn't reach the teacher: " : "Impossible de joindre le professeur\u00a0: ") +
               std::string(other.what());
    } catch (...) {
        const bool english = TeacherLanguage::current() == TeacherLanguage::en;
        return english ? "Couldn't reach the teacher: unknown error"
                       : "Impossible de joindre le professeur\u00a0: erreur inconnue";
    }
}

} // namespace vellorin
