#pragma once
// The catalog's entries, held once: one array in catalog order (ascending
// lower-cased path, equal forms in walk order) and an open-addressing index
// from path to position, in place of a node per entry and a second list of
// the paths in order.
#include "catalog/scan_entry.h"

#include <cstdint>
#include <vector>

namespace tidyfold {

class CatalogEntries {
public:
    CatalogEntries() = default;
    // The entries in catalog order; their paths are distinct.
    explicit CatalogEntries(std::vector<ScanEntry> ordered);

    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    const ScanEntry &at(std::size_t i) const { return m_entries[i]; }
    std::vector<ScanEntry>::const_iterator begin() const { return m_entries.begin(); }
    std::vector<ScanEntry>::const_iterator end() const { return m_entries.end(); }

    // The entry of the path, or nullptr.
    const ScanEntry *find(const QString &path) const;
    ScanEntry *find(const QString &path);

private:
    std::vector<ScanEntry> m_entries;
    std::vector<std::uint32_t> m_slots;  // position + 1 (0: free), a power of two in size
};

}  // namespace tidyfold
