#pragma once
// How the process's memory allocator is set up, once, at the start of main().

namespace tidyfold {

// Caps the C library's allocation pools at four. By default every thread that
// allocates gets a pool of its own, up to eight per core, and memory freed in
// one pool is never reused by another: after a catalogue build on fifteen
// threads the freed rows sit idle in their pools while the next build fills
// new ones. Four pools keep the worker threads from waiting on one another
// and let the next build reuse what the last one freed. Must run before any
// other thread starts. Does nothing where the C library has no such setting.
void limit_allocator_pools();

}  // namespace tidyfold
