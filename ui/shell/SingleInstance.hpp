// One running application per collection. The first start listens on a local
// socket named after its support folder; a later start on the same folder
// hands its arguments to that one, which comes to the front, and ends.
// A start on another support folder (another scratch home) is an instance
// of its own.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <filesystem>

class QLocalServer;

namespace vellorin {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The socket of the instance for the support folder `home`: in the
    // session's runtime folder, else the temporary folder, keyed by the user
    // and the folder.
    static QString socketFor(const std::filesystem::path& home);
    // The socket of this process's support folder.
    static QString socketForThisHome();

    explicit SingleInstance(QString socket, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Hands `arguments` to a running instance and gives true, or, when none
    // answers, starts listening in its place and gives false.
    bool handOffOrListen(const QStringList& arguments);
    // Answers later starts, in place of a socket left by an instance that ended.
    bool listen();
    // Stops answering later starts (before this process starts its successor).
    void stopListening();
    bool listening() const;

    // The instance of this application, when one listens.
    static SingleInstance* current();

signals:
    // A later start on this collection, with its arguments.
    void activated(const QStringList& arguments);

private:
    void accept();

    QString socket_;
    QLocalServer* server_ = nullptr;
};

} // namespace vellorin
