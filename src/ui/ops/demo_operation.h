#pragma once
// A demonstration operation: steps through a count with progress on the status
// bar and stops when asked. It shows the whole road of an operation (start,
// progress, stop, completion, shutdown while it runs) without touching files.
#include "app/tab_keys.h"
#include "ui/ops/operations.h"

namespace tidyfold {

inline const QString DEMO_OPERATION_LABEL = QStringLiteral("Demonstration");

// Starts it under tab_key; returns what run_worker returns.
bool start_demo_operation(Operations &ops, const QString &tab_key = SORTING_TAB_KEY, int steps = 100,
                          int step_ms = 100);

}  // namespace tidyfold
