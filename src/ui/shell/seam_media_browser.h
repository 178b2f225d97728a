#pragma once
// Stand-in for the media browser panel (ui/browser) until it lands: only what
// the main window calls when it builds the loaded page, switches tabs and
// resets. Each tab key keeps its own browser state. Replace with the browser
// subsystem's object.
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

class QLabel;
class QPushButton;
class QTabBar;
class QVBoxLayout;
class QWidget;

namespace tidyfold::seams {

struct BrowserTabState {
    QStringList paths;
    int index = 0;
    QStringList selected;
};

// The six tab keys, in the order the browser states are created.
const QStringList &browser_tab_keys();
QMap<QString, BrowserTabState> fresh_browser_tab_states();

class MediaBrowser {
public:
    // Which tab key a tab page belongs to; the window registers its pages.
    void register_tab_page(QWidget *page, const QString &key) { m_page_keys.insert(page, key); }
    QString _browser_key_for_tab(QWidget *tab_widget) const;

    void _build_media_browser(QVBoxLayout *outer_layout, QTabBar *people_results_tabbar);
    void _store_browser_state(const std::optional<QString> &key = std::nullopt);
    void _load_browser_state(const QString &key);
    void _reload_browser_lists(const QStringList &selected_paths = {});
    void _update_browser_result_line();

    QStringList browser_paths;
    int browser_index = 0;
    QString browser_layout_mode = QStringLiteral("grid");
    bool _browser_reload_in_progress = false;
    QMap<QString, BrowserTabState> _browser_tab_states = fresh_browser_tab_states();
    QString _active_browser_tab_key = QStringLiteral("duplicates");
    QStringList browser_selected_paths;

    QWidget *media_browser_panel = nullptr;
    QPushButton *browser_recycle_btn = nullptr;
    QLabel *browser_results_label = nullptr;

private:
    QHash<QWidget *, QString> m_page_keys;
};

}  // namespace tidyfold::seams
