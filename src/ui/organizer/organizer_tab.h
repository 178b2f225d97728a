#pragma once
// The Organizer tab: rule rows (a file date or a date range, and a target
// folder), the "Create in:" folder for new target folders, and the "Move Files"
// run with its result. GUI thread only; the run itself is OrganizerWorker.
#include "app/constants.h"
#include "app/tab_keys.h"
#include "organizer/organizer_rules.h"
#include "ui/common/feature.h"

#include <QDate>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace tidyfold {

// One rule row; the widgets belong to `widget` (Qt parenthood).
struct OrganizerRuleRow {
    QPointer<QWidget> widget;
    QPointer<QComboBox> mode_combo;
    QPointer<QLabel> single_label;
    QPointer<QDateEdit> single_edit;
    QPointer<QWidget> single_wrap;
    QPointer<QLabel> start_label;
    QPointer<QDateEdit> start_edit;
    QPointer<QLabel> end_label;
    QPointer<QDateEdit> end_edit;
    QPointer<QWidget> range_wrap;
    QPointer<QLineEdit> folder_edit;
    QPointer<QPushButton> browse_btn;
    QPointer<QToolButton> add_btn;
    QPointer<QToolButton> remove_btn;
    // The existing folder chosen with Browse (absolute, clean); dropped when the
    // folder text changes any other way.
    std::optional<QString> selected_folder_path;
};
using OrganizerRuleRowPtr = std::shared_ptr<OrganizerRuleRow>;

struct DateOrganizerHooks {
    // The folder dialog: (parent, caption, start folder) to the chosen folder or
    // empty; null means QFileDialog::getExistingDirectory.
    std::function<QString(QWidget *, const QString &, const QString &)> choose_folder;
};

class DateOrganizer : public QObject, public Feature {
    Q_OBJECT
public:
    explicit DateOrganizer(FeatureContext context, DateOrganizerHooks hooks = {}, QObject *parent = nullptr);

Q_SIGNALS:
    // A run moved files into dated folders (announced once its summary was
    // shown): measures of the library's usage are stale.
    void filesOrganized();

public:

    // ---- Feature ----
    QString tab_key() const override { return ORGANIZER_TAB_KEY; }
    QString tab_title() const override { return QStringLiteral("Organizer"); }
    void build_tab(QWidget *page) override { _build_organizer_tab(page); }
    void connect_signals() override;
    void sync_enabled_states() override;
    bool shows_media_browser() const override { return false; }

    // ---- the tab and the "Create in:" folder ----
    void _build_organizer_tab(QWidget *page);
    void browse_organizer_parent_folder();
    // The window set a library folder: it becomes the "Create in:" folder.
    void library_root_changed(const QString &folder) override;

    // ---- the run and its result ----
    void organize_files_by_date();
    void _on_organizer_done(const QVariant &result);

    // ---- rows ----
    OrganizerRuleRowPtr _add_organizer_rule_row(const OrganizerRuleRowPtr &after_row = nullptr);
    void _remove_organizer_rule_row(const OrganizerRuleRowPtr &row);
    void _sync_organizer_rule_remove_buttons();
    void _sync_organizer_rule_date_controls(const OrganizerRuleRowPtr &row);
    void _on_organizer_rule_range_start_changed(const OrganizerRuleRowPtr &row, const QDate &date);
    void _on_organizer_rule_range_end_changed(const OrganizerRuleRowPtr &row, const QDate &date);
    void _on_organizer_target_text_changed(const OrganizerRuleRowPtr &row, const QString &text);
    void browse_organizer_target_folder(const OrganizerRuleRowPtr &row);
    void reset_all_organizer_rows();
    static QLabel *_make_fixed_label(const QString &text, int width);
    static QToolButton *_make_organizer_circle_button(const QString &text, const QString &tooltip);
    // A range on one line, or with its "To:" field on a second line where the
    // rows area is narrower than a row with a one-line range.
    void _set_organizer_range_stacked(const OrganizerRuleRowPtr &row, bool stacked);
    void _fit_organizer_rows_to_width();
    int _organizer_one_line_row_width() const;
    bool eventFilter(QObject *watched, QEvent *event) override;

    // ---- row state and the Move button ----
    static QString _organizer_rule_date_mode(const OrganizerRuleRow *row);
    bool _organizer_rule_has_selected_date(const OrganizerRuleRow *row) const;
    bool _organizer_rule_has_target(const OrganizerRuleRow *row) const;
    bool _organizer_rule_is_complete(const OrganizerRuleRow *row) const;
    DateFilterSpec _organizer_rule_date_filter_spec(const OrganizerRuleRow *row) const;
    void _sync_organizer_move_button();

    // ---- empty-capable date pickers ----
    void _setup_empty_organizer_date_picker(QDateEdit *date_edit);
    static void _clear_organizer_date_picker(QDateEdit *date_edit);
    static bool _organizer_date_is_selected(const QDateEdit *date_edit);

    // ---- members ----
    std::vector<OrganizerRuleRowPtr> organizer_rule_rows;
    QPointer<QLineEdit> organizer_parent_edit;
    QPointer<QPushButton> organizer_browse_parent_btn;
    QPointer<QPushButton> organizer_reset_all_btn;
    QPointer<QPushButton> organizer_move_btn;
    QPointer<QScrollArea> organizer_rules_scroll;
    QPointer<QWidget> organizer_rules_widget;
    QPointer<QVBoxLayout> organizer_rules_layout;
    // Whether every range row shows its "To:" field on a second line.
    bool organizer_ranges_stacked = false;

private:
    QString library_text() const;
    QString choose_folder(const QString &caption, const QString &start);
    bool busy() const;

    FeatureContext m_ctx;
    DateOrganizerHooks m_hooks;
    int m_range_one_line_width = 0;
    int m_range_stacked_width = 0;
};

}  // namespace tidyfold
