#pragma once
// The Sort tab: its operation buttons, sort options, the Images and Videos
// compression cards and the library usage chart; the enabled states of those
// controls, the remembered sorting preferences, the operation spec read from
// the controls, the usage refreshes and Reset All Options.
//
// The Sort feature (SortFeature) makes one SortTab with its WindowContext and
// calls _build_library_tab on the tab page once, after the settings are loaded.
// What the tab needs from other parts wired by the feature and the window (the
// sort engine, the recurring schedule, the media browser, the dashboard, the
// FFmpeg check) comes in through SortTabHooks; a hook left empty does nothing
// unless said below. Clicks that start work elsewhere and a remembered run are
// the tab's signals.
// The tab connects the hub's disk_space_done to _on_sort_disk_space_done and
// registers its share of the contextual-state sync with the operations object.
#include "compress/compression_settings.h"
#include "ui/ops/window_context.h"
#include "sorting/library_usage.h"
#include "sorting/sort_operation_spec.h"
#include "sorting/sort_preferences.h"
#include "ui/sorting/sort_preference_widgets.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

class QAbstractButton;
class QBoxLayout;
class QCheckBox;
class QComboBox;
class QEvent;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;
class QStackedWidget;
class QWidget;

namespace tidyfold {

class DiskSpacePieWidget;

// A library usage record as the chart takes it (see LibraryUsageSummary).
using SortUsageRecord = QVariantMap;

// The usage record the window starts with: images, videos and other, each 0.
SortUsageRecord _empty_sort_usage_record();

// What only a test puts in place of the program's own discovery.
struct SortTabTestSeams {
    // Whether both ffmpeg and ffprobe are found (empty: the program's own
    // discovery, asked afresh at every sync).
    std::function<bool()> sort_ffmpeg_ready;
};

// What the tab asks of the rest of the window. The buttons that start work
// elsewhere are announced by the tab's signals.
struct SortTabHooks {
    // Recurring operations: whether a schedule record is stored.
    std::function<bool()> recurring_operation_record_exists;
    // Media compression: the Videos card's "Check" button (empty: probe again
    // through the control sync).
    std::function<void()> on_sort_ffmpeg_check_clicked;
    // Media browser: hands a result list to the browser under a tab key.
    std::function<void(const QStringList &paths, const QString &tab_key)> set_browser_paths;
    // Cleanup dashboard: its result line.
    std::function<void(const QString &text)> set_dashboard_result_line;
    // The header's "Recurrences" button, enabled only while idle.
    QPointer<QAbstractButton> btn_recurring;
    SortTabTestSeams test_seams;
};

class SortTab : public QObject {
    Q_OBJECT
public:
    explicit SortTab(const WindowContext &context, SortTabHooks hooks = {}, QObject *parent = nullptr);
    ~SortTab() override;

    SortTabHooks &hooks() { return m_hooks; }

Q_SIGNALS:
    // The "Sort" and "Compress Only" buttons were clicked (a manual run).
    void sortClicked();
    void compressOnlyClicked();
    // The "Recurrences" button of the tab was clicked.
    void recurrencesClicked();
    // A completed run was stored as the last operation (and the settings saved).
    void lastOperationRemembered();

public:

    // ---- layout ----
    void _build_library_tab(QWidget *tab_library);

    // ---- control states ----
    void _sync_sort_compression_rule_controls();
    void _sync_sort_png_controls();
    void _sync_sort_compression_panel_heights();
    void _schedule_sort_compression_panel_heights();
    bool _sort_ffmpeg_ready() const;
    // The tab's part of the window's contextual-state sync (operation start and
    // finish, tab change): the reset button and the control states.
    void _sync_contextual_action_states();

    // ---- preferences ----
    std::vector<SortingPreferenceWidget> _sorting_preference_widgets() const;
    // The options the controls show, as the stored record reads them.
    SortPreferences _sort_preferences_from_controls() const;
    void _save_sorting_preferences();
    void _initialize_sorting_preferences();

    // ---- operation spec ----
    SortOperationSpec _current_sort_operation_spec(const QString &operation, const QString &folder = {}) const;
    // Stores a completed run as the last operation, writes the settings file and
    // refreshes the recurring controls. Non-objects and specs without a folder
    // are ignored.
    void _remember_last_sort_operation(const nlohmann::ordered_json &operation_spec);
    std::optional<nlohmann::ordered_json> _last_sort_operation() const;

    // ---- library usage ----
    void _refresh_sort_disk_space_async();
    void _refresh_sort_after_disk_space_async(const QString &root_folder);
    void _on_sort_disk_space_done(const QVariant &payload);
    bool _sort_compression_comparison_enabled() const;
    void _update_sort_disk_space_chart(const QString &message = {});
    // After a manual run: the run's before totals (when it has them) become the
    // before totals, its after totals (when it has them) the after and the
    // current totals. The caller redraws the chart.
    void _store_sort_disk_space_snapshots(const std::optional<LibraryUsageSummary> &before,
                                          const std::optional<LibraryUsageSummary> &after);

    qint64 _sort_disk_space_token = 0;
    SortUsageRecord _sort_disk_space_current = _empty_sort_usage_record();
    std::optional<SortUsageRecord> _sort_disk_space_before;
    std::optional<SortUsageRecord> _sort_disk_space_after;

    // ---- reset ----
    void reset_all_sorting_settings();

    // ---- widgets (null until built) ----
    QWidget *tab_library = nullptr;
    QPushButton *sort_compress_btn = nullptr;
    QPushButton *compress_only_btn = nullptr;
    QPushButton *recurring_operation_btn = nullptr;
    QPushButton *sort_reset_all_btn = nullptr;
    QCheckBox *skip_already_sorted_check = nullptr;
    QCheckBox *delete_junk_files_check = nullptr;
    QWidget *sort_compression_type_row_widget = nullptr;
    QCheckBox *image_compression_check = nullptr;
    QCheckBox *video_compression_check = nullptr;
    QWidget *sort_compression_settings_panel = nullptr;
    DiskSpacePieWidget *sort_disk_space_chart = nullptr;

    QWidget *sort_image_box = nullptr;
    QLabel *jpeg_quality_label = nullptr;
    QSpinBox *jpeg_quality_spin = nullptr;
    QLabel *jpeg_chroma_label = nullptr;
    QComboBox *jpeg_subsampling_combo = nullptr;
    QCheckBox *jpeg_progressive_check = nullptr;
    QLabel *webp_quality_label = nullptr;
    QSpinBox *webp_quality_spin = nullptr;
    QLabel *png_mode_label = nullptr;
    QComboBox *png_mode_combo = nullptr;
    QLabel *png_quality_label = nullptr;
    QSpinBox *png_quality_spin = nullptr;
    QLabel *png_optimization_label = nullptr;
    QSpinBox *png_optimization_spin = nullptr;
    QCheckBox *compress_size_rule_check = nullptr;
    QComboBox *compress_size_compare_combo = nullptr;
    QSpinBox *compress_size_value_spin = nullptr;
    QComboBox *compress_size_unit_combo = nullptr;

    QWidget *sort_video_box = nullptr;
    QStackedWidget *sort_video_stack = nullptr;
    QWidget *sort_video_install_panel = nullptr;
    QPushButton *sort_ffmpeg_install_btn = nullptr;
    QLabel *sort_video_note = nullptr;
    QWidget *sort_video_options_panel = nullptr;
    QLabel *mp4_video_quality_label = nullptr;
    QLabel *mp4_video_quality_value_label = nullptr;
    QSlider *mp4_video_quality_slider = nullptr;
    QLabel *mp4_video_floor_label = nullptr;
    QSpinBox *mp4_video_floor_spin = nullptr;
    QLabel *mp4_video_cap_label = nullptr;
    QSpinBox *mp4_video_cap_spin = nullptr;
    QCheckBox *video_compress_size_rule_check = nullptr;
    QComboBox *video_compress_size_compare_combo = nullptr;
    QSpinBox *video_compress_size_value_spin = nullptr;
    QComboBox *video_compress_size_unit_combo = nullptr;

    std::vector<QWidget *> sort_image_compression_widgets;
    std::vector<QWidget *> sort_video_compression_widgets;
    std::vector<QWidget *> sort_compression_widgets;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct SizeRuleRow {
        QCheckBox *rule_check = nullptr;
        QComboBox *compare_combo = nullptr;
        QSpinBox *value_spin = nullptr;
        QComboBox *unit_combo = nullptr;
    };
    SizeRuleRow size_rule_row(const QString &prefix) const;
    SizeRuleRow _build_size_rule_row(const QString &text, int default_value, QBoxLayout *into);
    bool _is_busy() const;
    QWidget *_build_image_card();
    QWidget *_build_video_card();

    WindowContext m_context;
    SortTabHooks m_hooks;
    bool m_heights_scheduled = false;
};

}  // namespace tidyfold
