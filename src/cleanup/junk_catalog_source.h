#pragma once
// The junk walk over the program's scan catalog.
#include "cleanup/junk_scan.h"

#include <memory>

namespace tidyfold {

class ScanCatalog;

// Every catalogued file of the folder, all extensions, in the catalog's order.
// The walk source shares the catalog, so a worker may hold it safely. With
// refresh_first the catalog is brought up to date before each walk (the junk
// scan); without, the catalog as stored serves (the Sort's junk pass).
JunkWalkSource catalog_junk_walk_source(std::shared_ptr<ScanCatalog> catalog, bool refresh_first = false);

}  // namespace tidyfold
