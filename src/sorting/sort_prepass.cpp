#include "sorting/sort_run.h"

#include "app/constants.h"
#include "dupsim/duplicate_scan.h"
#include "dupsim/guarded_trash.h"
#include "ops/format.h"
#include "platform/regular_file.h"
#include "sorting/sort_destination.h"
#include "sorting/sort_operation_spec.h"
#include "sorting/sort_progress.h"
#include "sorting/sort_run_parts.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

namespace tidyfold {

using namespace sort_run_parts;

int _sort_type_rank(const SortEntry &entry)
{
    const QString ext = entry.ext.toLower();
    if (IMAGE_EXTENSIONS.contains(ext))
        return 0;
    if (VIDEO_EXTENSIONS.contains(ext))
        return 1;
    return 2;
}

void sort_entries_for_processing(std::vector<SortEntry> &entries)
{
    struct Keyed {
        int rank;
        std::int64_t size;
        QList<uint> lower;
        std::size_t index;
    };
    std::vector<Keyed> keys;
    keys.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        keys.push_back({_sort_type_rank(entries[i]), entries[i].size, entries[i].path.toLower().toUcs4(), i});
    std::stable_sort(keys.begin(), keys.end(), [](const Keyed &a, const Keyed &b) {
        if (a.rank != b.rank)
            return a.rank < b.rank;
        if (a.size != b.size)
            return a.size < b.size;
        return std::lexicographical_compare(a.lower.begin(), a.lower.end(), b.lower.begin(), b.lower.end());
    });
    std::vector<SortEntry> ordered;
    ordered.reserve(entries.size());
    for (const Keyed &k : keys)
        ordered.push_back(std::move(entries[k.index]));
    entries = std::move(ordered);
}

PendingEntries _pending_sort_entries(const SortServices &services, const std::vector<SortEntry> &entries,
                                     const QString &root_folder, bool skip_already_sorted)
{
    PendingEntries result;
    for (const SortEntry &entry : entries) {
        if (entry.path.isEmpty())
            continue;
        if (skip_already_sorted && services.in_sort_output_folder(root_folder, entry.path)) {
            ++result.skipped_sorted;
            continue;
        }
        if (services.is_junk && services.is_junk(entry.path, root_folder)) {
            ++result.skipped_junk;
            continue;
        }
        result.pending.push_back(entry);
    }
    return result;
}

int _duplicate_copy_name_rank(const QString &path)
{
    static const QRegularExpression numbered_copy(QStringLiteral("\\s\\(\\d+\\)$"));
    const QString name = QFileInfo(path).fileName();
    const QString stem = _split_extension(name).first.trimmed();
    if (numbered_copy.match(stem).hasMatch())
        return 1;
    const QString lower = stem.toLower();
    if (lower.endsWith(QLatin1String(" - copy")) || lower.endsWith(QLatin1String(" copy")))
        return 1;
    return 0;
}

namespace {

// One run of the pre-pass: the worker's services, root, stop and counters, and
// the absolute paths it has sent to the trash so far.
class DuplicatePrepass {
public:
    DuplicatePrepass(const SortServices &services, const QString &root, const CancelEvent &cancel,
                     PrepassCounters &counters)
        : m_services(services), m_root(root), m_cancel(cancel), m_counters(counters)
    {
    }

    const std::set<QString> &recycled() const { return m_recycled; }

    // Candidates: existing media files.
    static std::vector<const SortEntry *> candidates(const std::vector<SortEntry> &entries)
    {
        std::vector<const SortEntry *> found;
        for (const SortEntry &entry : entries) {
            if (entry.path.isEmpty() || !MEDIA_EXTENSIONS.contains(entry.ext.toLower()) || !file_exists(entry.path))
                continue;
            found.push_back(&entry);
        }
        return found;
    }

    // Size buckets of the candidates that still exist, in the order sizes first occur.
    std::vector<std::pair<std::int64_t, std::vector<QString>>> size_buckets(
        const std::vector<const SortEntry *> &candidates) const
    {
        std::vector<std::pair<std::int64_t, std::vector<QString>>> buckets;
        std::unordered_map<std::int64_t, std::size_t> index;
        for (const SortEntry *entry : candidates) {
            if (!file_exists(entry->path))
                continue;
            std::int64_t size = entry->size;
            if (size == 0 && m_services.entry_size)
                size = m_services.entry_size(entry->path);
            auto [it, inserted] = index.try_emplace(size, buckets.size());
            if (inserted)
                buckets.emplace_back(size, std::vector<QString>{});
            buckets[it->second].second.push_back(entry->path);
        }
        return buckets;
    }

    // Finds the copies in one bucket and sends all but the keeper of each to
    // the trash. Empty files are never copies of each other, and two names of
    // one file (hard links) are that one file.
    void resolve_bucket(std::int64_t size, std::vector<QString> bucket)
    {
        if (size == 0)
            return;
        _drop_other_names_of_one_file(bucket, _file_identity_of);
        if (bucket.size() < 2)
            return;
        for (const DigestGroup &group : digest_groups(size, bucket)) {
            std::vector<QString> members;
            for (const QString &p : group.paths)
                if (usable(p))
                    members.push_back(p);
            if (members.size() < 2)
                continue;
            const QString keeper = keeper_of(members);
            const QString keeper_abs = _absolute_sort_path(keeper);
            for (const QString &p : members) {
                // A copy goes to the trash only while the kept file still holds
                // the content the group was found by, and while the copy itself
                // does: either may have been written since it was hashed.
                if (!still_holds(keeper, group.digest))
                    break;
                if (_absolute_sort_path(p) != keeper_abs && !same_file(p, keeper) && still_holds(p, group.digest))
                    recycle(p);
            }
        }
    }

private:
    // Files of one content, in the order they were hashed.
    struct DigestGroup {
        QString digest;
        std::vector<QString> paths;
    };

    bool usable(const QString &p) const { return !m_recycled.count(_absolute_sort_path(p)) && file_exists(p); }

    // The file is there and its content still has that digest (the digest
    // cache reads it again only when its status changed).
    bool still_holds(const QString &path, const QString &digest) const
    {
        try {
            return file_exists(path) && m_services.sha256(path) == digest;
        } catch (const std::exception &) {
            return false;
        }
    }

    void count_failure(const QString &path, const QString &text)
    {
        // A fifo or folder in a catalogued file's place could not be read: it
        // is no error, and the run's pass over the files passes it over and
        // says so.
        if (platform::holds_other_than_regular_file(path))
            return;
        ++m_counters.failed;
        if (m_counters.first_error.isEmpty())
            m_counters.first_error = _named_file_error(path, text);
    }

    // The paths of one bucket by digest, groups in the order their digests
    // were first met. A digest of the first 16 KiB rules out most files of a
    // shared size before any whole file is read; only files whose heads match
    // are hashed in full.
    std::vector<DigestGroup> digest_groups(std::int64_t size, const std::vector<QString> &bucket)
    {
        std::map<QString, int> head_counts;
        std::vector<std::pair<QString, QString>> heads;  // (path, head digest or empty when unused)
        const bool use_heads = size > 16384;
        for (const QString &p : bucket) {
            if (is_cancelled(m_cancel))
                break;
            if (!usable(p))
                continue;
            if (!use_heads) {
                heads.emplace_back(p, QString());
                continue;
            }
            try {
                const QString head = m_services.sha256_head ? m_services.sha256_head(p) : QString();
                heads.emplace_back(p, head);
                ++head_counts[head];
            } catch (const std::exception &e) {
                count_failure(p, error_text(e));
            }
        }
        std::vector<DigestGroup> groups;
        std::map<QString, std::size_t> group_of;
        for (const auto &[p, head] : heads) {
            if (use_heads && m_services.sha256_head && head_counts[head] < 2)
                continue;  // its content is unique within the bucket
            if (is_cancelled(m_cancel))
                break;
            if (!usable(p))
                continue;
            try {
                const QString digest = m_services.sha256(p);
                if (digest == EMPTY_CONTENT_SHA256)
                    continue;  // emptied since the catalog was made
                auto [it, inserted] = group_of.try_emplace(digest, groups.size());
                if (inserted)
                    groups.push_back(DigestGroup{digest, {}});
                groups[it->second].paths.push_back(p);
            } catch (const std::exception &e) {
                count_failure(p, error_text(e));
            }
        }
        return groups;
    }

    // The copy that stays: a name that does not look like a copy, then a file
    // already at its sort destination, then the first lower-cased path.
    QString keeper_of(const std::vector<QString> &group) const
    {
        struct Ranked {
            int copy_rank;
            int placement;
            QList<uint> lower;
            QString path;
        };
        std::vector<Ranked> ranked;
        for (const QString &p : group) {
            const int placement =
                _is_original_name_in_correct_sort_folder(m_root, p, m_services.file_date(p)) ? 0 : 1;
            ranked.push_back({_duplicate_copy_name_rank(p), placement, p.toLower().toUcs4(), p});
        }
        std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked &a, const Ranked &b) {
            if (a.copy_rank != b.copy_rank)
                return a.copy_rank < b.copy_rank;
            if (a.placement != b.placement)
                return a.placement < b.placement;
            return std::lexicographical_compare(a.lower.begin(), a.lower.end(), b.lower.begin(), b.lower.end());
        });
        return ranked.front().path;
    }

    void recycle(const QString &path)
    {
        try {
            emit_status(m_services, QStringLiteral("Recycling pre-sort duplicate ") + _short_sort_name(path), 5);
            m_services.send_to_trash(path);
            m_recycled.insert(_absolute_sort_path(path));
            ++m_counters.duplicate_recycled;
        } catch (const std::exception &e) {
            count_failure(path, trash_failure_text(e));
        }
    }

    const SortServices &m_services;
    const QString &m_root;
    const CancelEvent &m_cancel;
    PrepassCounters &m_counters;
    std::set<QString> m_recycled;
};

}  // namespace

std::vector<SortEntry> _run_sort_duplicate_prepass(const SortServices &services, const QString &root,
                                                   const std::vector<SortEntry> &entries,
                                                   const CancelEvent &cancel, PrepassCounters &counters)
{
    const std::vector<const SortEntry *> candidates = DuplicatePrepass::candidates(entries);
    if (candidates.empty())
        return entries;
    emit_status(services, QStringLiteral("Checking exact duplicates before sorting..."), 5);
    DuplicatePrepass pass(services, root, cancel, counters);
    for (auto &[size, bucket] : pass.size_buckets(candidates)) {
        if (is_cancelled(cancel))
            break;
        pass.resolve_bucket(size, std::move(bucket));
    }
    if (pass.recycled().empty())
        return entries;
    std::vector<SortEntry> kept;
    kept.reserve(entries.size());
    for (const SortEntry &entry : entries)
        if (!pass.recycled().count(_absolute_sort_path(entry.path)))
            kept.push_back(entry);
    return kept;
}

}  // namespace tidyfold
