/*
 * Works out the arguments and environment of a successor process, starts it detached and then
 * brings this process to an end. The working out is a plain function of the values passed in; the
 * other function reads the real arguments and environment, feeds them through it and acts on the
 * result. The order there matters: the collection's socket is given up before the start and taken
 * back when the start fails, and only a successful start leads to the quit.
 */
#include "ui/shell/Relaunch.hpp"

#include "core/base/Environment.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "ui/shell/SingleInstance.hpp"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <cstdlib>

namespace vellorin::Relaunch {

Launch plan(const std::vector<std::string>& arguments, std::map<std::string, std::string> session,
            const std::function<std::optional<std::string>(std::string_view)>& current) {
    Launch launch;
    // Skips the program path, which the new process gets from setProgram instead. The test for an
    // empty list is needed because begin() + 1 would be undefined there. {"app", "--x"} gives
    // {"--x"}.
    if (!arguments.empty()) launch.arguments.assign(arguments.begin() + 1, arguments.end());
    launch.environment = std::move(session);
    // The start benchmark's pipe belongs to the first start, which closes it.
    launch.environment.erase("VELLORIN_DRAWN_FD");
    // An override that reads as none is erased, not left at the session's value: with
    // VELLORIN_HOME in `session` but none from `current`, the successor starts without that name.
    for (std::string_view name : overrides) {
        if (std::optional<std::string> value = current(name))
            launch.environment[std::string(name)] = *value;
        else
            launch.environment.erase(std::string(name));
    }
    return launch;
}

std::optional<std::string> now() {
    std::vector<std::string> arguments;
    for (const QString& argument : QCoreApplication::arguments())
        arguments.push_back(argument.toStdString());
    std::map<std::string, std::string> session;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString& name : system.keys())
        session[name.toStdString()] = system.value(name).toStdString();
    const Launch launch = plan(arguments, std::move(session), &Environment::value);

    QProcess process;
    process.setProgram(QCoreApplication::applicationFilePath());
    QStringList list;
    for (const std::string& argument : launch.arguments)
        list << QString::fromStdString(argument);
    process.setArguments(list);
    QProcessEnvironment environment;
    for (const auto& [name, value] : launch.environment)
        environment.insert(QString::fromStdString(name), QString::fromStdString(value));
    process.setProcessEnvironment(environment);
    // The successor opens this collection: it must not find this instance answering for it.
    SingleInstance* instance = SingleInstance::current();
    if (instance) instance->stopListening();
    if (!process.startDetached()) {
        // This instance lives on after a failed start, so it must answer for its collection again.
        if (instance) instance->listen();
        const bool english = inEnglish();
        return (english ? "Veruduva could not start again: " : "Veruduva n’a pas pu redémarrer\u00a0: ") +
               process.errorString().toStdString() +
               (english ? ". Quit it and open it again to see the new collection."
                        : ". Quitte-le puis rouvre-le pour voir la nouvelle collection.");
    }
    // Control comes back from this call, so the timer below is still set; it fires only while an
    // event loop is still running.
    QCoreApplication::quit();
    // Ends the process even when quitting was deferred or refused.
    QTimer::singleShot(exitDelayMs, [] { std::exit(0); });
    return std::nullopt;
}

} // namespace vellorin::Relaunch
