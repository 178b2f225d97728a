/*
 * Makes a small certificate authority with the openssl program and signs files with the
 * certificates it issues. make() comes first: it writes the authority's database and settings into
 * the temporary folder, creates the root, then has issue() make one key and certificate per
 * signer. sign() later picks a signer by that same name. The commands run inside the temporary
 * folder, so their file names can be relative, and a failed command leaves its output in m_error.
 */
#include "test_pki.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace tidyfold::testing {

bool TestPki::openssl(const QStringList &arguments)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (program.isEmpty()) {
        m_error = QStringLiteral("openssl is not installed");
        return false;
    }
    QProcess process;
    process.setWorkingDirectory(dir());
    // Error text goes to the standard error channel, so both are merged for readAll() to pick up.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // A program that cannot start, runs longer than 60 seconds, crashes or exits with a non-zero
    // code counts as failed.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = QStringLiteral("openssl %1: %2").arg(arguments.join(u' '), QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

// Works in two steps: a new key with a signing request, then the authority's signature on it. The
// extensions argument names a section of ca.cnf, which decides what the certificate may be used
// for. The key is left unencrypted and the signing runs in batch mode, so nothing waits for input.
bool TestPki::issue(const QString &name, const QString &subject, const QString &extensions, bool expired)
{
    if (!openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                  name + ".key", "-out", name + ".csr", "-subj", subject}))
        return false;
    QStringList args{"ca", "-batch", "-notext", "-config", "ca.cnf", "-in", name + ".csr", "-out", name + ".pem",
                     "-extensions", extensions};
    if (expired)
        args << "-startdate" << "20200101000000Z" << "-enddate" << "20200201000000Z";
    else
        args << "-days" << "3";
    return openssl(args);
}

bool TestPki::make(const QString &publisher, const QStringList &server_ips)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    QDir(dir()).mkdir(QStringLiteral("newcerts"));
    QFile index(m_dir.filePath(QStringLiteral("index.txt")));
    QFile serial(m_dir.filePath(QStringLiteral("serial")));
    QFile config(m_dir.filePath(QStringLiteral("ca.cnf")));
    if (!index.open(QIODevice::WriteOnly) || !serial.open(QIODevice::WriteOnly) || !config.open(QIODevice::WriteOnly))
        return false;
    // The database starts out empty, but the serial file needs a first number, in hexadecimal.
    serial.write("1000\n");
    // Several signers share one subject, which unique_subject = no permits. Extra server addresses
    // a and b add ", IP:a, IP:b" to the alternative names.
    config.write(QStringLiteral(
                     "[ca]\ndefault_ca = test_ca\n"
                     "[test_ca]\ndir = %1\ndatabase = $dir/index.txt\nnew_certs_dir = $dir/newcerts\n"
                     "serial = $dir/serial\ncertificate = $dir/ca.pem\nprivate_key = $dir/ca.key\n"
                     "default_md = sha256\npolicy = any_name\nunique_subject = no\n"
                     "[any_name]\norganizationName = optional\ncommonName = supplied\n"
                     "[codesign]\nbasicConstraints = CA:FALSE\nkeyUsage = critical, digitalSignature\n"
                     "extendedKeyUsage = codeSigning\n"
                     "[no_eku]\nbasicConstraints = CA:FALSE\nkeyUsage = critical, digitalSignature\n"
                     "[server]\nbasicConstraints = CA:FALSE\nkeyUsage = critical, digitalSignature\n"
                     "extendedKeyUsage = serverAuth\nsubjectAltName = IP:127.0.0.1, DNS:localhost%2\n")
                     .arg(dir(), server_ips.isEmpty() ? QString() : ", IP:" + server_ips.join(", IP:"))
                     .toUtf8());
    // Closing writes the buffered text out before openssl reads these files.
    index.close();
    serial.close();
    config.close();
    if (!openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                  "ca.key", "-out", "ca.pem", "-days", "3", "-subj", "/O=Tidyfold Test Root/CN=Tidyfold Test CA",
                  "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}))
        return false;
    // A slash separates the parts of a subject, so the publisher must not contain one.
    const QString org = QStringLiteral("/O=") + publisher;
    return issue("good", org + "/CN=Releases", "codesign") &&
           issue("wrong_org", org + " Labs/CN=Releases", "codesign") &&
           issue("expired", org + "/CN=Releases", "codesign", true) &&
           issue("no_eku", org + "/CN=Releases", "no_eku") && issue("server", "/O=Local/CN=127.0.0.1", "server");
}

QByteArray TestPki::sign(const QString &file, const QString &signer, bool without_attributes)
{
    const QString out = m_dir.filePath(QStringLiteral("signature.p7s"));
    // An older signature must not be returned as the result of this call.
    QFile::remove(out);
    // The command runs in dir(), so the payload path should be absolute. Binary mode keeps line
    // endings as they are, so the signature covers the exact bytes of the file.
    QStringList args{"cms", "-sign", "-binary", "-in", file, "-signer", signer + ".pem", "-inkey", signer + ".key",
                     "-outform", "DER", "-out", out};
    if (without_attributes)
        args << "-noattr";
    if (!openssl(args))
        return {};
    QFile f(out);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace tidyfold::testing
