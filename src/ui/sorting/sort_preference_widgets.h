#pragma once
// The Sort tab's remembered controls bound to their stored record (see
// sorting/sort_preferences.h): each control under its stored name, holding a
// boolean (check boxes), an integer (spin boxes, the slider), the current item's
// data or the current item's text (combo boxes).
#include <QString>
#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

class QObject;
class QWidget;

namespace tidyfold {

enum class SortingPreferenceKind { Checked, Value, Data, Text };

struct SortingPreferenceWidget {
    QString name;
    SortingPreferenceKind kind;
    QWidget *control;
};

// The stored record of the given controls, in their order.
nlohmann::ordered_json _sorting_preferences_record(const std::vector<SortingPreferenceWidget> &widgets);

// Puts stored values back into the controls with their signals blocked (each
// control's blocking is put back as it was). Only a value of the control's own
// type applies: a JSON boolean for a check box, a JSON integer (clamped to the
// control's range) for a spin box or slider, a text matching an item's data or
// text exactly for a combo box. Anything else leaves the control as it is.
void _restore_sorting_preferences(const nlohmann::ordered_json &stored,
                                  const std::vector<SortingPreferenceWidget> &widgets);

// Connects each control's change signal (toggled, valueChanged,
// currentIndexChanged) to `save`, once per control.
void _connect_sorting_preference_saves(const std::vector<SortingPreferenceWidget> &widgets, QObject *context,
                                       const std::function<void()> &save);

}  // namespace tidyfold
