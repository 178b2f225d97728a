#pragma once
// The junk scan command of the Advanced Cleanup tab: checks the library folder,
// asks for the rule choice, runs the scan as the "advanced" operation and keeps
// its hits. The tab shows them (its hidden list, preview, media browser and the
// dashboard line) through junk_results_ready.
#include "app/tab_keys.h"
#include "cleanup/junk_rules.h"
#include "cleanup/junk_scan.h"
#include "ui/ops/window_context.h"

#include <QObject>
#include <QStringList>
#include <QVariant>
#include <optional>

namespace tidyfold {

class UISignals;

// At most this many hits go to the tab's list, preview and media browser.
inline constexpr int CLEANUP_RESULT_DISPLAY_LIMIT = 5000;

class JunkCleanup : public QObject {
    Q_OBJECT
public:
    // `source` is the program's catalog walk. The window delivers the hub's
    // junk_done to _on_junk_done (through the Advanced Cleanup tab's handler).
    JunkCleanup(const WindowContext &context, JunkWalkSource source, QObject *parent = nullptr);

    // The "Find Junk Files" command.
    void scan_junk_files();

    // The options dialog over the window, loaded from and saved to the settings.
    std::optional<JunkScanOptions> _show_junk_scan_options_dialog();

    // The hits of the last completed junk scan, in walk order.
    const QStringList &junk_hits() const { return m_junk_hits; }
    // For the refresh from disk and the resets of the tab.
    void set_junk_hits(const QStringList &hits) { m_junk_hits = hits; }

    // The active rule set of the stored choice, for a run that starts now on
    // the GUI thread (the sort engine takes it when a run starts).
    JunkRules current_junk_rules() const;

public Q_SLOTS:
    void _on_junk_done(const QVariant &result);

Q_SIGNALS:
    // A completed scan: every hit (the tab shows the first CLEANUP_RESULT_DISPLAY_LIMIT).
    void junk_results_ready(const QStringList &hits);

private:
    WindowContext m_context;
    JunkWalkSource m_source;
    QStringList m_junk_hits;
};

}  // namespace tidyfold
