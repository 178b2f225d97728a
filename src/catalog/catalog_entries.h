#pragma once
// The catalog's entries, held once: one array in catalog order (ascending
// lower-cased path, equal forms in walk order) and an open-addressing index
// from path to position, in place of a node per entry and a second list of
// the paths in order.
#include "catalog/scan_entry.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tidyfold {

// Entries in blocks of a fixed size: it grows without moving what it holds
// (so it never needs room for two copies), and is indexed like an array.
class EntryBlocks {
public:
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    ScanEntry &operator[](std::size_t i) { return m_blocks[i / BLOCK][i % BLOCK]; }
    const ScanEntry &operator[](std::size_t i) const { return m_blocks[i / BLOCK][i % BLOCK]; }
    void push_back(ScanEntry &&entry)
    {
        if (m_size % BLOCK == 0)
            m_blocks.push_back(std::make_unique<ScanEntry[]>(BLOCK));
        m_blocks.back()[m_size % BLOCK] = std::move(entry);
        ++m_size;
    }

private:
    static constexpr std::size_t BLOCK = 4096;
    std::vector<std::unique_ptr<ScanEntry[]>> m_blocks;
    std::size_t m_size = 0;
};

class CatalogEntries {
public:
    CatalogEntries() = default;
    // The entries in catalog order; their paths are distinct.
    explicit CatalogEntries(EntryBlocks ordered);

    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    const ScanEntry &at(std::size_t i) const { return m_entries[i]; }

    // The entry of the path, or nullptr.
    const ScanEntry *find(const QString &path) const;
    ScanEntry *find(const QString &path);

private:
    EntryBlocks m_entries;
    std::vector<std::uint32_t> m_slots;  // position + 1 (0: free), a power of two in size
};

}  // namespace tidyfold
