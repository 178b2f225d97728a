/*
 * Builds the SortServices of a run out of lambdas that capture by value: shared pointers keep the
 * catalog, signals, digest cache and video compressor alive, so the result may outlive the sources
 * it was made from. Calls pass straight through to the program's functions, and their results are
 * converted to the plain structs the runs know. Recycling junk is the one service that behaves
 * differently in a recurring run. The limits on parallel work keep their defaults of 0.
 */
#include "sorting/sort_services_default.h"

#include "app/constants.h"
#include "catalog/scan_catalog.h"
#include "cleanup/junk_catalog_source.h"
#include "cleanup/junk_scan.h"
#include "compress/compression_settings.h"
#include "compress/image_compression.h"
#include "compress/video_compression.h"
#include "dupsim/content_digest.h"
#include "ops/ui_signals.h"
#include "platform/safe_move.h"
#include "platform/trash.h"
#include "recurring/recurring_safety.h"
#include "sorting/year_month_structure.h"

#include <QTimeZone>
#include <stdexcept>

namespace tidyfold {


SortServices make_sort_services(const SortServiceSources &sources)
{
    SortServices s;
    const std::shared_ptr<ScanCatalog> catalog = sources.catalog;
    const std::shared_ptr<UISignals> signals = sources.signals;
    // The catalog is dereferenced here, so it must not be null, whereas the signals may be. All
    // copies of the returned services share this one digest cache.
    const auto digests = std::make_shared<ContentDigestCache>(catalog->caches());
    const JunkRules rules = sources.junk_rules;

    // Without signals the callable is still set and does nothing, so a test for an empty status
    // does not tell whether anyone listens.
    s.status = [signals](const QString &text, int pct) {
        if (signals)
            Q_EMIT signals->status(text, pct);
    };
    s.log = [signals](const QString &text, const QString &color) {
        if (signals)
            Q_EMIT signals->log(text, color);
    };
    s.media_entries = [catalog](const QString &folder, const CancelEvent &cancel) {
        std::vector<SortEntry> out;
        for (const ScanEntry &entry : catalog->_iter_file_entries(folder, MEDIA_EXTENSIONS, cancel))
            out.push_back({entry.path, entry.ext, entry.size});
        return out;
    };
    s.undecodable_names = [catalog](const QString &folder) { return catalog->_undecodable_names(folder); };
    s.entry_size = [catalog](const QString &path) { return catalog->_scan_entry_size(path); };
    s.file_date = [catalog](const QString &path) {
        // The wall-clock fields as they are (no daylight-saving shift).
        const MediaDateTime dt = catalog->media()._get_file_date(path);
        // The UTC label does not make this a true UTC instant. A photo taken at 23:30 on 31
        // January keeps those fields; converting the value to local time could move it into
        // another month.
        return QDateTime(dt.date(), dt.time(), QTimeZone::utc());
    };
    s.capture_times = [](const QString &path) { return _capture_file_timestamps(path); };
    s.restore_times = [](const QString &path, const FileTimestamps &times) { _restore_file_timestamps(path, times); };
    s.sha256 = [digests](const QString &path) { return digests->_sha256(path); };
    // Read directly, not through the digest cache. Different heads prove different content, but
    // equal heads prove nothing beyond the first 16384 bytes, so the full hash must decide.
    s.sha256_head = [](const QString &path) { return sha256_file_head(path, 16384); };
    s.send_to_trash = [](const QString &path) { _send_to_recycle_bin(path); };
    s.move_file = [](const QString &from, const platform::FolderBelowRoot &folder, const QString &name) {
        const platform::MoveResult result = platform::move_file_no_replace_into(from, folder, name);
        // The move reports failure in its result, but this callable returns nothing, so the error
        // text can reach the caller only as an exception.
        if (!result.ok)
            throw std::runtime_error(result.error.toStdString());
    };
    // Takes a copy of s.log, which must therefore be assigned above; replacing s.log later does
    // not change where image compression logs.
    s.compress_image = [log = s.log](const QString &path, const Json &settings,
                                     const std::optional<FileTimestamps> &times) {
        return _compress_image_or_throw_write_error(path, settings, times, log);
    };
    // One compressor serves every call of compress_video. With several files at once these calls
    // overlap on the same object, so any state added to it has to bear concurrent use.
    const std::shared_ptr<VideoCompressor> video =
        sources.video_compressor ? sources.video_compressor : std::make_shared<VideoCompressor>();
    s.compress_video = [video](const QString &path, const Json &settings, const std::optional<FileTimestamps> &times) {
        return video->_compress_video_or_throw_error(path, settings, times);
    };
    s.should_skip_compression = [catalog](const QString &path, const Json &rule) {
        return _should_skip_sort_compression(path, rule,
                                             [catalog](const QString &p) { return catalog->_scan_entry_size(p); });
    };
    s.is_junk = [rules](const QString &path, const QString &root) { return _is_probable_junk_file(path, root, rules); };
    s.in_sort_output_folder = _path_is_in_sort_output_folder;
    // Copied into a local so that the lambda below holds the value and no reference to sources.
    const bool recurring = sources.recurring_run;
    s.recycle_junk = [catalog, rules, signals, recurring](const QString &folder, const CancelEvent &cancel) {
        // An unattended run sends only junk that is complete and no longer changing.
        ProtectedSkipReasons kept_reasons;
        QList<ProtectedSkipExample> kept_examples;
        JunkHitFilter ready_only;
        // In an ordinary run the filter stays default-constructed and both kept-back lists stay
        // empty. They are declared outside this branch because they are read after the scan.
        if (recurring)
            ready_only = _recurring_junk_hit_filter(kept_reasons, kept_examples);
        // A throwaway signals object lets the hooks be built the same way when there is no
        // listener; the reporting hooks are then emptied below.
        JunkScanHooks hooks = junk_scan_worker_hooks(signals ? signals : std::make_shared<UISignals>());
        // The search shows "Junk scan N%" while it walks the library.
        if (!signals) {
            hooks.progress = nullptr;
            hooks.status = nullptr;
            hooks.log = nullptr;
        }
        const JunkRecycleResult r =
            _recycle_junk_files(folder, cancel, rules, catalog_junk_walk_source(catalog), hooks, ready_only);
        // Filled by position, so the order must match the fields of JunkRecycleOutcome. Both
        // counts are integers, and swapping them would go unnoticed by the compiler.
        JunkRecycleOutcome outcome{r.recycled, r.failed, r.first_error, {}, {}};
        for (const auto &[reason, count] : kept_reasons)
            outcome.kept_back_reasons.emplace_back(reason, count);
        for (const ProtectedSkipExample &example : kept_examples)
            outcome.kept_back_examples.emplace_back(example.path, example.reason);
        return outcome;
    };
    // An exception from the walk passes through to the caller; measure_after, for one, turns it
    // into an empty result.
    s.usage_summary = [](const QString &folder, const CancelEvent &cancel) {
        return _library_folder_size_summary(folder, cancel);
    };
    s.safety_filter = [](const std::vector<SortEntry> &entries, const CancelEvent &cancel,
                         const SafetyProgress &progress) {
        auto filtered = _filter_recurring_safe_entries(entries, cancel,
                                                       [progress](const QString &phase, qint64 current, qint64 total,
                                                                  const QString &path) {
                                                           // Callers may pass no progress callable, and calling
                                                           // an empty std::function would throw.
                                                           if (progress)
                                                               progress(phase, current, total, path);
                                                       });
        SafetyFilterResult out;
        // The result is a local that is not needed again, so the list of entries is moved instead
        // of copied; its reasons and examples are still read below.
        out.safe = std::move(filtered.safe_entries);
        for (const auto &[reason, count] : filtered.reasons)
            out.reasons.emplace_back(reason, count);
        for (const ProtectedSkipExample &example : filtered.examples)
            out.examples.emplace_back(example.path, example.reason);
        return out;
    };
    return s;
}

}  // namespace tidyfold
