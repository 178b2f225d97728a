/*
 * Clears all open reasons at once, so has_open_reasons() turns false.
 */
#include "ops/post_sort_loading.h"

namespace tidyfold {

void PostSortLoading::_force_stop_post_sort_loading_ui() { m_reasons.clear(); }

}  // namespace tidyfold
