#include "ops/ffmpeg_processes.h"

namespace tidyfold {

void FfmpegProcesses::_terminate_active_ffmpeg_processes() {}

}  // namespace tidyfold
