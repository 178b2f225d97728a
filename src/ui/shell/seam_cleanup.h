#pragma once
// Stand-in for the Advanced Cleanup tab and the dashboard (subsystem 10) until
// they land: the members and calls the main window uses to build, switch and reset.
#include "ui/shell/seam_placeholder.h"

#include <QLabel>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QVariant>
#include <optional>

class QListWidget;

namespace tidyfold::seams {

class Cleanup {
public:
    void _build_advanced_tab(QWidget *page) { build_placeholder_page(page, QStringLiteral("Advanced Cleanup")); }
    void _build_dashboard_tab(QWidget *page)
    {
        auto *layout = new QVBoxLayout(page);
        dashboard_results_line = new QLabel(QStringLiteral("Results: 0"));
        layout->addWidget(dashboard_results_line);
    }
    void _on_screenshot_done(const QVariant &) {}
    void _on_large_done(const QVariant &) {}
    void _on_quality_done(const QVariant &) {}
    void _on_junk_done(const QVariant &) {}
    bool _refresh_advanced_results_from_disk() { return false; }
    void _set_advanced_preview_paths(const QStringList &paths, const std::optional<QString> &selected = std::nullopt)
    {
        advanced_preview_paths = without_repeats(paths);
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

    QListWidget *ss_list = nullptr;
    QListWidget *large_list = nullptr;
    QListWidget *quality_list = nullptr;
    QListWidget *junk_list = nullptr;
    QLabel *dashboard_results_line = nullptr;

private:
    static QStringList without_repeats(const QStringList &paths)
    {
        QStringList out;
        for (const QString &p : paths)
            if (!out.contains(p))
                out << p;
        return out;
    }
};

}  // namespace tidyfold::seams
