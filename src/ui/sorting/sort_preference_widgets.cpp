/*
 * Moves the remembered Sort options between live Qt controls and a JSON object, driven by a
 * caller's table that gives each control's key and kind. One function reads the controls into a
 * record, one puts a record back with signals blocked, and one links later changes to a save
 * callback. Restoring therefore triggers neither saves nor dependent updates, so callers refresh
 * whatever depends on the values afterwards.
 */
#include "ui/sorting/sort_preference_widgets.h"

#include "sorting/sort_preferences.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QComboBox>
#include <QSignalBlocker>
#include <QSpinBox>

namespace tidyfold {

using Json = nlohmann::ordered_json;

namespace {

int current_value(QWidget *control, int fallback)
{
    if (auto *spin = qobject_cast<QSpinBox *>(control))
        return spin->value();
    if (auto *slider = qobject_cast<QAbstractSlider *>(control))
        return slider->value();
    return fallback;
}

// The control's own limits bound the number: 120 sent to a spin box of 35 to 95 sets 95, while a
// value that yields no integer changes nothing.
void apply_value(QWidget *control, const Json &value)
{
    if (auto *spin = qobject_cast<QSpinBox *>(control)) {
        if (const auto number = _clamped_json_integer(value, spin->minimum(), spin->maximum()))
            spin->setValue(*number);
    } else if (auto *slider = qobject_cast<QAbstractSlider *>(control)) {
        if (const auto number = _clamped_json_integer(value, slider->minimum(), slider->maximum()))
            slider->setValue(*number);
    }
}

// Matches the item's user data or its visible text, case included, so "mb" does not select "MB".
// An unknown text gives index -1, and the current item stays.
void apply_item(QComboBox *combo, const Json &value, bool by_data)
{
    if (!combo || !value.is_string())
        return;
    const QString text = QString::fromStdString(value.get<std::string>());
    const int index = by_data ? combo->findData(text, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive)
                              : combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        combo->setCurrentIndex(index);
}

}  // namespace

Json _sorting_preferences_record(const std::vector<SortingPreferenceWidget> &widgets)
{
    Json record = Json::object();
    for (const SortingPreferenceWidget &w : widgets) {
        const std::string key = w.name.toStdString();
        switch (w.kind) {
        case SortingPreferenceKind::Checked:
            if (auto *button = qobject_cast<QAbstractButton *>(w.control))
                record[key] = button->isChecked();
            break;
        // A control that is neither spin box nor slider is recorded as 0, whereas the other kinds
        // leave their key out when the control's type does not fit.
        case SortingPreferenceKind::Value:
            record[key] = current_value(w.control, 0);
            break;
        case SortingPreferenceKind::Data:
            if (auto *combo = qobject_cast<QComboBox *>(w.control))
                record[key] = combo->currentData().toString().toStdString();
            break;
        case SortingPreferenceKind::Text:
            if (auto *combo = qobject_cast<QComboBox *>(w.control))
                record[key] = combo->currentText().toStdString();
            break;
        }
    }
    return record;
}

void _restore_sorting_preferences(const Json &stored, const std::vector<SortingPreferenceWidget> &widgets)
{
    const Json record = stored.is_object() ? stored : Json::object();
    for (const SortingPreferenceWidget &w : widgets) {
        if (!w.control)
            continue;
        // Lives for one pass of the loop, so the control's signals return to their former state
        // before the next control is handled.
        const QSignalBlocker blocker(w.control);
        const auto it = record.find(w.name.toStdString());
        if (it == record.end())
            continue;
        switch (w.kind) {
        case SortingPreferenceKind::Checked:
            // The type is checked first because reading a bool from another JSON type throws.
            if (auto *button = qobject_cast<QAbstractButton *>(w.control); button && it->is_boolean())
                button->setChecked(it->get<bool>());
            break;
        case SortingPreferenceKind::Value:
            apply_value(w.control, *it);
            break;
        case SortingPreferenceKind::Data:
            apply_item(qobject_cast<QComboBox *>(w.control), *it, true);
            break;
        case SortingPreferenceKind::Text:
            apply_item(qobject_cast<QComboBox *>(w.control), *it, false);
            break;
        }
    }
}

// The connections belong to `context` and end with it. A second call for the same controls would
// add a second save per change.
void _connect_sorting_preference_saves(const std::vector<SortingPreferenceWidget> &widgets, QObject *context,
                                       const std::function<void()> &save)
{
    for (const SortingPreferenceWidget &w : widgets) {
        if (auto *combo = qobject_cast<QComboBox *>(w.control))
            QObject::connect(combo, &QComboBox::currentIndexChanged, context, save);
        else if (auto *spin = qobject_cast<QSpinBox *>(w.control))
            QObject::connect(spin, &QSpinBox::valueChanged, context, save);
        else if (auto *slider = qobject_cast<QAbstractSlider *>(w.control))
            QObject::connect(slider, &QAbstractSlider::valueChanged, context, save);
        else if (auto *button = qobject_cast<QAbstractButton *>(w.control))
            QObject::connect(button, &QAbstractButton::toggled, context, save);
    }
}

}  // namespace tidyfold
