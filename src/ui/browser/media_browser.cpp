/*
 * Runs one media grid that several result tabs share. Each tab key has a saved state of paths,
 * index and selection, while the live lists and the grid hold the active tab's results. Switching
 * tabs stores the live state under the old key before loading the new one, and new results for an
 * inactive tab are only saved until it is shown. Loading drops paths that no longer exist,
 * rebuilds the grid and starts a new thumbnail generation. Selection changes are written back to
 * the saved state, and the result line and toolbar buttons follow from the live lists.
 */
#include "ui/browser/media_browser.h"
#include "ui/browser/media_browser_parts.h"

#include "app/tab_keys.h"
#include "platform/desktop_texts.h"
#include "ui/ops/operations.h"
#include "ui/ops/post_sort_loading.h"

#include "app/constants.h"
#include "ui/ops/message_boxes.h"
#include "ops/ui_signals.h"
#include "ui/browser/browser_list_widget.h"
#include "ui/browser/media_preview.h"
#include "ui/browser/thumbnail_cache.h"
#include "ui/browser/thumbnail_loader.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace tidyfold {

using namespace media_browser_parts;

namespace {

// Keeps the order of the selected list, not that of the allowed paths; callers rely on this when
// they take the first entry as the index.
QStringList only_among(const QStringList &selected, const QStringList &paths)
{
    const QSet<QString> allowed(paths.begin(), paths.end());
    QStringList out;
    for (const QString &p : selected)
        if (allowed.contains(p))
            out << p;
    return out;
}

// An index of 7 among 3 entries becomes 2, and -1 becomes 0. The empty case is split off because
// std::clamp needs a lower bound no greater than the upper one.
int clamp_index(int index, qsizetype count) { return count > 0 ? std::clamp(index, 0, int(count) - 1) : 0; }

// Keys without a title here, such as the sorting and organizer ones, give an empty string, which
// makes the reset action do nothing for them.
QString tab_title(const QString &key)
{
    if (key == DUPLICATES_TAB_KEY)
        return QStringLiteral("Duplicate Finder");
    if (key == SIMILAR_TAB_KEY)
        return QStringLiteral("Similar Grouping");
    if (key == PEOPLE_TAB_KEY)
        return QStringLiteral("People Finder");
    if (key == ADVANCED_TAB_KEY)
        return QStringLiteral("Advanced Cleanup");
    return QString();
}

}  // namespace

const QStringList &browser_tab_keys()
{
    static const QStringList keys{DUPLICATES_TAB_KEY, SIMILAR_TAB_KEY, PEOPLE_TAB_KEY, ADVANCED_TAB_KEY, SORTING_TAB_KEY, ORGANIZER_TAB_KEY};
    return keys;
}

MediaBrowser::MediaBrowser(const WindowContext &context, QObject *parent)
    : QObject(parent), m_ctx(context)
{
    for (const QString &key : browser_tab_keys())
        _browser_tab_states.insert(key, BrowserTabState{});
    _media_thumbnail_cache =
        std::make_shared<ThumbnailCache>(MEDIA_THUMBNAIL_CACHE_LIMIT, MEDIA_THUMBNAIL_CACHE_BYTE_BUDGET);
    m_loader = std::make_unique<ThumbnailLoader>(_media_thumbnail_cache);
    // The queued connection delivers each thumbnail through this object's event loop, so the
    // handler runs in its thread and not inside the loader's emit.
    connect(m_loader.get(), &ThumbnailLoader::thumbnail_ready, this, &MediaBrowser::on_thumbnail_ready,
            Qt::QueuedConnection);

    if (m_ctx.signals)
        connect(m_ctx.signals, &UISignals::similar_delete_done, this, [this](const QVariant &payload) {
            // The copy keeps the path and label steady for the call, even if the member is changed
            // while the run is being finished.
            const PendingDeletion pending = m_pending_similar_deletion;
            _finish_trash_run(payload.value<TrashRunResult>(), pending.current_path, true, pending.item_label);
        });
    // These defaults open real files and show real dialogs; a test can replace each one before
    // triggering the action.
    test_seams.open_url = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    test_seams.show_info = [this](const QString &title, const QString &text) { _show_info(m_ctx.window, title, text); };
    test_seams.ask_confirmation = [this](const QString &title, const QString &text) {
        return _ask_confirmation(m_ctx.window, title, text);
    };
}

MediaBrowser::~MediaBrowser()
{
    // The loader waits for the reads under way before the lists go.
    m_loader.reset();
}

// ---------------------------------------------------------------- wiring

void MediaBrowser::register_tab_page(QWidget *page, const QString &key)
{
    if (page)
        m_page_keys.insert(page, key);
}

void MediaBrowser::set_delete_refresh(const QString &key, DeleteRefresh refresh)
{
    m_delete_refresh.insert(key, std::move(refresh));
}

void MediaBrowser::set_similar_hooks(std::function<QStringList()> selected_across_groups,
                                     std::function<QString()> carousel_current_path)
{
    m_similar_targets = std::move(selected_across_groups);
    m_similar_current_path = std::move(carousel_current_path);
}

void MediaBrowser::set_trash_plan(const QString &key, TrashPlan plan, std::shared_ptr<ContentDigestCache> digests)
{
    m_trash_plans.insert(key, TrashPlanHook{std::move(plan), std::move(digests)});
}

QWidget *MediaBrowser::current_page() const { return m_tabs ? m_tabs->currentWidget() : nullptr; }

QString MediaBrowser::current_page_key() const { return _browser_key_for_tab(current_page()); }

void MediaBrowser::log(const QString &text, const QString &color)
{
    if (m_ctx.signals)
        Q_EMIT m_ctx.signals->log(text, color);
}

// ---------------------------------------------------------------- panel

QString MediaBrowser::_browser_key_for_tab(QWidget *tab_widget) const
{
    if (tab_widget) {
        auto it = m_page_keys.constFind(tab_widget);
        if (it != m_page_keys.constEnd())
            return it.value();
    }
    // A null or unregistered page falls back to the duplicates key. Code that must tell such a
    // page from the real duplicates tab also checks m_page_keys.
    return DUPLICATES_TAB_KEY;
}

void MediaBrowser::_build_media_browser(QVBoxLayout *outer_layout, QTabBar *results_tabbar)
{
    // The panel is created without a parent, and adding it to the outer layout gives it one. With
    // no outer layout it stays unparented, and placing it is left to the caller.
    media_browser_panel = new QWidget;
    auto *layout = new QVBoxLayout(media_browser_panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    auto *toolbar = new QHBoxLayout;
    auto make_button = [&](const QString &text, void (MediaBrowser::*slot)()) {
        auto *btn = new QPushButton(text);
        btn->setProperty("buttonTier", QStringLiteral("secondary"));
        connect(btn, &QPushButton::clicked, this, slot);
        toolbar->addWidget(btn);
        return btn;
    };
    browser_select_all_btn = make_button(QStringLiteral("Select All"), &MediaBrowser::browser_select_all);
    browser_clear_sel_btn = make_button(QStringLiteral("Clear Selection"), &MediaBrowser::browser_clear_selection);
    browser_recycle_btn =
        make_button(QStringLiteral("Send Selected To ") + TRASH_NAME, &MediaBrowser::browser_delete_selected_recycle);
    browser_reset_btn = make_button(QStringLiteral("Reset"), &MediaBrowser::browser_reset_current_results);
    toolbar->addStretch(1);
    layout->addLayout(toolbar);

    browser_results_label = new QLabel(QStringLiteral("Results: 0 | Selected: 0"));
    layout->addWidget(browser_results_label);

    people_results_tabbar = results_tabbar;
    if (people_results_tabbar)
        layout->addWidget(people_results_tabbar);

    browser_stack = new QStackedWidget;
    browser_stack->setMinimumHeight(MEDIA_GRID_MIN_HEIGHT);
    browser_stack->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    browser_grid = new BrowserListWidget;
    _configure_browser_list(browser_grid);
    browser_stack->addWidget(browser_grid);
    layout->addWidget(browser_stack, 1);
    if (outer_layout)
        outer_layout->addWidget(media_browser_panel, 1);

    // Thumbnails are asked for when the grid paints, scrolls or changes size,
    // and only for the rows on show.
    browser_grid->viewport()->installEventFilter(this);
    connect(browser_grid->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &MediaBrowser::schedule_thumbnail_pass);

    // This comes after the stack, grid, label and buttons exist, since the calls below show the
    // grid and fill in the result line and button states.
    set_browser_layout(QStringLiteral("grid"));
    _sync_browser_toolbar_buttons();
}

void MediaBrowser::_configure_browser_list(QListWidget *list_widget)
{
    list_widget->setObjectName(QStringLiteral("mediaBrowserList"));
    // The grid takes no keyboard focus, so selection here is driven by the mouse and the toolbar
    // buttons.
    list_widget->setFocusPolicy(Qt::NoFocus);
    list_widget->setSelectionMode(QAbstractItemView::ExtendedSelection);
    connect(list_widget, &QListWidget::itemSelectionChanged, this, &MediaBrowser::_on_browser_selection_changed);
    connect(list_widget, &QListWidget::itemDoubleClicked, this, &MediaBrowser::_on_browser_item_open);
    list_widget->setViewMode(QListView::IconMode);
    list_widget->setIconSize(QSize(118, 92));
    list_widget->setGridSize(QSize(176, 148));
    list_widget->setResizeMode(QListView::Adjust);
    list_widget->setMovement(QListView::Static);
    list_widget->setWrapping(true);
    // Uniform sizes let the view measure one item and reuse the result, which holds because each
    // item gets the grid size as its hint.
    list_widget->setUniformItemSizes(true);
    list_widget->setWordWrap(true);
    list_widget->setSpacing(8);
}

void MediaBrowser::set_browser_layout(const QString &)
{
    // The layout name is ignored: the grid is shown whatever is asked for, and before the panel is
    // built only the result line update runs.
    if (browser_stack && browser_grid) {
        browser_stack->setVisible(true);
        browser_stack->setCurrentWidget(browser_grid);
    }
    _update_browser_result_line();
}

void MediaBrowser::_on_tab_changed_browser(QWidget *page)
{
    // Must run before the active key changes, because the grid still shows the old tab's items and
    // they would otherwise be saved under the new key.
    if (media_browser_panel)
        _store_browser_state(_active_browser_tab_key);
    const QString key = _browser_key_for_tab(page);
    // Only a registered sorting or organizer page hides the panel. The active key then keeps the
    // last tab that used the grid, so moving from duplicates to sorting and back restores the
    // duplicates list. An unregistered page maps to the duplicates key and shows the panel.
    const bool show = !(m_page_keys.contains(page) && (key == SORTING_TAB_KEY || key == ORGANIZER_TAB_KEY));
    if (show)
        _active_browser_tab_key = key;
    const bool is_similar = m_page_keys.contains(page) && key == SIMILAR_TAB_KEY;
    const bool is_people = m_page_keys.contains(page) && key == PEOPLE_TAB_KEY;
    if (media_browser_panel) {
        media_browser_panel->setVisible(show);
        if (browser_recycle_btn)
            browser_recycle_btn->setVisible(!is_similar);
        if (people_results_tabbar)
            people_results_tabbar->setVisible(is_people);
    }
    if (show)
        _load_browser_state(_active_browser_tab_key);
}

void MediaBrowser::reset_browser_state()
{
    for (const QString &key : browser_tab_keys())
        _browser_tab_states.insert(key, BrowserTabState{});
    // The live lists are emptied along with the saved states; otherwise the next store would write
    // the old paths back.
    browser_paths.clear();
    browser_index = 0;
    _reload_browser_lists({});
    _update_browser_result_line();
}

// ---------------------------------------------------------------- tab states

void MediaBrowser::set_browser_paths(const QStringList &paths, const QString &selected_path,
                                     const QStringList &selected_paths, const QString &target_tab,
                                     const QString &)
{
    const QString key = target_tab.isEmpty() ? current_page_key() : target_tab;
    const QStringList tab_paths = existing_unique(paths);
    const QStringList selected = only_among(selected_paths, tab_paths);
    // The index comes from the named path if it is in the list, else from the first selected path,
    // else it is 0. For paths a, b, c with no named path and c selected, it is 2.
    int index = 0;
    if (!selected_path.isEmpty() && tab_paths.contains(selected_path))
        index = int(tab_paths.indexOf(selected_path));
    else if (!selected.isEmpty())
        index = int(tab_paths.indexOf(selected.first()));
    // The state is saved before the active tab check, so results for another tab wait here until
    // that tab is opened.
    _browser_tab_states.insert(key, BrowserTabState{tab_paths, index, selected});
    if (key != _active_browser_tab_key)
        return;
    // When the grid already holds exactly these paths in this order, only the selection is
    // applied. This avoids a rebuild, which would discard the loaded thumbnails and start their
    // loading again.
    if (browser_grid && browser_paths == tab_paths && browser_grid->count() == tab_paths.size()
        && !_browser_reload_in_progress) {
        browser_index = index;
        _apply_browser_selection_state(selected);
        _update_browser_result_line();
        return;
    }
    _load_browser_state(key);
}

void MediaBrowser::_store_browser_state(const QString &key)
{
    const QString k = key.isEmpty() ? _active_browser_tab_key : key;
    if (k.isEmpty())
        return;
    // Only the saved copy is filtered; the live list and the grid keep entries for vanished files
    // until the next load.
    QStringList paths;
    for (const QString &p : browser_paths)
        if (path_exists(p))
            paths << p;
    const QStringList selected = only_among(_explicit_selected_browser_paths(), paths);
    // The index is clamped to the filtered list: index 5 with 3 files left is saved as 2.
    _browser_tab_states.insert(k, BrowserTabState{paths, clamp_index(browser_index, paths.size()), selected});
}

void MediaBrowser::_load_browser_state(const QString &key)
{
    // An unknown key yields an empty state, which loads as an empty grid.
    const BrowserTabState state = _browser_tab_states.value(key);
    QStringList paths;
    for (const QString &p : state.paths)
        if (path_exists(p))
            paths << p;
    const QStringList selected = only_among(state.selected, paths);
    int index = 0;
    // A surviving selection decides the index, so the current item is one of the selected ones;
    // the saved index counts only when nothing is selected.
    if (!selected.isEmpty())
        index = int(paths.indexOf(selected.first()));
    else
        index = clamp_index(state.index, paths.size());
    // Both members must be set before the reload, which reads the paths to build the items and the
    // index to place the current row.
    browser_paths = paths;
    browser_index = index;
    _reload_browser_lists(selected);
    _update_browser_result_line();
    // Writing the filtered result back keeps the saved state in step with what the grid now shows.
    _browser_tab_states.insert(key, BrowserTabState{paths, index, selected});
}

QStringList MediaBrowser::_explicit_selected_browser_paths() const
{
    if (!browser_grid)
        return {};
    QSet<QString> picked;
    const QList<QListWidgetItem *> items = browser_grid->selectedItems();
    for (const QListWidgetItem *item : items) {
        const QString p = item_path(item);
        if (!p.isEmpty())
            picked.insert(p);
    }
    QStringList out;
    if (picked.isEmpty())
        return out;
    // Walking the path list gives the selection in display order instead of the order of clicking.
    // Removing each match from the set means a path listed twice is returned once.
    for (const QString &p : browser_paths) {
        if (picked.remove(p))
            out << p;
    }
    return out;
}

void MediaBrowser::_apply_browser_selection_state(const QStringList &selected_paths)
{
    if (!browser_grid)
        return;
    const QSet<QString> wanted(selected_paths.begin(), selected_paths.end());
    // Without the blocker, changing rows would run the selection handler along the way and store
    // half-applied selections.
    const QSignalBlocker block(browser_grid);
    for (int row = 0; row < browser_grid->count(); ++row) {
        QListWidgetItem *item = browser_grid->item(row);
        if (item)
            item->setSelected(wanted.contains(item_path(item)));
    }
    // NoUpdate moves the current item without changing the selection just applied.
    if (!browser_paths.isEmpty())
        browser_grid->setCurrentRow(browser_index, QItemSelectionModel::NoUpdate);
}

void MediaBrowser::_update_browser_result_line()
{
    if (browser_results_label)
        browser_results_label->setText(QStringLiteral("Results: %1 | Selected: %2")
                                           .arg(browser_paths.size())
                                           .arg(_explicit_selected_browser_paths().size()));
    _sync_browser_toolbar_buttons();
}

QList<QPushButton *> MediaBrowser::toolbar_buttons() const
{
    return {browser_select_all_btn.data(), browser_clear_sel_btn.data(), browser_recycle_btn.data(),
            browser_reset_btn.data()};
}

void MediaBrowser::_sync_browser_toolbar_buttons()
{
    // With no results or during a reload the buttons are disabled, so an action cannot be clicked
    // against a half-filled grid.
    const bool enabled = !browser_paths.isEmpty() && !_browser_reload_in_progress;
    for (QPushButton *btn : toolbar_buttons()) {
        if (btn)
            btn->setEnabled(enabled);
    }
}

void MediaBrowser::_reload_browser_lists(const QStringList &selected_paths)
{
    // The flag is raised before the buttons are synced, which is what disables them for the length
    // of the rebuild.
    _browser_reload_in_progress = true;
    _sync_browser_toolbar_buttons();
    const QStringList paths = browser_paths;
    const QSet<QString> selected(selected_paths.begin(), selected_paths.end());

    // A new generation: thumbnails still on their way for the old items are dropped.
    m_generation = m_loader->reset();
    // One entry per row, in the same order as the paths, and each starts with no thumbnail
    // requested.
    m_thumb_state.assign(size_t(paths.size()), ThumbNone);

    if (browser_grid) {
        // The destructor restores signals, updates and the flag when this block is left, even by
        // an exception, so the grid cannot stay frozen. Updates stay off until then, so filling
        // many items does not repaint the grid for each one.
        struct Finish {
            MediaBrowser *self;
            ~Finish()
            {
                self->browser_grid->blockSignals(false);
                self->browser_grid->setEnabled(true);
                self->browser_grid->setUpdatesEnabled(true);
                self->_browser_reload_in_progress = false;
            }
        } finish{this};
        browser_grid->blockSignals(true);
        browser_grid->setEnabled(true);
        browser_grid->setUpdatesEnabled(false);
        browser_grid->clear();
        for (const QString &path : paths)
            _add_browser_text_item(browser_grid, path, selected.contains(path));
        if (!paths.isEmpty())
            browser_grid->setCurrentRow(browser_index, QItemSelectionModel::NoUpdate);
    }
    // Needed when there is no grid and so no guard. It must precede the result line update, which
    // would otherwise leave the buttons disabled.
    _browser_reload_in_progress = false;
    _update_browser_result_line();
    schedule_thumbnail_pass();
    // The reload is the "browser" reason for the loading display, so that reason ends once the
    // items are in place, without waiting for thumbnails.
    if (m_ctx.ops)
        if (PostSortLoading *loading = m_ctx.ops->post_sort_loading())
            loading->_end_post_sort_loading_reason(QStringLiteral("browser"));
}

void MediaBrowser::_release_browser_after_loading()
{
    if (browser_grid) {
        // Undoes the blocking state a reload sets up, apart from the updates flag, and re-enables
        // the buttons if there are results.
        browser_grid->blockSignals(false);
        browser_grid->setEnabled(true);
    }
    _browser_reload_in_progress = false;
    _sync_browser_toolbar_buttons();
}

QListWidgetItem *MediaBrowser::_add_browser_text_item(QListWidget *list_widget, const QString &path, bool selected)
{
    auto *item = new QListWidgetItem(_browser_item_text(path));
    // The full path travels with the item, and selection and opening read it from there instead of
    // from the visible text.
    item->setData(Qt::UserRole, path);
    item->setToolTip(_browser_media_kind_label(path) + QLatin1Char('\n') + path);
    // Pictures of images come from the thumbnail loader once the item is on
    // show; other media get their standard icon at once.
    if (!_is_image_path(path)) {
        const QPixmap icon = fallback_icon_pixmap(_is_video_path(path));
        if (!icon.isNull())
            item->setIcon(QIcon(icon));
    }
    item->setSizeHint(list_widget->gridSize());
    list_widget->addItem(item);
    // Selection belongs to the view, so it can be set only after the item has been added to the
    // list.
    if (selected)
        item->setSelected(true);
    return item;
}

void MediaBrowser::keep_existing_browser_paths()
{
    QStringList remaining;
    for (const QString &p : browser_paths)
        if (path_exists(p))
            remaining << p;
    // No target is given, so the list goes to the current page's tab, with index 0 and an empty
    // selection.
    set_browser_paths(remaining);
}

// ---------------------------------------------------------------- selection and opening

QStringList MediaBrowser::_explicit_selected_browser_paths_for_key(const QString &key) const
{
    const QString k = key.trimmed();
    if (k.isEmpty())
        return {};
    // The active tab is read from the live grid, while other tabs come from their saved state,
    // filtered for files that still exist. A blank or unknown key gives an empty list.
    if (k == _active_browser_tab_key)
        return _explicit_selected_browser_paths();
    const auto it = _browser_tab_states.constFind(k);
    if (it == _browser_tab_states.constEnd())
        return {};
    QStringList paths;
    for (const QString &p : it->paths)
        if (path_exists(p))
            paths << p;
    const QSet<QString> marked(it->selected.begin(), it->selected.end());
    QStringList out;
    for (const QString &p : paths)
        if (marked.contains(p))
            out << p;
    return out;
}

QStringList MediaBrowser::_selected_browser_paths() const
{
    // With nothing selected, the current item stands in, so the result is empty only when the tab
    // has no paths. The index is clamped in case it lies beyond the list.
    const QStringList explicit_paths = _explicit_selected_browser_paths();
    if (!explicit_paths.isEmpty())
        return explicit_paths;
    if (browser_paths.isEmpty())
        return {};
    return {browser_paths.at(clamp_index(browser_index, browser_paths.size()))};
}

void MediaBrowser::_on_browser_selection_changed()
{
    // The sender is null on a direct call, so the handler acts only on the grid's own signal; bulk
    // changes therefore repeat its steps themselves.
    if (!browser_grid || sender() != browser_grid)
        return;
    const QList<QListWidgetItem *> selected = browser_grid->selectedItems();
    // An empty selection leaves the index alone, so the last current item remains the fallback
    // when nothing is selected.
    if (!selected.isEmpty()) {
        const int at = int(browser_paths.indexOf(item_path(selected.first())));
        if (at >= 0)
            browser_index = at;
    }
    if (current_page_key() == SIMILAR_TAB_KEY && m_page_keys.contains(current_page()))
        Q_EMIT similarSelectionChanged();
    _store_browser_state(_active_browser_tab_key);
    _update_browser_result_line();
}

void MediaBrowser::_on_browser_item_open(QListWidgetItem *item)
{
    const QString path = item_path(item);
    // The file may have gone since the list was built, in which case a double click does nothing.
    if (!path_exists(path))
        return;
    if (test_seams.open_url)
        test_seams.open_url(QUrl::fromLocalFile(path));
}

void MediaBrowser::browser_select_all() { set_every_item_selected(true); }

void MediaBrowser::browser_clear_selection() { set_every_item_selected(false); }

// The grid's signals are blocked around the bulk change, so the selection
// handler runs not once per item but once, here, by hand.
void MediaBrowser::set_every_item_selected(bool selected)
{
    if (!browser_grid)
        return;
    {
        // The inner scope ends the blocking before the state is stored and the similar signal is
        // sent.
        const QSignalBlocker block(browser_grid);
        if (selected)
            browser_grid->selectAll();
        else
            browser_grid->clearSelection();
    }
    _store_browser_state(_active_browser_tab_key);
    if (current_page_key() == SIMILAR_TAB_KEY && m_page_keys.contains(current_page()))
        Q_EMIT similarSelectionChanged();
    _update_browser_result_line();
}

// ---------------------------------------------------------------- reset

void MediaBrowser::browser_reset_current_results()
{
    QWidget *page = current_page();
    // Without this check an unregistered page would fall back to the duplicates key, and its reset
    // would clear the duplicates results.
    if (!m_page_keys.contains(page))
        return;
    const QString key = m_page_keys.value(page);
    const QString title = tab_title(key);
    if (title.isEmpty())
        return;
    // Directly connected listeners run while the old results are still in place; the list is
    // emptied afterwards.
    Q_EMIT tabResultsReset(key);
    // The key is passed explicitly, so the saved state is emptied even if this tab is not the
    // active one; if it is, the grid is cleared too.
    set_browser_paths({}, QString(), {}, key);
    Q_EMIT dashboardLinePosted(QStringLiteral("Results: 0"));
    log(title + QStringLiteral(" results cleared."), COLOR_NOTE);
}

}  // namespace tidyfold
