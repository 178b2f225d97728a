// Side-by-side runs against the tools a user would reach for, each arm a whole
// process, the arms interleaved round by round; a peer that is not installed
// is reported as missing and its arm left out.
//   vs-jdupes DIR [--rounds N] [--cold]      the dupes subcommand and `jdupes -r -q`
//   vs-find DIR [--rounds N] [--cold]        catalog builds (no snapshot, then an
//                                            unchanged one) and `find -printf '%s %T@'`
//   vs-find-largest DIR [--rounds N]         the largest subcommand, a catalog build and
//                                            `find ... | sort -rn | head -50`
//   vs-vips DIR [--rounds N]                 compress-only on a copy of DIR's JPEGs and
//                                            `vips copy` on another, 15 files at once,
//                                            baseline (vips15) and progressive with
//                                            optimised tables as ours (vips15_same)
// --baseline PROGRAM adds the same arms run by another tidyfold-bench (an older
// build), named now_*, interleaved with the others.
// --cold drops the tree's file contents from the page cache before each arm
// (posix_fadvise; folder entries stay cached). Prints one JSON line per arm and
// round, then a summary with the median seconds, peak memory and ratios. The
// peak memory of an arm is that process's own (see peer_runner).
#include "bench_registry.h"
#include "bench_support.h"

#include "app/constants.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace tidyfold::bench {

namespace {

struct ChildRun {
    double seconds = -1;
    double peak_rss_mb = 0;  // of the child, or the largest of a batch
    int status = -1;
};

// Every arm runs as a child of tidyfold-bench-peer (bench/peer_run), built
// beside this program, which reports the arm's own peak memory: a child of
// this program would count this program's peak as its own.
QString peer_runner() { return QCoreApplication::applicationDirPath() + QStringLiteral("/tidyfold-bench-peer"); }

// Runs argv (a list of arguments) under the runner, which writes the child's
// peak to rss_file; the runner's pid, or -1 when it could not be started.
pid_t spawn_measured(const std::vector<QByteArray> &argv, const QByteArray &rss_file,
                     const posix_spawn_file_actions_t *actions)
{
    std::vector<QByteArray> owned{QFile::encodeName(peer_runner()), rss_file};
    owned.insert(owned.end(), argv.begin(), argv.end());
    std::vector<char *> args;
    for (QByteArray &a : owned)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawn(&pid, args[0], actions, nullptr, args.data(), environ) == 0 ? pid : -1;
}

// A file of the run for the runner's figure of one child.
QByteArray next_rss_file()
{
    static QTemporaryDir folder;
    static int next = 0;
    return QFile::encodeName(folder.filePath(QStringLiteral("peak-%1").arg(next++)));
}

// The peak the runner wrote, in MiB; 0 when it wrote none.
double measured_rss_mb(const QByteArray &rss_file)
{
    QFile file(QFile::decodeName(rss_file));
    bool ok = false;
    const double kib = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toDouble(&ok) : 0;
    file.remove();
    return ok ? kib / 1024.0 : 0;
}

// Runs argv with stdout to out_path (or /dev/null), timing the whole process.
ChildRun run_child(const QStringList &argv, const QString &out_path = QString(),
                   const QByteArray &shell_command = QByteArray())
{
    std::vector<QByteArray> owned;
    if (!shell_command.isEmpty()) {
        owned = {"/bin/sh", "-c", shell_command};
    } else {
        for (const QString &a : argv)
            owned.push_back(QFile::encodeName(a));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray out = out_path.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(out_path);
    posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ChildRun run;
    const QByteArray rss_file = next_rss_file();
    QElapsedTimer timer;
    timer.start();
    const pid_t pid = spawn_measured(owned, rss_file, &actions);
    posix_spawn_file_actions_destroy(&actions);
    if (pid < 0)
        return run;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return run;
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    run.peak_rss_mb = measured_rss_mb(rss_file);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

bool have_program(const QString &name) { return !QStandardPaths::findExecutable(name).isEmpty(); }

// Drops the files' contents from the page cache.
void evict(const QStringList &files)
{
    for (const QString &f : files) {
        const int fd = ::open(QFile::encodeName(f).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Options {
    QString folder;
    int rounds = 5;
    bool cold = false;
    QString baseline;  // another tidyfold-bench, or empty
};

bool parse(const char *command, const QStringList &args, Options *o)
{
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--rounds") && i + 1 < args.size())
            o->rounds = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--cold"))
            o->cold = true;
        else if (args[i] == QLatin1String("--baseline") && i + 1 < args.size())
            o->baseline = QFileInfo(args[++i]).absoluteFilePath();
        else if (o->folder.isEmpty())
            o->folder = QDir(args[i]).absolutePath();
        else {
            std::fprintf(stderr, "%s: unexpected argument %s\n", command, qPrintable(args[i]));
            return false;
        }
    }
    if (o->folder.isEmpty() || !QFileInfo(o->folder).isDir()) {
        std::fprintf(stderr, "%s: a folder is required\n", command);
        return false;
    }
    if (!QFileInfo(peer_runner()).isExecutable()) {
        std::fprintf(stderr, "%s: %s is missing\n", command, qPrintable(peer_runner()));
        return false;
    }
    return true;
}

QString self_program() { return QCoreApplication::applicationFilePath(); }

// Collects per-arm figures over the rounds and prints the summary line.
class Arms {
public:
    void add(const std::string &arm, int round, const ChildRun &run)
    {
        m_seconds[arm].push_back(run.seconds);
        m_rss[arm] = std::max(m_rss[arm], run.peak_rss_mb);
        std::printf("{\"arm\":\"%s\",\"round\":%d,\"seconds\":%.4f,\"peak_rss_mb\":%.1f,\"status\":%d}\n",
                    arm.c_str(), round, run.seconds, run.peak_rss_mb, run.status);
        std::fflush(stdout);
    }
    void missing(const std::string &arm) { m_missing.push_back(arm); }
    double seconds(const std::string &arm) const
    {
        const auto it = m_seconds.find(arm);
        return it == m_seconds.end() ? -1 : median(it->second);
    }
    void summary(const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> &ratios,
                 nlohmann::json extra = nlohmann::json::object())
    {
        nlohmann::ordered_json line;
        for (const auto &[arm, values] : m_seconds) {
            line[arm + "_s"] = std::round(median(values) * 10000) / 10000;
            line[arm + "_mb"] = std::round(m_rss[arm] * 10) / 10;
        }
        for (const auto &[name, pair] : ratios) {
            const double a = seconds(pair.first), b = seconds(pair.second);
            if (a > 0 && b > 0)
                line[name] = std::round(a / b * 1000) / 1000;
        }
        if (!m_missing.empty())
            line["missing"] = m_missing;
        for (auto &[k, v] : extra.items())
            line[k] = v;
        std::printf("%s\n", line.dump().c_str());
    }

private:
    std::map<std::string, std::vector<double>> m_seconds;
    std::map<std::string, double> m_rss;
    std::vector<std::string> m_missing;
};

QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The groups of `jdupes -r -q` output (blank-line separated), each sorted.
std::set<std::vector<std::string>> jdupes_groups(const QByteArray &text)
{
    std::set<std::vector<std::string>> groups;
    std::vector<std::string> group;
    for (const QByteArray &line : text.split('\n')) {
        if (line.isEmpty()) {
            if (group.size() > 1) {
                std::sort(group.begin(), group.end());
                groups.insert(group);
            }
            group.clear();
        } else {
            group.push_back(line.toStdString());
        }
    }
    return groups;
}

// The groups of `dupes --list` output, each sorted.
std::set<std::vector<std::string>> our_groups(const QByteArray &text)
{
    std::set<std::vector<std::string>> groups;
    for (const QByteArray &line : text.split('\n')) {
        const auto j = nlohmann::json::parse(line.toStdString(), nullptr, false);
        if (!j.is_object() || !j.contains("keep"))
            continue;
        std::vector<std::string> group{j["keep"].get<std::string>()};
        for (const auto &c : j["copies"])
            group.push_back(c.get<std::string>());
        std::sort(group.begin(), group.end());
        groups.insert(group);
    }
    return groups;
}

int vs_jdupes(const QStringList &args)
{
    Options o;
    if (!parse("vs-jdupes", args, &o))
        return 2;
    const bool peer = have_program("jdupes");
    const QStringList files = o.cold ? files_below(o.folder) : QStringList();
    QTemporaryDir scratch;
    Arms arms;
    if (!peer)
        arms.missing("jdupes");
    const QString ours_out = scratch.filePath("ours.txt"), peer_out = scratch.filePath("jdupes.txt");
    for (int r = 0; r < o.rounds; ++r) {
        if (o.cold)
            evict(files);
        arms.add("ours", r, run_child({self_program(), "dupes", o.folder, "--list"}, ours_out));
        if (!o.baseline.isEmpty()) {
            if (o.cold)
                evict(files);
            arms.add("now", r, run_child({o.baseline, "dupes", o.folder}));
        }
        if (peer) {
            if (o.cold)
                evict(files);
            arms.add("jdupes", r, run_child({"jdupes", "-r", "-q", o.folder}, peer_out));
        }
    }
    nlohmann::json extra = nlohmann::json::object();
    const auto ours = our_groups(read_all(ours_out));
    extra["groups"] = ours.size();
    if (peer)
        extra["same_groups"] = ours == jdupes_groups(read_all(peer_out));
    arms.summary({{"ratio", {"ours", "jdupes"}}, {"ratio_now", {"now", "jdupes"}}}, extra);
    return 0;
}

int vs_find(const QStringList &args)
{
    Options o;
    if (!parse("vs-find", args, &o))
        return 2;
    const QStringList files = o.cold ? files_below(o.folder) : QStringList();
    QTemporaryDir reuse_cache, now_reuse_cache;
    Arms arms;
    // A first build leaves the snapshot the reuse arm finds.
    run_child({self_program(), "catalog", o.folder, "--once", "--cache", reuse_cache.path()});
    if (!o.baseline.isEmpty())
        run_child({o.baseline, "catalog", o.folder, "--once", "--cache", now_reuse_cache.path()});
    for (int r = 0; r < o.rounds; ++r) {
        if (!o.baseline.isEmpty()) {
            QTemporaryDir fresh_cache;
            if (o.cold)
                evict(files);
            arms.add("now_new", r, run_child({o.baseline, "catalog", o.folder, "--once", "--cache", fresh_cache.path()}));
            if (o.cold)
                evict(files);
            arms.add("now_reuse", r,
                     run_child({o.baseline, "catalog", o.folder, "--once", "--cache", now_reuse_cache.path()}));
        }
        QTemporaryDir fresh_cache;
        if (o.cold)
            evict(files);
        arms.add("ours_new", r, run_child({self_program(), "catalog", o.folder, "--once", "--cache", fresh_cache.path()}));
        if (o.cold)
            evict(files);
        arms.add("ours_reuse", r,
                 run_child({self_program(), "catalog", o.folder, "--once", "--cache", reuse_cache.path()}));
        if (o.cold)
            evict(files);
        arms.add("find", r, run_child({"find", o.folder, "-printf", "%s %T@\\n"}));
    }
    arms.summary({{"ratio_new", {"ours_new", "find"}},
                  {"ratio_reuse", {"ours_reuse", "find"}},
                  {"ratio_now_new", {"now_new", "find"}},
                  {"ratio_now_reuse", {"now_reuse", "find"}}});
    return 0;
}

int vs_find_largest(const QStringList &args)
{
    Options o;
    if (!parse("vs-find-largest", args, &o))
        return 2;
    QTemporaryDir scratch;
    // The same files the scan looks at: the media extensions, in any letter case.
    QByteArray names;
    for (const QString &ext : MEDIA_EXTENSIONS) {
        names += names.isEmpty() ? "" : " -o";
        names += " -iname '*" + ext.toUtf8() + "'";
    }
    const QByteArray peer = "LC_ALL=C find '" + QFile::encodeName(o.folder) + "' -type f \\(" + names +
                            " \\) -printf '%s %p\\n' | LC_ALL=C sort -rn | head -50";
    Arms arms;
    const QString ours_out = scratch.filePath("ours.txt"), peer_out = scratch.filePath("find.txt");
    for (int r = 0; r < o.rounds; ++r) {
        arms.add("ours_largest", r, run_child({self_program(), "largest", o.folder, "--list"}, ours_out));
        arms.add("ours_catalog", r, run_child({self_program(), "catalog", o.folder, "--once"}));
        if (!o.baseline.isEmpty())
            arms.add("now_largest", r, run_child({o.baseline, "largest", o.folder}));
        arms.add("find_sort_head", r, run_child({}, peer_out, peer));
    }
    QByteArrayList ours;
    for (const QByteArray &line : read_all(ours_out).split('\n')) {
        const auto j = nlohmann::json::parse(line.toStdString(), nullptr, false);
        if (j.is_object() && j.contains("path"))
            ours.append(QByteArray::number(j["size"].get<qint64>()) + ' ' + QByteArray::fromStdString(j["path"]));
    }
    QByteArrayList theirs = read_all(peer_out).split('\n');
    theirs.removeAll(QByteArray());
    nlohmann::json extra = nlohmann::json::object();
    extra["same_list"] = ours == theirs;
    arms.summary({{"ratio_to_catalog", {"ours_largest", "ours_catalog"}},
                  {"ratio_now_to_catalog", {"now_largest", "ours_catalog"}},
                  {"ratio_to_find", {"ours_largest", "find_sort_head"}}},
                 extra);
    return 0;
}

int vs_vips(const QStringList &args)
{
    Options o;
    if (!parse("vs-vips", args, &o))
        return 2;
    const bool peer = have_program("vips");
    QStringList photos;
    for (const QString &f : files_below(o.folder))
        if (f.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive))
            photos.append(f);
    photos.sort();
    Arms arms;
    if (!peer)
        arms.missing("vips");
    const auto fresh_copy = [&](const QString &to) {
        QDir().mkpath(to);
        for (const QString &p : photos)
            QFile::copy(p, QDir(to).filePath(QFileInfo(p).fileName()));
    };
    // 15 at once, each a whole vips process writing with `options`.
    const auto vips_batch = [&](const QByteArray &options) {
        QTemporaryDir work;
        fresh_copy(work.path());
        QElapsedTimer timer;
        timer.start();
        std::map<pid_t, QByteArray> running;  // each runner's file of its peak
        ChildRun batch;
        batch.status = 0;
        double rss_sum = 0;
        std::size_t next = 0;
        while (next < std::size_t(photos.size()) || !running.empty()) {
            while (running.size() < 15 && next < std::size_t(photos.size())) {
                const QString in = QDir(work.path()).filePath(QFileInfo(photos[qsizetype(next)]).fileName());
                const QByteArray rss_file = next_rss_file();
                const pid_t pid = spawn_measured(
                    {"vips", "copy", QFile::encodeName(in), QFile::encodeName(in + ".out.jpg") + options}, rss_file,
                    nullptr);
                if (pid > 0)
                    running.emplace(pid, rss_file);
                ++next;
            }
            if (running.empty())
                break;
            int status = 0;
            const pid_t done = ::waitpid(-1, &status, 0);
            if (done <= 0)
                break;
            const auto it = running.find(done);
            if (it == running.end())
                continue;
            rss_sum += measured_rss_mb(it->second);
            running.erase(it);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                batch.status = 1;
        }
        batch.seconds = double(timer.nsecsElapsed()) / 1e9;
        // 15 processes at their peaks at once: the mean peak times 15.
        batch.peak_rss_mb = photos.isEmpty() ? 0 : rss_sum / double(photos.size()) * 15;
        return batch;
    };
    for (int r = 0; r < o.rounds; ++r) {
        {
            QTemporaryDir work;
            fresh_copy(work.path());
            arms.add("ours", r, run_child({self_program(), "compress-only", work.path()}));
        }
        if (!o.baseline.isEmpty()) {
            QTemporaryDir work;
            fresh_copy(work.path());
            arms.add("now", r, run_child({o.baseline, "compress-only", work.path()}));
        }
        if (peer) {
            // At the quality of our default, baseline as `vips copy` writes it, and
            // with our default's own settings (progressive, optimised tables).
            arms.add("vips15", r, vips_batch("[Q=80]"));
            arms.add("vips15_same", r, vips_batch("[Q=80,interlace,optimize_coding]"));
        }
    }
    arms.summary({{"ratio", {"ours", "vips15"}}, {"ratio_same", {"ours", "vips15_same"}}, {"ratio_now", {"now", "vips15"}}});
    return 0;
}

}  // namespace

}  // namespace tidyfold::bench

TIDYFOLD_BENCH("vs-jdupes", "DIR [--rounds N] [--cold] [--baseline PROGRAM]", tidyfold::bench::vs_jdupes);
TIDYFOLD_BENCH("vs-find", "DIR [--rounds N] [--cold] [--baseline PROGRAM]", tidyfold::bench::vs_find);
TIDYFOLD_BENCH("vs-find-largest", "DIR [--rounds N] [--baseline PROGRAM]", tidyfold::bench::vs_find_largest);
TIDYFOLD_BENCH("vs-vips", "DIR [--rounds N] [--baseline PROGRAM]", tidyfold::bench::vs_vips);
