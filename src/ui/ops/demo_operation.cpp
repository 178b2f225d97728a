/*
 * Runs a worker that only sleeps and counts, reporting each step through the shared signal hub
 * until the count is reached or a stop is asked for.
 */
#include "ui/ops/demo_operation.h"

#include <QThread>

namespace tidyfold {

bool start_demo_operation(Operations &ops, const QString &tab_key, int steps, int step_ms)
{
    std::shared_ptr<UISignals> hub = ops.shared_signals();
    return ops.run_worker(
        DEMO_OPERATION_LABEL,
        [hub, steps, step_ms](const CancelEvent &cancel) -> QVariant {
            int done = 0;
            // A stop is noticed only between sleeps, so it can lag by one step.
            while (done < steps && !is_cancelled(cancel)) {
                QThread::msleep(ulong(std::max(0, step_ms)));
                ++done;
                Operations::_emit_operation_progress(*hub, DEMO_OPERATION_LABEL, done, steps);
            }
            return done;
        },
        nullptr, tab_key, true);
}

}  // namespace tidyfold
