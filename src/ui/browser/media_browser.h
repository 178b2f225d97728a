#pragma once
// The media browser panel below the main tabs: one thumbnail grid showing the
// current result tab's list, a remembered state per tab key, thumbnails read
// off the GUI thread through a byte-bounded cache, selection, opening with the
// desktop's default program, a per-tab reset and sending files to the trash.
//
// Wiring by the main window (GUI thread only):
//   MediaBrowser browser(ctx);
//   browser.register_tab_page(tab_duplicates, "duplicates"); ... (all six pages)
//   browser.set_tabs(tabs);
//   browser._build_media_browser(library_page_layout, people_results_tabbar);
//   on every tab change: browser._on_tab_changed_browser(tabs->currentWidget());
//   reset of all state:  browser.reset_browser_state();
//   hooks (each optional): set_delete_refresh (the window, for every tab), set_trash_plan,
//   set_similar_hooks; what the browser did is announced by its signals.
#include "app/tab_keys.h"
#include "dupsim/guarded_trash.h"
#include "ui/ops/window_context.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QTabWidget;
class QVBoxLayout;
class QWidget;

namespace tidyfold {

class BrowserListWidget;
class ThumbnailCache;
class ThumbnailLoader;

// The remembered browser content of one tab.
struct BrowserTabState {
    QStringList paths;     // display order, each existing when written, no repeats
    int index = 0;         // the current item; 0 when paths is empty
    QStringList selected;  // explicitly selected, each one of paths
    bool operator==(const BrowserTabState &) const = default;
};

// The six tab keys in the order their states are created.
const QStringList &browser_tab_keys();

// What only a test puts in place of the desktop: opening a file with its
// default program, and the two message boxes. The browser fills each with the
// program's own when it is made.
struct MediaBrowserTestSeams {
    std::function<bool(const QUrl &)> open_url;
    std::function<void(const QString &title, const QString &text)> show_info;
    std::function<bool(const QString &title, const QString &text)> ask_confirmation;
};

class MediaBrowser : public QObject {
    Q_OBJECT
public:
    explicit MediaBrowser(const WindowContext &context, QObject *parent = nullptr);
    ~MediaBrowser() override;

Q_SIGNALS:
    // The Reset of a result tab began: the tab's feature clears its own members
    // and widgets now; the browser then empties the tab's list, posts the
    // emptied dashboard line and logs the reset.
    void tabResultsReset(const QString &tab_key);
    // The dashboard's one-line result summary is to read line (after a Reset:
    // "Results: 0").
    void dashboardLinePosted(const QString &line);
    // Files of the tab went to the trash (at least one); sent before the tab's
    // view is refreshed, so caches of the library are dropped first.
    void filesTrashed(const QString &tab_key, const QStringList &deleted);
    // The grid's selection changed while the Similar Grouping tab is on show:
    // the tab keeps the marks of its group on show.
    void similarSelectionChanged();

public:
    // ---- wiring ----
    void register_tab_page(QWidget *page, const QString &key);
    void set_tabs(QTabWidget *tabs) { m_tabs = tabs; }
    // After files of a tab were sent to the trash: refreshes that tab's view.
    // Without one the browser keeps its paths that still exist (see
    // keep_existing_browser_paths). The similar hook gets the deleted paths and
    // the path to keep on show.
    using DeleteRefresh = std::function<void(const QStringList &deleted, const QString &current_path)>;
    void set_delete_refresh(const QString &key, DeleteRefresh refresh);
    // The similar-image grouping's marks: all marked paths across groups, and
    // the path its carousel shows.
    void set_similar_hooks(std::function<QStringList()> selected_across_groups,
                           std::function<QString()> carousel_current_path);
    // What a deletion from a tab of grouped results keeps: the targets grouped
    // under their group's kept file, which is checked again right before each
    // move (dupsim/guarded_trash.h), and the digests that check uses. Without
    // one the targets are sent as they are.
    using TrashPlan = std::function<QList<TrashGroup>(const QStringList &targets)>;
    void set_trash_plan(const QString &key, TrashPlan plan, std::shared_ptr<ContentDigestCache> digests = {});
    MediaBrowserTestSeams test_seams;

    // ---- panel ----
    QString _browser_key_for_tab(QWidget *tab_widget) const;
    void _build_media_browser(QVBoxLayout *outer_layout, QTabBar *people_results_tabbar = nullptr);
    void _configure_browser_list(QListWidget *list_widget);
    void set_browser_layout(const QString &mode);
    // The browser's share of the window's tab change.
    void _on_tab_changed_browser(QWidget *page);
    // The browser's share of the reset of all state.
    void reset_browser_state();

    // ---- tab states and result lists ----
    void set_browser_paths(const QStringList &paths, const QString &selected_path = QString(),
                           const QStringList &selected_paths = QStringList(), const QString &target_tab = QString(),
                           const QString &loading_message = QString());
    void _store_browser_state(const QString &key = QString());
    void _load_browser_state(const QString &key);
    QStringList _explicit_selected_browser_paths() const;
    void _apply_browser_selection_state(const QStringList &selected_paths = QStringList());
    void _update_browser_result_line();
    void _sync_browser_toolbar_buttons();
    // Refills the grid; at its end the post-sort loading reason "browser" ends.
    void _reload_browser_lists(const QStringList &selected_paths = QStringList());
    // After the user closed the loading window: the grid is unblocked and
    // enabled, the reload mark cleared and the toolbar synced.
    void _release_browser_after_loading();
    QListWidgetItem *_add_browser_text_item(QListWidget *list_widget, const QString &path, bool selected = false);
    // Shows the browser's paths that still exist (the refresh after a delete).
    void keep_existing_browser_paths();

    // ---- previews ----
    QPixmap _media_preview_pixmap(const QString &path, int target_w, int target_h, bool fallback_icon = true);
    int _render_paths_preview(const QStringList &paths, int index, QLabel *label, QLabel *counter);

    // ---- selection and opening ----
    QStringList _explicit_selected_browser_paths_for_key(const QString &key) const;
    QStringList _selected_browser_paths() const;

    // ---- trash ----
    // A deletion from the Similar Grouping tab runs as that tab's operation
    // when the window has an operation runner (so Stop ends it and the report
    // tells what went so far); it then returns true once started. Otherwise
    // the files are sent here and the result says whether any went.
    bool _delete_paths_to_recycle(const QStringList &targets, const QString &confirm_text,
                                  const QString &current_path = QString(), bool update_similar = false,
                                  const QString &item_label = QStringLiteral("image(s)"));
    // The report and refresh of a deletion run (also of a stopped one).
    bool _finish_trash_run(const TrashRunResult &result, const QString &current_path, bool update_similar,
                           const QString &item_label);
    void _browser_delete_selected(bool to_recycle);

    // ---- state (read by the other features) ----
    QHash<QString, BrowserTabState> _browser_tab_states;
    QString _active_browser_tab_key = DUPLICATES_TAB_KEY;
    QStringList browser_paths;
    int browser_index = 0;
    // The paths the browser lists now, in their order.
    const QStringList &listed_paths() const { return browser_paths; }

    QPointer<QWidget> media_browser_panel;
    QPointer<QPushButton> browser_select_all_btn;
    QPointer<QPushButton> browser_clear_sel_btn;
    QPointer<QPushButton> browser_recycle_btn;
    QPointer<QPushButton> browser_reset_btn;
    QPointer<QLabel> browser_results_label;
    QPointer<QStackedWidget> browser_stack;
    QPointer<BrowserListWidget> browser_grid;
    QPointer<QTabBar> people_results_tabbar;

    ThumbnailLoader *thumbnail_loader() const { return m_loader.get(); }
    // Rows of browser_grid whose thumbnails are wanted now: the visible ones
    // (first, last), or (-1, -1) when none is laid out.
    std::pair<int, int> _visible_browser_rows() const;

public Q_SLOTS:
    void _on_browser_selection_changed();
    void _on_browser_item_open(QListWidgetItem *item);
    void browser_select_all();
    void browser_clear_selection();
    void browser_reset_current_results();
    void browser_delete_selected_recycle();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QList<QPushButton *> toolbar_buttons() const;
    QString current_page_key() const;
    QWidget *current_page() const;
    void set_every_item_selected(bool selected);
    void log(const QString &text, const QString &color);
    void schedule_thumbnail_pass();
    void request_visible_thumbnails();
    void on_thumbnail_ready(qint64 generation, int row, const QString &path, const QImage &image);
    QPixmap fallback_icon_pixmap(bool video);

    bool _browser_reload_in_progress = false;
    std::shared_ptr<ThumbnailCache> _media_thumbnail_cache;

    WindowContext m_ctx;
    QPointer<QTabWidget> m_tabs;
    QHash<QWidget *, QString> m_page_keys;
    QHash<QString, DeleteRefresh> m_delete_refresh;
    std::function<QStringList()> m_similar_targets;
    std::function<QString()> m_similar_current_path;
    struct TrashPlanHook {
        TrashPlan plan;
        std::shared_ptr<ContentDigestCache> digests;
    };
    QHash<QString, TrashPlanHook> m_trash_plans;
    // The view a running similar deletion refreshes when it ends.
    struct PendingDeletion {
        QString current_path;
        QString item_label;
    };
    PendingDeletion m_pending_similar_deletion;

    std::unique_ptr<ThumbnailLoader> m_loader;
    qint64 m_generation = 0;
    enum : unsigned char { ThumbNone, ThumbRequested, ThumbDone };
    std::vector<unsigned char> m_thumb_state;  // per row of browser_grid
    bool m_thumb_pass_scheduled = false;
    QPixmap m_video_icon;
    QPixmap m_file_icon;
};

}  // namespace tidyfold
