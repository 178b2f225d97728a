#pragma once
// The deleting paths without the window, over a fresh scan of DIR, trashing
// into the user's trash as the program does:
//   dupes DIR --clean      the duplicate cleanup (each group keeps the copy
//                          the tab lists first)
//   similar DIR --keep-best  "Keep Only Suggested Best"
// Both print {"trashed":[PATH...],"kept":[PATH...],"skipped":N}: the files
// sent, every grouped file that stays, and how many chosen files the checks
// or the trash left in place (their reasons go to the error stream).
#include <QString>

namespace tidyfold::bench {

int bench_dupes_clean(const QString &folder);
int bench_similar_keep_best(const QString &folder);

}  // namespace tidyfold::bench
