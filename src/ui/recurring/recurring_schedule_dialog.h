#pragma once
// The schedule editor: shows the operation a schedule repeats and lets the
// user choose frequency, interval, day, time of day and end rule; for an active
// schedule it also offers "Disable Recurrence". It only collects the choices;
// the recurring feature stores them once the dialog is accepted.
#include "recurring/recurring_record.h"

#include <QDialog>

class QComboBox;
class QDateEdit;
class QGridLayout;
class QLabel;
class QPushButton;
class QSpinBox;
class QVBoxLayout;

namespace tidyfold {

class RecurringScheduleDialog : public QDialog {
    Q_OBJECT
public:
    // `current` is a copy of the stored schedule (empty for a new one);
    // `operation_spec` the operation it repeats; `now` the local time of opening.
    RecurringScheduleDialog(QWidget *parent, const RecurringJson &current, const RecurringJson &operation_spec,
                            const LocalDateTime &now);

    bool editing() const { return m_editing; }
    // Accepted through "Disable Recurrence".
    bool stop_requested() const { return m_stop; }
    RecurringEditorValues values() const;

    void sync_frequency_controls();
    void sync_end_controls();
    void stop_current_schedule();

    QComboBox *frequency_combo = nullptr;
    QSpinBox *interval_spin = nullptr;
    QLabel *interval_unit = nullptr;
    QLabel *weekday_label = nullptr;
    QComboBox *weekday_combo = nullptr;
    QLabel *month_day_label = nullptr;
    QSpinBox *month_day_spin = nullptr;
    QWidget *run_time_widget = nullptr;
    QComboBox *run_hour_combo = nullptr;
    QComboBox *run_minute_combo = nullptr;
    QComboBox *end_combo = nullptr;
    QLabel *end_date_label = nullptr;
    QDateEdit *end_date_edit = nullptr;
    QLabel *run_count_label = nullptr;
    QSpinBox *run_count_spin = nullptr;
    QPushButton *disable_button = nullptr;  // only for an active schedule
    QPushButton *cancel_button = nullptr;
    QPushButton *save_button = nullptr;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void add_operation_summary(QVBoxLayout *layout, const RecurringJson &operation_spec);
    void add_repeat_rows(QGridLayout *grid, const RecurringJson &current, const QDate &today);
    void add_run_time_row(QGridLayout *grid, const RecurringJson &current, const LocalDateTime &now);
    void add_end_rows(QGridLayout *grid, const RecurringJson &current, const QDate &today);
    void add_buttons(QVBoxLayout *layout, const RecurringJson &current);
    // Keeps the window tall enough for the rows now shown.
    void fit_height_to_rows();

    bool m_editing = false;
    bool m_stop = false;
};

}  // namespace tidyfold
