#pragma once
// Temporary files left behind by a run that was killed. A run that writes
// temporary files (sorting, compressing, organizing, a move across file
// systems) holds a TempFileRun while it goes; every temporary it writes is
// created after its start and never given an older modification time, so a
// file of exactly the temporary naming whose modification time lies before the
// start of every run now going belongs to none of them: it is a leftover.
#include <QString>
#include <cstdint>

namespace tidyfold::platform {

// Marks one run as going from its construction (its start) to its end. Any
// thread; runs may overlap.
class TempFileRun {
public:
    TempFileRun();
    ~TempFileRun();
    TempFileRun(const TempFileRun &) = delete;
    TempFileRun &operator=(const TempFileRun &) = delete;

private:
    std::int64_t m_started_ns;
};

// Seconds a leftover must lie before the earliest start of the runs going (file
// systems keep coarse times; clocks of file servers drift a little).
inline constexpr std::int64_t LEFTOVER_GRACE_SECONDS = 60;
// With no run going, the age a temporary must have to count as a leftover.
inline constexpr std::int64_t LEFTOVER_AGE_WITHOUT_RUN_SECONDS = 3600;

// The modification time (nanoseconds since the epoch) before which a temporary
// file is a leftover, as of now.
std::int64_t leftover_cutoff_ns();

// Removes the leftovers directly in the open folder `dir_fd`: regular files
// (links are never followed) named exactly by the temporary naming whose
// modification time lies before leftover_cutoff_ns(). Nothing else is touched.
// Returns how many went.
int remove_leftover_temp_files_at(int dir_fd);

// As remove_leftover_temp_files_at, at most once per folder (by identity) for
// the set of runs now going: a later call for the same folder is free until a
// new run starts. For steps that write into many folders, file after file.
// With no run going, every call sweeps.
int remove_leftover_temp_files_once_at(int dir_fd);

// As remove_leftover_temp_files_once_at for a folder named by path; a final
// link is not followed.
int remove_leftover_temp_files_once(const QString &folder);

}  // namespace tidyfold::platform
