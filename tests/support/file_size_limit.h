#pragma once
// A write that fails for want of room, made without a full disk: while a
// FileSizeLimit lives, no file of this process may grow beyond `bytes`, and a
// write past it fails with EFBIG ("File too large") as one on a full disk
// fails with ENOSPC. The signal such a write raises is ignored meanwhile.
// Process-wide: use it while no other thread writes files.
#include <csignal>
#include <sys/resource.h>

namespace tidyfold::testing {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_before);
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = m_before;
        limit.rlim_cur = bytes;
        m_set = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_before);
        std::signal(SIGXFSZ, m_signal);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool active() const { return m_set; }

private:
    struct rlimit m_before {};
    void (*m_signal)(int) = nullptr;
    bool m_set = false;
};

}  // namespace tidyfold::testing
