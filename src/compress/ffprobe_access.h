#pragma once
// How the capture-date reader reaches ffprobe in the program: the usual
// discovery (known folder, then the search path) at every call, and one probe
// run with its time limit.
#include "catalog/media_dates.h"
#include "compress/ffmpeg_tools.h"

namespace tidyfold {

inline FfprobeAccess program_ffprobe_access()
{
    return FfprobeAccess{[] { return _preferred_ffmpeg_tools().second; },
                         [](const QString &ffprobe, const QStringList &args) { return _ffprobe_value(ffprobe, args); }};
}

}  // namespace tidyfold
