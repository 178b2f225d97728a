#pragma once
// The services of a real run: the library catalog, the capture dates, the
// shared digest cache, the trash, the no-replace move, the compressors, the
// junk rules (a copy taken when the run starts) and the safety filter of
// scheduled runs. Made on the GUI thread; the worker owns what it captures.
#include "cleanup/junk_rules.h"
#include "sorting/sort_services.h"

#include <memory>

namespace tidyfold {

class ScanCatalog;
class UISignals;
class VideoCompressor;

struct SortServiceSources {
    std::shared_ptr<ScanCatalog> catalog;
    std::shared_ptr<UISignals> signals;  // status and log from the worker; may be null
    JunkRules junk_rules;
    // Long-lived (it remembers which encoders work); a fresh one when null.
    std::shared_ptr<VideoCompressor> video_compressor;
    bool recurring_run = false;  // junk is then recycled only when it is complete and settled
};

SortServices make_sort_services(const SortServiceSources &sources);

}  // namespace tidyfold
