#pragma once
// Which kind of build runs: the packaged (installed) program, or a run from the
// development tree. The kind is fixed when the program is built (CMake option
// TIDYFOLD_PACKAGED); the development tree is the default.
#include <optional>

namespace tidyfold {

// True in the packaged build.
bool _is_frozen_or_compiled_app();

// Tests only: pretend to be the given kind (no value: the real kind again).
void set_build_kind_for_testing(std::optional<bool> packaged);

}  // namespace tidyfold
