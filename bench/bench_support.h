#pragma once
// Small pieces the benchmark subcommands share.
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>
#include <sys/resource.h>

namespace tidyfold::bench {

// The process's peak resident memory so far, in MiB.
inline double peak_rss_mb()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Every file below root, hidden ones too, in the order of the listing.
inline QStringList files_below(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    return files;
}

// Snapshots go to a private cache folder for the run, never the user's own.
class PrivateCache {
public:
    PrivateCache() : m_saved(qgetenv("XDG_CACHE_HOME")), m_had(qEnvironmentVariableIsSet("XDG_CACHE_HOME"))
    {
        qputenv("XDG_CACHE_HOME", m_dir.path().toLocal8Bit());
    }
    ~PrivateCache()
    {
        if (m_had)
            qputenv("XDG_CACHE_HOME", m_saved);
        else
            qunsetenv("XDG_CACHE_HOME");
    }
    PrivateCache(const PrivateCache &) = delete;
    PrivateCache &operator=(const PrivateCache &) = delete;

private:
    QTemporaryDir m_dir;
    QByteArray m_saved;
    bool m_had;
};

}  // namespace tidyfold::bench
