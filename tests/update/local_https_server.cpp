/*
 * Serves scripted HTTP or HTTPS answers from a background thread and records what clients send.
 * start() prepares the server object, moves it to a new thread and has it listen there; every
 * connection then gathers bytes until parse_request() finds a whole request, which is recorded and
 * answered by path. The answers and the record sit in State, which both threads reach under its
 * mutex. The port and scheme are set by start(), so url() is useful only after it.
 */
#include "local_https_server.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>

namespace tidyfold::testing {

// The connection handlers hold their own shared_ptr to this, so it stays alive as long as one of
// them can still run.
struct LocalHttpsServer::State {
    mutable QMutex lock;
    QMap<QByteArray, ServedAnswer> answers;
    QList<SeenRequest> seen;
};

namespace {

// Reads one request from the socket's buffer; false while it is incomplete.
bool parse_request(const QByteArray &data, SeenRequest &out)
{
    const qsizetype head_end = data.indexOf("\r\n\r\n");
    if (head_end < 0)
        return false;
    // Splitting at the line feed leaves a carriage return on every line but the last; the
    // trimmed() calls below remove it.
    const QList<QByteArray> lines = data.left(head_end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    out.method = first.value(0);
    out.path = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0) {
            const QByteArray name = lines[i].left(colon).trimmed().toLower();
            // A repeated header overwrites its earlier value here, while header_names keeps both
            // entries.
            out.headers.insert(name, lines[i].mid(colon + 1).trimmed());
            out.header_names.append(name);
        }
    }
    const qsizetype length = out.headers.value("content-length", "0").toLongLong();
    // The 4 is the blank-line separator: with head_end 60 and a Content-Length of 10, the request
    // is complete at 74 bytes.
    if (data.size() - head_end - 4 < length)
        return false;
    out.body = data.mid(head_end + 4, length);
    return true;
}

}  // namespace

LocalHttpsServer::LocalHttpsServer() : m_state(std::make_shared<State>()) {}

LocalHttpsServer::~LocalHttpsServer()
{
    if (m_thread) {
        m_thread->quit();
        m_thread->wait();
        delete m_thread;
    }
}

QString LocalHttpsServer::url(const QString &path, const QString &host) const
{
    return QStringLiteral("%1://%2:%3%4").arg(m_plain ? "http" : "https", host).arg(m_port).arg(path);
}

void LocalHttpsServer::serve(const QByteArray &path, const ServedAnswer &answer)
{
    QMutexLocker locker(&m_state->lock);
    m_state->answers.insert(path, answer);
}

QList<SeenRequest> LocalHttpsServer::requests() const
{
    QMutexLocker locker(&m_state->lock);
    return m_state->seen;
}

bool LocalHttpsServer::start(const QString &cert_file, const QString &key_file, const QString &address)
{
    m_plain = cert_file.isEmpty();
    QTcpServer *server = nullptr;
    if (m_plain) {
        server = new QTcpServer;
    } else {
        QFile cert(cert_file), key(key_file);
        if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
            return false;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(&cert, QSsl::Pem));
        tls.setPrivateKey(QSslKey(&key, QSsl::Ec, QSsl::Pem));
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        auto *tls_server = new QSslServer;
        tls_server->setSslConfiguration(tls);
        server = tls_server;
    }

    m_thread = new QThread;
    server->moveToThread(m_thread);
    // The server must be destroyed on the thread it lives in; deferred deletions still run there
    // once the event loop has ended.
    QObject::connect(m_thread, &QThread::finished, server, &QObject::deleteLater);
    const std::shared_ptr<State> state = m_state;
    QObject::connect(server, &QTcpServer::pendingConnectionAvailable, server, [server, state] {
        while (QTcpSocket *socket = server->nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, buffer, state] {
                buffer->append(socket->readAll());
                // A fresh request for each attempt, because parse_request() fills in headers even
                // when the body is still incomplete.
                SeenRequest request;
                if (!parse_request(*buffer, request))
                    return;
                buffer->clear();
                ServedAnswer answer{404, "missing", {}};
                {
                    QMutexLocker locker(&state->lock);
                    state->seen << request;
                    answer = state->answers.value(request.path, answer);
                }
                if (answer.drop) {
                    socket->abort();
                    socket->deleteLater();
                    return;
                }
                QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\nContent-Length: " +
                                  QByteArray::number(answer.body.size()) + "\r\nConnection: close\r\n";
                if (!answer.location.isEmpty())
                    head += "Location: " + answer.location.toUtf8() + "\r\n";
                socket->write(head + "\r\n");
                socket->write(answer.body);
                socket->disconnectFromHost();
            });
        }
    });
    m_thread->start();
    quint16 port = 0;
    // The server has to listen on its own thread. The blocking call needs that thread running
    // already, and it keeps the reference to port valid until the result is in. Port 0 lets the
    // system choose a free one.
    QMetaObject::invokeMethod(
        server,
        [server, &port, address] { port = server->listen(QHostAddress(address), 0) ? server->serverPort() : 0; },
        Qt::BlockingQueuedConnection);
    m_port = port;
    return port != 0;
}

}  // namespace tidyfold::testing
