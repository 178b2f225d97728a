#pragma once
// The running ffmpeg processes, shared by the workers that start them and the
// GUI thread that ends them at shutdown. Every call may come from any thread.
#include <QMutex>

namespace tidyfold {

class FfmpegProcesses {
public:
    // Ends every registered ffmpeg process, then every tracked child process.
    void _terminate_active_ffmpeg_processes();

private:
    mutable QMutex m_lock;
};

}  // namespace tidyfold
