#pragma once
// The one shape every feature of the main window has (Sort, Organizer,
// Duplicate Finder, Similar Grouping, People Finder, Advanced Cleanup and the
// dashboard, the recurring schedule, the optional runtime, updates). The shell
// holds the features in a list and calls them through this interface; it never
// touches a feature's widgets or lists. A feature owns its tab page's widgets,
// its in-memory results, its done handlers and its reset steps.
//
// Everything here runs on the GUI thread.
#include "ui/ops/window_context.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QWidget;

namespace tidyfold {

class DatePickerPopups;
class MediaBrowser;
class ScanCatalog;

// What a feature gets from the shell when it is made: the window context, the
// shared catalog and browser, the shared date pickers and the dashboard line.
// Other features are reached only through the hooks the shell hands a feature
// by name (see each feature's own hooks struct), never through the window;
// what a feature has done is announced by its Qt signals, which the shell
// connects in one place (TidyfoldWindow::_connect_feature_signals).
struct FeatureContext : WindowContext {
    std::shared_ptr<ScanCatalog> catalog;
    MediaBrowser *media_browser = nullptr;
    DatePickerPopups *date_pickers = nullptr;
    // Writes the dashboard's one-line result summary ("Results: N").
    std::function<void(const QString &)> set_dashboard_result_line;
};

class Feature {
public:
    virtual ~Feature() = default;

    // The tab key of the feature's tab page ("sorting", "organizer",
    // "duplicates", "similar", "people", "advanced"), or empty for a feature
    // without a tab of its own.
    virtual QString tab_key() const { return {}; }
    // The tab's title ("Sorting", "Duplicate Finder", ...).
    virtual QString tab_title() const { return {}; }
    // Builds the widgets of the feature's tab into page (called once).
    virtual void build_tab(QWidget *page) { (void)page; }
    // Connects the hub's done signals this feature handles (called once, after
    // every feature is built).
    virtual void connect_signals() {}
    // Called once when the window is built: timers, start-up checks.
    virtual void start() {}

    // The browser's Reset for this feature's tab: clears its results and result
    // widgets (the browser then empties the tab's list itself).
    virtual void reset_tab_results() {}
    // The feature's share of the window's reset of all state. With
    // preserve_people_references the People Finder keeps its reference people.
    virtual void reset_all(bool preserve_people_references) { (void)preserve_people_references; reset_tab_results(); }
    // Its tab has become the current one: results are refreshed from disk.
    virtual void tab_shown() {}
    // After files of this tab were sent to the trash from the browser.
    // Returns false when the browser's own refresh (keep what still exists)
    // should run instead.
    virtual bool refresh_after_delete(const QStringList &deleted, const QString &current_path)
    {
        (void)deleted;
        (void)current_path;
        return false;
    }
    // The library folder became `folder` (after the reset of all state when it
    // changed); the feature points its own folder fields at it.
    virtual void library_root_changed(const QString &folder) { (void)folder; }
    // The library was refreshed (Refresh Library, or after a scheduled run of
    // the folder on show): measures and caches taken from it are stale.
    virtual void library_refreshed() {}

    // Re-computes the enabled state of the feature's controls; the shell adds it
    // to the busy lock's chain, so it runs whenever an operation starts or ends.
    virtual void sync_enabled_states() {}

    // How the tab sits in the window: whether the media browser is shown below
    // it, and the tab area's maximum height when it is (0: the default).
    virtual bool shows_media_browser() const { return true; }
    virtual int tab_max_height() const { return 0; }
};

}  // namespace tidyfold
