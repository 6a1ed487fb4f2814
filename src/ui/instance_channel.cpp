/*
 * Hands document paths from one process to another of the same user over a local socket in the
 * runtime directory. The sender builds lines of text with request(), and forward() writes them and
 * disconnects without waiting for a reply. The receiver calls listen() once, and accept() gathers
 * each connection's bytes. The disconnect marks the end of a request: only then does documentsOf()
 * read the lines and onRequest_ run, with an empty list when no document was named.
 */
#include "ui/instance_channel.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include <cstring>

namespace rudodivo::ui {

namespace {

constexpr const char* showLine = "show";
constexpr const char* openPrefix = "open ";

// What one connection has sent so far; goes with its socket.
class ReceivedRequest final : public QObject {
public:
    explicit ReceivedRequest(QObject* socket) : QObject(socket) {}
    QByteArray bytes;
};

}  // namespace

// The kernel supplies these credentials, recorded when the peer connected, so the answer does not
// rest on anything the peer sends. A failed query counts as another user.
bool peerIsSameUser(qintptr socketDescriptor)
{
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(static_cast<int>(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == ::getuid();
}

QString InstanceChannel::socketPath(const QString& runtimeDirectory)
{
    return QDir(runtimeDirectory).filePath(QString::fromLatin1(socketName));
}

QByteArray InstanceChannel::request(const std::vector<std::string>& documents, const QString& workingDirectory)
{
    QByteArray text;
    if (documents.empty())
        text += QByteArray(showLine) + '\n';
    const QDir base(workingDirectory);
    for (const std::string& document : documents) {
        // Made absolute here because the receiver has a working directory of its own: "../a.txt"
        // sent from /srv/shows becomes "open /srv/a.txt".
        const QString absolute = QDir::cleanPath(base.absoluteFilePath(QString::fromStdString(document)));
        text += QByteArray(openPrefix) + absolute.toUtf8() + '\n';
    }
    return text;
}

std::vector<std::string> InstanceChannel::documentsOf(const QByteArray& request)
{
    std::vector<std::string> documents;
    for (const QByteArray& line : request.split('\n')) {
        // Passes over the show line and the empty piece that split() leaves after the last
        // newline.
        if (!line.startsWith(openPrefix))
            continue;
        const QString path = QString::fromUtf8(line.mid(static_cast<qsizetype>(std::strlen(openPrefix))));
        if (QDir::isAbsolutePath(path))
            documents.push_back(path.toStdString());
    }
    return documents;
}

bool InstanceChannel::forward(const QString& runtimeDirectory, const QByteArray& request,
                              std::chrono::milliseconds patience)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath(runtimeDirectory));
    // Each of the waits below gets the whole patience, so the call can block for up to three times
    // as long.
    const int waitMs = static_cast<int>(patience.count());
    if (!socket.waitForConnected(waitMs))
        return false;
    socket.write(request);
    if (!socket.waitForBytesWritten(waitMs))
        return false;
    socket.disconnectFromServer();
    // The socket may have closed at once, and then there is nothing to wait for. The result of the
    // wait is ignored: the bytes are written by now, so a slow close still counts as forwarded.
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(waitMs);
    return true;
}

InstanceChannel::InstanceChannel(std::function<void(std::vector<std::string> documents)> onRequest, QObject* parent)
    : QObject(parent), onRequest_(std::move(onRequest)), server_(new QLocalServer(this))
{
    // Set before listen(), which applies it when it creates the socket.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &InstanceChannel::accept);
}

InstanceChannel::~InstanceChannel()
{
    server_->close();
}

QString InstanceChannel::path() const
{
    return server_->fullServerName();
}

// Takes over the path without asking whether something still answers there, so a caller has to try
// forward() first. On failure error_ holds the reason and the server is not listening.
bool InstanceChannel::listen(const QString& runtimeDirectory)
{
    const QString path = socketPath(runtimeDirectory);
    // A socket file left by a process that ended: nothing answers on it.
    QLocalServer::removeServer(path);
    if (!server_->listen(path)) {
        error_ = server_->errorString();
        return false;
    }
    // Owner-only whatever the umask and the platform's own choice.
    if (::chmod(QFile::encodeName(path).constData(), S_IRUSR | S_IWUSR) != 0) {
        error_ = QStringLiteral("cannot make the instance socket owner-only");
        server_->close();
        return false;
    }
    return true;
}

void InstanceChannel::accept()
{
    // Takes every waiting connection, since several may have queued up by the time this runs.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        if (!peerIsSameUser(socket->socketDescriptor())) {
            socket->abort();
            // The disconnected handler that deletes other sockets is not attached yet, so a
            // refused one is deleted here.
            socket->deleteLater();
            continue;
        }
        auto* received = new ReceivedRequest(socket);
        connect(socket, &QLocalSocket::readyRead, socket, [socket, received] {
            // Reads no more than the room left, so the total stops at maxRequestBytes: with a
            // limit of 100 and 60 bytes held, at most 40 are taken. Reaching the limit already
            // counts as too long.
            received->bytes.append(socket->read(maxRequestBytes - received->bytes.size()));
            if (received->bytes.size() >= maxRequestBytes)
                socket->abort();
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, received] {
            // Bytes that came in together with the disconnect may still be unread, so they are
            // collected first.
            received->bytes.append(socket->readAll().left(maxRequestBytes - received->bytes.size()));
            const QByteArray request = received->bytes;
            // Deleted later because this runs inside the socket's own signal; `request` is a copy
            // that does not depend on it.
            socket->deleteLater();
            // A request cut off at the limit is dropped whole, so a path cut short is not opened.
            if (request.size() < maxRequestBytes)
                onRequest_(documentsOf(request));
        });
    }
}

}  // namespace rudodivo::ui
