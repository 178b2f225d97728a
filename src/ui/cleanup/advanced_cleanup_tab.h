#pragma once
// The Advanced Cleanup tab and the dashboard page: the four cleanup scans
// (screenshots, the 50 largest media files, photos with quality issues, junk
// files), their results, which the tab shows through the shared media browser
// (browser key "advanced") and keeps in hidden lists, the refresh of those
// results from disk, and the dashboard's quick scan buttons, result line and
// preview. The dashboard page is built and kept current but never shown.
//
// GUI thread only. The scans run as "advanced" operations through run_worker;
// their workers read the shared catalog and report through the hub.
#include "app/tab_keys.h"
#include "cleanup/advanced_results.h"
#include "cleanup/media_scans.h"
#include "ui/common/feature.h"
#include "ui/ops/operations.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QListWidget;
class QPushButton;

namespace tidyfold {

class JunkCleanup;


class AdvancedCleanupTab : public QObject, public Feature {
    Q_OBJECT
public:
    explicit AdvancedCleanupTab(const FeatureContext &context, QObject *parent = nullptr);
    ~AdvancedCleanupTab() override;

Q_SIGNALS:
    // The dashboard's "Scan Duplicates", "Scan Similar" and "Index Timeline"
    // buttons were clicked: operations of other features.
    void scanDuplicatesClicked();
    void scanSimilarClicked();
    void indexTimelineClicked();

public:

    // ---- Feature ----
    QString tab_key() const override { return ADVANCED_TAB_KEY; }
    QString tab_title() const override { return QStringLiteral("Advanced Cleanup"); }
    void build_tab(QWidget *page) override { _build_advanced_tab(page); }
    void connect_signals() override;
    void reset_tab_results() override;
    void reset_all(bool preserve_people_references) override;
    void tab_shown() override { _refresh_advanced_results_from_disk(); }
    bool refresh_after_delete(const QStringList &deleted, const QString &current_path) override;
    int tab_max_height() const override;

    // ---- the tab and the dashboard page ----
    void _build_advanced_tab(QWidget *page);
    void _build_dashboard_tab(QWidget *page);

    // ---- scans (the buttons' commands) ----
    void scan_screenshots();
    void scan_large_files();
    void scan_quality_issues(bool include_low_res = true);
    void scan_blur_dark_corrupted() { scan_quality_issues(false); }
    void scan_junk_files();

    // ---- results ----
    bool _refresh_advanced_results_from_disk();
    void _set_advanced_preview_paths(const QStringList &paths, const std::optional<QString> &selected_path = {});
    void _render_advanced_preview();
    void _set_dashboard_result_line(const QString &text);
    void _set_dashboard_preview_paths(const QStringList &paths);
    void _render_dashboard_preview();

    // The four hit lists (screenshot_hits, large_hits, quality_hits,
    // junk_hits) and advanced_active_result_kind.
    AdvancedResults results;

    JunkCleanup *junk_cleanup() const { return m_junk.get(); }

    // Hidden result widgets of the tab and the dashboard's widgets.
    QPointer<QListWidget> ss_list;
    QPointer<QListWidget> large_list;
    QPointer<QListWidget> quality_list;
    QPointer<QListWidget> junk_list;
    QPointer<QLabel> advanced_preview;
    QPointer<QLabel> advanced_counter;
    QPointer<QLabel> dashboard_results_line;
    QPointer<QLabel> dashboard_preview;
    QPointer<QPushButton> dashboard_prev_btn;
    QPointer<QLabel> dashboard_counter;
    QPointer<QPushButton> dashboard_next_btn;

    QStringList advanced_preview_paths;
    int advanced_preview_index = 0;
    // The advanced preview never draws: nothing sets this.
    bool advanced_preview_enabled = false;
    QStringList dashboard_preview_paths;
    int dashboard_preview_index = 0;

public Q_SLOTS:
    void _on_screenshot_done(const QVariant &result);
    void _on_large_done(const QVariant &result);
    void _on_quality_done(const QVariant &result);
    void _on_junk_done(const QStringList &hits);
    void dashboard_prev_image();
    void dashboard_next_image();

private:
    // The library folder for a scan, or nothing after the "Invalid folder" box.
    std::optional<QString> scan_folder() const;
    // A scan's work on the worker: the catalog, the folder, the cancel event and
    // the progress callback to the result for the done signal.
    using ScanWork = std::function<QVariant(ScanCatalog &catalog, const QString &root, const CancelEvent &cancel,
                                            const ScanProgress &progress)>;
    // Starts one of the tab's scans on the library folder as an "advanced" operation.
    void start_scan(const QString &label, Operations::DoneSignal done, const ScanWork &work);
    // Refills the four hidden lists from the hit lists.
    void fill_lists();
    void log(const QString &text, const QString &color);
    void show_in_browser(const QStringList &paths);

    FeatureContext m_context;
    std::unique_ptr<JunkCleanup> m_junk;
};

}  // namespace tidyfold
