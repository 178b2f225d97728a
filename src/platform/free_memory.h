#pragma once
// Hands the pages a large piece of work has freed back to the system.
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tidyfold::platform {

// The allocator keeps what threads free in their own arenas for later use;
// after a catalog build the walk's threads are gone and what they held would
// stay counted against the program until the end. Trims every arena (glibc);
// a no-op elsewhere.
inline void return_free_memory()
{
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

}  // namespace tidyfold::platform
