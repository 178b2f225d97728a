#pragma once
// One running copy per login name and build kind. A second start asks the running
// copy, over a local socket, to bring its window to the front, and ends.
//
// The sockets live in the user's own runtime folder (XDG_RUNTIME_DIR, or a 0700
// folder of ours), are created for the owner only, and a peer that runs as another
// user counts neither as a running copy nor as an activation request.
#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

namespace tidyfold {

// "tidyfold_" and the first 16 hex digits of
// SHA-1("Tidyfold|<login>|Brackenloft|Tidyfold|<packaged|source>").
QString _single_instance_server_name();

// The server name, then the name with "_s<login session id>" when that id can be had.
QStringList _single_instance_server_candidates();

// Where the socket of a server name lives: the name itself when it is an absolute
// path, else a file of that name in the user's runtime folder; empty when there is
// no usable runtime folder.
QString single_instance_socket_path(const QString &server_name);

class SingleInstanceChannel : public QObject {
    Q_OBJECT
public:
    // Names are trimmed and empty ones dropped; order and repeats are kept.
    explicit SingleInstanceChannel(const QStringList &server_names, QObject *parent = nullptr);
    explicit SingleInstanceChannel(const QString &server_name, QObject *parent = nullptr);

    QStringList server_names() const { return _server_names; }

    // One client attempt: true when a server of ours accepted the connection within
    // max(50, timeout_ms) ms; it is sent "activate\n".
    bool _request_existing_activation_for(const QString &server_name, int timeout_ms = 500);
    // Tries every name in order, each with the full time-out; true at the first acceptance.
    bool request_existing_activation(int timeout_ms = 500);
    // Claims the first name that can be listened on. False when none could be, or when
    // a running copy answered on a held name (existing_instance_detected() then is true).
    bool start_listening();
    bool existing_instance_detected() const { return _existing_instance_detected; }
    // Accepted activation requests not yet consumed; resets the count.
    int consume_pending_activations();
    // The name being listened on, empty when not listening.
    QString listening_name() const;

Q_SIGNALS:
    void activation_requested();

private Q_SLOTS:
    void _on_new_connection();

private:
    QStringList _server_names;
    QLocalServer *_server = nullptr;
    QString m_listening_name;
    int _pending_activations = 0;
    bool _existing_instance_detected = false;
};

}  // namespace tidyfold
