/*
 * Stateless helpers used by the steps of a run: file probes, lenient readers of the JSON spec,
 * builders for pieces of the result record and thin wrappers around the service callables. The
 * probes ask the file system on each call, so two calls may disagree if a file changes in between.
 * Lasting changes go into the RunState the caller passes in, where skipped files add up over
 * several calls.
 */
#include "sorting/sort_run_parts.h"

#include "platform/file_status.h"
#include "sorting/sort_destination.h"
#include "sorting/sort_progress.h"

#include <QFileInfo>
#include <chrono>
#include <thread>

namespace tidyfold::sort_run_parts {

const QSet<QString> &compressible_image_extensions()
{
    static const QSet<QString> exts{QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"),
                                    QStringLiteral(".webp")};
    return exts;
}

double monotonic_seconds()
{
    using namespace std::chrono;
    // The steady clock has an arbitrary origin, so only differences between two readings mean
    // anything; a change of the system time does not disturb them.
    return duration_cast<duration<double>>(steady_clock::now().time_since_epoch()).count();
}

bool file_exists(const QString &path)
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

std::int64_t size_on_disk(const QString &path, std::int64_t fallback)
{
    const QFileInfo info(path);
    // The fallback stands for a missing file only; an existing empty file gives 0.
    if (!info.exists())
        return fallback;
    return info.size();
}

// Two names of one file (one device and inode), as they stand now.
bool same_file(const QString &a, const QString &b)
{
    const auto sa = platform::file_status(a, false);
    const auto sb = platform::file_status(b, false);
    // False also covers the case where either status could not be read, so it does not prove two
    // separate files.
    return sa && sb && sa->device == sb->device && sa->inode == sb->inode;
}

QString lower_extension(const QString &path) { return _split_extension(path).second.toLower(); }

bool json_bool(const Json &spec, const char *key, bool fallback)
{
    // The key is checked first because operator[] on a const JSON object is undefined for a
    // missing key.
    if (!spec.is_object() || !spec.contains(key))
        return fallback;
    const Json &v = spec[key];
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_number())
        return v.get<double>() != 0.0;
    // Strings, null, arrays and objects are not interpreted: the text "false" gives the fallback.
    return fallback;
}

// A missing key and a stored null look the same to the caller.
Json json_member_or_null(const Json &spec, const char *key)
{
    if (!spec.is_object() || !spec.contains(key))
        return nullptr;
    return spec[key];
}

Json optional_ns(const std::optional<std::int64_t> &v) { return v ? Json(*v) : Json(nullptr); }

Json times_json(const FileTimestamps &t)
{
    Json j = Json::object();
    j["created_ns"] = optional_ns(t.created_ns);
    j["accessed_ns"] = optional_ns(t.accessed_ns);
    j["modified_ns"] = optional_ns(t.modified_ns);
    return j;
}

QString error_text(const std::exception &e) { return QString::fromStdString(e.what()); }


// How many files are re-encoded at once: one per core. The memory budget
// holds files back where their working memory would not fit; a streamed
// re-encode keeps about a core busy, so fewer files leave cores idle.
int compress_files_at_once() { return int(std::max(1u, std::thread::hardware_concurrency())); }

// Adds files a scheduled run left untouched to the run's reasons and examples.
void add_protected_skips(RunState &state, const std::vector<std::pair<QString, std::int64_t>> &reasons,
                         const std::vector<std::pair<QString, QString>> &examples)
{
    for (const auto &[reason, count] : reasons) {
        const std::string key = reason.toStdString();
        // Checked before reading, since operator[] would insert null for a new reason and get
        // would throw. A reason at 3 with a count of 2 becomes 5.
        const std::int64_t before =
            state.protected_skip_reasons.contains(key) ? state.protected_skip_reasons[key].get<std::int64_t>() : 0;
        state.protected_skip_reasons[key] = before + count;
        state.protected_skipped += std::max<std::int64_t>(0, count);
    }
    for (const auto &[path, reason] : examples) {
        // The limit of 8 holds for the whole run, not per call; further files still count in the
        // reasons.
        if (state.protected_skip_examples.size() >= 8)
            break;
        state.protected_skip_examples.push_back({{"path", path.toStdString()}, {"reason", reason.toStdString()}});
    }
}

void apply_safety_result(RunState &state, const SafetyFilterResult &filtered)
{
    add_protected_skips(state, filtered.reasons, filtered.examples);
}

std::optional<LibraryUsageSummary> measure_after(const SortServices &services, const QString &folder)
{
    try {
        return services.usage_summary(folder, nullptr);
    } catch (const std::exception &) {
        // A failed measurement is reported as no value, so it cannot abort the run that asked for
        // it.
        return std::nullopt;
    }
}

SafetyProgress safety_progress(const SortServices &services)
{
    // The status callable is copied into the lambda, which therefore does not depend on the
    // lifetime of services.
    return [status = services.status](const QString &phase, std::int64_t current, std::int64_t total,
                                      const QString &) { _emit_recurring_safety_status(status, phase, current, total); };
}

void emit_status(const SortServices &services, const QString &text, int pct)
{
    if (services.status)
        services.status(text, pct);
}

}  // namespace tidyfold::sort_run_parts
