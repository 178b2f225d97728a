/*
 * Assembles the main window: it makes the settings store, the operations object, the scan catalog
 * and the features, and joins them through one shared FeatureContext, through hooks and through
 * signals. The constructor fixes the order: services and context first, then the browser and the
 * features, then the signals between them, then the UI, the saved folder, the tray icon and each
 * feature's start. The lookups and hooks further down read the window's members when they are
 * called, so they follow its current state.
 */
#include "ui/shell/tidyfold_window.h"

#include "app/tab_keys.h"
#include "compress/ffprobe_access.h"
#include "runtime/runtime_status.h"
#include "ui/browser/loading_spinner.h"
#include "ui/ops/post_sort_loading.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>

#include "app/constants.h"
#include "app/settings.h"
#include "ui/ops/message_boxes.h"
#include "ui/ops/operations.h"
#include "ops/ui_signals.h"
#include "ui/ops/window_context.h"
#include "ui/browser/media_browser.h"
#include "ui/common/app_icon.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QTabWidget>
#include <utility>

namespace tidyfold {

// Blank input gives a null string. Otherwise a relative path is made absolute against the working
// directory, and dots and surplus slashes are cleaned out by text alone, without resolving links:
// "/photos/../videos/" becomes "/videos". The last trim matters when cleaning uncovers a space, as
// in "/a /", which ends up as "/a".
QString _normal_path_form(const QString &path)
{
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty())
        return {};
    return QDir::cleanPath(QFileInfo(trimmed).absoluteFilePath()).trimmed();
}

// Both kinds of quote are replaced too, so the result can also stand inside a quoted attribute.
// The single pass reads only the input, so an ampersand it has just written is not escaped again:
// R&D becomes R&amp;D. The reserved size is only a lower bound, as each replacement makes the text
// longer.
QString _escape_html(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QStringLiteral("&amp;"); break;
        case '<': out += QStringLiteral("&lt;"); break;
        case '>': out += QStringLiteral("&gt;"); break;
        case '"': out += QStringLiteral("&quot;"); break;
        case '\'': out += QStringLiteral("&#x27;"); break;
        default: out += c;
        }
    }
    return out;
}

TidyfoldWindow::TidyfoldWindow(ShellOptions options) : QMainWindow(nullptr), m_options(std::move(options))
{
    setWindowTitle(APP_NAME);
    setWindowIcon(app_icon());
    setAcceptDrops(true);
    resize(1280, 860);

    m_tray_host = m_options.tray_host ? m_options.tray_host : system_tray_host();
    m_start_with_windows = m_options.start_with_windows ? *m_options.start_with_windows
                                                        : default_start_with_windows_calls();
    _exit_requested = false;

    settings = std::make_unique<SettingsStore>();
    settings->_load_settings();
    // Installed after the load, so a problem found while loading does not come through this
    // handler; the constructor's last lines read it from load_problem.
    settings->set_first_save_failure_handler(
        [this](const QString &description) { _report_settings_save_failure(description); });

    // The operations object connects the hub's log, status and stop-button
    // signals and the application's aboutToQuit itself; the features connect
    // the done signals they handle.
    ops = new Operations(make_ui_signals(), this);
    signals = ops->signals();

    // The catalog's logger holds its own share of the signal hub and does not use the window, so
    // the hub stays alive for as long as that logger does.
    const std::shared_ptr<UISignals> hub = ops->shared_signals();
    catalog = std::make_shared<ScanCatalog>(
        [hub](const QString &text, const QString &color) { Q_EMIT hub->log(text, color); },
        std::make_shared<MetadataCaches>(), program_ffprobe_access());

    // The context lends plain pointers and callbacks to the browser and the features built from it
    // below, so its services are filled in first; the window keeps ownership of the settings. The
    // dashboard callback tests cleanup because it exists before _make_features has created that
    // feature, and a line sent earlier is dropped.
    context = std::make_unique<FeatureContext>();
    context->window = this;
    context->settings = settings.get();
    context->signals = signals;
    context->ops = ops;
    context->library_root = [this] { return library_root(); };
    context->library_root_missing = [this](const QString &folder) { _library_root_went_away(folder); };
    context->catalog = catalog;
    context->set_dashboard_result_line = [this](const QString &line) {
        if (cleanup)
            cleanup->_set_dashboard_result_line(line);
    };

    media_browser = std::make_unique<MediaBrowser>(*context);
    context->media_browser = media_browser.get();

    post_sort_loading = new PostSortLoading(this, hub, m_options.loading_helper_program, this);
    post_sort_loading->set_block_factory([](const QString &message, QWidget *parent) {
        auto *block = new LoadingBlock(message, parent);
        return LoadingBlockHandle{block, [block](const QString &text) { block->start(text); },
                                  [block] { block->stop(); }};
    });
    // The user closed the loading window: the browser is given back as it is.
    post_sort_loading->set_dismiss_hook([this] { media_browser->_release_browser_after_loading(); });
    ops->set_post_sort_loading(post_sort_loading);

    date_pickers = new DatePickerPopups(this);
    context->date_pickers = date_pickers;

    library_index = std::make_unique<LibraryIndexController>(*context, catalog, context->set_dashboard_result_line);
    _make_features();
    // Connected before _build_ui because Qt does not keep signals for later receivers: whatever a
    // feature announces while the UI is being built would otherwise be lost.
    _connect_feature_signals();

    set_popup_main_window(this);
    set_popup_app_icon(app_icon());

    _build_ui();
    for (const auto &f : m_features)
        f->connect_signals();
    _wire_feature_syncs();
    settings->_restore_saved_scan_root([this](const QString &folder) { _set_scan_root(folder); },
                                       [this](const QString &folder) { _show_library_unreachable(folder); });
    // The test is needed because the options may supply a call table with an empty slot, and
    // calling an empty std::function throws. The result is ignored, so a false answer does not
    // stop the start-up.
    if (m_start_with_windows._initialize_start_with_windows)
        m_start_with_windows._initialize_start_with_windows();
    _setup_tray_icon();
    for (const auto &f : m_features)
        f->start();
    _log(QStringLiteral("Application started."), COLOR_SUCCESS);
    // An unreadable settings file was kept aside at the load: said once, here.
    if (!settings->load_problem().isEmpty())
        _report_settings_save_failure(settings->load_problem());
}

// This body runs before the members are destroyed, while child widgets are deleted only later, by
// the base class. The features in m_features are thus gone before such pages, which is why the
// connections are cut here.
TidyfoldWindow::~TidyfoldWindow()
{
    // The tab widget reports page changes while its pages are destroyed; those
    // must not reach the handlers once the feature objects are gone.
    if (tabs)
        disconnect(tabs, nullptr, this, nullptr);
}

// Builds the features in a fixed order, in which the constructor's loops later reach them. Hooks
// read members such as recurring and feature_runtime when called, not when made, so they may name
// features created further down, but no feature may call such a hook from its constructor.
void TidyfoldWindow::_make_features()
{
    // Moves ownership into m_features and returns the plain pointer in its concrete type, so
    // members such as sort can use more than the Feature interface. That pointer stays valid when
    // the container grows, because only the owning pointers move.
    const auto add = [this](auto feature) {
        auto *raw = feature.get();
        m_features.push_back(std::move(feature));
        return raw;
    };
    SortFeatureHooks sort_hooks;
    sort_hooks.recurring_run_due_iso = [this] { return recurring->recurring_run_due_iso(); };
    sort_hooks.refresh_library_after_recurring_operation = [this](const QString &root) {
        return _refresh_library_after_recurring_operation(root);
    };
    sort_hooks.show_status_message = [this](const QString &text, int ms) { statusBar()->showMessage(text, ms); };

    // Tab order: Sorting, Organizer, Duplicate Finder, Similar Grouping,
    // People Finder, Advanced Cleanup; then the features without a tab.
    sort = add(std::make_unique<SortFeature>(*context, sort_hooks));
    DateOrganizerHooks organizer_hooks;
    organizer_hooks.choose_folder = m_options.choose_folder;
    organizer = add(std::make_unique<DateOrganizer>(*context, organizer_hooks));
    duplicates = add(std::make_unique<DuplicateFinder>(*context));
    similar = add(std::make_unique<SimilarGrouping>(*context));
    people = add(std::make_unique<PeopleFinder>(*context, _people_finder_hooks()));
    cleanup = add(std::make_unique<AdvancedCleanupTab>(*context));
    recurring = add(std::make_unique<RecurringOperations>(*context, _recurring_hooks()));
    feature_runtime = add(std::make_unique<RuntimeFeature>(*context));
    UpdatesFeatureHooks update_hooks;
    // Copies the supplied services into the base part of the hooks. It has to come before the
    // lines below, which fill in the status text only where it is still empty and then add the
    // window's own calls.
    static_cast<UpdateServices &>(update_hooks) = m_options.update_services;
    update_hooks.update_controls_held = [this] { return recurring->_recurring_execution_is_busy(); };
    if (!update_hooks.additional_features_status_text)
        update_hooks.additional_features_status_text = [] { return runtime::additional_features_status_text(); };
    update_hooks.close_and_quit = [this] {
        close();
        if (m_options.quit_application)
            m_options.quit_application();
        else
            QCoreApplication::quit();
    };
    updates = add(std::make_unique<UpdatesFeature>(*context, update_hooks));
}

void TidyfoldWindow::_connect_feature_signals()
{
    // What one feature announces and another part of the window acts on,
    // connected in this one place.
    connect(sort->sort_runner(), &SortRunner::recurringRunFinished, recurring,
            [this](const nlohmann::ordered_json &result) { recurring->_finish_recurring_operation(result); });
    connect(sort->sort_tab(), &SortTab::recurrencesClicked, recurring,
            [this] { recurring->show_recurring_operation_dialog(); });
    connect(sort->sort_tab(), &SortTab::lastOperationRemembered, recurring,
            [this] { recurring->_sync_recurring_operation_ui(); });

    connect(recurring, &RecurringOperations::executionLockApplied, this, [this] { updates->_sync_update_controls(); });
    // The field is set first because library_root() reads it, so code called from here on sees the
    // new folder. Cached scans and the disk space comparison are dropped before the organizer is
    // told of the change.
    connect(recurring, &RecurringOperations::scheduledFolderChosen, this, [this](const QString &root) {
        root_edit->setText(root);
        catalog->_invalidate_scan_caches();
        sort->forget_disk_space_comparison();
        if (Feature *f = feature(ORGANIZER_TAB_KEY))
            f->library_root_changed(root);
    });
    connect(recurring, &RecurringOperations::scheduledFolderPresented, this, [this](const QString &root) {
        _set_library_root_hint_text(root);
        library_root_bar->show();
        _reveal_loaded_ui();
        // The run is a Sort or a Compress Only under the Sort tab's key. The
        // Stop button follows the tab on screen and the run locks the tab bar,
        // so the run's own tab is brought forward before it starts; from any
        // other tab nothing could stop it.
        if (tabs && tab_library)
            tabs->setCurrentWidget(tab_library);
    });

    connect(organizer, &DateOrganizer::filesOrganized, this, [this] { sort->refresh_library_usage(); });
    connect(date_pickers, &DatePickerPopups::datePicked, organizer,
            [this] { organizer->_sync_organizer_move_button(); });

    MediaBrowser *browser = media_browser.get();
    // An empty key, or one that no feature carries, makes feature() return null, and the reset
    // does nothing.
    connect(browser, &MediaBrowser::tabResultsReset, this, [this](const QString &key) {
        if (Feature *f = feature(key))
            f->reset_tab_results();
    });
    connect(browser, &MediaBrowser::dashboardLinePosted, this,
            [this](const QString &line) { context->set_dashboard_result_line(line); });
    connect(browser, &MediaBrowser::filesTrashed, this, [this] { catalog->_invalidate_scan_caches(); });
    connect(browser, &MediaBrowser::similarSelectionChanged, similar,
            [this] { similar->_save_current_similar_group_selection(); });

    connect(duplicates, &DuplicateFinder::resultsListed, cleanup, &AdvancedCleanupTab::_set_dashboard_preview_paths);
    connect(similar, &SimilarGrouping::resultsListed, cleanup, &AdvancedCleanupTab::_set_dashboard_preview_paths);
    connect(cleanup, &AdvancedCleanupTab::scanDuplicatesClicked, this, [this] { duplicates->scan_duplicates(); });
    connect(cleanup, &AdvancedCleanupTab::scanSimilarClicked, this, [this] { similar->scan_similar(); });
    connect(cleanup, &AdvancedCleanupTab::indexTimelineClicked, this, [this] { library_index->index_library(); });

    // Hands over the row first, then registers the People tab's refresh and only then asks for a
    // refresh, so that this first one comes after both are known to the runtime feature.
    connect(people, &PeopleFinder::installRowBuilt, this, [this](QWidget *row, QLabel *status, QPushButton *install) {
        feature_runtime->add_install_widgets(row, status, install);
        feature_runtime->_register_additional_features_refresh_hook(QStringLiteral("people_tab_state"),
                                                                    [this] { people->sync_enabled_states(); });
        feature_runtime->_refresh_additional_features_ui();
    });
    connect(people, &PeopleFinder::runtimeMissing, this, [this](const QString &label, const QString &detail) {
        feature_runtime->_prompt_install_additional_features(label, detail);
    });
    connect(people, &PeopleFinder::installClicked, this,
            [this] { feature_runtime->_on_additional_features_install_link(); });
    connect(people, &PeopleFinder::statusPosted, this,
            [this](const QString &text, int ms) { statusBar()->showMessage(text, ms); });

    connect(updates, &UpdatesFeature::statusPosted, this,
            [this](const QString &text, int ms) { statusBar()->showMessage(text, ms); });
    connect(updates, &UpdatesFeature::updaterStarted, this, [this] { _exit_requested = true; });
    connect(updates, &UpdatesFeature::shutdownPrepared, this, [this] {
        if (_tray_icon)
            _tray_icon->hide();
    });
}

PeopleFinderHooks TidyfoldWindow::_people_finder_hooks()
{
    // The runtime feature is made after the People Finder; these run later.
    PeopleFinderHooks hooks;
    hooks.runtime_ready = [this] { return feature_runtime->_people_finder_runtime_ready(); };
    hooks.choose_folder = m_options.choose_folder;
    hooks.default_scan_root = [] { return _default_scan_root(); };
    return hooks;
}

void TidyfoldWindow::_wire_feature_syncs()
{
    // The busy lock's chain of per-feature rules, in this order: duplicates,
    // similar, people, the browser toolbar, sorting, organizer, then any other.
    const QStringList first = {DUPLICATES_TAB_KEY, SIMILAR_TAB_KEY, PEOPLE_TAB_KEY};
    const auto add = [this](Feature *f) { ops->add_contextual_sync([f] { f->sync_enabled_states(); }); };
    for (const QString &key : first)
        if (Feature *f = feature(key))
            add(f);
    ops->add_contextual_sync([this] { media_browser->_sync_browser_toolbar_buttons(); });
    // Goes through the features in the order _make_features added them and skips the three keys
    // handled above, so that no feature's rule is registered twice. Features without a tab are
    // picked up here as well.
    for (const auto &f : m_features)
        if (!first.contains(f->tab_key()))
            add(f.get());
    ops->set_recurring_sync([this] { recurring->_sync_recurring_operation_ui(); });
}

// A linear search in which the first match wins. The empty key is refused up front because it
// would otherwise match the first feature whose own key is empty.
Feature *TidyfoldWindow::feature(const QString &tab_key) const
{
    if (tab_key.isEmpty())
        return nullptr;
    for (const auto &f : m_features)
        if (f->tab_key() == tab_key)
            return f.get();
    return nullptr;
}

RecurringHooks TidyfoldWindow::_recurring_hooks()
{
    // The header widgets are handed over when the header is built.
    RecurringHooks hooks;
    hooks.recurring_operation_btn = [this] { return sort ? sort->recurring_operation_button() : nullptr; };
    // False tells the caller that there is no tray icon and that nothing was shown.
    hooks.show_tray_message = [this](const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon,
                                      int ms) {
        if (!_tray_icon)
            return false;
        _tray_icon->showMessage(title, message, icon, ms);
        return true;
    };
    hooks.sort_folder_by_mode = [this](const nlohmann::ordered_json &spec) {
        return sort->sort_runner()->sort_folder_by_mode(spec, true);
    };
    hooks.compress_folder_only = [this](const nlohmann::ordered_json &spec) {
        return sort->sort_runner()->compress_folder_only(spec, true);
    };
    return hooks;
}

QPixmap TidyfoldWindow::_app_icon_pixmap(int size) const { return app_icon_pixmap(size); }

void TidyfoldWindow::_log(const QString &message, const QString &color)
{
    if (ops)
        ops->_log(message, color);
}

bool TidyfoldWindow::_save_settings() { return settings->_save_settings(); }

// Reports on the status line and in the log, and skips either path while its object is null. The
// constructor installs this as a handler before it sets ops and signals, hence the tests.
void TidyfoldWindow::_report_settings_save_failure(const QString &description)
{
    if (signals)
        Q_EMIT signals->status(description, 0);
    _log(description, COLOR_FAILURE);
}

// Reads the text field afresh at each call, so an edit counts at once and there is no second copy
// to keep in step. Before the field exists the answer is empty.
QString TidyfoldWindow::library_root() const { return root_edit ? root_edit->text().trimmed() : QString(); }

}  // namespace tidyfold
