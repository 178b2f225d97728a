/*
 * Finds files with identical contents, shows them as groups with a preview carousel, and sends
 * surplus copies to the trash. Scan and cleanup run as workers on copied inputs and report back
 * through hub signals, whose handlers update duplicate_groups and call
 * _render_duplicate_results(). That method rebuilds the tree, the totals, the browser list and the
 * carousel from duplicate_groups, so tree row i stands for group i. Selecting a group or drawing
 * the carousel also compares the groups with the disk, and a vanished file leads to the same
 * rebuild.
 */
#include "ui/duplicates/duplicate_finder_tab.h"

#include "app/constants.h"

#include "app/tab_keys.h"
#include "catalog/scan_catalog.h"
#include "dupsim/duplicate_cleanup.h"
#include "dupsim/duplicate_scan.h"
#include "ops/format.h"
#include "ops/operation_progress.h"
#include "ui/ops/message_boxes.h"
#include "ui/ops/operations.h"
#include "ops/ui_signals.h"
#include "platform/desktop_texts.h"
#include "platform/file_status.h"
#include "platform/trash.h"
#include "ui/browser/media_browser.h"
#include "ui/common/splitter_panes.h"
#include "ui/common/tab_description.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace tidyfold {

namespace {

const QString EMPTY_PREVIEW_TEXT = QStringLiteral("Duplicate preview");
const QString EMPTY_STATS_TEXT = QStringLiteral("Duplicates: 0 | Space wasted: 0 B");

bool exists_on_disk(const QString &path) { return platform::path_exists(path); }

// The paths of each group that still exist, keeping groups of two or more.
QList<QStringList> existing_groups(const QList<QStringList> &groups)
{
    // Order is kept both among groups and inside them, so a result equal to the input means
    // nothing vanished. With b gone, {a, b, c} becomes {a, c}, while {a, b} is dropped because a
    // single file has no duplicate left.
    QList<QStringList> out;
    for (const QStringList &group : groups) {
        QStringList kept;
        for (const QString &p : group)
            if (exists_on_disk(p))
                kept.append(p);
        if (kept.size() > 1)
            out.append(kept);
    }
    return out;
}

}  // namespace

// Builds one log line that names at most ten files, so a long list stays readable: 13 unreadable
// files give ten names followed by " and 3 more.". An empty list gives an empty string, which the
// caller takes as nothing to log.
QString _duplicate_unreadable_line(const QStringList &unreadable)
{
    if (unreadable.isEmpty())
        return {};
    constexpr int NAMED = 10;
    QString line = QStringLiteral("Could not read %1 file(s); they were left out of the comparison: ")
                       .arg(unreadable.size());
    line += QStringList(unreadable.mid(0, NAMED)).join(QStringLiteral(", "));
    if (unreadable.size() > NAMED)
        line += QStringLiteral(" and %1 more").arg(unreadable.size() - NAMED);
    return line + QLatin1Char('.');
}

// The digest cache is built from m_ctx, not from context, which has been moved from by then; m_ctx
// must therefore stay declared before m_digests in the class. Without a catalog the digests get
// caches of their own.
DuplicateFinder::DuplicateFinder(FeatureContext context, QObject *parent)
    : QObject(parent), m_ctx(std::move(context)),
      m_digests(std::make_shared<ContentDigestCache>(m_ctx.catalog ? m_ctx.catalog->caches()
                                                                   : std::make_shared<MetadataCaches>()))
{
    if (m_ctx.media_browser) {
        m_ctx.media_browser->set_trash_plan(
            DUPLICATES_TAB_KEY,
            [this](const QStringList &targets) {
                // Reads the groups and digests at the time of the call, so the plan follows the
                // latest results. It holds a plain pointer to this object and must not be called
                // after the object is gone.
                return picked_duplicates_plan(duplicate_groups, duplicate_digests, targets);
            },
            m_digests);
    }
}

void DuplicateFinder::connect_signals()
{
    if (!m_ctx.signals)
        return;
    connect(m_ctx.signals, &UISignals::dup_done, this, &DuplicateFinder::_on_duplicates_done);
    connect(m_ctx.signals, &UISignals::dup_delete_done, this, &DuplicateFinder::_on_duplicate_cleanup_done);
}

void DuplicateFinder::log(const QString &text, const QString &color)
{
    if (m_ctx.signals)
        Q_EMIT m_ctx.signals->log(text, color);
}

// ---------------------------------------------------------------- tab

void DuplicateFinder::_build_duplicates_tab(QWidget *page)
{
    tab_duplicates = page;
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(_make_tab_description(QStringLiteral(
        "Find photos and videos with exactly the same contents so you can safely keep one copy and delete the rest.")));

    auto *buttons = new QHBoxLayout;
    auto *scan_btn = new QPushButton(QStringLiteral("Scan for Exact Duplicates"));
    connect(scan_btn, &QPushButton::clicked, this, [this] { scan_duplicates(); });
    dup_recycle_btn = new QPushButton(QStringLiteral("Send Duplicates to ") + TRASH_NAME);
    connect(dup_recycle_btn, &QPushButton::clicked, this, [this] { delete_duplicate_copies(); });
    buttons->addWidget(scan_btn);
    buttons->addWidget(dup_recycle_btn);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    dup_stats = new QLabel(EMPTY_STATS_TEXT);
    layout->addWidget(dup_stats);

    auto *splitter = new QSplitter(Qt::Horizontal);
    dup_tree = new QTreeWidget;
    dup_tree->setObjectName(QStringLiteral("duplicateGroupsTree"));
    dup_tree->setHeaderLabels({QStringLiteral("Group"), QStringLiteral("Files"), QStringLiteral("Wasted")});
    dup_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // This signal also comes from changes made in code, which is why _render_duplicate_results()
    // blocks it while it refills the tree.
    connect(dup_tree, &QTreeWidget::itemSelectionChanged, this, [this] { on_select_duplicate_group(); });
    splitter->addWidget(dup_tree);

    auto *right = new QWidget;
    auto *right_layout = new QVBoxLayout(right);
    dup_files = new QListWidget;
    dup_files->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    connect(dup_files, &QListWidget::currentRowChanged, this, [this](int row) { on_select_duplicate_file(row); });
    right_layout->addWidget(dup_files);
    dup_preview = new QLabel(EMPTY_PREVIEW_TEXT);
    dup_preview->setAlignment(Qt::AlignCenter);
    dup_preview->setMinimumHeight(260);
    right_layout->addWidget(dup_preview);
    auto *nav = new QHBoxLayout;
    dup_prev_btn = new QPushButton(QStringLiteral("Previous"));
    connect(dup_prev_btn, &QPushButton::clicked, this, [this] { dup_prev_image(); });
    dup_counter = new QLabel(QStringLiteral("0 / 0"));
    dup_counter->setAlignment(Qt::AlignCenter);
    dup_next_btn = new QPushButton(QStringLiteral("Next"));
    connect(dup_next_btn, &QPushButton::clicked, this, [this] { dup_next_image(); });
    nav->addWidget(dup_prev_btn);
    nav->addWidget(dup_counter, 1);
    nav->addWidget(dup_next_btn);
    right_layout->addLayout(nav);
    splitter->addWidget(right);
    // The right panel starts collapsed, taking no height of the page; the
    // user drags it open.
    _set_splitter_sizes_counting_open_panes(splitter, {1, 0});
    layout->addWidget(splitter, 1);

    // No results exist yet, so the trash button starts disabled.
    _sync_duplicate_action_buttons();
}

void DuplicateFinder::_sync_duplicate_action_buttons()
{
    if (!dup_recycle_btn)
        return;
    // Looks for a group with a copy to spare instead of just a non-empty list, since a group of
    // one would give the cleanup nothing to send.
    const bool any = std::any_of(duplicate_groups.cbegin(), duplicate_groups.cend(),
                                 [](const QStringList &g) { return g.size() > 1; });
    dup_recycle_btn->setEnabled(any);
}

void DuplicateFinder::clear_carousel()
{
    // The paths go before the list widget is cleared: a row signal raised by clear() then finds no
    // path to show and is ignored by on_select_duplicate_file().
    dup_carousel_paths.clear();
    dup_carousel_index = 0;
    if (dup_files)
        dup_files->clear();
    if (dup_preview) {
        dup_preview->setPixmap(QPixmap());
        dup_preview->setText(EMPTY_PREVIEW_TEXT);
    }
    if (dup_counter)
        dup_counter->setText(QStringLiteral("0 / 0"));
}

void DuplicateFinder::reset_all(bool)
{
    // The window's reset of all state leaves the carousel where it was.
    duplicate_groups.clear();
    // The digests describe the groups just cleared and are dropped with them, because both the
    // trash plan and the next cleanup are given the two together.
    duplicate_digests.clear();
    duplicate_wasted = 0;
    if (dup_tree)
        dup_tree->clear();
    if (dup_files)
        dup_files->clear();
    if (dup_stats)
        dup_stats->setText(EMPTY_STATS_TEXT);
    _sync_duplicate_action_buttons();
}

// Goes further than reset_all() by emptying the carousel too; with no paths left, the render call
// takes its empty branch and puts the placeholder text back.
void DuplicateFinder::reset_tab_results()
{
    reset_all(false);
    dup_carousel_paths.clear();
    dup_carousel_index = 0;
    _render_dup_carousel();
}

bool DuplicateFinder::refresh_after_delete(const QStringList &, const QString &)
{
    // Without results to rebuild, the browser keeps what still exists itself.
    return _refresh_duplicate_results_from_disk();
}

// ---------------------------------------------------------------- scan

void DuplicateFinder::scan_duplicates()
{
    // Both the hook and its answer may be empty; _require_scan_root() decides whether the scan can
    // go on.
    const QString root = m_ctx.library_root ? m_ctx.library_root().trimmed() : QString();
    if (!_require_scan_root(m_ctx, root))
        return;
    DuplicateScanServices services;
    services.catalog = m_ctx.catalog;
    services.digests = m_digests;
    // The progress callback holds its own shared pointer to the hub instead of going through this
    // object, so the hub stays alive for as long as the callback does.
    const std::shared_ptr<UISignals> hub = m_ctx.ops->shared_signals();
    services.progress = [hub](const DuplicateScanProgress &p) {
        const std::optional<int> pct =
            _operation_progress_percent(p.current, p.total, p.start_pct, p.end_pct);
        // Without a percentage there is nothing to show, and the previous status stays.
        if (!pct)
            return;
        QString text = _operation_progress_text(QStringLiteral("Duplicate scan"), *pct);
        // The amount read is added only once a total is known, so the text never reads "of 0 B".
        if (p.bytes_total > 0)
            text += QStringLiteral(" (%1 of %2 read)")
                        .arg(_format_size(double(p.bytes_done)), _format_size(double(p.bytes_total)));
        Q_EMIT hub->status(text, *pct);
    };
    // Captures copies and no pointer to this object, so the worker does not touch the widgets or
    // the result lists. The result comes back through dup_done to _on_duplicates_done().
    auto worker = [services, root](const CancelEvent &cancel) {
        return QVariant::fromValue(_run_duplicate_scan(services, root, cancel));
    };
    m_ctx.ops->run_worker(QStringLiteral("Duplicate scan"), worker, &UISignals::dup_done, DUPLICATES_TAB_KEY);
}

void DuplicateFinder::_on_duplicates_done(const QVariant &payload)
{
    const DuplicateScanResult result = payload.value<DuplicateScanResult>();
    // The raw result has to be stored before rendering, which reads duplicate_groups, filters it
    // by what is on disk and replaces both it and duplicate_wasted.
    duplicate_groups = result.groups;
    duplicate_digests = result.digests;
    duplicate_wasted = result.wasted;
    const int dups = _render_duplicate_results();
    log(QStringLiteral("Duplicate scan complete: ") + QString::number(dups) + QStringLiteral(" duplicates found."),
        COLOR_SUCCESS);
    const QString unread = _duplicate_unreadable_line(result.unreadable);
    if (!unread.isEmpty())
        log(unread, COLOR_FAILURE);
}

// Estimates what a group wastes as one file's size times the number of extra copies: three files
// of 4 MB waste 8 MB. As the contents are equal, the first positive size serves for the whole
// group; later members are asked only when earlier ones give zero or less, and if none has a
// positive size the result is 0.
std::int64_t DuplicateFinder::_duplicate_group_wasted(const QStringList &group) const
{
    if (group.size() < 2)
        return 0;
    std::int64_t size = 0;
    for (const QString &p : group) {
        size = m_ctx.catalog ? m_ctx.catalog->_scan_entry_size(p) : QFileInfo(p).size();
        if (size > 0)
            break;
    }
    return std::max<std::int64_t>(0, size) * std::int64_t(group.size() - 1);
}

// Rebuilds everything shown from duplicate_groups and returns the number of surplus copies.
// preferred_group_idx is the tree row to select, the first one by default, and current_path is the
// file the carousel should return to if the selected group holds it. May be called before the tab
// is built, as each widget is checked first.
int DuplicateFinder::_render_duplicate_results(std::optional<int> preferred_group_idx, const QString &current_path)
{
    // Existing paths only, groups of two or more, each by lower-cased path.
    QList<QStringList> cleaned;
    std::int64_t total = 0;
    for (QStringList group : existing_groups(duplicate_groups)) {
        std::stable_sort(group.begin(), group.end(), _lower_path_less);
        total += _duplicate_group_wasted(group);
        cleaned.append(group);
    }
    // Stored back in the order the tree is filled, because on_select_duplicate_group() uses the
    // row number as an index into this list.
    duplicate_groups = cleaned;
    duplicate_wasted = total;

    int dups = 0;
    if (dup_tree) {
        // Clearing and filling must not raise selection signals, or on_select_duplicate_group()
        // would run against a half-built tree.
        const QSignalBlocker block(dup_tree);
        dup_tree->clear();
        for (qsizetype i = 0; i < duplicate_groups.size(); ++i) {
            const QStringList &g = duplicate_groups.at(i);
            auto *item = new QTreeWidgetItem(
                {QStringLiteral("Group ") + QString::number(i + 1), QString::number(g.size()),
                 _format_size(double(_duplicate_group_wasted(g)))});
            dup_tree->addTopLevelItem(item);
        }
    }
    // One file per group is the copy to keep, so groups of 3 and 2 files count as 2 + 1 = 3
    // duplicates.
    for (const QStringList &g : duplicate_groups)
        dups += std::max<int>(0, int(g.size()) - 1);
    if (dup_stats)
        dup_stats->setText(QStringLiteral("Duplicates: ") + QString::number(dups) + QStringLiteral(" | Space wasted: ") +
                           _format_size(double(duplicate_wasted)));
    _sync_duplicate_action_buttons();

    QStringList dup_paths;
    for (const QStringList &g : duplicate_groups)
        dup_paths += g;
    Q_EMIT resultsListed(dup_paths.mid(0, 300));
    if (m_ctx.set_dashboard_result_line)
        m_ctx.set_dashboard_result_line(QStringLiteral("Results: ") + QString::number(dups) +
                                        QStringLiteral(" duplicate file(s) across ") +
                                        QString::number(duplicate_groups.size()) + QStringLiteral(" group(s)"));
    // Hands over at most 3000 paths from all groups. If a row gets selected further down,
    // on_select_duplicate_group() narrows the browser to that group's files.
    if (m_ctx.media_browser)
        m_ctx.media_browser->set_browser_paths(dup_paths.mid(0, 3000), current_path, {}, DUPLICATES_TAB_KEY);

    const int rows = dup_tree ? dup_tree->topLevelItemCount() : 0;
    // Covers both an empty result and a tab that is not built; the carousel must not keep files of
    // groups that are gone.
    if (rows == 0) {
        clear_carousel();
        return dups;
    }
    // The wanted row may no longer exist after groups were dropped: row 4 in a tree of 3 rows
    // becomes row 2, the last one.
    const int target = std::clamp(preferred_group_idx.value_or(0), 0, rows - 1);
    if (QTreeWidgetItem *item = dup_tree->topLevelItem(target)) {
        {
            // The signal is held back so that the selection is handled once, by the direct call
            // below, while the flag is set.
            const QSignalBlocker block(dup_tree);
            dup_tree->setCurrentItem(item);
        }
        // on_select_duplicate_group() begins with a disk check that could call this method again.
        // While the flag is set that check returns false at once, which breaks the circle.
        _rendering_duplicate_results = true;
        try {
            on_select_duplicate_group();
        } catch (...) {
            // Cleared on an exception as well; a flag left set would switch off every later
            // refresh from disk.
            _rendering_duplicate_results = false;
            throw;
        }
        _rendering_duplicate_results = false;
    }
    if (!current_path.isEmpty()) {
        // Selecting the group put the carousel on its first file; this moves it back to the one
        // shown before. If the row now holds another group, the path is not found and the first
        // file stays.
        const qsizetype at = dup_carousel_paths.indexOf(current_path);
        if (at >= 0) {
            dup_carousel_index = int(at);
            _render_dup_carousel();
        }
    }
    return dups;
}

// Drops vanished files and rebuilds the results, returning true only if something had changed.
// Callers rely on that: true means the tree and carousel have been redone and their own work is
// out of date, false means the shown results still stand or a render is already under way.
bool DuplicateFinder::_refresh_duplicate_results_from_disk()
{
    if (duplicate_groups.isEmpty() || _rendering_duplicate_results)
        return false;
    // The selected row and the shown file are noted before the groups are replaced, since the
    // rebuild resets both.
    int preferred_idx = 0;
    if (dup_tree) {
        const QList<QTreeWidgetItem *> selected = dup_tree->selectedItems();
        if (!selected.isEmpty())
            preferred_idx = dup_tree->indexOfTopLevelItem(selected.first());
    }
    QString current_path;
    if (!dup_carousel_paths.isEmpty() && dup_carousel_index >= 0 && dup_carousel_index < dup_carousel_paths.size())
        current_path = dup_carousel_paths.at(dup_carousel_index);

    const QList<QStringList> new_groups = existing_groups(duplicate_groups);
    if (new_groups == duplicate_groups)
        return false;
    duplicate_groups = new_groups;
    // Has to come before the rendering, which asks the catalog for file sizes again.
    if (m_ctx.catalog)
        m_ctx.catalog->_invalidate_scan_caches();
    // A shown file that has itself vanished is passed as empty, which leaves the carousel at the
    // start of the selected group.
    _render_duplicate_results(preferred_idx, exists_on_disk(current_path) ? current_path : QString());
    log(QStringLiteral("Duplicate results refreshed after file changes."), COLOR_NOTE);
    return true;
}

// ---------------------------------------------------------------- cleanup

void DuplicateFinder::delete_duplicate_copies()
{
    if (duplicate_groups.isEmpty()) {
        _show_info(m_ctx.window, QStringLiteral("No duplicates"), QStringLiteral("Run duplicate scan first."));
        return;
    }
    if (!_ask_confirmation(m_ctx.window, QStringLiteral("Confirm"),
                           QStringLiteral("Send duplicate copies to ") + TRASH_NAME + QStringLiteral(" and keep one per group?")))
        return;
    // The worker gets its own copy, so a refresh that changes duplicate_groups during the cleanup
    // does not alter the list it works through.
    const QList<QStringList> snapshot = duplicate_groups;
    DuplicateCleanupServices services;
    services.digests = m_digests;
    services.send_to_trash = &_send_to_recycle_bin;
    services.library_root = m_ctx.library_root ? m_ctx.library_root().trimmed() : QString();
    // The digests from the scan travel with the groups they belong to.
    services.scan_digests = duplicate_digests;
    auto worker = [services, snapshot](const CancelEvent &cancel) {
        return QVariant::fromValue(_run_duplicate_cleanup(services, snapshot, cancel));
    };
    // A stopped cleanup still reports what went so far.
    m_ctx.ops->run_worker(QStringLiteral("Duplicate cleanup"), worker, &UISignals::dup_delete_done, DUPLICATES_TAB_KEY, true);
}

void DuplicateFinder::_on_duplicate_cleanup_done(const QVariant &payload)
{
    const DuplicateCleanupResult result = payload.value<DuplicateCleanupResult>();
    const QSet<QString> deleted(result.deleted_paths.cbegin(), result.deleted_paths.cend());
    // When nothing was sent, the groups and the selection stay untouched, but the log lines and
    // the report below still appear.
    if (!deleted.isEmpty()) {
        // May leave groups of one or none, such as {a, b, c} becoming {a}; the rendering that
        // follows filters them out, so the tree never shows them.
        for (QStringList &group : duplicate_groups)
            group.removeIf([&](const QString &p) { return deleted.contains(p); });
        if (m_ctx.catalog)
            m_ctx.catalog->_invalidate_scan_caches();
        _render_duplicate_results();
    }
    log(QStringLiteral("Sent ") + QString::number(result.deleted) +
            QStringLiteral(" duplicate files to ") + TRASH_NAME + QStringLiteral(". Freed ") + _format_size(double(result.freed)) +
            QLatin1Char('.'),
        COLOR_SUCCESS);
    for (const TrashLogLine &line : trash_run_log_lines(result))
        log(line.text, line.color);
    // Comes last, so the tree, the totals and the log already show the outcome when the report
    // opens.
    _show_info(m_ctx.window, QStringLiteral("Duplicate Cleanup Report"),
               trash_run_summary(result, QStringLiteral("Stopped: the other copies were not sent.")));
}

// ---------------------------------------------------------------- selection and carousel

void DuplicateFinder::on_select_duplicate_group()
{
    // If the check rebuilt the results, it has already selected a row and filled the carousel, or
    // cleared it when no group was left. Going on would handle the same selection twice.
    if (_refresh_duplicate_results_from_disk())
        return;
    if (!dup_tree)
        return;
    const QList<QTreeWidgetItem *> selected = dup_tree->selectedItems();
    if (selected.isEmpty())
        return;
    const int idx = dup_tree->indexOfTopLevelItem(selected.first());
    if (idx < 0 || idx >= duplicate_groups.size())
        return;
    // A copy of the group, so the carousel keeps its paths even when duplicate_groups is cleared,
    // as reset_all() does.
    dup_carousel_paths = duplicate_groups.at(idx);
    dup_carousel_index = 0;
    if (m_ctx.media_browser)
        m_ctx.media_browser->set_browser_paths(dup_carousel_paths,
                                               dup_carousel_paths.isEmpty() ? QString() : dup_carousel_paths.first(),
                                               {}, DUPLICATES_TAB_KEY);
    if (dup_files) {
        dup_files->clear();
        dup_files->addItems(dup_carousel_paths);
    }
    _render_dup_carousel();
}

void DuplicateFinder::on_select_duplicate_file(int row)
{
    // The list reports row -1 when it has no current item, for example while it is being cleared;
    // such calls must not move the carousel.
    if (row < 0 || row >= dup_carousel_paths.size())
        return;
    dup_carousel_index = row;
    _render_dup_carousel();
}

void DuplicateFinder::dup_prev_image()
{
    if (dup_carousel_paths.isEmpty())
        return;
    const int n = int(dup_carousel_paths.size());
    // Wraps from the first file to the last. In C++ the remainder of a negative number is not
    // positive, so n is added before the second remainder: with index 0 and n = 3, -1 % 3 is -1,
    // and (-1 + 3) % 3 gives 2.
    dup_carousel_index = ((dup_carousel_index - 1) % n + n) % n;
    _render_dup_carousel();
}

void DuplicateFinder::dup_next_image()
{
    if (dup_carousel_paths.isEmpty())
        return;
    const int n = int(dup_carousel_paths.size());
    // Wraps from the last file to the first: with index 2 and n = 3, 3 % 3 gives 0.
    dup_carousel_index = ((dup_carousel_index + 1) % n + n) % n;
    _render_dup_carousel();
}

// Brings the counter, the selected list row and the preview in line with dup_carousel_index.
// Whoever changes the index or the paths calls this afterwards; the index is brought into range
// here, so a value left over from a longer list does no harm.
void DuplicateFinder::_render_dup_carousel()
{
    const int total = int(dup_carousel_paths.size());
    if (total == 0) {
        if (dup_preview) {
            dup_preview->setPixmap(QPixmap());
            dup_preview->setText(EMPTY_PREVIEW_TEXT);
        }
        if (dup_counter)
            dup_counter->setText(QStringLiteral("0 / 0"));
        return;
    }
    dup_carousel_index = std::clamp(dup_carousel_index, 0, total - 1);
    const QString path = dup_carousel_paths.at(dup_carousel_index);
    if (!exists_on_disk(path)) {
        // A rebuild draws the carousel again by itself, so this call stops with its outdated path.
        // With no groups, or during a render, the refresh does nothing and the preview stays as it
        // was.
        _refresh_duplicate_results_from_disk();
        return;
    }
    if (dup_counter)
        dup_counter->setText(QString::number(dup_carousel_index + 1) + QStringLiteral(" / ") + QString::number(total));
    if (dup_files && dup_files->currentRow() != dup_carousel_index) {
        // Without the block, setting the row would call on_select_duplicate_file() and render the
        // same file a second time.
        const QSignalBlocker block(dup_files);
        dup_files->setCurrentRow(dup_carousel_index);
    }
    if (!dup_preview)
        return;
    const QPixmap px =
        m_ctx.media_browser ? m_ctx.media_browser->_media_preview_pixmap(path, 560, 280, false) : QPixmap();
    if (px.isNull()) {
        dup_preview->setPixmap(QPixmap());
        dup_preview->setText(QStringLiteral("Preview unavailable"));
    } else {
        // A QLabel shows either text or a pixmap and setting one clears the other, so the pixmap
        // is set last here and the text last in the branch above.
        dup_preview->setText(QString());
        // Fits the picture into 560 x 280 with its proportions kept, enlarging small ones too:
        // 1000 x 1000 becomes 280 x 280, and 100 x 50 becomes 560 x 280.
        dup_preview->setPixmap(px.scaled(560, 280, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
}

}  // namespace tidyfold
