#pragma once
// A throw-away certificate authority made with the openssl program: signers
// for update packages (good, wrong organisation, expired, no code-signing
// use) and a server certificate for 127.0.0.1. Tests skip when openssl is
// missing.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace tidyfold::testing {

class TestPki {
public:
    // Makes the authority and every certificate; false (with error()) on
    // failure. The server certificate names 127.0.0.1, localhost and server_ips.
    bool make(const QString &publisher, const QStringList &server_ips = {});
    QString error() const { return m_error; }
    QString dir() const { return m_dir.path(); }
    QString ca_file() const { return m_dir.filePath(QStringLiteral("ca.pem")); }
    QString server_cert() const { return m_dir.filePath(QStringLiteral("server.pem")); }
    QString server_key() const { return m_dir.filePath(QStringLiteral("server.key")); }

    // A detached DER signature over the file by the named signer ("good",
    // "wrong_org", "expired", "no_eku"); without_attributes leaves out the
    // signed attributes and so the signing time. Empty on failure.
    QByteArray sign(const QString &file, const QString &signer, bool without_attributes = false);

    // Runs openssl with the arguments in dir(); false (with error()) on failure.
    bool openssl(const QStringList &arguments);

private:
    bool issue(const QString &name, const QString &subject, const QString &extensions, bool expired = false);
    QTemporaryDir m_dir;
    QString m_error;
};

}  // namespace tidyfold::testing
