/*
 * Builds the browser panel and swaps its state between tabs. The live members hold the paths,
 * index and selection in view, and _browser_tab_states holds a saved set per key. Store the old
 * tab before loading the new one, because loading overwrites the live members. Both directions
 * drop paths no longer on disk, limit the index to the list and keep only selected paths that are
 * still listed.
 */
#include "ui/shell/seam_media_browser.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QVBoxLayout>
#include <QWidget>

namespace tidyfold::seams {

namespace {

QStringList existing(const QStringList &paths)
{
    QStringList out;
    for (const QString &p : paths)
        if (QFileInfo::exists(p))
            out << p;
    return out;
}

// With a count of 3, index 7 becomes 2 and -1 becomes 0. The empty case is handled first because
// count - 1 would put qBound's upper limit below its lower one.
int clamped(int index, int count) { return count <= 0 ? 0 : qBound(0, index, count - 1); }

}  // namespace

const QStringList &browser_tab_keys()
{
    static const QStringList keys = {QStringLiteral("duplicates"), QStringLiteral("similar"),
                                     QStringLiteral("people"),     QStringLiteral("advanced"),
                                     QStringLiteral("sorting"),    QStringLiteral("organizer")};
    return keys;
}

QMap<QString, BrowserTabState> fresh_browser_tab_states()
{
    QMap<QString, BrowserTabState> states;
    for (const QString &key : browser_tab_keys())
        states.insert(key, BrowserTabState{});
    return states;
}

QString MediaBrowser::_browser_key_for_tab(QWidget *tab_widget) const
{
    // A page that was never registered counts as the duplicates tab.
    return m_page_keys.value(tab_widget, QStringLiteral("duplicates"));
}

void MediaBrowser::_build_media_browser(QVBoxLayout *outer_layout, QTabBar *people_results_tabbar)
{
    media_browser_panel = new QWidget;
    auto *layout = new QVBoxLayout(media_browser_panel);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *toolbar = new QHBoxLayout;
    browser_results_label = new QLabel;
    browser_recycle_btn = new QPushButton(QStringLiteral("Send Selected To Recycle Bin"));
    browser_recycle_btn->setProperty("buttonTier", QStringLiteral("secondary"));
    browser_recycle_btn->setEnabled(false);
    toolbar->addWidget(browser_results_label, 1);
    toolbar->addWidget(browser_recycle_btn);
    layout->addLayout(toolbar);
    if (people_results_tabbar)
        layout->addWidget(people_results_tabbar);
    layout->addStretch(1);
    outer_layout->addWidget(media_browser_panel, 1);
    _update_browser_result_line();
}

void MediaBrowser::_store_browser_state(const std::optional<QString> &key)
{
    // Without a key the state goes to the active tab; an empty key stores nothing.
    const QString k = key.value_or(_active_browser_tab_key);
    if (k.isEmpty())
        return;
    BrowserTabState state;
    state.paths = existing(browser_paths);
    // The limit uses the filtered list: index 2 of three paths becomes 1 once one of them is gone.
    state.index = clamped(browser_index, int(state.paths.size()));
    for (const QString &p : browser_selected_paths)
        if (state.paths.contains(p))
            state.selected << p;
    _browser_tab_states.insert(k, state);
}

void MediaBrowser::_load_browser_state(const QString &key)
{
    // An unknown key yields a default, empty state, which the insert at the end then adds to the
    // map.
    BrowserTabState state = _browser_tab_states.value(key);
    state.paths = existing(state.paths);
    QStringList selected;
    for (const QString &p : state.selected)
        if (state.paths.contains(p))
            selected << p;
    state.selected = selected;
    state.index = clamped(state.index, int(state.paths.size()));
    browser_paths = state.paths;
    browser_index = state.index;
    _reload_browser_lists(state.selected);
    // Must follow the path and selection updates, since the line shows both counts.
    _update_browser_result_line();
    // Writes the filtered state back, so the saved copy matches what was loaded.
    _browser_tab_states.insert(key, state);
}

void MediaBrowser::_reload_browser_lists(const QStringList &selected_paths)
{
    // While the flag is set, the call returns without touching the selection.
    if (_browser_reload_in_progress)
        return;
    browser_selected_paths = selected_paths;
}

void MediaBrowser::_update_browser_result_line()
{
    if (browser_results_label)
        browser_results_label->setText(QStringLiteral("Results: %1 | Selected: %2")
                                           .arg(browser_paths.size())
                                           .arg(browser_selected_paths.size()));
}

}  // namespace tidyfold::seams
