/*
 * Compares and reads the paths of snapshot rows, which are kept as UTF-8 bytes, and loads those
 * rows from the cached snapshot. The comparisons walk the raw bytes as long as these are ASCII and
 * decode a row to a QString only when another character turns up before the answer is known.
 * Loading maps the snapshot, lets the parser build the rows from the mapping, and drops the
 * mapping before returning.
 */
#include "catalog/scan_index.h"

#include <QFile>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace tidyfold {

namespace {

// Capitals lie 32 below their small letters in ASCII, so A (65) becomes a (97); everything else is
// returned as it is.
inline char16_t lower_ascii(char16_t c) { return (c >= 'A' && c <= 'Z') ? char16_t(c + 32) : c; }

// Compares UTF-8 bytes (a) with text (b) lower-cased, where both are ASCII;
// nothing when a character outside ASCII takes part.
std::optional<int> compare_ascii_lower(const char *a, qsizetype a_length, const QString &b)
{
    const char16_t *v = reinterpret_cast<const char16_t *>(b.constData());
    const qsizetype n = std::min(a_length, b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = static_cast<unsigned char>(a[i]);
        const char16_t y = v[i];
        if (x >= 0x80 || y >= 0x80)
            return std::nullopt;
        // The first difference settles the order, so characters after it are not looked at: B.jpg
        // against a.jpg gives 1 at the first letter.
        const char16_t lx = lower_ascii(x), ly = lower_ascii(y);
        if (lx != ly)
            return lx < ly ? -1 : 1;
    }
    // The common part is equal here. The longer side's tail must still be checked, since a
    // character outside ASCII there leaves the decision to the caller's full comparison.
    for (qsizetype i = n; i < a_length; ++i)
        if (static_cast<unsigned char>(a[i]) >= 0x80)
            return std::nullopt;
    for (qsizetype i = n; i < b.size(); ++i)
        if (v[i] >= 0x80)
            return std::nullopt;
    // A prefix sorts before the longer text: ab against ABC gives -1.
    if (a_length == b.size())
        return 0;
    return a_length < b.size() ? -1 : 1;
}

}  // namespace

QString SnapshotRows::path(std::size_t i) const { return QString::fromUtf8(bytes(i), m_rows[i].length); }

QString SnapshotRows::date_iso_of(std::size_t i) const
{
    if (m_rows[i].date_length == 0)
        return QString();
    // The date's bytes follow the path's directly, so the path length is also the date's offset.
    return QString::fromUtf8(bytes(i) + m_rows[i].length, m_rows[i].date_length);
}

int SnapshotRows::compare_lower(std::size_t i, const QString &other) const
{
    if (const auto c = compare_ascii_lower(bytes(i), m_rows[i].length, other))
        return *c;
    return _compare_lower_paths(path(i), other);
}

int SnapshotRows::compare_lower(std::size_t i, std::size_t j) const
{
    // The same order as the overload above, but both sides are bytes, so neither row is decoded
    // while the text stays ASCII.
    const char *a = bytes(i), *b = bytes(j);
    const qsizetype la = m_rows[i].length, lb = m_rows[j].length;
    const qsizetype n = std::min(la, lb);
    bool ascii = true;
    int c = 0;
    for (qsizetype k = 0; k < n && c == 0; ++k) {
        const unsigned char x = static_cast<unsigned char>(a[k]), y = static_cast<unsigned char>(b[k]);
        if (x >= 0x80 || y >= 0x80) {
            ascii = false;
            break;
        }
        const char16_t lx = lower_ascii(x), ly = lower_ascii(y);
        if (lx != ly)
            c = lx < ly ? -1 : 1;
    }
    if (ascii && c != 0)
        return c;
    // Reached with an equal common part or with ascii already false. Only the longer row has bytes
    // from n on, so its tail alone is tested.
    for (qsizetype k = n; ascii && k < std::max(la, lb); ++k)
        ascii = static_cast<unsigned char>((la > lb ? a : b)[k]) < 0x80;
    if (!ascii)
        return _compare_lower_paths(path(i), path(j));
    if (la == lb)
        return 0;
    return la < lb ? -1 : 1;
}

bool SnapshotRows::same_path(std::size_t i, const QString &other) const
{
    const char *a = bytes(i);
    const qsizetype length = m_rows[i].length;
    const char16_t *v = reinterpret_cast<const char16_t *>(other.constData());
    bool ascii = true;
    for (qsizetype k = 0; k < length && k < other.size(); ++k) {
        // Unlike compare_lower, this is case-sensitive: no letter is lower-cased.
        const char16_t x = static_cast<unsigned char>(a[k]);
        if (x >= 0x80 || v[k] >= 0x80) {
            ascii = false;
            break;
        }
        if (x != v[k])
            return false;
    }
    // Lengths can be compared only for ASCII, where one byte is one UTF-16 unit; é takes two bytes
    // but one unit. Everything still undecided is decoded and compared whole.
    if (ascii && length == other.size())
        return true;
    return path(i) == other;
}

bool SnapshotRows::same_path(std::size_t i, std::size_t j) const
{
    // The lengths are compared first, so memcmp stays within both rows.
    return m_rows[i].length == m_rows[j].length && std::memcmp(bytes(i), bytes(j), m_rows[i].length) == 0;
}

SnapshotRows _load_scan_index_snapshot_rows(const QString &root_abs)
{
    // Mapped rather than read: each pass over the text hands back the pages it
    // is done with, so the whole text is never held at once. The file is only
    // ever replaced by a rename, never rewritten in place.
    const QString path = _scan_index_cache_path(root_abs);
    if (path.isEmpty())
        return {};
    QFile file(path);
    // An empty file is turned away here because a mapping of length zero cannot be made.
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0)
        return {};
    const qint64 size = file.size();
    uchar *map = file.map(0, size);
    // Where mapping fails, the text is read into memory and parsed without handing pages back.
    if (!map) {
        const auto text = read_scan_index_text(root_abs);
        return text ? parse_scan_index_snapshot_rows(text->constData(), text->constData() + text->size(), root_abs)
                    : SnapshotRows();
    }
    const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const auto hand_back = [page](const char *from, const char *to) {
        // The start is rounded up and the end down, so a page only partly done with is kept. With
        // 4096-byte pages, 5000 to 20000 gives back 8192 to 16384, and 5000 to 6000 gives back
        // nothing. The mask relies on the page size being a power of two.
        const std::uintptr_t a = (std::uintptr_t(from) + page - 1) & ~(page - 1);
        const std::uintptr_t b = std::uintptr_t(to) & ~(page - 1);
        if (b > a)
            ::madvise(reinterpret_cast<void *>(a), b - a, MADV_DONTNEED);
    };
    const char *begin = reinterpret_cast<const char *>(map);
    SnapshotRows rows = parse_scan_index_snapshot_rows(begin, begin + size, root_abs, hand_back);
    // The rows outlive the mapping, so nothing in them may point into it.
    file.unmap(map);
    return rows;
}

}  // namespace tidyfold
