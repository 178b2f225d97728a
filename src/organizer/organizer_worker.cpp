#include "organizer/organizer_worker.h"

#include "catalog/scan_catalog.h"
#include "organizer/organizer_paths.h"
#include "platform/fd_io.h"
#include "platform/file_replace.h"
#include "platform/real_folders.h"
#include "platform/safe_move_leftovers.h"
#include "platform/trash.h"
#include "sorting/sort_destination.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QMultiHash>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tidyfold {

namespace {

struct WalkedFile {
    QByteArray name;  // as the file system spells it
    QString text;     // the same, decoded (it encodes back to the same bytes)
};

struct FolderListing {
    std::vector<WalkedFile> files;  // regular files, in listing order
    std::vector<WalkedFile> subfolders;
    QStringList undecodable;  // escaped paths of files and folders left alone
};

using SharedFd = std::shared_ptr<const platform::UniqueFd>;

// One folder's regular files and real subfolders, read from its descriptor.
// Links (to files or folders, dangling or not), fifos, sockets and devices are
// left out, and so are our own temporary files; a name that does not decode to
// the same bytes is left alone and noted. A folder that cannot be listed is
// empty.
FolderListing list_folder(int fd, const QString &base)
{
    FolderListing listing;
    const int list_fd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (list_fd < 0)
        return listing;
    DIR *dir = ::fdopendir(list_fd);
    if (!dir) {
        ::close(list_fd);
        return listing;
    }
    while (const struct dirent *d = ::readdir(dir)) {
        const QByteArray name(d->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            continue;
        WalkedFile entry{name, QFile::decodeName(name)};
        if (QFile::encodeName(entry.text) != name) {
            listing.undecodable.push_back(base + _escaped_file_name(name));
            continue;
        }
        if (S_ISDIR(st.st_mode))
            listing.subfolders.push_back(std::move(entry));
        else if (!platform::is_temp_file_name(entry.text))
            listing.files.push_back(std::move(entry));
    }
    ::closedir(dir);
    return listing;
}

std::optional<platform::FolderIdentity> identity_of(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    return platform::FolderIdentity{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
}

// One folder as a walk visits it.
struct WalkedFolder {
    QString path;
    int fd = -1;  // open for the visit
    std::optional<platform::FolderIdentity> identity;
    const std::vector<WalkedFile> &files;
};

// The depth-first walk over the library that both passes use. Each folder is
// opened from its parent's descriptor without following a link, so the walk
// stays in the library whatever is renamed or linked meanwhile.
class LibraryWalk {
public:
    LibraryWalk(QString root, const QStringList &excluded, const std::vector<platform::FolderIdentity> &identities)
        : m_root(std::move(root)), m_excluded(excluded), m_identities(identities)
    {
    }

    // Left out by its spelling: an excluded folder or a recycle bin.
    bool left_out_by_path(const QString &folder) const
    {
        for (const QString &t : m_excluded) {
            if (_path_is_inside(folder, t))
                return true;
        }
        return _is_recycle_bin_path(folder);
    }

    bool is_target(const std::optional<platform::FolderIdentity> &id) const
    {
        return id && std::find(m_identities.begin(), m_identities.end(), *id) != m_identities.end();
    }

    // visit(folder) before each folder's subfolders; false stops the walk.
    // Names left alone go to *undecodable when given.
    template <typename Visit>
    void run(Visit &&visit, QStringList *undecodable = nullptr) const
    {
        static const std::vector<WalkedFile> none;
        // The root itself may be a link: the user chose it.
        const SharedFd root_fd = std::make_shared<const platform::UniqueFd>(
            ::open(QFile::encodeName(m_root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const auto root_id = *root_fd ? identity_of(root_fd->get()) : std::nullopt;
        if (!*root_fd || left_out_by_path(m_root) || is_target(root_id)) {
            visit(WalkedFolder{m_root, root_fd->get(), root_id, none});
            return;
        }
        struct Pending {
            SharedFd parent;  // null for the root
            QByteArray name;
            QString path;
        };
        std::vector<Pending> stack{{nullptr, {}, m_root}};
        // A folder reached again under another name (a bind mount inside the
        // library, a parent mounted below itself) is visited once.
        std::set<std::pair<std::uint64_t, std::uint64_t>> visited;
        while (!stack.empty()) {
            Pending pending = std::move(stack.back());
            stack.pop_back();
            SharedFd fd = root_fd;
            if (pending.parent) {
                fd = std::make_shared<const platform::UniqueFd>(
                    ::openat(pending.parent->get(), pending.name.constData(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                pending.parent.reset();
                if (!*fd)
                    continue;  // gone, or no longer a real folder
            }
            const auto id = identity_of(fd->get());
            if (pending.path != m_root && is_target(id))
                continue;
            if (id && !visited.insert({id->device, id->inode}).second)
                continue;
            const QString base =
                pending.path.endsWith(QLatin1Char('/')) ? pending.path : pending.path + QLatin1Char('/');
            FolderListing listing = list_folder(fd->get(), base);
            if (undecodable)
                *undecodable << listing.undecodable;
            if (!visit(WalkedFolder{pending.path, fd->get(), id, listing.files}))
                return;
            for (auto it = listing.subfolders.rbegin(); it != listing.subfolders.rend(); ++it) {
                QString sub = base + it->text;
                if (!left_out_by_path(sub))
                    stack.push_back({fd, std::move(it->name), std::move(sub)});
            }
        }
    }

private:
    QString m_root;
    QStringList m_excluded;
    const std::vector<platform::FolderIdentity> &m_identities;
};

// Where a file goes in the open target: the first of its name, "stem (2).ext",
// "stem (3).ext", ... that is free, or the taken one that already holds the
// same bytes as the file itself (a copy placed by a move that was killed
// before it removed the original).
struct TargetName {
    QString name;
    bool holds_copy = false;
    long long number = 1;    // 1 for the name itself, else its " (number)"
    QByteArray content_key{};  // the incoming file's, when it was read
};

// A key of a regular file's bytes: its size and their MD5, read from the
// folder's descriptor without following a link; empty when it cannot be read.
// Equal keys only point to a possible copy: the bytes are compared before a
// file is taken for one.
QByteArray content_key_at(int dir_fd, const QByteArray &name)
{
    const platform::UniqueFd fd(::openat(dir_fd, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!platform::read_each_chunk(
            fd.get(), [&](const char *data, std::size_t size) { hash.addData(QByteArrayView(data, qsizetype(size))); }))
        return {};
    return QByteArray::number(qint64(st.st_size)) + ':' + hash.result();
}

// The taken names of one target folder met during a row's pass, by the name
// of the incoming file: the first number not known to be taken, and what each
// taken regular file holds (its size; its content key once some incoming file
// of that size needed it). So the thousandth IMG_0001.jpg checks one free name
// and reads the few files that share its key, not a thousand names and every
// file of its size. A number freed during the run is not taken again; a free
// one taken behind the run's back is passed over (the move never replaces a
// file).
struct TakenName {
    long long next = 1;
    QHash<qint64, QList<long long>> unread;          // by size
    QSet<qint64> read_sizes;                         // sizes with keys in by_content
    QMultiHash<QByteArray, long long> by_content;    // by content key
};
using TakenNames = QHash<QString, TakenName>;

TargetName target_name_for(const WalkedFolder &folder, const WalkedFile &file, int target_fd, TakenNames &taken_names)
{
    struct stat source {};
    const bool have_source = ::fstatat(folder.fd, file.name.constData(), &source, AT_SYMLINK_NOFOLLOW) == 0;
    const auto [stem, extension] = _split_extension(file.text);
    auto name_of = [&](long long number) {
        return number == 1 ? file.text
                           : stem + QStringLiteral(" (") + QString::number(number) + QLatin1Char(')') + extension;
    };
    // Only a file of its own can be a copy: never the file itself under another name.
    auto is_copy = [&](const struct stat &taken, const QByteArray &bytes) {
        const bool other_file = S_ISREG(taken.st_mode) && have_source &&
                                !(taken.st_dev == source.st_dev && taken.st_ino == source.st_ino);
        return other_file && taken.st_size == source.st_size &&
               platform::same_file_content_at(folder.fd, file.name, target_fd, bytes);
    };
    TakenName &known = taken_names[file.text];

    // The numbers already passed that may hold the incoming bytes, lowest
    // first, as a walk from the name itself would meet them.
    QByteArray incoming_key;
    const qint64 size = qint64(source.st_size);
    if (have_source && S_ISREG(source.st_mode) && (known.unread.contains(size) || known.read_sizes.contains(size))) {
        incoming_key = content_key_at(folder.fd, file.name);
        for (const long long number : known.unread.take(size)) {
            const QByteArray key = content_key_at(target_fd, QFile::encodeName(name_of(number)));
            if (!key.isEmpty())
                known.by_content.insert(key, number);
        }
        known.read_sizes.insert(size);
        QList<long long> candidates = known.by_content.values(incoming_key);
        std::sort(candidates.begin(), candidates.end());
        for (const long long number : candidates) {
            const QString candidate = name_of(number);
            const QByteArray bytes = QFile::encodeName(candidate);
            struct stat taken {};
            if (!incoming_key.isEmpty() && ::fstatat(target_fd, bytes.constData(), &taken, AT_SYMLINK_NOFOLLOW) == 0 &&
                is_copy(taken, bytes))
                return {candidate, true, number, incoming_key};
        }
    }
    // The numbers not passed yet.
    for (;; ++known.next) {
        const QString candidate = name_of(known.next);
        const QByteArray bytes = QFile::encodeName(candidate);
        struct stat taken {};
        if (::fstatat(target_fd, bytes.constData(), &taken, AT_SYMLINK_NOFOLLOW) != 0)
            return {candidate, false, known.next, incoming_key};  // free (a dangling link counts as taken)
        if (S_ISREG(taken.st_mode))
            known.unread[qint64(taken.st_size)].append(known.next);
        if (is_copy(taken, bytes)) {
            const long long number = known.next++;
            return {candidate, true, number, incoming_key};
        }
    }
}

// Takes note of a file the run moved in under a number that was free.
void note_moved_in(TakenNames &taken_names, const WalkedFile &file, const TargetName &target, qint64 size)
{
    TakenName &known = taken_names[file.text];
    known.next = std::max(known.next, target.number + 1);
    if (!target.content_key.isEmpty() && known.read_sizes.contains(size))
        known.by_content.insert(target.content_key, target.number);
    else
        known.unread[size].append(target.number);
}

// True when `path` still names the file found as `name` in the open folder:
// nothing was swapped in on the way since.
bool path_names_entry(const QString &path, int dir_fd, const QByteArray &name)
{
    struct stat by_path {}, by_fd {};
    return ::lstat(QFile::encodeName(path).constData(), &by_path) == 0 &&
           ::fstatat(dir_fd, name.constData(), &by_fd, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(by_fd.st_mode) &&
           by_path.st_dev == by_fd.st_dev && by_path.st_ino == by_fd.st_ino;
}

// The rows' target folders, made and opened for the run, with the identity of
// each one that opened.
struct RuleTargets {
    std::vector<platform::FolderBelowRoot> dirs;  // one per row
    std::vector<std::optional<platform::FolderIdentity>> id_of_rule;
    std::vector<platform::FolderIdentity> ids;  // of every open target, for the walk to pass over
};

// Each target is made and opened level by level without following a link,
// and stays open for the run: moves go into that very folder, whatever is
// renamed or linked meanwhile. A link on the way is left alone: each of the
// row's matching files then fails to move with its text.
RuleTargets open_rule_targets(const QString &root, const QList<OrganizerRule> &rules)
{
    RuleTargets targets;
    for (const OrganizerRule &rule : rules) {
        platform::FolderBelowRoot dir = platform::FolderBelowRoot::open(root, rule.target, /*create=*/true);
        if (!dir.is_open() && !platform::first_unreal_folder_below(root, rule.target))
            throw std::runtime_error(dir.error().toStdString());
        std::optional<platform::FolderIdentity> id;
        if (dir.is_open()) {
            id = identity_of(dir.descriptor());
            if (id)
                targets.ids.push_back(*id);
            platform::remove_leftover_temp_files_once_at(dir.descriptor());
        }
        targets.id_of_rule.push_back(id);
        targets.dirs.push_back(std::move(dir));
    }
    return targets;
}

// What one row's pass over the library shares between the folders it visits.
struct RulePass {
    const OrganizerServices &services;
    const CancelEvent &cancel;
    FileDayMemo &day_of;
    OrganizerRunResult &result;
    qint64 total_work;
    const OrganizerRule &rule;
    const platform::FolderBelowRoot &target_dir;
    const std::optional<platform::FolderIdentity> &target_id;
    QString row_label;
    OrganizerRuleResult row;
    TakenNames taken_names{};  // in the row's target
};

// Moves one matching file into the row's target; throws with the reason it
// could not. True when the target already held its copy and the file went to
// the trash instead.
bool move_into_target(RulePass &pass, const WalkedFolder &folder, const WalkedFile &file, const QString &path)
{
    const TargetName target = pass.target_dir.is_open()
                                  ? target_name_for(folder, file, pass.target_dir.descriptor(), pass.taken_names)
                                  : TargetName{file.text, false};
    if (target.holds_copy) {
        // The move was done but for removing the original.
        if (!path_names_entry(path, folder.fd, file.name))
            throw std::runtime_error(QStringLiteral("Changed during the run, left alone: %1").arg(path).toStdString());
        pass.services.send_to_trash(path);
        return true;
    }
    struct stat before {};
    const bool sized = ::fstatat(folder.fd, file.name.constData(), &before, AT_SYMLINK_NOFOLLOW) == 0;
    const platform::MoveResult moved =
        pass.services.move_file(platform::FileInFolder{folder.fd, file.name, path}, pass.target_dir, target.name);
    if (!moved.ok)
        throw std::runtime_error(moved.error.toStdString());
    if (pass.target_dir.is_open() && sized)
        note_moved_in(pass.taken_names, file, target, qint64(before.st_size));
    return false;
}

// One folder of a row's pass: every file the row's filter matches moves to
// the row's target. False when the run was cancelled.
bool organize_folder(RulePass &pass, const WalkedFolder &folder)
{
    OrganizerRunResult &result = pass.result;
    OrganizerRuleResult &row = pass.row;
    const auto &status = pass.services.status;
    if (is_cancelled(pass.cancel))
        return false;
    const QString base = folder.path.endsWith(QLatin1Char('/')) ? folder.path : folder.path + QLatin1Char('/');
    if (pass.rule.filter_spec.mode.toLower() != QLatin1String("any")) {
        QStringList paths;
        paths.reserve(qsizetype(folder.files.size()));
        for (const WalkedFile &file : folder.files)
            paths.push_back(base + file.text);
        pass.day_of.prefetch(paths, pass.cancel);
    }
    // A file already in its target folder stays, whatever the spelling.
    const bool in_target = pass.target_id && folder.identity == pass.target_id;
    for (const WalkedFile &file : folder.files) {
        if (is_cancelled(pass.cancel))
            return false;
        const QString path = base + file.text;
        ++result.scanned;
        ++row.scanned;
        if (result.scanned == 1 || result.scanned % 50 == 0)
            status(pass.row_label + QString::number(row.scanned) + QStringLiteral(" scanned, ") +
                       QString::number(row.moved) + QStringLiteral(" moved"),
                   _organizer_progress_percent(result.scanned, pass.total_work));
        if (!_path_matches_date_filter(path, pass.rule.filter_spec, std::ref(pass.day_of)))
            continue;
        ++result.matched;
        ++row.matched;
        try {
            if (in_target) {
                ++result.skipped;
                ++row.skipped;
                continue;
            }
            if (move_into_target(pass, folder, file, path))
                ++result.same_content_trashed;
            ++result.moved;
            ++row.moved;
            if (result.moved == 1 || result.moved % 25 == 0)
                status(pass.row_label + QString::number(row.moved) + QStringLiteral(" moved, ") +
                           QString::number(row.matched) + QStringLiteral(" matched"),
                       _organizer_progress_percent(result.scanned, pass.total_work));
        } catch (const std::exception &e) {
            ++result.errors;
            ++row.errors;
            if (result.first_error.isEmpty())
                result.first_error = QString::fromStdString(e.what());
        }
    }
    return true;
}

// The first pass: counts the files the rows will look at, showing progress.
qint64 count_library_files(const LibraryWalk &walk, const OrganizerServices &services, const CancelEvent &cancel,
                           QStringList *undecodable)
{
    services.status(QStringLiteral("Organizer preparing file list..."), 2);
    qint64 file_total = 0;
    qint64 folder_count = 0;
    walk.run(
        [&](const WalkedFolder &folder) {
            if (is_cancelled(cancel))
                return false;
            file_total += qint64(folder.files.size());
            ++folder_count;
            if (folder_count == 1 || folder_count % 25 == 0)
                services.status(QStringLiteral("Organizer preparing: ") + QString::number(file_total) +
                                    QStringLiteral(" file(s) found"),
                                int(qMin<qint64>(9, folder_count / 25 + 2)));
            return true;
        },
        undecodable);
    return file_total;
}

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
        m_services.move_file = platform::move_file_no_replace_between;
    if (!m_services.send_to_trash)
        m_services.send_to_trash = [](const QString &path) { _send_to_recycle_bin(path); };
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
    // From here on, temporaries of this run are new; older ones of our naming
    // in the targets are leftovers of a killed run.
    const platform::TempFileRun temp_run;
    const QString root = _organizer_abs_path(m_library);
    OrganizerRunResult result;
    result.filter_summary = QString::number(m_rules.size()) + QStringLiteral(" Organizer row(s)");

    const RuleTargets targets = open_rule_targets(root, m_rules);
    const LibraryWalk walk(root, m_excluded, targets.ids);
    const qint64 file_total = count_library_files(walk, m_services, cancel_event, &result.undecodable_names);
    if (is_cancelled(cancel_event)) {
        result.cancelled = true;
        return result;
    }
    if (file_total <= 0) {
        m_services.status(QStringLiteral("Organizer complete: no files found"), 95);
        return result;
    }

    const qint64 total_work = qMax<qint64>(1, file_total * m_rules.size());
    FileDayMemo day_of(m_services.file_day);
    for (std::size_t r = 0; r < std::size_t(m_rules.size()); ++r) {
        const OrganizerRule &rule = m_rules.at(qsizetype(r));
        OrganizerRuleResult row;
        row.index = rule.index;
        row.target = rule.target;
        row.filter_summary = rule.filter_summary;
        RulePass pass{.services = m_services,
                      .cancel = cancel_event,
                      .day_of = day_of,
                      .result = result,
                      .total_work = total_work,
                      .rule = rule,
                      .target_dir = targets.dirs[r],
                      .target_id = targets.id_of_rule[r],
                      .row_label = QStringLiteral("Organizer row ") + QString::number(rule.index) + QStringLiteral(": "),
                      .row = row};
        walk.run([&pass](const WalkedFolder &folder) { return organize_folder(pass, folder); });
        result.rule_results.push_back(pass.row);
        if (is_cancelled(cancel_event))
            break;
    }
    result.cancelled = is_cancelled(cancel_event);
    return result;
}

}  // namespace tidyfold
