/*
 * Builds the advanced cleanup page and the dashboard page, starts their scans and spreads each
 * result over lists, previews, the result line and the media browser. A scan button leads through
 * start_scan to a worker job, whose hub signal returns to the matching _on_..._done slot; junk
 * scans go through JunkCleanup instead. The slots store the full hits in the shared `results` and
 * show capped parts of them. After files are deleted, the stored hits are pruned and the views
 * redrawn from them. connect_signals has to run before a scan's result can arrive here.
 */
#include "ui/cleanup/advanced_cleanup_tab.h"

#include "app/constants.h"
#include "catalog/scan_catalog.h"
#include "cleanup/junk_catalog_source.h"
#include "ops/format.h"
#include "ops/ui_signals.h"
#include "ui/browser/media_browser.h"
#include "ui/cleanup/junk_cleanup.h"
#include "ui/common/tab_description.h"
#include "ui/ops/message_boxes.h"
#include "ui/ops/operations.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

namespace tidyfold {

namespace {

// The caps are applied before existing_once, so they also bound its disk checks: at most 500 for
// each new preview list.
constexpr qsizetype DASHBOARD_PREVIEW_LIMIT = 500;
constexpr qsizetype SCREENSHOT_PREVIEW_LIMIT = 500;

QStringList first(const QStringList &paths, qsizetype limit) { return paths.mid(0, limit); }

// The paths that name something on disk (file or folder), each once, in order.
QStringList existing_once(const QStringList &paths)
{
    // A path already accepted is recognised before the disk is asked, so duplicates cost no second
    // check. The order of first appearance is kept because previews are indexed by position.
    QStringList out;
    QSet<QString> seen;
    for (const QString &p : paths) {
        if (p.isEmpty() || seen.contains(p) || !QFileInfo::exists(p))
            continue;
        seen.insert(p);
        out.append(p);
    }
    return out;
}

// Replaces all rows. A null list is skipped so that the caller can still update its other views.
void refill(QListWidget *list, const QStringList &rows)
{
    if (!list)
        return;
    list->clear();
    list->addItems(rows);
}

QStringList quality_rows(const QList<QualityHit> &hits)
{
    QStringList rows;
    // The loop stops at the cap, so hits beyond it are not even turned into text.
    for (qsizetype i = 0; i < hits.size() && i < CLEANUP_RESULT_DISPLAY_LIMIT; ++i)
        rows.append(quality_row_text(hits.at(i)));
    return rows;
}

// Unlike quality_rows this applies no cap: every hit passed in becomes a row.
QStringList large_rows(const QList<LargeHit> &hits)
{
    QStringList rows;
    for (const LargeHit &hit : hits)
        rows.append(large_row_text(hit));
    return rows;
}

}  // namespace

AdvancedCleanupTab::AdvancedCleanupTab(const FeatureContext &context, QObject *parent)
    : QObject(parent), m_context(context)
{
    // Registered before a scan can start, since the jobs return their results as these types
    // inside a QVariant.
    qRegisterMetaType<QualityScanResult>();
    qRegisterMetaType<ScreenshotScanResult>();
    qRegisterMetaType<LargeScanResult>();
    // Created here because connect_signals, scan_junk_files and the resets use m_junk without a
    // null check.
    m_junk = std::make_unique<JunkCleanup>(context, catalog_junk_walk_source(context.catalog, true));
}

// Defined in this file, where junk_cleanup.h is included, because unique_ptr can only delete a
// complete type.
AdvancedCleanupTab::~AdvancedCleanupTab() = default;

int AdvancedCleanupTab::tab_max_height() const { return TAB_MAX_HEIGHT_ADVANCED; }

// ---------------------------------------------------------------- building

void AdvancedCleanupTab::_build_advanced_tab(QWidget *page)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(6);
    layout->addWidget(_make_tab_description(QStringLiteral(
        "Scan for screenshots, large media files, low-quality photos, and junk files that are often safe cleanup "
        "targets.")));
    auto *row = new QHBoxLayout;
    const std::pair<QString, std::function<void()>> buttons[] = {
        {QStringLiteral("Find Screenshots"), [this] { scan_screenshots(); }},
        {QStringLiteral("Top 50 Largest"), [this] { scan_large_files(); }},
        // The clicked state is not the low-resolution switch: that test is always on here.
        {QStringLiteral("Find Blurry/Dark/Low-res"), [this] { scan_quality_issues(true); }},
        {QStringLiteral("Find Junk Files"), [this] { scan_junk_files(); }},
    };
    for (const auto &[text, command] : buttons) {
        auto *button = new QPushButton(text);
        // The command is copied into the connection, since the buttons array ends with this
        // method. The wrapper also drops the checked flag that clicked sends.
        connect(button, &QPushButton::clicked, this, [command] { command(); });
        row->addWidget(button);
    }
    row->addStretch();
    layout->addLayout(row);

    // Result widgets that are kept current but never shown.
    ss_list = new QListWidget(page);
    large_list = new QListWidget(page);
    quality_list = new QListWidget(page);
    junk_list = new QListWidget(page);
    advanced_preview = new QLabel(QStringLiteral("Advanced cleanup preview"), page);
    advanced_counter = new QLabel(QStringLiteral("0 / 0"), page);
    // The element type is spelled out because the list mixes QListWidget and QLabel pointers,
    // which cannot be deduced to one type. No layout places these children, so unless hidden they
    // would appear over the page when it is shown.
    for (QWidget *w : std::initializer_list<QWidget *>{ss_list, large_list, quality_list, junk_list, advanced_preview,
                                                       advanced_counter})
        w->hide();
}

void AdvancedCleanupTab::_build_dashboard_tab(QWidget *page)
{
    auto *layout = new QVBoxLayout(page);
    auto *row = new QHBoxLayout;
    struct Button {
        QString text, tip;
        std::function<void()> command;
    };
    // Duplicates, similar photos and the timeline are only announced by signals for others to act
    // on; the remaining two buttons start scans of this class.
    const Button buttons[] = {
        {QStringLiteral("Scan Duplicates"), QStringLiteral("Find exact duplicate photos and videos using file hash."),
         [this] { Q_EMIT scanDuplicatesClicked(); }},
        {QStringLiteral("Scan Similar"), QStringLiteral("Find visually similar photos using perceptual hash."),
         [this] { Q_EMIT scanSimilarClicked(); }},
        {QStringLiteral("Scan Screenshots"),
         QStringLiteral("Detect screenshots by common name patterns like screenshot/snip."), [this] { scan_screenshots(); }},
        {QStringLiteral("Index Timeline"), QStringLiteral("Build timeline/search index for date, folder, camera and tags."),
         [this] { Q_EMIT indexTimelineClicked(); }},
        {QStringLiteral("Scan Blur/Dark/Corrupted"), QStringLiteral("Find blurry, dark, or unreadable/corrupted images."),
         [this] { scan_blur_dark_corrupted(); }},
    };
    for (const Button &b : buttons) {
        auto *button = new QPushButton(b.text);
        button->setToolTip(b.tip);
        // `b` refers into the local array, so the command is copied out of it for the later
        // clicks.
        connect(button, &QPushButton::clicked, this, [command = b.command] { command(); });
        row->addWidget(button);
    }
    row->addStretch();
    layout->addLayout(row);

    // Created without a parent; adding it to the page's layout makes the page its owner.
    dashboard_results_line = new QLabel(QStringLiteral("Results: 0"));
    dashboard_results_line->setWordWrap(false);
    layout->addWidget(dashboard_results_line);
    dashboard_preview = new QLabel(QStringLiteral("Dashboard preview"), page);
    dashboard_preview->setAlignment(Qt::AlignCenter);
    dashboard_preview->hide();

    // The navigation row sits in no widget, so its buttons and counter stay unshown.
    dashboard_prev_btn = new QPushButton(QStringLiteral("Previous"), page);
    dashboard_next_btn = new QPushButton(QStringLiteral("Next"), page);
    dashboard_counter = new QLabel(QStringLiteral("0 / 0"), page);
    dashboard_counter->setAlignment(Qt::AlignCenter);
    connect(dashboard_prev_btn, &QPushButton::clicked, this, &AdvancedCleanupTab::dashboard_prev_image);
    connect(dashboard_next_btn, &QPushButton::clicked, this, &AdvancedCleanupTab::dashboard_next_image);
    for (QWidget *w : std::initializer_list<QWidget *>{dashboard_prev_btn, dashboard_counter, dashboard_next_btn})
        w->hide();
    // As this layout has no parent widget, adding the buttons and counter does not reparent them:
    // they stay children of the page.
    auto *nav = new QHBoxLayout;
    nav->addWidget(dashboard_prev_btn);
    nav->addWidget(dashboard_counter, 1);
    nav->addWidget(dashboard_next_btn);
    // The row belongs to no widget; the dashboard page keeps it alive with itself.
    connect(page, &QObject::destroyed, [nav] { delete nav; });
}

// Call this once: a second call would add the connections again, and each result would then be
// handled twice.
void AdvancedCleanupTab::connect_signals()
{
    UISignals *hub = m_context.signals;
    if (hub) {
        connect(hub, &UISignals::screenshot_done, this, &AdvancedCleanupTab::_on_screenshot_done);
        connect(hub, &UISignals::large_done, this, &AdvancedCleanupTab::_on_large_done);
        connect(hub, &UISignals::quality_done, this, &AdvancedCleanupTab::_on_quality_done);
        // junk_done goes to the junk command and not to this tab. The command passes the hits on
        // through junk_results_ready, which is connected below even when there is no hub.
        connect(hub, &UISignals::junk_done, m_junk.get(), &JunkCleanup::_on_junk_done);
    }
    connect(m_junk.get(), &JunkCleanup::junk_results_ready, this, &AdvancedCleanupTab::_on_junk_done);
}

// ---------------------------------------------------------------- scans

std::optional<QString> AdvancedCleanupTab::scan_folder() const
{
    // An unset callback counts as an empty folder, and the verdict on it is left to
    // _require_scan_root. The trimmed text is what gets checked and also what gets scanned.
    const QString folder = m_context.library_root ? m_context.library_root().trimmed() : QString();
    if (!_require_scan_root(m_context, folder))
        return std::nullopt;
    return folder;
}

void AdvancedCleanupTab::scan_screenshots()
{
    start_scan(SCREENSHOT_SCAN_LABEL, &UISignals::screenshot_done,
               [](ScanCatalog &catalog, const QString &root, const CancelEvent &cancel, const ScanProgress &progress) {
                   // The hits are wrapped in a type of their own because the slot unpacks the
                   // variant by exactly that type; another one would come out as an empty result.
                   return QVariant::fromValue(
                       ScreenshotScanResult{_find_screenshots(catalog, root, cancel, progress)});
               });
}

void AdvancedCleanupTab::scan_large_files()
{
    start_scan(LARGE_FILE_SCAN_LABEL, &UISignals::large_done,
               [](ScanCatalog &catalog, const QString &root, const CancelEvent &cancel, const ScanProgress &progress) {
                   return QVariant::fromValue(
                       LargeScanResult{_find_largest_files(catalog, root, cancel, progress)});
               });
}

void AdvancedCleanupTab::scan_quality_issues(bool include_low_res)
{
    // The switch is captured by value, as the job may run after this method has returned.
    start_scan(QUALITY_SCAN_LABEL, &UISignals::quality_done,
               [include_low_res](ScanCatalog &catalog, const QString &root, const CancelEvent &cancel,
                                 const ScanProgress &progress) {
                   return QVariant::fromValue(
                       QualityScanResult{_find_quality_issues(catalog, root, include_low_res, cancel, progress)});
               });
}

// The common way into the three catalog scans: `work` does the scan and returns the variant that
// `done` will carry. Nothing starts when the folder is refused or there is no operations object.
void AdvancedCleanupTab::start_scan(const QString &label, Operations::DoneSignal done, const ScanWork &work)
{
    const std::optional<QString> folder = scan_folder();
    if (!folder || !m_context.ops)
        return;
    const std::shared_ptr<ScanCatalog> catalog = m_context.catalog;
    // The job holds the hub and the catalog through shared pointers and never touches this, so
    // both stay alive until it ends.
    const std::shared_ptr<UISignals> hub = m_context.ops->shared_signals();
    m_context.ops->run_worker(
        label,
        [root = *folder, catalog, hub, label, work](const CancelEvent &cancel) {
            // The progress callback owns copies of the hub and label, so it stays valid even if
            // the scan keeps it beyond this call.
            return work(*catalog, root, cancel, [hub, label](qint64 i, qint64 total) {
                Operations::_emit_operation_progress(*hub, label, i, total);
            });
        },
        done, ADVANCED_TAB_KEY);
}

// Does not use start_scan: JunkCleanup runs this scan and keeps its own list of hits.
void AdvancedCleanupTab::scan_junk_files() { m_junk->scan_junk_files(); }

// ---------------------------------------------------------------- results

void AdvancedCleanupTab::log(const QString &text, const QString &color)
{
    if (m_context.signals)
        Q_EMIT m_context.signals->log(text, color);
}

// Without a browser this does nothing, while the lists and the result line are still updated by
// the callers.
void AdvancedCleanupTab::show_in_browser(const QStringList &paths)
{
    if (m_context.media_browser)
        m_context.media_browser->set_browser_paths(paths, QString(), QStringList(), ADVANCED_TAB_KEY);
}

void AdvancedCleanupTab::_on_screenshot_done(const QVariant &result)
{
    // The active kind tells a later refresh which of the stored results to put back in the views.
    results.advanced_active_result_kind = RESULT_KIND_SCREENSHOTS;
    // The full list is stored and only the views are capped: with 600 hits the previews get at
    // most 500 paths, while the result line and the log are given 600.
    results.screenshot_hits = result.value<ScreenshotScanResult>().hits;
    const QStringList &hits = results.screenshot_hits;
    refill(ss_list, first(hits, CLEANUP_RESULT_DISPLAY_LIMIT));
    _set_dashboard_preview_paths(first(hits, DASHBOARD_PREVIEW_LIMIT));
    _set_dashboard_result_line(screenshot_result_line(hits.size()));
    _set_advanced_preview_paths(first(hits, SCREENSHOT_PREVIEW_LIMIT));
    show_in_browser(first(hits, CLEANUP_RESULT_DISPLAY_LIMIT));
    log(QStringLiteral("Screenshot detector: %1 found.").arg(hits.size()), COLOR_SUCCESS);
}

void AdvancedCleanupTab::_on_large_done(const QVariant &result)
{
    results.advanced_active_result_kind = RESULT_KIND_LARGE;
    results.large_hits = result.value<LargeScanResult>().hits;
    const QList<LargeHit> &hits = results.large_hits;
    // Summed in 64 bits, since a few large videos together exceed the range of a 32-bit int.
    qint64 total = 0;
    for (const LargeHit &hit : hits)
        total += hit.size;
    refill(large_list, large_rows(hits));
    // The same line the refresh writes for this kind; the dashboard preview keeps what it had.
    _set_dashboard_result_line(large_result_line(hits));
    _set_advanced_preview_paths(large_paths(hits));
    show_in_browser(large_paths(hits));
    log(QStringLiteral("Large file finder: top %1 files, total %2.").arg(hits.size()).arg(_format_size(double(total))),
        COLOR_SUCCESS);
}

void AdvancedCleanupTab::_on_quality_done(const QVariant &result)
{
    results.advanced_active_result_kind = RESULT_KIND_QUALITY;
    results.quality_hits = result.value<QualityScanResult>().hits;
    const QList<QualityHit> &hits = results.quality_hits;
    refill(quality_list, quality_rows(hits));
    _set_dashboard_preview_paths(quality_paths(hits, DASHBOARD_PREVIEW_LIMIT));
    // Counted over all hits and not just the displayed ones, so the totals do not depend on the
    // display limits.
    const QualityCounts counts = quality_counts(hits);
    _set_dashboard_result_line(quality_result_line(counts));
    _set_advanced_preview_paths(quality_paths(hits, CLEANUP_RESULT_DISPLAY_LIMIT));
    show_in_browser(quality_paths(hits, CLEANUP_RESULT_DISPLAY_LIMIT));
    // Each arg call fills the lowest place marker left, so the calls must stay in the order of %1
    // to %4.
    log(QStringLiteral("Quality scan: %1 issues found (blurry=%2, dark=%3, corrupted=%4).")
            .arg(counts.total)
            .arg(counts.blurry)
            .arg(counts.dark)
            .arg(counts.corrupted),
        COLOR_SUCCESS);
}

void AdvancedCleanupTab::_on_junk_done(const QStringList &hits)
{
    // The junk command logs "Junk finder: ..." itself, right after this.
    results.advanced_active_result_kind = RESULT_KIND_JUNK;
    // This is a second copy beside the junk command's own. Whoever changes it must also call
    // set_junk_hits, as the refresh and the reset do, or the two lists drift apart.
    results.junk_hits = hits;
    refill(junk_list, first(hits, CLEANUP_RESULT_DISPLAY_LIMIT));
    _set_dashboard_result_line(junk_result_line(hits.size()));
    _set_advanced_preview_paths(first(hits, CLEANUP_RESULT_DISPLAY_LIMIT));
    show_in_browser(first(hits, CLEANUP_RESULT_DISPLAY_LIMIT));
}

// Rewrites all four lists whatever kind is active, because pruning or a reset can change any of
// them. The caps must match those used in the result slots.
void AdvancedCleanupTab::fill_lists()
{
    refill(ss_list, first(results.screenshot_hits, CLEANUP_RESULT_DISPLAY_LIMIT));
    refill(large_list, large_rows(results.large_hits));
    refill(quality_list, quality_rows(results.quality_hits));
    refill(junk_list, first(results.junk_hits, CLEANUP_RESULT_DISPLAY_LIMIT));
}

bool AdvancedCleanupTab::_refresh_advanced_results_from_disk()
{
    // When no stored hit has gone, nothing is redrawn or logged, and false tells the caller so.
    if (!prune_missing_hits(results))
        return false;
    // The junk command would otherwise go on holding paths that were just pruned here.
    m_junk->set_junk_hits(results.junk_hits);
    fill_lists();
    const QString &kind = results.advanced_active_result_kind;
    QStringList shown;
    if (kind == RESULT_KIND_SCREENSHOTS) {
        shown = first(results.screenshot_hits, CLEANUP_RESULT_DISPLAY_LIMIT);
        _set_dashboard_result_line(screenshot_result_line(results.screenshot_hits.size()));
    } else if (kind == RESULT_KIND_LARGE) {
        shown = large_paths(results.large_hits);
        _set_dashboard_result_line(large_result_line(results.large_hits));
    } else if (kind == RESULT_KIND_QUALITY) {
        shown = quality_paths(results.quality_hits, CLEANUP_RESULT_DISPLAY_LIMIT);
        _set_dashboard_result_line(quality_result_line(quality_counts(results.quality_hits)));
    } else if (kind == RESULT_KIND_JUNK) {
        shown = first(results.junk_hits, CLEANUP_RESULT_DISPLAY_LIMIT);
        _set_dashboard_result_line(junk_result_line(results.junk_hits.size()));
    } else if (m_context.media_browser) {
        // With none of the four kinds active, the browser's present list is kept minus the files
        // that no longer exist, and the result line stays as it is.
        for (const QString &p : m_context.media_browser->listed_paths())
            if (listed_file_exists(p))
                shown.append(p);
    }
    // Needed for the large files and the browser's own list, which have no cap so far; the
    // branches that are already capped pass through unchanged.
    shown = first(shown, CLEANUP_RESULT_DISPLAY_LIMIT);
    _set_advanced_preview_paths(shown);
    show_in_browser(shown);
    log(QStringLiteral("Advanced Cleanup results refreshed after file changes."), COLOR_NOTE);
    return true;
}

// Both arguments are ignored: the stored hits are checked anew, so the outcome does not rest on
// the caller's list of deleted paths.
bool AdvancedCleanupTab::refresh_after_delete(const QStringList &, const QString &)
{
    // When nothing of the results went, the browser drops what left the disk itself.
    return _refresh_advanced_results_from_disk();
}

void AdvancedCleanupTab::reset_tab_results()
{
    // Cleared first, because fill_lists reads `results` and would otherwise put the old rows back.
    results = AdvancedResults{};
    m_junk->set_junk_hits({});
    fill_lists();
    _set_advanced_preview_paths({});
}

// Adds the dashboard preview to what reset_tab_results clears; the flag makes no difference here.
void AdvancedCleanupTab::reset_all(bool)
{
    reset_tab_results();
    _set_dashboard_preview_paths({});
}

// ---------------------------------------------------------------- previews

void AdvancedCleanupTab::_set_advanced_preview_paths(const QStringList &paths, const std::optional<QString> &selected_path)
{
    // The index counts within the filtered list, not within `paths`: given a, a missing b, and c
    // as the selection, the list becomes a, c and the index 1. A selection that was filtered out
    // falls back to 0.
    advanced_preview_paths = existing_once(paths);
    advanced_preview_index = 0;
    if (selected_path && !selected_path->isEmpty()) {
        const qsizetype at = advanced_preview_paths.indexOf(*selected_path);
        if (at >= 0)
            advanced_preview_index = int(at);
    }
    _render_advanced_preview();
}

void AdvancedCleanupTab::_render_advanced_preview()
{
    // The callers have already stored paths and index, so a preview that is switched off still has
    // current data for its next rendering.
    if (!advanced_preview_enabled || !m_context.media_browser || !advanced_preview || !advanced_counter)
        return;
    // The browser's returned index replaces the stored one, so both agree on which picture is
    // shown.
    advanced_preview_index = m_context.media_browser->_render_paths_preview(advanced_preview_paths, advanced_preview_index,
                                                                            advanced_preview, advanced_counter);
}

void AdvancedCleanupTab::_set_dashboard_result_line(const QString &text)
{
    // The label exists only after _build_dashboard_tab; a text that arrives while it is null is
    // dropped.
    if (dashboard_results_line)
        dashboard_results_line->setText(text);
}

void AdvancedCleanupTab::_set_dashboard_preview_paths(const QStringList &paths)
{
    dashboard_preview_paths = existing_once(paths);
    // An index from the previous list could lie beyond the end of a shorter new one, so it starts
    // again at 0.
    dashboard_preview_index = 0;
    _render_dashboard_preview();
}

void AdvancedCleanupTab::dashboard_prev_image()
{
    if (dashboard_preview_paths.isEmpty())
        return;
    const int n = int(dashboard_preview_paths.size());
    // In C++ the remainder of a negative number is negative, hence the added n. With 5 paths,
    // index 0 gives -1, then 4, and so wraps to the last; index 3 gives 2, then 7, then 2.
    dashboard_preview_index = ((dashboard_preview_index - 1) % n + n) % n;
    _render_dashboard_preview();
}

void AdvancedCleanupTab::dashboard_next_image()
{
    // An empty list must stop here, as the remainder below would divide by zero.
    if (dashboard_preview_paths.isEmpty())
        return;
    // Wraps at the end: with 5 paths, index 4 becomes 5 % 5 = 0.
    dashboard_preview_index = (dashboard_preview_index + 1) % int(dashboard_preview_paths.size());
    _render_dashboard_preview();
}

void AdvancedCleanupTab::_render_dashboard_preview()
{
    if (!m_context.media_browser || !dashboard_preview || !dashboard_counter)
        return;
    dashboard_preview_index = m_context.media_browser->_render_paths_preview(
        dashboard_preview_paths, dashboard_preview_index, dashboard_preview, dashboard_counter);
}

}  // namespace tidyfold
