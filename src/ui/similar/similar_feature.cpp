/*
 * Runs the scan for similar photos and shows its groups in a tree, a file list, two comparison
 * previews and a carousel, next to the shared media browser. A scan runs in a worker and comes
 * back through the similar_done signal; its result replaces the shared state, from which the tree,
 * counts and buttons are filled. Tree row, group index and stored marks share one numbering, so
 * the tree must be refilled whenever the groups change. Before another group becomes active, the
 * browser's selection is saved as marks of the old one. Files that were deleted or have vanished
 * go through one common rebuild, which then selects a group again.
 */
#include "ui/similar/similar_feature.h"

#include "app/constants.h"
#include "app/tab_keys.h"
#include "platform/desktop_texts.h"
#include "catalog/scan_catalog.h"
#include "dupsim/similar_scan.h"
#include "ui/ops/message_boxes.h"
#include "ops/operation_progress.h"
#include "ui/ops/operations.h"
#include "ops/ui_signals.h"
#include "platform/desktop_texts.h"
#include "platform/file_status.h"
#include "ui/browser/media_browser.h"
#include "ui/common/splitter_panes.h"
#include "ui/common/tab_description.h"
#include "ui/similar/similar_group_popup.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace tidyfold {

namespace {

QString file_name_of(const QString &path) { return QFileInfo(path).fileName(); }

// Replaces whatever the label shows with a text. A null label is accepted, since callers may run
// before the tab is built.
void show_placeholder(QLabel *label, const QString &text)
{
    if (!label)
        return;
    // The pixmap goes first: setting one clears a label's text.
    label->setPixmap(QPixmap());
    label->setText(text);
}

}  // namespace

SimilarGrouping::SimilarGrouping(const FeatureContext &context, QObject *parent) : QObject(parent), m_ctx(context)
{
    // Messages and dialogs go through replaceable functions, set here to the real popups, so a
    // test can answer them without a window.
    test_seams.show_info = [this](const QString &title, const QString &text) { _show_info(m_ctx.window, title, text); };
    test_seams.show_error = [this](const QString &title, const QString &text) {
        _show_error(m_ctx.window, title, text);
    };
    test_seams.exec_dialog = [this](QDialog *dialog) { return _exec_centered_popup(dialog, m_ctx.window); };
    if (MediaBrowser *browser = m_ctx.media_browser) {
        // The browser asks through these hooks for the marked files of all groups and for the
        // picture in the carousel. They capture this object, so they must not be called after it
        // is gone.
        browser->set_similar_hooks([this] { return _selected_similar_paths_across_groups(); },
                                   [this] { return carousel_current_path(); });
        // The plan is worked out from the state at the time of the call, not from a copy taken
        // now.
        browser->set_trash_plan(SIMILAR_TAB_KEY,
                                [this](const QStringList &targets) { return similar_trash_plan(state, targets); });
    }
}

void SimilarGrouping::connect_signals()
{
    // Having this object as the context ends the connection when the object is destroyed, and runs
    // the handler in this object's thread even when the signal is emitted from a worker.
    if (m_ctx.signals)
        connect(m_ctx.signals, &UISignals::similar_done, this, [this](const QVariant &r) { _on_similar_done(r); });
}

void SimilarGrouping::log(const QString &text, const QString &color) const
{
    if (m_ctx.signals)
        Q_EMIT m_ctx.signals->log(text, color);
}

// ---------------------------------------------------------------- tab

void SimilarGrouping::_build_similar_tab(QWidget *page)
{
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(_make_tab_description(QStringLiteral(
        "Group visually similar photos together so you can compare them and mark the weaker copies for deletion.")));

    auto *buttons = new QHBoxLayout;
    sim_scan_btn = new QPushButton(QStringLiteral("Scan Similar Photos"));
    sim_cycle_btn = new QPushButton(QStringLiteral("Cycle Through Each Group"));
    sim_recycle_btn = new QPushButton(QStringLiteral("Send Selected To ") + TRASH_NAME);
    sim_keep_best_btn = new QPushButton(QStringLiteral("Keep Only Suggested Best"));
    connect(sim_scan_btn, &QPushButton::clicked, this, [this] { scan_similar(); });
    connect(sim_cycle_btn, &QPushButton::clicked, this, [this] { cycle_similar_groups(); });
    // Deleting is left to the browser, which learns the marked files from the hook set in the
    // constructor.
    connect(sim_recycle_btn, &QPushButton::clicked, this, [this] {
        if (m_ctx.media_browser)
            m_ctx.media_browser->browser_delete_selected_recycle();
    });
    connect(sim_keep_best_btn, &QPushButton::clicked, this, [this] { keep_only_suggested_best(); });
    buttons->addWidget(sim_scan_btn);
    buttons->addWidget(sim_cycle_btn);
    buttons->addWidget(sim_recycle_btn);
    buttons->addWidget(sim_keep_best_btn);
    buttons->addStretch();
    layout->addLayout(buttons);

    sim_stats = new QLabel(QStringLiteral("Similar groups: 0 | Selected: 0"));
    layout->addWidget(sim_stats);

    auto *splitter = new QSplitter(Qt::Horizontal);
    sim_tree = new QTreeWidget;
    sim_tree->setHeaderLabels({QStringLiteral("Group"), QStringLiteral("Files"), QStringLiteral("Suggested Best")});
    // This covers selection by the user. Code that changes the row itself blocks the tree's
    // signals and calls the handler directly, so that it runs once.
    connect(sim_tree, &QTreeWidget::itemSelectionChanged, this, [this] { on_select_similar_group(); });
    connect(sim_tree, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem *item, int column) { open_similar_group_popup(item, column); });
    splitter->addWidget(sim_tree);

    auto *right = new QWidget;
    auto *right_layout = new QVBoxLayout(right);
    sim_files = new QListWidget;
    right_layout->addWidget(sim_files);
    auto *compare_row = new QHBoxLayout;
    compare_left = new QLabel(QStringLiteral("Preview A"));
    compare_right = new QLabel(QStringLiteral("Preview B"));
    for (QLabel *label : {compare_left.data(), compare_right.data()}) {
        label->setAlignment(Qt::AlignCenter);
        label->setMinimumHeight(220);
        compare_row->addWidget(label);
    }
    right_layout->addLayout(compare_row);
    sim_preview = new QLabel(QStringLiteral("Similar group carousel"));
    sim_preview->setAlignment(Qt::AlignCenter);
    sim_preview->setMinimumHeight(260);
    right_layout->addWidget(sim_preview);
    auto *nav = new QHBoxLayout;
    sim_prev_btn = new QPushButton(QStringLiteral("Previous"));
    sim_counter = new QLabel(QStringLiteral("0 / 0"));
    sim_counter->setAlignment(Qt::AlignCenter);
    sim_next_btn = new QPushButton(QStringLiteral("Next"));
    connect(sim_prev_btn, &QPushButton::clicked, this, [this] { sim_prev_image(); });
    connect(sim_next_btn, &QPushButton::clicked, this, [this] { sim_next_image(); });
    nav->addWidget(sim_prev_btn);
    nav->addWidget(sim_counter, 1);
    nav->addWidget(sim_next_btn);
    right_layout->addLayout(nav);
    splitter->addWidget(right);

    // Rows of this list stand in the same order as the carousel's paths, so the row number serves
    // directly as the carousel index.
    connect(sim_files, &QListWidget::currentRowChanged, this, [this](int row) { on_select_similar_file(row); });
    // The right panel starts collapsed, taking no height of the page; the
    // user drags it open.
    _set_splitter_sizes_counting_open_panes(splitter, {1, 0});
    layout->addWidget(splitter, 1);
    // There are no groups yet, so this leaves the three group buttons disabled.
    _sync_similar_action_buttons();
}

// A group needs at least two files before there is anything to compare or remove. Groups of 1 and
// 1 files leave the buttons disabled; groups of 1 and 3 enable them.
void SimilarGrouping::_sync_similar_action_buttons()
{
    bool any = false;
    for (const QStringList &group : state.similar_groups)
        any = any || group.size() > 1;
    for (QPushButton *button : {sim_cycle_btn.data(), sim_recycle_btn.data(), sim_keep_best_btn.data()})
        if (button)
            button->setEnabled(any);
}

// ---------------------------------------------------------------- scan and results

void SimilarGrouping::scan_similar()
{
    const QString folder = m_ctx.library_root ? m_ctx.library_root().trimmed() : QString();
    // Without a usable folder the scan does not start; the error is shown through the replaceable
    // function.
    if (!_require_scan_root(m_ctx, folder, test_seams.show_error))
        return;
    if (!m_ctx.ops || !m_ctx.catalog)
        return;
    // The worker gets shared pointers and copied strings, never this object, so what it uses stays
    // alive for as long as it runs.
    const std::shared_ptr<ScanCatalog> catalog = m_ctx.catalog;
    const std::shared_ptr<UISignals> hub = m_ctx.ops->shared_signals();
    const QString label = QStringLiteral("Similar scan");
    // Returns at once as far as the tab is concerned: the result is handled in _on_similar_done
    // when the worker's signal arrives.
    m_ctx.ops->run_worker(
        label,
        [catalog, hub, folder, label](const CancelEvent &cancel) {
            SimilarScanReport report;
            report.progress = [hub, label](qint64 current, qint64 total, int start, int end) {
                _emit_operation_progress(*hub, label, current, total, start, end);
            };
            report.log = [hub](const QString &text, const QString &color) { Q_EMIT hub->log(text, color); };
            return QVariant::fromValue(run_similar_scan(*catalog, folder, cancel, report));
        },
        &UISignals::similar_done, SIMILAR_TAB_KEY);
}

QString SimilarGrouping::_suggest_best(const QStringList &group, std::optional<int> group_idx) const
{
    // The qualified name is needed: inside the class, the plain name would find this method and
    // not the free function.
    return tidyfold::_suggest_best(state, group, group_idx);
}

// Row k always stands for group k, which is why handlers can use a row's position as the group
// index. Only the label counts from one, so index 0 reads "Group 1".
void SimilarGrouping::fill_tree()
{
    if (!sim_tree)
        return;
    sim_tree->clear();
    for (qsizetype k = 0; k < state.similar_groups.size(); ++k) {
        const QStringList &group = state.similar_groups.at(k);
        auto *item = new QTreeWidgetItem(
            {QStringLiteral("Group %1").arg(k + 1), QString::number(group.size()),
             file_name_of(_suggest_best(group, int(k)))});
        sim_tree->addTopLevelItem(item);
    }
}

// Accepts a full scan result or a bare list of groups. Anything else is treated as a scan that
// found nothing, and the old results are cleared just the same.
void SimilarGrouping::_on_similar_done(const QVariant &result)
{
    QList<QStringList> groups;
    QStringList best_paths;
    QHash<QString, double> scores;
    QSet<QString> damaged;
    QHash<QString, QString> signatures;
    // Set to zero first, because a bare list brings no such number and the one from the previous
    // scan would otherwise remain.
    similar_left_out = 0;
    // The exact type is checked as well, since canConvert alone is also true for types that merely
    // have a conversion.
    if (result.canConvert<SimilarScanResult>() && result.metaType() == QMetaType::fromType<SimilarScanResult>()) {
        const SimilarScanResult r = result.value<SimilarScanResult>();
        groups = r.groups;
        best_paths = r.best_paths;
        scores = r.scores;
        damaged = r.damaged;
        signatures = r.signatures;
        similar_left_out = r.left_out;
    } else if (result.canConvert<QList<QStringList>>()) {
        groups = result.value<QList<QStringList>>();
    }
    state.similar_groups = groups;
    state.similar_group_best_paths = normalized_best_paths(groups, best_paths);
    state.similar_scores = scores;
    state.similar_damaged = damaged;
    state.similar_signatures = signatures;
    // Marks and the active index refer to the old group numbers. With the index cleared before a
    // row is selected, the save step finds no active group and cannot store an old selection under
    // a new group.
    state.sim_group_selected_paths.clear();
    state.sim_active_group_index.reset();
    fill_tree();
    _update_similar_stats();

    QStringList all;
    for (const QStringList &group : state.similar_groups)
        all += group;
    // At most 300 paths are passed on, while the result line counts them all. Three groups of 150
    // files give a list of 300 and a line that says 3 groups and 450 images.
    Q_EMIT resultsListed(all.mid(0, 300));
    if (m_ctx.set_dashboard_result_line)
        m_ctx.set_dashboard_result_line(QStringLiteral("Results: %1 similar group(s), %2 image(s)")
                                            .arg(state.similar_groups.size())
                                            .arg(all.size()));
    if (sim_tree && sim_tree->topLevelItemCount() > 0) {
        // The group handler runs once, here: a second run would store whatever
        // the browser currently selects (maybe another tab's files) as marks.
        {
            const QSignalBlocker block(sim_tree);
            sim_tree->setCurrentItem(sim_tree->topLevelItem(0));
        }
        on_select_similar_group();
    } else if (m_ctx.media_browser) {
        // An empty result also empties the browser for this tab, so no pictures from the previous
        // scan stay on show.
        m_ctx.media_browser->set_browser_paths({}, QString(), {}, SIMILAR_TAB_KEY);
    }
    QString done = QStringLiteral("Similar scan complete: %1 groups.").arg(state.similar_groups.size());
    if (similar_left_out > 0)
        done += QStringLiteral(" %1 image(s) over the limit of %2 per scan were left out.")
                    .arg(similar_left_out)
                    .arg(SIMILAR_IMAGE_CAP);
    log(done, COLOR_SUCCESS);
}

int SimilarGrouping::_similar_selected_total() const { return tidyfold::_similar_selected_total(state); }

void SimilarGrouping::_update_similar_stats()
{
    // The label may not exist yet, but the buttons are brought up to date in either case.
    if (sim_stats) {
        QString text = QStringLiteral("Similar groups: %1 | Selected: %2")
                           .arg(state.similar_groups.size())
                           .arg(_similar_selected_total());
        if (similar_left_out > 0)
            text += QStringLiteral(" | Left out: %1 image(s) over the %2 limit").arg(similar_left_out).arg(SIMILAR_IMAGE_CAP);
        sim_stats->setText(text);
    }
    _sync_similar_action_buttons();
}

void SimilarGrouping::reset_tab_results()
{
    // Replacing the whole state drops groups, marks, scores and carousel together, so no part can
    // refer to groups that are gone. The widgets are then cleared to match.
    state = SimilarState{};
    similar_left_out = 0;
    if (sim_tree)
        sim_tree->clear();
    if (sim_files)
        sim_files->clear();
    show_placeholder(sim_preview, QStringLiteral("Similar group carousel"));
    if (sim_counter)
        sim_counter->setText(QStringLiteral("0 / 0"));
    show_placeholder(compare_left, QStringLiteral("Preview A"));
    show_placeholder(compare_right, QStringLiteral("Preview B"));
    _update_similar_stats();
}

void SimilarGrouping::reset_all(bool)
{
    // reset_tab_results replaces the whole state, so the carousel's paths and position are copied
    // out first and put back afterwards. The flag about people references has no meaning for this
    // feature.
    const QStringList carousel = state.sim_carousel_paths;
    const int carousel_index = state.sim_carousel_index;
    reset_tab_results();
    state.sim_carousel_paths = carousel;
    state.sim_carousel_index = carousel_index;
}

// ---------------------------------------------------------------- selection

void SimilarGrouping::on_select_similar_group()
{
    // When files had vanished, the refresh has already rebuilt the groups, selected a row and run
    // this handler again. Going on here would repeat that work. The inner call normally finds
    // nothing missing and carries on below.
    if (_refresh_similar_results_from_disk())
        return;
    // Must come before the active index changes, because the browser still shows the files of the
    // group being left.
    if (!_suspend_similar_group_save)
        _save_current_similar_group_selection();
    if (!sim_tree)
        return;
    const QList<QTreeWidgetItem *> selected = sim_tree->selectedItems();
    if (selected.isEmpty())
        return;
    const int idx = sim_tree->indexOfTopLevelItem(selected.first());
    if (idx < 0 || idx >= state.similar_groups.size())
        return;
    const QStringList group = state.similar_groups.at(idx);
    // From here the browser's selection is stored under this group, so the index has to be set
    // together with the paths shown.
    state.sim_active_group_index = idx;
    state.sim_carousel_paths = group;
    state.sim_carousel_index = 0;
    QStringList preselected;
    const QSet<QString> marks = state.sim_group_selected_paths.value(idx);
    // Walking the group instead of the set keeps the marked files in group order; a QSet has no
    // fixed order.
    for (const QString &path : group)
        if (marks.contains(path))
            preselected << path;
    // The first marked file becomes the current one. With no marks, value(0) gives an empty string
    // and no current file is named.
    if (m_ctx.media_browser)
        m_ctx.media_browser->set_browser_paths(state.sim_carousel_paths, preselected.value(0), preselected,
                                               SIMILAR_TAB_KEY);
    const QString best = _suggest_best(group, idx);
    if (sim_files) {
        // Clearing and filling the list could move its current row, which would draw the carousel
        // through on_select_similar_file before this method is done.
        const QSignalBlocker block(sim_files);
        sim_files->clear();
        // The suffix is for display only. Paths are taken from the state by row number and not
        // read back from this text.
        for (const QString &path : group)
            sim_files->addItem(path == best ? path + QStringLiteral(" [BEST]") : path);
    }
    if (!group.isEmpty()) {
        _set_compare_preview(compare_left, group.at(0));
        // A group of one file shows that file on both sides, so the right label never keeps a
        // picture from another group.
        _set_compare_preview(compare_right, group.size() > 1 ? group.at(1) : group.at(0));
    }
    _render_sim_carousel();
}

// Copies the browser's selection into the marks of the active group. Without an active group, or
// with an index past the end of the list, nothing is stored.
void SimilarGrouping::_save_current_similar_group_selection()
{
    if (!state.sim_active_group_index)
        return;
    const int idx = *state.sim_active_group_index;
    if (idx < 0 || idx >= state.similar_groups.size())
        return;
    const QStringList &group = state.similar_groups.at(idx);
    QSet<QString> selected;
    if (m_ctx.media_browser)
        for (const QString &path : m_ctx.media_browser->_explicit_selected_browser_paths())
            if (group.contains(path))
                selected.insert(path);
    store_group_marks(state, idx, selected);
    _update_similar_stats();
}

QStringList SimilarGrouping::_selected_similar_paths_across_groups()
{
    // The newest clicks exist only in the browser until they are saved, so without this step the
    // current group's changes would be missing from the result.
    _save_current_similar_group_selection();
    const QStringList out = collect_marked_paths(state);
    _update_similar_stats();
    return out;
}

void SimilarGrouping::on_select_similar_file(int row)
{
    // Qt reports row -1 when the list has no current row, and that is ignored here.
    if (row < 0 || row >= state.sim_carousel_paths.size())
        return;
    state.sim_carousel_index = row;
    _render_sim_carousel();
}

void SimilarGrouping::cycle_similar_groups()
{
    if (state.similar_groups.isEmpty() || !sim_tree || sim_tree->topLevelItemCount() == 0) {
        test_seams.show_info(QStringLiteral("No groups"), QStringLiteral("Run Similar scan first."));
        return;
    }
    QTreeWidgetItem *first_item = sim_tree->topLevelItem(0);
    {
        // With the signal blocked, the handler below runs once instead of a second time through
        // itemSelectionChanged.
        const QSignalBlocker block(sim_tree);
        sim_tree->setCurrentItem(first_item);
    }
    on_select_similar_group();
    // The selection may have rebuilt the groups (files had vanished).
    if (sim_tree->topLevelItemCount() > 0)
        open_similar_group_popup(sim_tree->topLevelItem(0), 0);
}

int SimilarGrouping::_initial_sim_popup_index(int group_idx) const
{
    return tidyfold::_initial_sim_popup_index(state, group_idx);
}

// Brings the tab to the group and picture on which the viewer was closed. The group is selected
// again first, and the picture is set after that, because selecting a group puts the carousel back
// to its first file.
void SimilarGrouping::_apply_popup_selection_to_main(int group_idx, const QString &current_path)
{
    if (!sim_tree || group_idx < 0 || group_idx >= sim_tree->topLevelItemCount())
        return;
    QTreeWidgetItem *item = sim_tree->topLevelItem(group_idx);
    if (!item)
        return;
    // The browser still shows the selection from before the viewer opened: it
    // must not be stored over the viewer's marks while the group is re-selected.
    const bool was_suspended = _suspend_similar_group_save;
    _suspend_similar_group_save = true;
    // The flag is restored on an exception too. If it stayed set, later changes of group would no
    // longer save the marks.
    try {
        {
            const QSignalBlocker block(sim_tree);
            sim_tree->setCurrentItem(item);
        }
        on_select_similar_group();
    } catch (...) {
        _suspend_similar_group_save = was_suspended;
        throw;
    }
    // The earlier value is put back, not simply false, so an outer caller that had suspended
    // saving keeps it suspended.
    _suspend_similar_group_save = was_suspended;
    // The picture may be missing from the carousel if its file vanished and the groups were
    // rebuilt; the tab then stays on what the selection has set up.
    if (current_path.isEmpty() || !state.sim_carousel_paths.contains(current_path))
        return;
    state.sim_carousel_index = int(state.sim_carousel_paths.indexOf(current_path));
    _render_sim_carousel();
    QStringList selected;
    const QSet<QString> marks = state.sim_group_selected_paths.value(group_idx);
    for (const QString &path : state.sim_carousel_paths)
        if (marks.contains(path))
            selected << path;
    // The browser was already filled while the group was selected, with the first marked file as
    // current. This second call makes the viewer's last picture the current one.
    if (m_ctx.media_browser)
        m_ctx.media_browser->set_browser_paths(state.sim_carousel_paths, current_path, selected, SIMILAR_TAB_KEY);
}

void SimilarGrouping::open_similar_group_popup(QTreeWidgetItem *item, int column)
{
    (void)column;
    if (state.similar_groups.isEmpty()) {
        test_seams.show_info(QStringLiteral("No groups"), QStringLiteral("Run Similar scan first."));
        return;
    }
    if (!sim_tree)
        return;
    // A call without an item means the selected row.
    if (!item) {
        const QList<QTreeWidgetItem *> selected = sim_tree->selectedItems();
        if (selected.isEmpty())
            return;
        item = selected.first();
    }
    const int group_idx = sim_tree->indexOfTopLevelItem(item);
    if (group_idx < 0 || group_idx >= state.similar_groups.size())
        return;
    // Stores the browser's selection first, so the viewer opens with the marks the user sees in
    // the tab.
    _save_current_similar_group_selection();
    SimilarGroupPopup::PreviewFn preview = [this](const QString &path, int w, int h) {
        // Without a browser the viewer gets a null pixmap.
        return m_ctx.media_browser ? m_ctx.media_browser->_media_preview_pixmap(path, w, h, false) : QPixmap();
    };
    SimilarGroupPopup dialog(state, group_idx, preview, m_ctx.window);
    connect(&dialog, &SimilarGroupPopup::marksChanged, this, [this] { _update_similar_stats(); });
    test_seams.exec_dialog(&dialog);
    // The dialog is a local object and still exists after it has closed, so its last group and
    // path can be read here.
    _apply_popup_selection_to_main(dialog.model.group_idx, dialog.model.path);
}

// ---------------------------------------------------------------- carousel

void SimilarGrouping::sim_prev_image()
{
    const int n = int(state.sim_carousel_paths.size());
    if (n == 0)
        return;
    // Adding n keeps the index from going negative, because -1 % 3 is -1 in C++. With three
    // pictures, going back from index 0 gives (-1 + 3) % 3 = 2, the last one.
    state.sim_carousel_index = ((state.sim_carousel_index - 1) % n + n) % n;
    _render_sim_carousel();
}

void SimilarGrouping::sim_next_image()
{
    const int n = int(state.sim_carousel_paths.size());
    if (n == 0)
        return;
    // Going on from the last picture returns to the first: with three pictures, index 2 becomes 3
    // % 3 = 0.
    state.sim_carousel_index = ((state.sim_carousel_index + 1) % n + n) % n;
    _render_sim_carousel();
}

void SimilarGrouping::_render_sim_carousel()
{
    const int n = int(state.sim_carousel_paths.size());
    if (n == 0) {
        show_placeholder(sim_preview, QStringLiteral("Similar group carousel"));
        if (sim_counter)
            sim_counter->setText(QStringLiteral("0 / 0"));
        return;
    }
    // The list may have become shorter since the index was set. Index 4 with three paths is
    // brought back to 2.
    state.sim_carousel_index = std::clamp(state.sim_carousel_index, 0, n - 1);
    const QString path = state.sim_carousel_paths.at(state.sim_carousel_index);
    // The file is checked just before it is drawn. If it is gone, the refresh rebuilds the groups
    // and draws through the newly selected row, so this call stops.
    if (!similar_path_exists(path)) {
        _refresh_similar_results_from_disk();
        return;
    }
    if (sim_counter)
        sim_counter->setText(QStringLiteral("%1 / %2").arg(state.sim_carousel_index + 1).arg(n));
    if (sim_files && sim_files->currentRow() != state.sim_carousel_index) {
        // Moving the row would otherwise call on_select_similar_file, which would draw the
        // carousel a second time.
        const QSignalBlocker block(sim_files);
        sim_files->setCurrentRow(state.sim_carousel_index);
    }
    if (!sim_preview)
        return;
    const QPixmap pixmap =
        m_ctx.media_browser ? m_ctx.media_browser->_media_preview_pixmap(path, 560, 280, false) : QPixmap();
    if (pixmap.isNull()) {
        show_placeholder(sim_preview, QStringLiteral("Preview unavailable"));
        return;
    }
    // The text is cleared before the pixmap is set, because setting a text on a label removes its
    // pixmap.
    sim_preview->setText(QString());
    // The picture is fitted inside 560 by 280 with its proportions kept: one of 420 by 840 becomes
    // 140 by 280.
    sim_preview->setPixmap(pixmap.scaled(560, 280, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// Draws one side of the comparison, fitted inside 420 by 220. A file without a preview gets a
// text, so the previous group's picture does not stay.
void SimilarGrouping::_set_compare_preview(QLabel *label, const QString &path)
{
    if (!label)
        return;
    const QPixmap pixmap =
        m_ctx.media_browser ? m_ctx.media_browser->_media_preview_pixmap(path, 420, 220, false) : QPixmap();
    if (pixmap.isNull()) {
        show_placeholder(label, QStringLiteral("Preview unavailable"));
        return;
    }
    label->setText(QString());
    label->setPixmap(pixmap.scaled(420, 220, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

QString SimilarGrouping::carousel_current_path() const
{
    if (state.sim_carousel_paths.isEmpty())
        return {};
    // value() returns an empty string for an index outside the list, where at() would require a
    // valid one.
    return state.sim_carousel_paths.value(state.sim_carousel_index);
}

// ---------------------------------------------------------------- deleting

void SimilarGrouping::keep_only_suggested_best()
{
    if (state.similar_groups.isEmpty()) {
        test_seams.show_info(QStringLiteral("No groups"), QStringLiteral("Run Similar scan first."));
        return;
    }
    // Handed on with the deletion as the picture the user was looking at.
    const QString current_path = carousel_current_path();
    const KeepBestTargets picked = keep_only_best_targets(state);
    // This is the case when no group holds a file besides those to be kept; the user is told so
    // instead of being asked to confirm zero files.
    if (picked.targets.isEmpty()) {
        test_seams.show_info(QStringLiteral("Nothing to delete"),
                  QStringLiteral("There are no extra similar files to send to ") + TRASH_NAME + QLatin1Char('.'));
        return;
    }
    if (!m_ctx.media_browser)
        return;
    // The browser gets the targets and the question with its counts. The groups are not rebuilt
    // here: refresh_after_delete does that from the list of deleted files.
    m_ctx.media_browser->_delete_paths_to_recycle(
        picked.targets,
        QStringLiteral("Keep only the Suggested Best in %1 group(s) and send %2 other image(s) to %3?")
            .arg(picked.groups_affected)
            .arg(picked.targets.size())
            .arg(TRASH_NAME),
        current_path, true);
}

bool SimilarGrouping::refresh_after_delete(const QStringList &deleted, const QString &current_path)
{
    // The list becomes a set, which drops duplicates and makes each lookup quick.
    _rebuild_similar_groups_after_deletion(QSet<QString>(deleted.begin(), deleted.end()), current_path);
    return true;
}

// Shared by deletions made in the program and by files found missing on disk. Tree and counts are
// refilled right after the state changes, since row numbers must match group numbers before a row
// is selected.
void SimilarGrouping::_rebuild_similar_groups_after_deletion(const QSet<QString> &deleted_set,
                                                             const QString &current_path)
{
    const SimilarRebuild rebuilt = rebuild_similar_state(state, deleted_set, current_path);
    fill_tree();
    _update_similar_stats();
    // With no group left there is no row whose selection would redraw the panel, so each widget
    // and the browser are emptied by hand.
    if (state.similar_groups.isEmpty()) {
        if (sim_files)
            sim_files->clear();
        state.sim_carousel_paths.clear();
        state.sim_carousel_index = 0;
        show_placeholder(sim_preview, QStringLiteral("Similar group carousel"));
        if (sim_counter)
            sim_counter->setText(QStringLiteral("0 / 0"));
        show_placeholder(compare_left, QStringLiteral("Preview A"));
        show_placeholder(compare_right, QStringLiteral("Preview B"));
        if (m_ctx.media_browser)
            m_ctx.media_browser->set_browser_paths({}, QString(), {}, SIMILAR_TAB_KEY);
        return;
    }
    if (!sim_tree)
        return;
    // Without a preferred group the first row is taken.
    QTreeWidgetItem *row = sim_tree->topLevelItem(rebuilt.preferred_group.value_or(0));
    if (!row)
        return;
    {
        const QSignalBlocker block(sim_tree);
        sim_tree->setCurrentItem(row);
    }
    on_select_similar_group();
    // Selecting the group put the carousel on its first file, so the picture to return to is
    // looked up only now. If it is not in this group, the first file stays.
    if (!rebuilt.current_path.isEmpty() && state.sim_carousel_paths.contains(rebuilt.current_path)) {
        state.sim_carousel_index = int(state.sim_carousel_paths.indexOf(rebuilt.current_path));
        _render_sim_carousel();
    }
}

// Returns true only when files were missing and the groups were rebuilt. A caller that gets true
// must stop, because the rows and paths it held may no longer match the state.
bool SimilarGrouping::_refresh_similar_results_from_disk()
{
    if (state.similar_groups.isEmpty()) {
        _update_similar_stats();
        return false;
    }
    const QSet<QString> missing = missing_similar_paths(state);
    if (missing.isEmpty()) {
        _update_similar_stats();
        return false;
    }
    // Read before the rebuild, which changes the carousel's list and index.
    const QString current_path = carousel_current_path();
    _rebuild_similar_groups_after_deletion(missing, current_path);
    QStringList sim_paths;
    // Collected after the rebuild, so the list and the totals cover only the groups that remain.
    for (const QStringList &group : state.similar_groups)
        sim_paths += group;
    Q_EMIT resultsListed(sim_paths.mid(0, 300));
    if (m_ctx.set_dashboard_result_line)
        m_ctx.set_dashboard_result_line(QStringLiteral("Results: %1 similar group(s), %2 image(s)")
                                            .arg(state.similar_groups.size())
                                            .arg(sim_paths.size()));
    log(QStringLiteral("Similar Grouping results refreshed after file changes."), COLOR_NOTE);
    return true;
}

}  // namespace tidyfold
