/*
 * Builds a hash index over the entries once, at construction, then finds a path by stepping from
 * its hashed slot to the next until it matches or meets a free slot.
 */
#include "catalog/catalog_entries.h"

#include "engine/parallel.h"

namespace tidyfold {

CatalogEntries::CatalogEntries(EntryBlocks ordered) : m_entries(std::move(ordered))
{
    const std::size_t n = m_entries.size();
    if (n == 0)
        return;
    // At most about two thirds of the slots fill, so a search always meets a free one: 100 entries
    // need 150 slots and get 256.
    std::size_t capacity = 8;
    while (capacity < n + n / 2)
        capacity *= 2;
    // The hashes are made on several threads; the slots are filled on one.
    std::vector<std::uint32_t> hashes(n);
    parallel_chunks(n, catalog_thread_count(), [&](std::size_t b, std::size_t e, int) {
        for (std::size_t i = b; i < e; ++i)
            hashes[i] = std::uint32_t(ScanPathHash{}(m_entries[i].path));
    });
    m_slots.assign(capacity, 0);
    const std::size_t mask = capacity - 1;
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t s = hashes[i] & mask;
        while (m_slots[s] != 0)
            s = (s + 1) & mask;
        m_slots[s] = std::uint32_t(i + 1);
    }
}

const ScanEntry *CatalogEntries::find(const QString &path) const
{
    if (m_slots.empty())
        return nullptr;
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t s = std::uint32_t(ScanPathHash{}(path)) & mask; m_slots[s] != 0; s = (s + 1) & mask) {
        const ScanEntry &e = m_entries[m_slots[s] - 1];
        if (e.path == path)
            return &e;
    }
    return nullptr;
}

// The caller must not change the path of the returned entry, because its slot was chosen from that
// path's hash.
ScanEntry *CatalogEntries::find(const QString &path)
{
    return const_cast<ScanEntry *>(std::as_const(*this).find(path));
}

}  // namespace tidyfold
