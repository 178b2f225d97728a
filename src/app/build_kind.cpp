#include "app/build_kind.h"

#include <atomic>

#ifndef TIDYFOLD_PACKAGED_BUILD
#define TIDYFOLD_PACKAGED_BUILD 0
#endif

namespace tidyfold {

namespace {
// -1: the real kind; 0 or 1: the kind a test asked for.
std::atomic<int> g_override{-1};
}  // namespace

bool _is_frozen_or_compiled_app()
{
    const int forced = g_override.load();
    if (forced >= 0)
        return forced == 1;
    return TIDYFOLD_PACKAGED_BUILD != 0;
}

void set_build_kind_for_testing(std::optional<bool> packaged)
{
    g_override.store(packaged ? (*packaged ? 1 : 0) : -1);
}

}  // namespace tidyfold
