// tidyfold-bench download URL SHA256 DEST [--ca FILE]: one update package
// download as the program makes it (streamed to a private file while hashed,
// then the detached signature at URL.p7s checked); FILE names the trusted
// roots for TLS and the signature in place of the system's.
#include "bench_registry.h"
#include "update/update_download.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSslConfiguration>
#include <QUrl>
#include <cstdio>
#include <sys/resource.h>

namespace {

int bench_download(const QStringList &args)
{
    if (args.size() < 3) {
        std::fprintf(stderr, "download: URL SHA256 DEST [--ca FILE]\n");
        return 2;
    }
    const QString url = args[0], sha = args[1], dest = args[2];
    QString ca;
    const int at = args.indexOf(QStringLiteral("--ca"));
    if (at >= 0)
        ca = args.value(at + 1);
    if (!ca.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(ca);
        QSslConfiguration::setDefaultConfiguration(tls);
    }
    tidyfold::UpdateDownloadOptions options;
    options.allowed_hosts = {QUrl(url).host().toLower()};
    options.verify = [ca](const QString &path, const QByteArray &signature) {
        return tidyfold::_verify_update_signature(path, signature, tidyfold::update_expected_publisher(), ca);
    };
    const QString name = QUrl(url).fileName();
    QElapsedTimer timer;
    timer.start();
    const bool ok = tidyfold::download_update(url, name, sha, dest, 60, options);
    const double seconds = timer.nsecsElapsed() / 1e9;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("{\"command\":\"download\",\"ok\":%s,\"bytes\":%lld,\"seconds\":%.3f,\"peak_rss_mb\":%.1f}\n",
                ok ? "true" : "false", static_cast<long long>(QFileInfo(dest).size()), seconds,
                usage.ru_maxrss / 1024.0);
    return ok ? 0 : 1;
}

}  // namespace

TIDYFOLD_BENCH("download", "URL SHA256 DEST [--ca FILE]", bench_download);
