#pragma once
// The Sort feature of the main window: the Sort tab, the window's side of the
// Sort and Compress Only runs, the re-application of the sorted files'
// timestamps and the video compressor the runs share.
#include "app/tab_keys.h"
#include "ui/common/feature.h"
#include "ui/sorting/sort_runner.h"
#include "ui/sorting/sort_tab.h"

#include <QAbstractButton>
#include <QPointer>
#include <functional>
#include <memory>

namespace tidyfold {

class TimestampReapplier;
class VideoCompressor;

// What the Sort feature needs of the rest of the window. Its tab's
// "Recurrences" click and remembered runs are the SortTab's signals, a
// scheduled run's record the SortRunner's; the shell connects those.
struct SortFeatureHooks {
    // Recurring operations.
    std::function<QString()> recurring_run_due_iso;
    // The shell's refresh of the library after a scheduled run of `root`.
    std::function<bool(const QString &root)> refresh_library_after_recurring_operation;
    // A passing message on the window's status bar.
    std::function<void(const QString &text, int ms)> show_status_message;
    // The header's "Recurrences" button, enabled only while idle.
    QPointer<QAbstractButton> btn_recurring;
};

class SortFeature : public Feature {
public:
    SortFeature(FeatureContext context, SortFeatureHooks hooks);
    ~SortFeature() override;

    QString tab_key() const override { return SORTING_TAB_KEY; }
    QString tab_title() const override { return QStringLiteral("Sorting"); }
    bool shows_media_browser() const override { return false; }
    void build_tab(QWidget *page) override;
    void connect_signals() override;
    void reset_all(bool preserve_people_references) override;
    void library_root_changed(const QString &folder) override;
    void library_refreshed() override;
    void sync_enabled_states() override;

    // The header's "Recurrences" button (made before the tab is built).
    void set_btn_recurring(QAbstractButton *button) { m_hooks.btn_recurring = button; }

    // The Sort tab's "Make the last operation recurring..." button, which the
    // recurring schedule locks during a scheduled run (null before the tab is built).
    QPushButton *recurring_operation_button() const;
    // Drops the disk-space comparison of the last sort (the library changed).
    void forget_disk_space_comparison();
    // Measures the library usage of the Sort tab's chart again.
    void refresh_library_usage();

    SortTab *sort_tab() const { return m_tab.get(); }
    SortRunner *sort_runner() const { return m_runner.get(); }
    TimestampReapplier *timestamp_reapplier() const { return m_timestamp_reapplier; }

private:
    SortTabHooks _sort_tab_hooks();
    SortRunnerHooks _sort_runner_hooks();
    void _connect_runner();

    FeatureContext m_context;
    SortFeatureHooks m_hooks;
    std::shared_ptr<VideoCompressor> m_video_compressor;
    TimestampReapplier *m_timestamp_reapplier = nullptr;
    std::unique_ptr<SortRunner> m_runner;
    std::unique_ptr<SortTab> m_tab;
};

}  // namespace tidyfold
