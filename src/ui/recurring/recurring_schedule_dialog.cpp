#include "ui/recurring/recurring_schedule_dialog.h"

#include "sorting/sort_operation_spec.h"
#include "ui/common/app_icon.h"
#include "ui/common/wheel_guard.h"

#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

namespace tidyfold {

namespace {

const char SAFETY_NOTE[] =
    "For every recurring run, recently changing, incomplete, unreadable, corrupted, or unfinished images and videos "
    "are left untouched and checked again on the next run. Recurring videos are also left untouched when FFprobe is "
    "unavailable. Schedules run while Tidyfold is open or minimized to the system tray. Missed or failed runs remain "
    "visible on this tab and trigger a system-tray notification.";

void select_data(QComboBox *combo, const QVariant &data)
{
    const int index = combo->findData(data);
    combo->setCurrentIndex(index >= 0 ? index : 0);
}

// A stored integer: `missing` when the key is absent, `unset` when it is empty
// or zero (or cannot be read).
long long stored_integer(const RecurringJson &record, const char *key, long long missing, long long unset)
{
    if (!record.is_object() || !record.contains(key))
        return missing;
    return recurring_integer_or(record[key], unset);
}

QString stored_text(const RecurringJson &record, const char *key, const QString &fallback)
{
    const RecurringJson &value = recurring_field(record, key);
    return recurring_unset(value) ? fallback : recurring_text(value);
}

QPushButton *tier_button(const QString &text, const char *tier)
{
    auto *button = new QPushButton(text);
    button->setProperty("buttonTier", QString::fromLatin1(tier));
    return button;
}

}  // namespace

RecurringScheduleDialog::RecurringScheduleDialog(QWidget *parent, const RecurringJson &current,
                                                 const RecurringJson &operation_spec, const LocalDateTime &now)
    : QDialog(parent), m_editing(current.is_object() && !current.empty())
{
    setWindowTitle(m_editing ? QStringLiteral("Edit Recurring Operation")
                             : QStringLiteral("Make the Last Operation Recurring"));
    setWindowIcon(app_icon());
    setMinimumWidth(680);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->setSpacing(10);
    add_operation_summary(layout, operation_spec);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(8);
    add_repeat_rows(grid, current, now.date);
    add_run_time_row(grid, current, now);
    add_end_rows(grid, current, now.date);
    grid->setColumnStretch(2, 1);
    layout->addLayout(grid);
    add_buttons(layout, current);

    connect(frequency_combo, &QComboBox::currentIndexChanged, this, &RecurringScheduleDialog::sync_frequency_controls);
    connect(end_combo, &QComboBox::currentIndexChanged, this, &RecurringScheduleDialog::sync_end_controls);
    sync_frequency_controls();
    sync_end_controls();
}

// What the schedule repeats, and what every recurring run leaves alone.
void RecurringScheduleDialog::add_operation_summary(QVBoxLayout *layout, const RecurringJson &operation_spec)
{
    auto *heading = new QLabel(m_editing ? QStringLiteral("Recurring operation")
                                         : QStringLiteral("Last completed operation"));
    heading->setStyleSheet(QStringLiteral("font-weight: 700; color: #5D4037;"));
    layout->addWidget(heading);
    auto *summary = new QLabel(_sort_operation_summary(operation_spec));
    summary->setTextFormat(Qt::PlainText);
    summary->setWordWrap(true);
    summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    summary->setStyleSheet(
        QStringLiteral("background: #FBF6EE; border: 1px solid #DCC5A6; border-radius: 8px; padding: 10px;"));
    layout->addWidget(summary);
    auto *note = new QLabel(QString::fromLatin1(SAFETY_NOTE));
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: #6D4C41;"));
    layout->addWidget(note);
}

// Rows 0 to 3: how often the operation repeats, and on which day.
void RecurringScheduleDialog::add_repeat_rows(QGridLayout *grid, const RecurringJson &current, const QDate &today)
{
    frequency_combo = new QComboBox;
    frequency_combo->addItem(QStringLiteral("Daily"), QStringLiteral("daily"));
    frequency_combo->addItem(QStringLiteral("Weekly"), QStringLiteral("weekly"));
    frequency_combo->addItem(QStringLiteral("Monthly"), QStringLiteral("monthly"));
    select_data(frequency_combo, stored_text(current, "frequency", QStringLiteral("daily")));
    grid->addWidget(new QLabel(QStringLiteral("Frequency:")), 0, 0);
    grid->addWidget(frequency_combo, 0, 1, 1, 2);

    interval_spin = new QSpinBox;
    interval_spin->setRange(1, 365);
    interval_spin->setValue(int(std::clamp(stored_integer(current, "interval", 1, 1), 1LL, 365LL)));
    interval_unit = new QLabel(QStringLiteral("day(s)"));
    grid->addWidget(new QLabel(QStringLiteral("Repeat every:")), 1, 0);
    grid->addWidget(interval_spin, 1, 1);
    grid->addWidget(interval_unit, 1, 2);

    weekday_label = new QLabel(QStringLiteral("Day of week:"));
    weekday_combo = new QComboBox;
    const QString names[] = {QStringLiteral("Monday"),   QStringLiteral("Tuesday"), QStringLiteral("Wednesday"),
                             QStringLiteral("Thursday"), QStringLiteral("Friday"),  QStringLiteral("Saturday"),
                             QStringLiteral("Sunday")};
    for (int day = 0; day < 7; ++day)
        weekday_combo->addItem(names[day], day);
    select_data(weekday_combo, int(stored_integer(current, "weekday", today.dayOfWeek() - 1, 0)));
    grid->addWidget(weekday_label, 2, 0);
    grid->addWidget(weekday_combo, 2, 1, 1, 2);

    month_day_label = new QLabel(QStringLiteral("Day of month:"));
    month_day_spin = new QSpinBox;
    month_day_spin->setRange(1, 31);
    month_day_spin->setToolTip(QStringLiteral("For shorter months, the run uses that month's last day."));
    month_day_spin->setValue(int(std::clamp(stored_integer(current, "month_day", today.day(), 1), 1LL, 31LL)));
    grid->addWidget(month_day_label, 3, 0);
    grid->addWidget(month_day_spin, 3, 1, 1, 2);
}

// Row 4: the time of day, the stored one or five minutes from now for a new
// schedule.
void RecurringScheduleDialog::add_run_time_row(QGridLayout *grid, const RecurringJson &current,
                                               const LocalDateTime &now)
{
    run_time_widget = new QWidget;
    auto *time_row = new QHBoxLayout(run_time_widget);
    time_row->setContentsMargins(0, 0, 0, 0);
    time_row->setSpacing(8);
    run_hour_combo = new QComboBox;
    run_minute_combo = new QComboBox;
    for (int hour = 0; hour < 24; ++hour)
        run_hour_combo->addItem(QStringLiteral("%1").arg(hour, 2, 10, QLatin1Char('0')), hour);
    for (int minute = 0; minute < 60; ++minute)
        run_minute_combo->addItem(QStringLiteral("%1").arg(minute, 2, 10, QLatin1Char('0')), minute);
    run_hour_combo->setAccessibleName(QStringLiteral("Run hour"));
    run_hour_combo->setToolTip(QStringLiteral("Hour (00 to 23)"));
    run_hour_combo->setMinimumWidth(72);
    run_minute_combo->setAccessibleName(QStringLiteral("Run minute"));
    run_minute_combo->setToolTip(QStringLiteral("Minute (00 to 59)"));
    run_minute_combo->setMinimumWidth(72);
    if (m_editing) {
        const auto [hour, minute] = _recurring_run_time(current);
        select_data(run_hour_combo, hour);
        select_data(run_minute_combo, minute);
    } else {
        const QTime proposed = now.time.addSecs(300);
        select_data(run_hour_combo, proposed.hour());
        select_data(run_minute_combo, proposed.minute());
    }
    time_row->addWidget(new QLabel(QStringLiteral("Hour")));
    time_row->addWidget(run_hour_combo);
    time_row->addWidget(new QLabel(QStringLiteral("Minute")));
    time_row->addWidget(run_minute_combo);
    time_row->addStretch(1);
    grid->addWidget(new QLabel(QStringLiteral("Run at:")), 4, 0);
    grid->addWidget(run_time_widget, 4, 1, 1, 2);
}

// Rows 5 to 7: when the recurrence ends.
void RecurringScheduleDialog::add_end_rows(QGridLayout *grid, const RecurringJson &current, const QDate &today)
{
    const long long completed = std::max(0LL, recurring_integer_or(recurring_field(current, "runs_completed"), 0));

    end_combo = new QComboBox;
    end_combo->addItem(QStringLiteral("Never"), QStringLiteral("never"));
    end_combo->addItem(QStringLiteral("On a date"), QStringLiteral("date"));
    end_combo->addItem(QStringLiteral("After a number of runs"), QStringLiteral("count"));
    select_data(end_combo, stored_text(current, "end_mode", QStringLiteral("never")));
    grid->addWidget(new QLabel(QStringLiteral("Ends:")), 5, 0);
    grid->addWidget(end_combo, 5, 1, 1, 2);

    end_date_label = new QLabel(QStringLiteral("End date:"));
    end_date_edit = new QDateEdit;
    end_date_edit->setCalendarPopup(true);
    end_date_edit->setDisplayFormat(QStringLiteral("dd MMM yyyy"));
    end_date_edit->setMinimumDate(today);
    const QDate stored_end =
        QDate::fromString(stored_text(current, "end_date", QString()), QStringLiteral("yyyy-MM-dd"));
    end_date_edit->setDate(stored_end.isValid() ? stored_end : today.addYears(1));
    // A wheel turn on the way to another control never moves the end date.
    _guard_wheel(end_date_edit);
    grid->addWidget(end_date_label, 6, 0);
    grid->addWidget(end_date_edit, 6, 1, 1, 2);

    run_count_label = new QLabel(QStringLiteral("Total run limit:"));
    run_count_spin = new QSpinBox;
    run_count_spin->setRange(int(std::clamp(completed + 1, 1LL, 100000LL)), 100000);
    run_count_spin->setValue(int(std::clamp(stored_integer(current, "max_runs", 10, 10), 1LL, 100000LL)));
    run_count_spin->setToolTip(m_editing ? QStringLiteral("This schedule has already completed %1 run(s).").arg(completed)
                                         : QStringLiteral("The recurrence stops after this many completed runs."));
    grid->addWidget(run_count_label, 7, 0);
    grid->addWidget(run_count_spin, 7, 1, 1, 2);
}

// Disable Recurrence (for an active schedule), Cancel and Save.
void RecurringScheduleDialog::add_buttons(QVBoxLayout *layout, const RecurringJson &current)
{
    auto *buttons = new QHBoxLayout;
    if (m_editing && !recurring_unset(recurring_field(current, "active"))) {
        disable_button = tier_button(QStringLiteral("Disable Recurrence"), "secondary");
        connect(disable_button, &QPushButton::clicked, this, &RecurringScheduleDialog::stop_current_schedule);
        buttons->addWidget(disable_button);
    }
    buttons->addStretch(1);
    cancel_button = tier_button(QStringLiteral("Cancel"), "secondary");
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel_button);
    save_button = tier_button(m_editing ? QStringLiteral("Save Changes") : QStringLiteral("Create Schedule"), "highlight");
    // Enter saves; without a default the first button (Cancel, or Disable
    // Recurrence for an active schedule) would take it.
    save_button->setDefault(true);
    connect(save_button, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(save_button);
    layout->addLayout(buttons);
}

void RecurringScheduleDialog::sync_frequency_controls()
{
    const QVariant chosen = frequency_combo->currentData();
    const QString frequency = chosen.isValid() ? chosen.toString() : QStringLiteral("daily");
    interval_unit->setText(frequency == QLatin1String("daily")    ? QStringLiteral("day(s)")
                           : frequency == QLatin1String("weekly") ? QStringLiteral("week(s)")
                                                                  : QStringLiteral("month(s)"));
    const bool weekly = frequency == QLatin1String("weekly");
    const bool monthly = frequency == QLatin1String("monthly");
    weekday_label->setVisible(weekly);
    weekday_combo->setVisible(weekly);
    month_day_label->setVisible(monthly);
    month_day_spin->setVisible(monthly);
    fit_height_to_rows();
}

void RecurringScheduleDialog::sync_end_controls()
{
    const QVariant chosen = end_combo->currentData();
    const QString mode = chosen.isValid() ? chosen.toString() : QStringLiteral("never");
    end_date_label->setVisible(mode == QLatin1String("date"));
    end_date_edit->setVisible(mode == QLatin1String("date"));
    run_count_label->setVisible(mode == QLatin1String("count"));
    run_count_spin->setVisible(mode == QLatin1String("count"));
    fit_height_to_rows();
}

void RecurringScheduleDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    fit_height_to_rows();
}

void RecurringScheduleDialog::fit_height_to_rows()
{
    // The window's own minimum counts each wrapped text as one line, so a row
    // shown later (the weekday, the run limit) would squeeze every row below
    // its height and clip its letters. The minimum follows what the texts and
    // the rows shown need at the window's width instead, and the window grows
    // to it. Before the window is on screen its texts are not yet measured in
    // the font they are drawn with; its first size comes from its centring.
    QLayout *box = layout();
    if (!box || !isVisible())
        return;
    box->invalidate();
    const int needed = std::max(box->totalMinimumSize().height(), box->hasHeightForWidth()
                                                                       ? box->totalHeightForWidth(width())
                                                                       : box->totalSizeHint().height());
    if (needed <= 0)
        return;
    setMinimumHeight(needed);
    if (height() < needed)
        resize(width(), needed);
}

void RecurringScheduleDialog::stop_current_schedule()
{
    m_stop = true;
    accept();
}

RecurringEditorValues RecurringScheduleDialog::values() const
{
    RecurringEditorValues v;
    const QVariant frequency = frequency_combo->currentData();
    v.frequency = frequency.isValid() ? frequency.toString() : QStringLiteral("daily");
    v.interval = interval_spin->value();
    const QVariant weekday = weekday_combo->currentData();
    v.weekday = weekday.isValid() ? weekday.toInt() : 0;
    v.month_day = month_day_spin->value();
    v.run_hour = run_hour_combo->currentData().toInt();
    v.run_minute = run_minute_combo->currentData().toInt();
    const QVariant end = end_combo->currentData();
    v.end_mode = end.isValid() ? end.toString() : QStringLiteral("never");
    v.end_date = end_date_edit->date();
    v.max_runs = run_count_spin->value();
    return v;
}

}  // namespace tidyfold
