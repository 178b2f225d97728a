#pragma once
// Small pieces the benchmark subcommands share.
#include "engine/memory_budget.h"
#include "ops/ui_signals.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <sys/resource.h>

namespace tidyfold::bench {

// The process's peak resident memory so far, in MiB.
inline double peak_rss_mb()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Watches every charge made against a memory budget while alive: the
// largest budget charged against, the most its holders held at once, the
// largest single charge, and whether a charge took the held bytes past their
// budget while others held some too.
class BudgetWatch {
public:
    BudgetWatch()
    {
        set_budget_observer([this](const BudgetCharge &c) {
            const std::lock_guard lock(m_mutex);
            m_budget = std::max(m_budget, c.budget);
            m_held = std::max(m_held, c.held);
            m_largest = std::max(m_largest, c.bytes);
            if (c.budget > 0 && c.held > c.budget && c.held > c.bytes)
                m_kept = false;
        });
    }
    ~BudgetWatch() { set_budget_observer({}); }
    BudgetWatch(const BudgetWatch &) = delete;
    BudgetWatch &operator=(const BudgetWatch &) = delete;

    double budget_mb() const { return mb(&BudgetWatch::m_budget); }
    double held_peak_mb() const { return mb(&BudgetWatch::m_held); }
    double largest_charge_mb() const { return mb(&BudgetWatch::m_largest); }
    bool kept() const
    {
        const std::lock_guard lock(m_mutex);
        return m_kept;
    }

    // ,"budget_mb":B,"held_peak_mb":H,"largest_charge_mb":L,"budget_kept":K
    // for the end of a JSON summary line.
    std::string json_fields() const
    {
        char text[160];
        std::snprintf(text, sizeof text,
                      ",\"budget_mb\":%.1f,\"held_peak_mb\":%.1f,\"largest_charge_mb\":%.1f,\"budget_kept\":%s",
                      budget_mb(), held_peak_mb(), largest_charge_mb(), kept() ? "true" : "false");
        return text;
    }

private:
    double mb(qint64 BudgetWatch::*field) const
    {
        const std::lock_guard lock(m_mutex);
        return double(this->*field) / 1048576.0;
    }

    mutable std::mutex m_mutex;
    qint64 m_budget = 0;
    qint64 m_held = 0;
    qint64 m_largest = 0;
    bool m_kept = true;
};

// A signal hub whose log lines (what the window's log box shows) go to the
// error stream as they are emitted, from any thread; status and progress are
// left unconnected.
inline std::shared_ptr<UISignals> stderr_log_hub()
{
    auto hub = std::make_shared<UISignals>();
    QObject::connect(
        hub.get(), &UISignals::log, hub.get(),
        [](const QString &text, const QString &) { std::fprintf(stderr, "%s\n", qPrintable(text)); },
        Qt::DirectConnection);
    return hub;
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
