/*
 * Derives from path text what the catalog sorts and looks up by, and checks raw bytes for UTF-8.
 * Ordering ignores letter case through _lower_path_key and _compare_lower_paths, which must agree
 * with each other, while ScanPathHash works on the exact text, so "/a" and "/A" remain separate
 * map keys. The functions share no state, though _absolute_folder_form depends on the process's
 * current folder.
 */
#include "catalog/scan_entry.h"

#include <QDir>
#include <algorithm>
#include <cstring>

namespace tidyfold {

QString _extension_of_name(const QString &file_name)
{
    qsizetype start = 0;
    while (start < file_name.size() && file_name.at(start) == QLatin1Char('.'))
        ++start;
    const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
    // A name without a dot gives -1 and a dot in the leading run lies before start, so one test
    // covers both: ".nomedia" has start 1 and dot 0.
    if (dot < start)
        return QString();
    return file_name.mid(dot).toLower();
}

QString _extension_of_path(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return _extension_of_name(slash < 0 ? path : path.mid(slash + 1));
}

QString _lower_path_key(const QString &path)
{
    const char16_t *u = reinterpret_cast<const char16_t *>(path.constData());
    const qsizetype n = path.size();
    bool upper = false;
    for (qsizetype i = 0; i < n; ++i) {
        // Anything beyond ASCII is left to Qt, whose mapping may change the length of the text,
        // which the fixed-size buffer below could not take.
        if (u[i] >= 0x80)
            return path.toLower();
        upper = upper || (u[i] >= 'A' && u[i] <= 'Z');
    }
    if (!upper)
        return path;
    QString out(n, Qt::Uninitialized);
    char16_t *d = reinterpret_cast<char16_t *>(out.data());
    for (qsizetype i = 0; i < n; ++i)
        d[i] = (u[i] >= 'A' && u[i] <= 'Z') ? char16_t(u[i] + 32) : u[i];
    return out;
}

int _compare_lower_paths(const QString &a, const QString &b)
{
    const char16_t *u = reinterpret_cast<const char16_t *>(a.constData());
    const char16_t *v = reinterpret_cast<const char16_t *>(b.constData());
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = u[i], y = v[i];
        // Lower-casing can turn a non-ASCII letter into an ASCII one, as the Kelvin sign into "k",
        // so single units no longer decide. A difference found earlier has already settled the
        // order.
        if (x >= 0x80 || y >= 0x80)
            return QString::compare(a.toLower(), b.toLower(), Qt::CaseSensitive);
        if (x >= 'A' && x <= 'Z')
            x = char16_t(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = char16_t(y + 32);
        if (x != y)
            return x < y ? -1 : 1;
    }
    // Equal up to the shorter length: the rest decides, as lower-cased text would.
    const QString &longer = a.size() > b.size() ? a : b;
    for (qsizetype i = n; i < longer.size(); ++i)
        if (longer.at(i).unicode() >= 0x80)
            return QString::compare(a.toLower(), b.toLower(), Qt::CaseSensitive);
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

QString _absolute_folder_form(const QString &path)
{
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

std::size_t ScanPathHash::operator()(const QString &s) const
{
    // 64-bit multiply-mix over the UTF-16 text, eight bytes at a time.
    const auto *p = reinterpret_cast<const unsigned char *>(s.constData());
    std::size_t n = std::size_t(s.size()) * 2;
    std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ n;
    while (n >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        h = (h ^ w) * 0xFF51AFD7ED558CCDULL;
        h ^= h >> 32;
        p += 8;
        n -= 8;
    }
    // The 2, 4 or 6 bytes left over are padded with zeros; the length in the starting value marks
    // them off from text that really ends in zero characters.
    if (n) {
        std::uint64_t w = 0;
        std::memcpy(&w, p, n);
        h = (h ^ w) * 0xC4CEB9FE1A85EC53ULL;
    }
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 32;
    return std::size_t(h);
}

bool _is_valid_utf8(const char *p, const char *end)
{
    const auto *s = reinterpret_cast<const unsigned char *>(p);
    const auto *e = reinterpret_cast<const unsigned char *>(end);
    while (s < e) {
        // Eight ASCII bytes at a time.
        if (e - s >= 8) {
            std::uint64_t word;
            std::memcpy(&word, s, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                s += 8;
                continue;
            }
        }
        const unsigned char c = *s;
        if (c < 0x80) {
            ++s;
            continue;
        }
        int n = 0;
        unsigned min = 0;
        if (c >= 0xC2 && c <= 0xDF) { n = 1; min = 0x80; }
        else if (c >= 0xE0 && c <= 0xEF) { n = 2; min = 0x800; }
        else if (c >= 0xF0 && c <= 0xF4) { n = 3; min = 0x10000; }
        else return false;
        // The sequence takes n + 1 bytes, so this keeps s[k] inside the range when the text is cut
        // short.
        if (e - s <= n)
            return false;
        // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for n of 1, 2 or 3. E2 82 AC
        // goes from 2 to 0x82 to 0x20AC, above its minimum of 0x800.
        unsigned cp = c & (0x3F >> n);
        for (int k = 1; k <= n; ++k) {
            if ((s[k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (s[k] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        s += n + 1;
    }
    return true;
}

}  // namespace tidyfold
