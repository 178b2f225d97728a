#pragma once
// A small HTTPS (or plain HTTP) server on 127.0.0.1 for the tests, on a thread
// of its own (the client under test blocks the test's thread): each path has a
// scripted answer, every request is recorded. One request per connection.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <memory>

class QThread;

namespace tidyfold::testing {

struct ServedAnswer {
    int status = 200;
    QByteArray body;
    QString location;  // a redirect's target
    bool drop = false;  // read the whole request, then drop the connection without an answer
};

struct SeenRequest {
    QByteArray method;
    QByteArray path;
    QByteArray body;
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    QList<QByteArray> header_names;         // the same names, in the order they came
};

class LocalHttpsServer {
public:
    LocalHttpsServer();
    ~LocalHttpsServer();
    // Listens on the address (127.0.0.1 unless given) with the certificate
    // (plain HTTP without one); false when it cannot.
    bool start(const QString &cert_file, const QString &key_file, const QString &address = QStringLiteral("127.0.0.1"));
    bool start_plain(const QString &address = QStringLiteral("127.0.0.1")) { return start({}, {}, address); }
    quint16 port() const { return m_port; }
    QString url(const QString &path, const QString &host = QStringLiteral("127.0.0.1")) const;

    void serve(const QByteArray &path, const ServedAnswer &answer);
    QList<SeenRequest> requests() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
    QThread *m_thread = nullptr;
    quint16 m_port = 0;
    bool m_plain = false;
};

}  // namespace tidyfold::testing
