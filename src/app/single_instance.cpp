/*
 * Uses a local socket both as the mark of the running copy and as the way to reach it: the process
 * that binds the path holds the role, and a later one connects to it as a client. The binding side
 * also probes as a client when a path is held, because only a connection attempt tells a live copy
 * from a leftover socket. Accepted connections raise a counter as well as a signal, so requests
 * can also be collected later. Receiving them needs a running event loop.
 */
#include "app/single_instance.h"

#include "app/build_kind.h"
#include "app/constants.h"
#include "platform/local_peer.h"
#include "platform/process.h"
#include "platform/user_dirs.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <algorithm>
#include <cstdio>

namespace tidyfold {

namespace {

// Used from both ends: by the client before it writes and by the server before it counts a
// request. A peer whose user id cannot be read is treated as a stranger.
bool peer_is_us(qintptr descriptor)
{
    const std::optional<unsigned> uid = platform::local_socket_peer_uid(descriptor);
    return uid && *uid == platform::current_uid();
}

// Listens on `path`, failing when the name is held. QLocalServer's access options
// (UserAccessOption) bind in a temporary folder and rename the socket into place,
// which would silently replace the socket of a running copy; so the socket is bound
// in place, which fails while the name exists, and then made owner-only. It lies in
// the user's private runtime folder either way.
bool listen_for_user(QLocalServer *server, const QString &path)
{
    if (!server->listen(path))
        return false;
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

void write_warning(const QString &line)
{
    std::fputs((line + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

}  // namespace

QString _single_instance_server_name()
{
    const QString kind = _is_frozen_or_compiled_app() ? QStringLiteral("packaged") : QStringLiteral("source");
    const QString anchor = QStringLiteral("Brackenloft|") + APP_ID + QLatin1Char('|') + kind;
    QString login;
    // The first non-empty variable wins: with LOGNAME unset and USER=ann, the login is "ann". When
    // none is set, the name is still made, with an empty login.
    for (const char *variable : {"LOGNAME", "USER", "LNAME", "USERNAME"}) {
        login = qEnvironmentVariable(variable);
        if (!login.isEmpty())
            break;
    }
    const QString text = APP_ID + QLatin1Char('|') + login + QLatin1Char('|') + anchor;
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex();
    return APP_ID.toLower() + QLatin1Char('_') + QString::fromLatin1(digest.left(16));
}

QStringList _single_instance_server_candidates()
{
    QStringList names;
    auto append_name = [&names](const QString &name) {
        const QString trimmed = name.trimmed();
        if (!trimmed.isEmpty() && !names.contains(trimmed))
            names.append(trimmed);
    };
    const QString name = _single_instance_server_name();
    append_name(name);
    // For session 3 the second name ends in "_s3". start_listening() reaches it only when the
    // first cannot be bound and no copy answers there.
    if (const std::optional<unsigned long> session = platform::login_session_id())
        append_name(name + QStringLiteral("_s") + QString::number(*session));
    return names;
}

QString single_instance_socket_path(const QString &server_name)
{
    if (QDir::isAbsolutePath(server_name))
        return server_name;
    const QString dir = platform::user_runtime_dir();
    if (dir.isEmpty())
        return {};
    return QDir(dir).filePath(server_name);
}

SingleInstanceChannel::SingleInstanceChannel(const QStringList &server_names, QObject *parent) : QObject(parent)
{
    for (const QString &name : server_names) {
        const QString trimmed = name.trimmed();
        if (!trimmed.isEmpty())
            _server_names.append(trimmed);
    }
}

SingleInstanceChannel::SingleInstanceChannel(const QString &server_name, QObject *parent)
    : SingleInstanceChannel(QStringList{server_name}, parent)
{
}

bool SingleInstanceChannel::_request_existing_activation_for(const QString &server_name, int timeout_ms)
{
    const QString name = server_name.trimmed();
    if (name.isEmpty())
        return false;
    const QString path = single_instance_socket_path(name);
    if (path.isEmpty())
        return false;
    QLocalSocket socket;
    bool accepted = false;
    socket.connectToServer(path);
    // The floor turns zero into 50 ms, and also a negative value, which Qt would take as waiting
    // without limit. The peer is checked before anything is sent.
    if (socket.waitForConnected(std::max(50, timeout_ms)) && peer_is_us(socket.socketDescriptor())) {
        socket.write("activate\n", 9);
        socket.flush();
        socket.waitForBytesWritten(100);
        socket.disconnectFromServer();
        accepted = true;
    }
    socket.abort();
    return accepted;
}

bool SingleInstanceChannel::request_existing_activation(int timeout_ms)
{
    for (const QString &name : _server_names) {
        if (_request_existing_activation_for(name, timeout_ms))
            return true;
    }
    return false;
}

bool SingleInstanceChannel::start_listening()
{
    _existing_instance_detected = false;
    for (int index = 0; index < _server_names.size(); ++index) {
        const QString &name = _server_names.at(index);
        const QString path = single_instance_socket_path(name);
        if (path.isEmpty())
            continue;
        auto *server = new QLocalServer(this);
        if (!listen_for_user(server, path)) {
            // A failed bind may mean a live copy or a leftover socket, so ask first: removing the
            // path at once would cut a running copy off from later starts.
            if (_request_existing_activation_for(name, 350)) {
                _existing_instance_detected = true;
                server->deleteLater();
                return false;
            }
            // The waits are 150, 300 and 450 ms, and the probe after each failed bind finds a copy
            // that claimed the path meanwhile. If every probe times out, one name can block the
            // calling thread for about 2.6 seconds (350 + 900 + 3 * 450 ms).
            for (int attempt = 1; attempt <= 3; ++attempt) {
                // Clears a socket left behind by a copy that ended without removing it.
                QLocalServer::removeServer(path);
                QThread::msleep(static_cast<unsigned long>(attempt * 150));
                if (listen_for_user(server, path))
                    break;
                if (_request_existing_activation_for(name, 450)) {
                    _existing_instance_detected = true;
                    server->deleteLater();
                    return false;
                }
            }
        }
        if (!server->isListening()) {
            server->deleteLater();
            continue;
        }
        connect(server, &QLocalServer::newConnection, this, &SingleInstanceChannel::_on_new_connection);
        _server = server;
        m_listening_name = name;
        if (index != 0)
            write_warning(QStringLiteral("[WARN] Tidyfold single-instance fallback channel active: ") + name);
        return true;
    }
    return false;
}

// The counter is a plain int without a lock, so call this on the object's own thread. After three
// accepted requests it returns 3, then 0.
int SingleInstanceChannel::consume_pending_activations()
{
    const int count = _pending_activations;
    _pending_activations = 0;
    return count;
}

QString SingleInstanceChannel::listening_name() const { return m_listening_name; }

void SingleInstanceChannel::_on_new_connection()
{
    if (!_server)
        return;
    // One signal can stand for several waiting connections, so the queue is drained.
    while (_server->hasPendingConnections()) {
        QLocalSocket *socket = _server->nextPendingConnection();
        if (!socket)
            break;
        if (peer_is_us(socket->socketDescriptor())) {
            // Counted before the signal, so a directly connected receiver that calls
            // consume_pending_activations() already finds this request.
            ++_pending_activations;
            Q_EMIT activation_requested();
            socket->readAll();
            socket->disconnectFromServer();
        } else {
            socket->abort();
        }
        // The socket is a child of the server; without this, closed sockets would pile up until
        // the server is destroyed.
        socket->deleteLater();
    }
}

}  // namespace tidyfold
