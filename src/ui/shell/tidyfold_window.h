#pragma once
// The main window: header, landing page, the tab set, notification-area icon
// and menu, theme, library folder selection, tab switching and the reset of
// all state. It holds one feature object per feature (ui/common/feature.h) in
// a list and calls them; each feature owns its tab, its widgets and its
// results.
#include "catalog/scan_catalog.h"
#include "ui/catalog/library_index_controller.h"
#include "ui/cleanup/advanced_cleanup_tab.h"
#include "ui/common/date_picker_popups.h"
#include "ui/common/feature.h"
#include "ui/organizer/organizer_tab.h"
#include "ui/people/people_finder.h"
#include "ui/recurring/recurring_feature.h"
#include "ui/runtime/runtime_feature.h"
#include "ui/duplicates/duplicate_finder_tab.h"
#include "ui/similar/similar_feature.h"
#include "ui/sorting/sort_feature.h"
#include "ui/update/updates_feature.h"
#include "ui/shell/start_with_windows_calls.h"
#include "ui/shell/tray_host.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMainWindow>
#include <QPixmap>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QDateEdit;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QTextEdit;
class QVBoxLayout;

namespace tidyfold {

class FolderDropZone;
class MediaBrowser;
class Operations;
class PostSortLoading;
class SettingsStore;
class UISignals;
struct WindowContext;

// What a test (or another desktop) may put in place of the system's services.
struct ShellOptions {
    // The notification area; null means the desktop's own.
    std::shared_ptr<TrayHost> tray_host;
    // The start-at-login calls; none means the program's own.
    std::optional<StartWithWindowsCalls> start_with_windows;
    // Ends the event loop after the notification-area Exit; null means QCoreApplication::quit.
    std::function<void()> quit_application;
    // The folder dialog: (parent, caption, start folder) to the chosen folder or
    // empty; null means QFileDialog::getExistingDirectory.
    std::function<QString(QWidget *, const QString &, const QString &)> choose_folder;
    // The update check, download, hand-over and support send; null members mean
    // the program's own.
    UpdateServices update_services;
    // The loading window program shown after a sort; empty means the helper
    // beside the program.
    QString loading_helper_program;
};

class TidyfoldWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit TidyfoldWindow(ShellOptions options = {});
    ~TidyfoldWindow() override;

    QPixmap _app_icon_pixmap(int size = 64) const;

    // ---- shared services ----
    std::unique_ptr<SettingsStore> settings;
    Operations *ops = nullptr;
    UISignals *signals = nullptr;
    std::unique_ptr<FeatureContext> context;
    DatePickerPopups *date_pickers = nullptr;
    // The library catalog and its caches, shared with the workers that read them.
    std::shared_ptr<ScanCatalog> catalog;
    std::unique_ptr<LibraryIndexController> library_index;
    std::unique_ptr<MediaBrowser> media_browser;
    // The post-sort loading overlay and loading window.
    PostSortLoading *post_sort_loading = nullptr;

    // ---- features, in tab order; the named pointers below point into it and
    // are only used to fill the features' cross-feature hooks and to connect
    // their signals ----
    const std::vector<std::unique_ptr<Feature>> &features() const { return m_features; }
    // The feature whose tab has the key, or null.
    Feature *feature(const QString &tab_key) const;
    SortFeature *sort = nullptr;
    DateOrganizer *organizer = nullptr;
    DuplicateFinder *duplicates = nullptr;
    SimilarGrouping *similar = nullptr;
    PeopleFinder *people = nullptr;
    AdvancedCleanupTab *cleanup = nullptr;
    RecurringOperations *recurring = nullptr;
    RuntimeFeature *feature_runtime = nullptr;
    UpdatesFeature *updates = nullptr;

    // ---- notification area ----
    bool _exit_requested = false;
    TrayIcon *_tray_icon = nullptr;
    QMenu *_tray_menu = nullptr;
    QAction *_tray_action_toggle = nullptr;
    QAction *_tray_action_change_folder = nullptr;
    QAction *_tray_action_startup = nullptr;
    QAction *_tray_action_exit = nullptr;

    // ---- widgets ----
    QLineEdit *root_edit = nullptr;
    QLabel *header_icon = nullptr;
    QLabel *lbl_app_title = nullptr;
    QPushButton *btn_recurring = nullptr;
    QPushButton *btn_update = nullptr;
    QPushButton *btn_help = nullptr;
    QPushButton *btn_about = nullptr;
    QPushButton *btn_contact = nullptr;
    QLabel *recurring_operation_status = nullptr;
    QStackedWidget *content_stack = nullptr;
    QWidget *landing_page = nullptr;
    FolderDropZone *drop_zone = nullptr;
    QLabel *m_library_unreachable_note = nullptr;  // landing page: the saved folder is not there
    QWidget *loaded_page = nullptr;
    QWidget *library_root_bar = nullptr;
    QLabel *library_root_hint = nullptr;
    QPushButton *refresh_library_btn = nullptr;
    QPushButton *change_folder_btn = nullptr;
    QTabWidget *tabs = nullptr;
    QWidget *tab_library = nullptr;
    QWidget *tab_organizer = nullptr;
    QWidget *tab_duplicates = nullptr;
    QWidget *tab_similar = nullptr;
    QWidget *tab_people = nullptr;
    QWidget *tab_advanced = nullptr;
    QWidget *tab_dashboard = nullptr;
    QTextEdit *log_box = nullptr;
    QLabel *status_text = nullptr;
    QProgressBar *progress = nullptr;
    QPushButton *status_stop_btn = nullptr;
    QWidget *global_loading_overlay = nullptr;
    QWidget *global_loading_block = nullptr;

    // How often the tab-change handling has run (the build runs it once).
    int _tab_change_count = 0;

    // ---- layout ----
    void _build_ui();
    QWidget *_build_header();
    QWidget *_build_landing_page();

    // ---- notification area and visibility ----
    void _setup_tray_icon();
    void _sync_tray_actions();
    void _sync_start_with_windows_action();
    void _set_start_with_windows_from_tray(bool enabled);
    void _update_tray_toggle_action_text();
    void _hide_to_tray();
    void _show_from_tray();
    void _toggle_window_from_tray();
    void _on_tray_activated(QSystemTrayIcon::ActivationReason reason);
    void _show_and_pick_scan_root();
    void _exit_from_tray();
    void _ensure_maximized_state();
    bool _tray_icon_visible() const;

    // ---- library folder ----
    static QString _default_scan_root();
    void pick_scan_root();
    void _set_scan_root(const QString &folder);
    void _show_library_unreachable(const QString &folder);
    QString _folder_change_blocked_by_operation() const;
    void _set_library_root_hint_text(const QString &folder);
    void _reveal_loaded_ui();
    void _library_root_went_away(const QString &folder);
    void refresh_library();
    void _refresh_library_state();
    bool _refresh_library_after_recurring_operation(const QString &completed_root);
    void _handle_dropped_folder(const QString &folder);
    QString library_root() const;

    // ---- tabs, reset, date pickers, theme ----
    void _on_tab_changed(int index);
    void reset_all_state(bool preserve_people_references = false);
    void _setup_date_picker(QDateEdit *date_edit);
    void apply_theme();

    // ---- log and settings, through the operations object ----
    void _log(const QString &message, const QString &color = QStringLiteral("#3A2A21"));
    bool _save_settings();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _make_features();
    // Connects the features' signals to the features that act on them.
    void _connect_feature_signals();
    PeopleFinderHooks _people_finder_hooks();
    void _build_feature_tabs();
    // Fills `page` with a scroll area and returns the widget a tab builds into.
    QWidget *_scrolling_tab_content(QWidget *page);
    void _wire_feature_syncs();
    RecurringHooks _recurring_hooks();
    void _report_settings_save_failure(const QString &description);

    std::vector<std::unique_ptr<Feature>> m_features;
    QHash<QWidget *, Feature *> m_page_features;

    ShellOptions m_options;
    std::shared_ptr<TrayHost> m_tray_host;
    StartWithWindowsCalls m_start_with_windows;
    // Started at each automatic re-maximise: a non-maximised state change
    // right after it is the window manager's answer, not the user's, and is
    // not retried (a window manager that refuses would loop otherwise).
    QElapsedTimer m_auto_maximize_clock;
};

// The normal form of a folder path: absolute against the current folder,
// cleaned ("//", ".", ".." and trailing separators removed), trimmed. Empty
// stays empty. Comparisons of normal forms are exact, letter case included.
QString _normal_path_form(const QString &path);

// Text for a rich-text label: & < > " ' become entities.
QString _escape_html(const QString &text);

}  // namespace tidyfold
