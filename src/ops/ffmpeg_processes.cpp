/*
 * Keeps the set of running ffmpeg handles in step with the program's tracked child processes and
 * ends both on request. One mutex guards the set, and it is not held while processes are being
 * ended, so workers can still unregister theirs meanwhile.
 */
#include "ops/ffmpeg_processes.h"

#include <QMutexLocker>
#include <algorithm>

namespace tidyfold {

void FfmpegProcesses::_register_ffmpeg_process(const ChildProcessPtr &proc)
{
    if (!proc)
        return;
    _register_tracked_child_process(proc);
    QMutexLocker locker(&m_lock);
    // The search keeps a handle from being listed twice when it is registered again.
    if (std::find(m_processes.begin(), m_processes.end(), proc) == m_processes.end())
        m_processes.push_back(proc);
}

void FfmpegProcesses::_unregister_ffmpeg_process(const ChildProcessPtr &proc)
{
    if (!proc)
        return;
    _unregister_tracked_child_process(proc);
    QMutexLocker locker(&m_lock);
    // Erasing an empty tail does nothing, so an absent handle needs no test.
    m_processes.erase(std::remove(m_processes.begin(), m_processes.end(), proc), m_processes.end());
}

void FfmpegProcesses::_terminate_process(const ChildProcessPtr &proc)
{
    _terminate_external_process(proc);
}

void FfmpegProcesses::_terminate_active_ffmpeg_processes()
{
    std::vector<ChildProcessPtr> copy;
    {
        QMutexLocker locker(&m_lock);
        copy = m_processes;
    }
    for (const ChildProcessPtr &proc : copy)
        _terminate_process(proc);
    _terminate_tracked_child_processes();
}

std::size_t FfmpegProcesses::size() const
{
    QMutexLocker locker(&m_lock);
    return m_processes.size();
}

}  // namespace tidyfold
