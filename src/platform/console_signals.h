#pragma once
// The signals that end a program run from a terminal or a session: SIGINT, SIGTERM,
// SIGHUP and SIGQUIT.
#include <functional>

namespace tidyfold::platform {

// The signals handled by install_termination_signal_handler, in this order.
inline constexpr int TERMINATION_SIGNALS[] = {2 /*SIGINT*/, 15 /*SIGTERM*/, 1 /*SIGHUP*/, 3 /*SIGQUIT*/};

// On each of these signals, `on_signal` runs on a thread of its own (not in the
// signal handler, so it may lock and sleep); after it returns, the signal's default
// action is restored and the signal raised again, so it ends the process as it
// would have without us. Returns false when the handling could not be set up.
// Meant to be installed once per process.
bool install_termination_signal_handler(std::function<void(int)> on_signal);

}  // namespace tidyfold::platform
