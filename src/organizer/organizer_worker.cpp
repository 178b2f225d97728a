#include "organizer/organizer_worker.h"

#include "catalog/scan_catalog.h"
#include "organizer/organizer_paths.h"
#include "organizer/unique_copy_path.h"
#include "platform/file_status.h"
#include "platform/real_folders.h"

#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tidyfold {

namespace {

struct FolderListing {
    QStringList files;       // names, in listing order
    QStringList subfolders;  // names, in listing order
};

// One folder's files and real subfolders. Links to folders are neither; fifos,
// sockets and devices are left out. A folder that cannot be listed is empty.
FolderListing list_folder(const QString &folder, bool is_root)
{
    FolderListing listing;
    platform::DirectoryListing dir(folder, is_root);
    if (!dir.is_open())
        return listing;
    bool entry_ok = true;
    while (auto entry = dir.next(&entry_ok)) {
        const QString name = QFile::decodeName(entry->name);
        switch (entry->kind) {
        case platform::FileKind::Regular:
            listing.files.push_back(name);
            break;
        case platform::FileKind::Directory:
            listing.subfolders.push_back(name);
            break;
        case platform::FileKind::Symlink: {
            // A link to a file is moved as a link; a link to a folder is not entered.
            const auto target = platform::file_status(folder + QLatin1Char('/') + name, true);
            if (!target || target->kind == platform::FileKind::Regular)
                listing.files.push_back(name);
            break;
        }
        case platform::FileKind::Other:
            break;
        }
    }
    return listing;
}

// The depth-first walk over the library that both passes use.
class LibraryWalk {
public:
    LibraryWalk(QString root, const QStringList &excluded, const std::vector<platform::FolderIdentity> &identities)
        : m_root(std::move(root)), m_excluded(excluded), m_identities(identities)
    {
    }

    bool left_out(const QString &folder) const
    {
        for (const QString &t : m_excluded) {
            if (_path_is_inside(folder, t))
                return true;
        }
        if (_is_recycle_bin_path(folder))
            return true;
        if (const auto id = platform::file_identity(folder)) {
            for (const auto &target : m_identities) {
                if (*id == target)
                    return true;
            }
        }
        return false;
    }

    // visit(folder, files) before each folder's subfolders; false stops the walk.
    template <typename Visit>
    void run(Visit &&visit) const
    {
        if (left_out(m_root)) {
            visit(m_root, QStringList());
            return;
        }
        std::vector<QString> stack{m_root};
        while (!stack.empty()) {
            const QString folder = stack.back();
            stack.pop_back();
            FolderListing listing = list_folder(folder, folder == m_root);
            if (!visit(folder, listing.files))
                return;
            const QString base = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
            for (auto it = listing.subfolders.crbegin(); it != listing.subfolders.crend(); ++it) {
                const QString sub = base + *it;
                if (!left_out(sub))
                    stack.push_back(sub);
            }
        }
    }

private:
    QString m_root;
    QStringList m_excluded;
    const std::vector<platform::FolderIdentity> &m_identities;
};

}  // namespace

int _organizer_progress_percent(qint64 scanned, qint64 total_work)
{
    const double share = double(scanned) / double(qMax<qint64>(1, total_work)) * 85.0;
    const int pct = 10 + int(std::nearbyint(share));  // the default rounding: half to even
    return qBound(10, pct, 95);
}

OrganizerWorker::OrganizerWorker(QString library, QList<OrganizerRule> rules, QStringList excluded,
                                 std::shared_ptr<ScanCatalog> catalog, OrganizerServices services)
    : m_library(std::move(library)),
      m_rules(std::move(rules)),
      m_excluded(std::move(excluded)),
      m_catalog(std::move(catalog)),
      m_services(std::move(services))
{
    if (!m_services.file_day) {
        std::shared_ptr<ScanCatalog> reader = m_catalog;
        m_services.file_day = [reader](const QString &path) -> std::optional<QDate> {
            if (!reader)
                return std::nullopt;
            const MediaDateTime date = reader->media()._get_file_date(path);
            if (!date.is_valid())
                return std::nullopt;
            return date.date();
        };
    }
    if (!m_services.move_file)
        m_services.move_file = platform::move_file_no_replace_into;
    if (!m_services.status)
        m_services.status = [](const QString &, int) {};
}

OrganizerRunResult OrganizerWorker::operator()(const CancelEvent &cancel_event)
{
    try {
        return run(cancel_event);
    } catch (...) {
        // Files may have moved before the failure: nobody may trust the catalog now.
        if (m_catalog)
            m_catalog->_invalidate_scan_caches();
        throw;
    }
}

OrganizerRunResult OrganizerWorker::run(const CancelEvent &cancel_event)
{
    const QString root = _organizer_abs_path(m_library);
    OrganizerRunResult result;
    result.filter_summary = QString::number(m_rules.size()) + QStringLiteral(" Organizer row(s)");

    // Each target is made and opened level by level without following a link,
    // and stays open for the run: moves go into that very folder, whatever is
    // renamed or linked meanwhile. A link on the way is left alone: each of the
    // row's matching files then fails to move with its text.
    std::vector<platform::FolderBelowRoot> target_dirs;
    std::vector<platform::FolderIdentity> target_ids;
    for (const OrganizerRule &rule : m_rules) {
        platform::FolderBelowRoot dir = platform::FolderBelowRoot::open(root, rule.target, /*create=*/true);
        if (!dir.is_open() && !platform::first_unreal_folder_below(root, rule.target))
            throw std::runtime_error(dir.error().toStdString());
        if (dir.is_open()) {
            if (const auto id = platform::file_identity(dir.path()))
                target_ids.push_back(*id);
        }
        target_dirs.push_back(std::move(dir));
    }
    const LibraryWalk walk(root, m_excluded, target_ids);
    auto &status = m_services.status;

    status(QStringLiteral("Organizer preparing file list..."), 2);
    qint64 file_total = 0;
    qint64 folder_count = 0;
    walk.run([&](const QString &, const QStringList &files) {
        if (is_cancelled(cancel_event))
            return false;
        file_total += files.size();
        ++folder_count;
        if (folder_count == 1 || folder_count % 25 == 0)
            status(QStringLiteral("Organizer preparing: ") + QString::number(file_total) +
                       QStringLiteral(" file(s) found"),
                   int(qMin<qint64>(9, folder_count / 25 + 2)));
        return true;
    });
    if (is_cancelled(cancel_event)) {
        result.cancelled = true;
        return result;
    }
    if (file_total <= 0) {
        status(QStringLiteral("Organizer complete: no files found"), 95);
        return result;
    }

    const qint64 total_work = qMax<qint64>(1, file_total * m_rules.size());
    FileDayMemo day_of(m_services.file_day);
    for (std::size_t r = 0; r < std::size_t(m_rules.size()); ++r) {
        const OrganizerRule &rule = m_rules.at(qsizetype(r));
        const platform::FolderBelowRoot &target_dir = target_dirs[r];
        OrganizerRuleResult row;
        row.index = rule.index;
        row.target = rule.target;
        row.filter_summary = rule.filter_summary;
        const std::optional<platform::FolderIdentity> target_id =
            target_dir.is_open() ? platform::file_identity(target_dir.path()) : std::nullopt;
        const QString row_label = QStringLiteral("Organizer row ") + QString::number(rule.index) + QStringLiteral(": ");
        walk.run([&](const QString &folder, const QStringList &files) {
            if (is_cancelled(cancel_event))
                return false;
            const QString base = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
            if (rule.filter_spec.mode.toLower() != QLatin1String("any")) {
                QStringList paths;
                paths.reserve(files.size());
                for (const QString &name : files)
                    paths.push_back(base + name);
                day_of.prefetch(paths, cancel_event);
            }
            std::optional<bool> in_target;
            for (const QString &name : files) {
                if (is_cancelled(cancel_event))
                    return false;
                const QString path = base + name;
                ++result.scanned;
                ++row.scanned;
                if (result.scanned == 1 || result.scanned % 50 == 0)
                    status(row_label + QString::number(row.scanned) + QStringLiteral(" scanned, ") +
                               QString::number(row.moved) + QStringLiteral(" moved"),
                           _organizer_progress_percent(result.scanned, total_work));
                if (!_path_matches_date_filter(path, rule.filter_spec, std::ref(day_of)))
                    continue;
                ++result.matched;
                ++row.matched;
                try {
                    // A file already in its target folder stays, whatever the spelling.
                    if (!in_target)
                        in_target = target_id && platform::file_identity(folder) == target_id;
                    const QString destination = *in_target ? path : _resolve_unique_copy_path(rule.target, path);
                    if (_organizer_abs_path(destination) == _organizer_abs_path(path)) {
                        ++result.skipped;
                        ++row.skipped;
                        continue;
                    }
                    const platform::MoveResult moved =
                        m_services.move_file(path, target_dir, QFileInfo(destination).fileName());
                    if (!moved.ok)
                        throw std::runtime_error(moved.error.toStdString());
                    ++result.moved;
                    ++row.moved;
                    if (result.moved == 1 || result.moved % 25 == 0)
                        status(row_label + QString::number(row.moved) + QStringLiteral(" moved, ") +
                                   QString::number(row.matched) + QStringLiteral(" matched"),
                               _organizer_progress_percent(result.scanned, total_work));
                } catch (const std::exception &e) {
                    ++result.errors;
                    ++row.errors;
                    if (result.first_error.isEmpty())
                        result.first_error = QString::fromStdString(e.what());
                }
            }
            return true;
        });
        result.rule_results.push_back(row);
        if (is_cancelled(cancel_event))
            break;
    }
    result.cancelled = is_cancelled(cancel_event);
    return result;
}

}  // namespace tidyfold
