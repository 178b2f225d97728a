/*
 * Gives sorting tests a real folder tree plus a SortServices object whose callbacks read and write
 * the fixture's public fields. A test adds files, sets failures or hooks, passes services() to the
 * code under test, and then inspects files(), trashed() and the recorded calls. The callbacks look
 * up most fields when they run, so hooks can still be changed later, but files_at_once is copied
 * when services() is called and must be set before.
 */
#pragma once
// A library folder in a temporary directory with fake services around the real
// destination, move and digest code: capture dates come from a table, the trash
// is a folder of the fixture, and every status is recorded.
#include "dupsim/content_digest.h"
#include "platform/safe_move.h"
#include "platform/trash.h"
#include "sorting/sort_destination.h"
#include "sorting/sort_operation_spec.h"
#include "sorting/sort_services.h"
#include "sorting/year_month_structure.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <map>
#include <mutex>
#include <set>

namespace tidyfold::testing {

// The callbacks hold a pointer to this object, so it must outlive each SortServices it hands out.
// The mutex member prevents copying and moving, which keeps that pointer valid.
class SortFixture {
public:
    // The trash lies beside the library and not inside it, so trashed files do not appear in
    // files() or in a catalog of the library.
    SortFixture()
    {
        root = dir.path() + QStringLiteral("/library");
        trash = dir.path() + QStringLiteral("/trash");
        QDir().mkpath(root);
        QDir().mkpath(trash);
    }

    // Writes the file, creating its parent folders first because QFile does not, and returns the
    // full path. Without a valid date no table entry is made and the file_date callback uses its
    // default.
    QString add(const QString &relative, const QByteArray &content, const QDateTime &date = QDateTime())
    {
        const QString path = root + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(content);
        f.close();
        if (date.isValid())
            dates[path] = date;
        return path;
    }

    QString at(const QString &relative) const { return root + QLatin1Char('/') + relative; }

    // Every file below the library, relative, sorted.
    QStringList files() const
    {
        QStringList out;
        // Hidden files are included, so a leftover dot file would show up in a test's comparison.
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            out << QDir(root).relativeFilePath(it.next());
        out.sort();
        return out;
    }
    QStringList trashed() const { return QDir(trash).entryList(QDir::Files | QDir::Hidden); }

    SortServices services()
    {
        SortServices s;
        s.status = [this](const QString &text, int pct) { statuses.emplace_back(text, pct); };
        s.media_entries = [this](const QString &folder, const CancelEvent &cancel) {
            // Runs before the walk, so files the hook adds or removes are reflected in the
            // catalog.
            if (on_catalog)
                on_catalog(cancel);
            std::vector<SortEntry> out;
            QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString p = it.next();
                // Lower-casing makes "A.JPG" match ".jpg"; the entry also carries the lower-case
                // extension.
                const QString ext = _split_extension(p).second.toLower();
                static const QSet<QString> media{".jpg", ".jpeg", ".png", ".gif", ".bmp", ".tiff", ".webp",
                                                 ".mp4", ".mov", ".avi", ".mkv", ".wmv", ".flv", ".webm",
                                                 ".mpg", ".mpeg"};
                if (media.contains(ext))
                    out.push_back({p, ext, QFileInfo(p).size()});
            }
            // Directory iteration has no guaranteed order, so sorting by lower-case path gives
            // tests a repeatable one.
            std::sort(out.begin(), out.end(),
                      [](const SortEntry &a, const SortEntry &b) { return a.path.toLower() < b.path.toLower(); });
            return out;
        };
        s.entry_size = [](const QString &p) { return QFileInfo(p).size(); };
        s.file_date = [this](const QString &p) {
            auto it = dates.find(p);
            // The table is keyed by full path, so a file that has been moved no longer finds its
            // entry and gets this fixed date.
            return it != dates.end() ? it->second : QDateTime(QDate(2020, 5, 17), QTime(12, 0));
        };
        s.capture_times = [](const QString &) { return std::optional<FileTimestamps>(FileTimestamps{1, 2, 3}); };
        // Records the path only; the file's times are left as they are.
        s.restore_times = [this](const QString &p, const FileTimestamps &) { restored.push_back(p); };
        s.sha256 = [this](const QString &p) {
            // Counted before the digest is taken, so the number covers calls to this service,
            // including one that fails.
            ++full_digests;
            const QString digest = digests._sha256(p);
            // The digest is already computed here. A hook that changes the file leaves the caller
            // with the digest of the old content.
            if (after_digest)
                after_digest(p);
            return digest;
        };
        // Reads at most the first 16384 bytes and does not raise full_digests, so tests can tell
        // head checks from whole-file digests.
        s.sha256_head = [](const QString &p) { return sha256_file_head(p, 16384); };
        s.send_to_trash = [this](const QString &p) {
            // Refusal comes before the move, so the file stays in place. The match is on the bare
            // name and applies in every folder.
            if (refuse_trash.count(QFileInfo(p).fileName()))
                throw TrashError(13, QStringLiteral("Permission denied"));
            // The counter keeps names apart in the flat trash folder: two files called a.jpg
            // become a.jpg.1 and a.jpg.2.
            const auto r = platform::move_file_no_replace(p, trash + QLatin1Char('/') + QFileInfo(p).fileName() +
                                                                 QStringLiteral(".%1").arg(++trash_count));
            if (!r.ok)
                throw std::runtime_error(r.error.toStdString());
        };
        s.move_file = [this](const QString &from, const platform::FolderBelowRoot &folder, const QString &name) {
            // Thrown before anything is touched, so the source is still there after a simulated
            // failure.
            if (fail_moves.count(QFileInfo(from).fileName()))
                throw std::runtime_error("Simulated move failure");
            const auto r = platform::move_file_no_replace_into(from, folder, name);
            if (!r.ok)
                throw std::runtime_error(r.error.toStdString());
            // Reached only by successful moves, and raised before the hook so that after_move sees
            // the current count.
            ++moves;
            if (after_move)
                after_move();
        };
        s.compress_image = [this](const QString &p, const Json &, const std::optional<FileTimestamps> &) {
            {
                // The lock covers just the recording and is released before the hook, so a
                // during_compress that waits does not hold up other calls.
                std::lock_guard lock(calls_mutex);
                compress_calls.push_back(p);
            }
            if (during_compress)
                during_compress(p);
            return compress_result;
        };
        // Copies the callback assigned above, so this line must follow it. Videos land in
        // compress_calls too and share the hook and the result.
        s.compress_video = s.compress_image;
        s.should_skip_compression = [](const QString &, const Json &) { return false; };
        s.is_junk = [](const QString &p, const QString &) { return p.endsWith(QLatin1String("~.jpg")); };
        s.in_sort_output_folder = _path_is_in_sort_output_folder;
        s.files_at_once = files_at_once;
        // Counts each non-hidden file as an image whatever its extension: files of 3 and 5 bytes
        // give images 8 and image_count 2.
        s.usage_summary = [](const QString &folder, const CancelEvent &) {
            LibraryUsageSummary u;
            QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                // fileInfo() describes the entry that next() has just stepped to, so this call
                // must come first.
                it.next();
                u.images += it.fileInfo().size();
                ++u.image_count;
            }
            return u;
        };
        return s;
    }

    // Deletes the library and the trash with the fixture.
    QTemporaryDir dir;
    QString root;
    QString trash;
    std::map<QString, QDateTime> dates;
    std::vector<std::pair<QString, int>> statuses;
    std::vector<QString> restored;
    std::vector<QString> compress_calls;
    // Guards compress_calls, which compressor calls may fill from several threads.
    std::mutex calls_mutex;
    int files_at_once = 1;
    std::set<QString> fail_moves;
    std::set<QString> refuse_trash;
    std::function<void()> after_move;
    std::function<void(const QString &)> after_digest;  // runs after each whole-file digest
    std::function<void(const CancelEvent &)> on_catalog;  // runs on the worker before the catalog walk
    std::function<void(const QString &)> during_compress;  // runs inside the fake compressor
    bool compress_result = false;
    int trash_count = 0;
    int moves = 0;
    int full_digests = 0;
    // Shared by all services() results of one fixture, so what it has cached carries over from one
    // run to the next.
    ContentDigestCache digests;
};

}  // namespace tidyfold::testing
