/*
 * Keeps the hits, preview paths and widgets of the Advanced Cleanup tab together with the
 * dashboard's result line, and passes finished scans to their handlers. A junk scan makes a round
 * trip: scan_junk_files starts it in the owned JunkCleanup, junk_done leads back into that object
 * through _on_junk_done, and its junk_results_ready signal fills junk_hits here. A reset therefore
 * has to clear both holders of junk hits.
 */
#pragma once
// Stand-in for the Advanced Cleanup tab and the dashboard until they land: the
// members the window's resets clear, the dashboard's result line, and the junk
// scan command, which runs for real (its button comes with the tab).
#include "app/constants.h"
#include "cleanup/junk_catalog_source.h"
#include "ops/ui_signals.h"
#include "ui/cleanup/junk_cleanup.h"
#include "ui/shell/seam_placeholder.h"

#include <QLabel>
#include <QList>
#include <QListWidget>
#include <QPair>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>

namespace tidyfold::seams {

class CleanupStandIn : public StandIn {
public:
    // The context is copied into the base, not moved, because the rest of the initialiser list
    // still reads it.
    explicit CleanupStandIn(FeatureContext context)
        : StandIn(context), m_junk(std::make_unique<JunkCleanup>(context, catalog_junk_walk_source(context.catalog)))
    {
        QObject::connect(m_junk.get(), &JunkCleanup::junk_results_ready, m_junk.get(),
                         [this](const QStringList &hits) { junk_hits = hits; });
    }
    QString tab_key() const override { return ADVANCED_TAB_KEY; }
    QString tab_title() const override { return QStringLiteral("Advanced Cleanup"); }
    int tab_max_height() const override { return TAB_MAX_HEIGHT_ADVANCED; }
    void connect_signals() override
    {
        if (!m_context.signals)
            return;
        // With the window as context object, a signal emitted on a worker thread is queued to the
        // window's thread, and the connection ends when the window is destroyed.
        QObject::connect(m_context.signals, &UISignals::screenshot_done, m_context.window,
                         [this](const QVariant &r) { _on_screenshot_done(r); });
        QObject::connect(m_context.signals, &UISignals::large_done, m_context.window,
                         [this](const QVariant &r) { _on_large_done(r); });
        QObject::connect(m_context.signals, &UISignals::quality_done, m_context.window,
                         [this](const QVariant &r) { _on_quality_done(r); });
        QObject::connect(m_context.signals, &UISignals::junk_done, m_context.window,
                         [this](const QVariant &r) { _on_junk_done(r); });
    }
    void reset_tab_results() override
    {
        ++resets;
        screenshot_hits = {};
        large_hits = {};
        quality_hits = {};
        junk_hits = {};
        // JunkCleanup is given an empty list too, so its hits do not outlast the copy cleared
        // above.
        m_junk->set_junk_hits({});
        advanced_active_result_kind = QString();
        for (QListWidget *list : {ss_list, large_list, quality_list, junk_list})
            if (list)
                list->clear();
        _set_advanced_preview_paths({});
    }
    void reset_all(bool) override
    {
        // Counts as one reset, since the counter rises inside this call. The dashboard preview is
        // cleared only on this path; a tab reset leaves it alone.
        reset_tab_results();
        _set_dashboard_preview_paths({});
    }
    void tab_shown() override { _refresh_advanced_results_from_disk(); }
    bool refresh_after_delete(const QStringList &, const QString &) override
    {
        ++delete_refreshes;
        return false;
    }

    void _build_dashboard_tab(QWidget *page)
    {
        auto *layout = new QVBoxLayout(page);
        dashboard_results_line = new QLabel(QStringLiteral("Results: 0"));
        layout->addWidget(dashboard_results_line);
    }
    // The "Find Junk Files" command.
    void scan_junk_files() { m_junk->scan_junk_files(); }
    JunkCleanup *junk_cleanup() const { return m_junk.get(); }

    void _on_screenshot_done(const QVariant &) {}
    void _on_large_done(const QVariant &) {}
    void _on_quality_done(const QVariant &) {}
    void _on_junk_done(const QVariant &result) { m_junk->_on_junk_done(result); }
    bool _refresh_advanced_results_from_disk() { return false; }
    void _set_advanced_preview_paths(const QStringList &paths, const std::optional<QString> &selected = std::nullopt)
    {
        advanced_preview_paths = without_repeats(paths);
        // The index refers to the list without repeats: paths a, b, a with b selected give a, b
        // and index 1. A selected path that is not listed makes indexOf return -1, which qMax
        // raises to 0, as does an empty list.
        advanced_preview_index = selected ? qMax(0, int(advanced_preview_paths.indexOf(*selected))) : 0;
    }
    void _set_dashboard_preview_paths(const QStringList &paths)
    {
        dashboard_preview_paths = without_repeats(paths);
        dashboard_preview_index = 0;
    }
    void _set_dashboard_result_line(const QString &text)
    {
        if (dashboard_results_line)
            dashboard_results_line->setText(text);
    }

    QStringList screenshot_hits;
    QList<QPair<qint64, QString>> large_hits;
    QList<QPair<QString, QStringList>> quality_hits;
    QStringList junk_hits;
    QString advanced_active_result_kind;
    QStringList dashboard_preview_paths;
    int dashboard_preview_index = 0;
    QStringList advanced_preview_paths;
    int advanced_preview_index = 0;
    bool advanced_preview_enabled = false;

    // These pointers stay null until a list is assigned, so the reset tests each one before
    // clearing it.
    QListWidget *ss_list = nullptr;
    QListWidget *large_list = nullptr;
    QListWidget *quality_list = nullptr;
    QListWidget *junk_list = nullptr;
    QLabel *dashboard_results_line = nullptr;

private:
    // Keeps the first occurrence of each path and the original order. Every path is searched for
    // in the output list, so the cost grows with the square of the length.
    static QStringList without_repeats(const QStringList &paths)
    {
        QStringList out;
        for (const QString &p : paths)
            if (!out.contains(p))
                out << p;
        return out;
    }

    // Declared after junk_hits and so destroyed before it: the list its signal writes to outlives
    // the sender.
    std::unique_ptr<JunkCleanup> m_junk;
};

}  // namespace tidyfold::seams
