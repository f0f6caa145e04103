/*
 * Saves a diagnostics report and turns the outcome into a notice in the teacher's language. The
 * save comes first: a failure there ends the call with its reason as text, and a message is
 * offered only for a saved report when an address is set.
 */
#include "ui/kit/ProblemReport.hpp"

#include "core/base/Diag.hpp"
#include "core/base/Files.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "ui/kit/WindowContent.hpp"

#include <chrono>

namespace vellorin {

ProblemReport fileProblemReport() {
    const TeacherLanguage language = TeacherLanguage::current();
    const auto text = [language](const char* english, const char* french) {
        return std::string(inLanguage(language, english, french));
    };
    const Diag::ReportInfo info = Diag::currentReportInfo();
    const std::optional<std::filesystem::path> log = Diag::url();
    std::filesystem::path saved;
    try {
        // Thrown into the catch below, so a missing log path gives the same kind of notice as a
        // failed save.
        if (!log) throw FileError("the support folder cannot be made");
        saved = Diag::saveReport(log->parent_path(), info, std::chrono::system_clock::now());
    } catch (const std::exception& failure) {
        return {text("The problem report could not be saved: ", "Le rapport n’a pas pu être enregistré\u00a0: ") +
                    failure.what(),
                std::nullopt};
    }
    const std::string where = text("Problem report saved to ", "Rapport de problème enregistré dans ") + saved.string();
    // Without an address there is no message to open, so the notice asks the user to pass the file
    // on.
    if (info.address.empty())
        return {where + text(". Send it to whoever helps you with Veruduva.",
                             ". Envoie-le à la personne qui t’aide avec Veruduva."),
                std::nullopt};
    return {where + text(", and a message to ", ", et un message à ") + info.address +
                text(" is opened with it.", " est ouvert avec lui."),
            QUrl(QString::fromStdString(Diag::supportMailtoURL(Diag::ReportContents::withDiagnostics, info)))};
}

} // namespace vellorin
