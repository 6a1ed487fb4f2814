#pragma once

// One running admin application per user: the first launch listens on a
// local socket in the user's runtime folder ($XDG_RUNTIME_DIR, itself
// owner-only), made owner-only (0600); a later launch connects, hands over
// its request (show the window, or the configuration documents named on
// its command line) and ends. The running application checks that a
// connecting process belongs to the same user (SO_PEERCRED) and reads at
// most maxRequestBytes from it (a longer request is dropped whole).
//
// Wire: UTF-8 lines, "show" or "open <absolute path>", ended by closing
// the connection.
//
// Main thread (Qt's event loop).

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace rudodivo::ui {

class InstanceChannel : public QObject {
    Q_OBJECT
public:
    static constexpr const char* socketName = "app.korvel.rudodivo.server.instance";
    // A request names a few paths; anything longer is cut off.
    static constexpr qint64 maxRequestBytes = 64 * 1024;

    // The socket's path in `runtimeDirectory`.
    static QString socketPath(const QString& runtimeDirectory);

    // The request of a launch with these command-line documents, relative
    // paths made absolute against `workingDirectory`.
    static QByteArray request(const std::vector<std::string>& documents, const QString& workingDirectory);
    // The documents a request names (none: show the window). Lines other
    // than "show" and "open <absolute path>" are ignored.
    static std::vector<std::string> documentsOf(const QByteArray& request);

    // A second launch: hands the request to a running application. False
    // when none answers within `patience`.
    static bool forward(const QString& runtimeDirectory, const QByteArray& request,
                        std::chrono::milliseconds patience = std::chrono::milliseconds(2000));

    // `onRequest` runs on the main thread for each request of another
    // launch by the same user, with the documents it names.
    explicit InstanceChannel(std::function<void(std::vector<std::string> documents)> onRequest,
                             QObject* parent = nullptr);
    ~InstanceChannel() override;

    // Listens in `runtimeDirectory`, replacing a socket file that nothing
    // answers on. False (with `error()`) when it cannot.
    bool listen(const QString& runtimeDirectory);
    QString error() const { return error_; }
    QString path() const;

private:
    void accept();

    std::function<void(std::vector<std::string>)> onRequest_;
    QLocalServer* server_;
    QString error_;
};

// Whether the process at the other end of a connected local socket runs
// as this process's user.
bool peerIsSameUser(qintptr socketDescriptor);

}  // namespace rudodivo::ui
