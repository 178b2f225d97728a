#pragma once
// The running ffmpeg processes, shared (by shared_ptr, see
// Operations::ffmpeg_processes()) between the workers that start them and the
// GUI thread that ends them at shutdown. Every call may come from any thread.
//
// A compressor opens a handle right after ffmpeg has started
// (ChildProcessHandle::open with the process id), registers it, waits for it in
// short slices while testing the shutdown event (Operations::_shutdown_requested),
// ends it with _terminate_process once that is set, and unregisters it when its
// wait has ended, also on failure.
#include "app/child_processes.h"

#include <QMutex>
#include <cstddef>
#include <vector>

namespace tidyfold {

class FfmpegProcesses {
public:
    // Adds to / removes from this set and the program's tracked child processes.
    // A null handle is ignored; a handle is held once; removing an absent one is harmless.
    void _register_ffmpeg_process(const ChildProcessPtr &proc);
    void _unregister_ffmpeg_process(const ChildProcessPtr &proc);

    // Ends one process: terminate, up to 2 s of polling, then kill. Blocks the caller.
    static void _terminate_process(const ChildProcessPtr &proc);

    // Ends every registered ffmpeg process, one after the other, then every
    // tracked child process. The set is copied under its lock and the processes
    // are ended outside it; the set itself is left to the compressors.
    void _terminate_active_ffmpeg_processes();

    std::size_t size() const;

private:
    mutable QMutex m_lock;
    std::vector<ChildProcessPtr> m_processes;
};

}  // namespace tidyfold
