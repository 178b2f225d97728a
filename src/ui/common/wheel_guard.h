#pragma once
// Controls that hold a setting (combo boxes, spin boxes and date fields,
// sliders) take a mouse-wheel turn only while they have the keyboard focus,
// got by a click or by Tab. Without it the turn goes on to their parents as it
// would over a label, so a page or a rows area that scrolls keeps scrolling
// while controls pass under the pointer, and no setting changes on the way.
class QWidget;

namespace tidyfold {

// Guards one control: a control that would take the focus from the wheel
// itself takes it only from a click or Tab; one that never takes the focus
// (a click-to-pick date field) never takes the wheel. Guarding twice is
// harmless. Anything else is left alone.
void _guard_wheel(QWidget *control);

// Guards every such control inside `root`, and `root` itself.
void _guard_wheels_in(QWidget *root);

}  // namespace tidyfold
