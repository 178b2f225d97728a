#pragma once
// "Cannot be read" for a test that runs as root: while an OtherUserFiles
// lives, the calling thread opens files as the user "nobody" (its file-system
// user id is dropped, and with it the thread's right to pass over file
// permissions), so a mode-000 file fails with "Permission denied" as it does
// for its owner. Other threads, and programs started meanwhile, are not
// affected. Without root the thread stays as it is: a mode-000 file is then
// unreadable to its owner anyway.
#include <sys/fsuid.h>
#include <unistd.h>

namespace tidyfold::testing {

class OtherUserFiles {
public:
    OtherUserFiles()
    {
        if (::geteuid() == 0) {
            m_before = ::setfsuid(65534);
            m_dropped = true;
        }
    }
    ~OtherUserFiles()
    {
        if (m_dropped)
            ::setfsuid(uid_t(m_before));
    }
    OtherUserFiles(const OtherUserFiles &) = delete;
    OtherUserFiles &operator=(const OtherUserFiles &) = delete;

private:
    int m_before = 0;
    bool m_dropped = false;
};

}  // namespace tidyfold::testing
