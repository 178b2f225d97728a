#include "catalog/scan_index.h"

#include "app/constants.h"
#include "engine/parallel.h"

#include <QHash>
#include <functional>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

// The reader of the scan index snapshot's text.
namespace tidyfold {

// The snapshot has a JSON writer and reader of its own rather than the JSON
// library's: a catalog of a million files is one array of a million small
// rows, written in parallel pieces straight from the entries, and read back by
// one pass that checks the structure and marks where each row lies, then the
// rows on several threads, each row's six fields going straight into an entry.
// The library's reader (tree or event) does all of it on one thread and makes
// a value or a callback for every field on the way. What this one accepts is
// still strict JSON, and text that is not valid UTF-8 is refused.

namespace {

// Rows read by one thread at least.
constexpr std::size_t ROWS_PER_CHUNK = 2048;

// A scalar of the snapshot as the reader needs it; compound values only say so.
struct Value {
    enum Kind { Missing, Int, Float, Bool, String, Null, Compound, BigInt } kind = Missing;
    std::int64_t i = 0;
    double d = 0;
    bool b = false;
    QString s;
};

// Reads a whole number: a JSON number (a fraction truncated), true/false, or a
// string holding a decimal whole number; a missing value is 0.
bool whole_number(const Value &v, std::int64_t *out)
{
    switch (v.kind) {
    case Value::Missing: *out = 0; return true;
    case Value::Int: *out = v.i; return true;
    case Value::Float:
        if (!std::isfinite(v.d) || std::fabs(v.d) >= 9.2e18)
            return false;
        *out = std::int64_t(std::trunc(v.d));
        return true;
    case Value::Bool: *out = v.b ? 1 : 0; return true;
    case Value::String: {
        const QString t = v.s.trimmed();
        qsizetype k = (!t.isEmpty() && (t[0] == QLatin1Char('+') || t[0] == QLatin1Char('-'))) ? 1 : 0;
        if (k == t.size())
            return false;
        for (qsizetype j = k; j < t.size(); ++j)
            if (t[j] < QLatin1Char('0') || t[j] > QLatin1Char('9'))
                return false;
        bool ok = false;
        const qint64 n = t.toLongLong(&ok);
        if (!ok)
            return false;
        *out = n;
        return true;
    }
    default: return false;
    }
}

// A strict JSON reader over the whole text that keeps only what the snapshot
// needs: the top-level version, root and entries, and each row's six fields.
class SnapshotParser {
public:
    SnapshotParser(const char *begin, const char *end, const ScanTextRelease *release = nullptr)
        : m_p(begin), m_end(end), m_release(release)
    {
    }

    bool top_is_object = false;
    Value version;
    Value root;
    Value saved_at;
    Value file_count;
    bool entries_is_array = false;

    bool parse()
    {
        ws();
        if (m_p < m_end && *m_p == '{') {
            top_is_object = true;
            if (!top_object())
                return false;
        } else if (!value(nullptr)) {
            return false;
        }
        ws();
        return m_p == m_end;
    }

private:
    const char *m_p;
    const char *m_end;
    const ScanTextRelease *m_release;
    int m_depth = 0;

    void ws()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }
    // What follows an element or a member: a comma (*more set) or the closing
    // character, either taken; false for anything else or the end of the text.
    bool after_item(char close, bool *more)
    {
        ws();
        if (m_p >= m_end)
            return false;
        *more = *m_p == ',';
        if (!*more && *m_p != close)
            return false;
        ++m_p;
        return true;
    }
    bool lit(const char *word)
    {
        const std::size_t n = std::strlen(word);
        if (std::size_t(m_end - m_p) < n || std::memcmp(m_p, word, n) != 0)
            return false;
        m_p += n;
        return true;
    }

    static int hex(char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // A string at m_p (the opening quote); decoded into *out when out is set.
    bool string(QString *out)
    {
        ++m_p;
        const char *start = m_p;
        while (m_p < m_end) {
            const unsigned char c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                if (out)
                    *out = QString::fromUtf8(start, m_p - start);
                ++m_p;
                return true;
            }
            if (c == '\\')
                break;
            if (c < 0x20)
                return false;
            ++m_p;
        }
        // With escapes: decode piece by piece.
        QString text = QString::fromUtf8(start, m_p - start);
        while (m_p < m_end) {
            const unsigned char c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                ++m_p;
                if (out)
                    *out = std::move(text);
                return true;
            }
            if (c < 0x20)
                return false;
            if (c != '\\') {
                const char *run = m_p;
                while (m_p < m_end && *m_p != '"' && *m_p != '\\' && static_cast<unsigned char>(*m_p) >= 0x20)
                    ++m_p;
                text += QString::fromUtf8(run, m_p - run);
                continue;
            }
            if (++m_p >= m_end)
                return false;
            switch (*m_p) {
            case '"': text += QLatin1Char('"'); break;
            case '\\': text += QLatin1Char('\\'); break;
            case '/': text += QLatin1Char('/'); break;
            case 'b': text += QLatin1Char('\b'); break;
            case 'f': text += QLatin1Char('\f'); break;
            case 'n': text += QLatin1Char('\n'); break;
            case 'r': text += QLatin1Char('\r'); break;
            case 't': text += QLatin1Char('\t'); break;
            case 'u': {
                if (m_end - m_p < 5)
                    return false;
                int v = 0;
                for (int k = 1; k <= 4; ++k) {
                    const int h = hex(m_p[k]);
                    if (h < 0)
                        return false;
                    v = v * 16 + h;
                }
                text += QChar(char16_t(v));
                m_p += 4;
                break;
            }
            default: return false;
            }
            ++m_p;
        }
        return false;
    }

    bool number(Value *out)
    {
        const char *start = m_p;
        if (m_p < m_end && *m_p == '-')
            ++m_p;
        if (m_p >= m_end)
            return false;
        if (*m_p == '0') {
            ++m_p;
        } else if (*m_p >= '1' && *m_p <= '9') {
            while (m_p < m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
        } else {
            return false;
        }
        bool is_float = false;
        if (m_p < m_end && *m_p == '.') {
            is_float = true;
            ++m_p;
            if (m_p >= m_end || *m_p < '0' || *m_p > '9')
                return false;
            while (m_p < m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
        }
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
            is_float = true;
            ++m_p;
            if (m_p < m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (m_p >= m_end || *m_p < '0' || *m_p > '9')
                return false;
            while (m_p < m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
        }
        if (!out)
            return true;
        if (is_float) {
            out->kind = Value::Float;
            out->d = std::strtod(std::string(start, m_p).c_str(), nullptr);
        } else {
            const auto r = std::from_chars(start, m_p, out->i);
            out->kind = r.ec == std::errc() ? Value::Int : Value::BigInt;
        }
        return true;
    }

    // Any value; scalars are captured into *out when out is set.
    bool value(Value *out)
    {
        ws();
        if (m_p >= m_end)
            return false;
        switch (*m_p) {
        case '{':
        case '[': {
            if (out)
                out->kind = Value::Compound;
            return compound();
        }
        case '"':
            if (out) {
                out->kind = Value::String;
                return string(&out->s);
            }
            return string(nullptr);
        case 't':
            if (out) { out->kind = Value::Bool; out->b = true; }
            return lit("true");
        case 'f':
            if (out) { out->kind = Value::Bool; out->b = false; }
            return lit("false");
        case 'n':
            if (out) out->kind = Value::Null;
            return lit("null");
        default:
            return number(out);
        }
    }

    // An object or array that is only checked.
    bool compound()
    {
        if (++m_depth > 512)
            return false;
        const bool object = *m_p == '{';
        const char close = object ? '}' : ']';
        ++m_p;
        ws();
        if (m_p < m_end && *m_p == close) {
            ++m_p;
            --m_depth;
            return true;
        }
        for (;;) {
            if (object) {
                ws();
                if (m_p >= m_end || *m_p != '"' || !string(nullptr))
                    return false;
                ws();
                if (m_p >= m_end || *m_p != ':')
                    return false;
                ++m_p;
            }
            if (!value(nullptr))
                return false;
            bool more = false;
            if (!after_item(close, &more))
                return false;
            if (more)
                continue;
            --m_depth;
            return true;
        }
    }

    // A member name: a view of the text when it has no escapes, else decoded.
    bool key(std::string_view *out)
    {
        const char *start = ++m_p;
        while (m_p < m_end && *m_p != '"' && *m_p != '\\' && static_cast<unsigned char>(*m_p) >= 0x20)
            ++m_p;
        if (m_p < m_end && *m_p == '"') {
            *out = std::string_view(start, std::size_t(m_p - start));
            ++m_p;
            return true;
        }
        m_p = start - 1;
        QString decoded;
        if (!string(&decoded))
            return false;
        m_key_scratch = decoded.toStdString();
        *out = m_key_scratch;
        return true;
    }

    template <typename OnMember>
    bool members(OnMember on_member)
    {
        ++m_p;  // '{'
        ws();
        if (m_p < m_end && *m_p == '}') {
            ++m_p;
            return true;
        }
        for (;;) {
            ws();
            std::string_view name;
            if (m_p >= m_end || *m_p != '"' || !key(&name))
                return false;
            ws();
            if (m_p >= m_end || *m_p != ':')
                return false;
            ++m_p;
            ws();
            if (!on_member(name))
                return false;
            bool more = false;
            if (!after_item('}', &more))
                return false;
            if (more)
                continue;
            return true;
        }
    }

    bool top_object()
    {
        m_depth = 1;
        return members([this](std::string_view name) {
            if (name == "version") {
                version = Value();
                return value(&version);
            }
            if (name == "root") {
                root = Value();
                return value(&root);
            }
            if (name == "saved_at") {
                saved_at = Value();
                return value(&saved_at);
            }
            if (name == "file_count") {
                file_count = Value();
                return value(&file_count);
            }
            if (name == "entries") {
                spans.clear();
                if (m_p < m_end && *m_p == '[') {
                    entries_is_array = true;
                    return entries();
                }
                entries_is_array = false;
                return value(nullptr);
            }
            return value(nullptr);
        });
    }

    // Finds where the value at m_p ends, minding strings and nesting; the value
    // itself is checked later, when its row is read.
    bool skip_value()
    {
        if (m_p >= m_end)
            return false;
        if (*m_p == '"') {
            for (++m_p; m_p < m_end; ++m_p) {
                if (*m_p == '\\')
                    ++m_p;
                else if (*m_p == '"') {
                    ++m_p;
                    return true;
                }
            }
            return false;
        }
        if (*m_p == '{' || *m_p == '[') {
            int depth = 0;
            for (; m_p < m_end; ++m_p) {
                const char c = *m_p;
                if (c == '"') {
                    for (++m_p; m_p < m_end && *m_p != '"'; ++m_p)
                        if (*m_p == '\\')
                            ++m_p;
                    if (m_p >= m_end)
                        return false;
                } else if (c == '{' || c == '[') {
                    if (++depth > 512)
                        return false;
                } else if (c == '}' || c == ']') {
                    if (--depth == 0) {
                        ++m_p;
                        return true;
                    }
                }
            }
            return false;
        }
        while (m_p < m_end && *m_p != ',' && *m_p != ']' && *m_p != '}' && *m_p != ' ' && *m_p != '\n' &&
               *m_p != '\r' && *m_p != '\t')
            ++m_p;
        return true;
    }

    bool entries()
    {
        ++m_p;  // '['
        ws();
        if (m_p < m_end && *m_p == ']') {
            ++m_p;
            return true;
        }
        const char *released = m_p;
        for (;;) {
            ws();
            const char *begin = m_p;
            if (!skip_value())
                return false;
            spans.emplace_back(begin, m_p);
            if (m_release && *m_release && spans.size() % ROWS_PER_CHUNK == 0) {
                (*m_release)(released, begin);
                released = begin;
            }
            bool more = false;
            if (!after_item(']', &more))
                return false;
            if (more)
                continue;
            return true;
        }
    }

public:
    // The elements of "entries", as text spans, in file order.
    std::vector<std::pair<const char *, const char *>> spans;

    // Reads one element: a row when it is an object, checked and ignored
    // otherwise. False when it is not valid JSON.
    bool element(const char *begin, const char *end, ScanEntry *out)
    {
        m_p = begin;
        m_end = end;
        m_depth = 1;
        const bool ok = (*m_p == '{') ? row(out) : value(nullptr);
        ws();
        return ok && m_p == m_end;
    }

private:
    std::string m_key_scratch;
    QHash<QString, QString> m_ext_pool;     // one text per extension
    QHash<QString, QString> m_camera_pool;  // one text per camera name

    bool row(ScanEntry *out)
    {
        Value f[6];
        static const char *const names[] = {"path", "ext", "size", "mtime_ns", "date_iso", "camera"};
        m_depth = 3;
        const bool ok = members([&](std::string_view name) {
            for (int i = 0; i < 6; ++i) {
                if (name == names[i]) {
                    f[i] = Value();
                    return value(&f[i]);
                }
            }
            return value(nullptr);
        });
        m_depth = 1;
        if (!ok)
            return false;
        if (f[0].kind != Value::String || f[0].s.isEmpty())
            return true;
        std::int64_t size = 0, mtime = 0;
        if (!whole_number(f[2], &size) || !whole_number(f[3], &mtime))
            return true;
        ScanEntry e;
        e.path = std::move(f[0].s);
        if (f[1].kind == Value::String) {
            auto it = m_ext_pool.constFind(f[1].s);
            if (it == m_ext_pool.constEnd())
                it = m_ext_pool.insert(f[1].s, f[1].s.toLower());
            e.ext = it.value();
        } else if (f[1].kind != Value::Missing) {
            e.ext = QStringLiteral("\x01not-a-text");
        }
        e.size = size;
        e.mtime_ns = mtime;
        if (f[4].kind == Value::String && !f[4].s.isEmpty())
            e.date_iso = std::move(f[4].s);
        if (f[5].kind == Value::String && !f[5].s.isEmpty()) {
            auto it = m_camera_pool.constFind(f[5].s);
            if (it == m_camera_pool.constEnd())
                it = m_camera_pool.insert(f[5].s, f[5].s);
            e.camera = it.value();
        }
        *out = std::move(e);
        return true;
    }
};

}  // namespace

namespace {

using Spans = std::vector<std::pair<const char *, const char *>>;

// The elements of "entries" of a usable document, as text spans in file
// order; false when the document is unusable. *whole_form tells whether the
// document also has its time of saving and a file count that matches its rows.
bool document_elements(const char *begin, const char *end, const QString &root_abs, Spans *spans,
                       const ScanTextRelease &release, bool *whole_form = nullptr)
{
    // A byte-order mark makes the text unusable.
    if (end - begin >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0)
        return false;
    const int threads = catalog_thread_count();
    // Bytes that are not UTF-8 make it unusable too; checked in pieces of about
    // a megabyte cut where an ASCII byte stands, so no character is split.
    {
        const std::size_t n = std::size_t(end - begin);
        const std::size_t pieces = std::max<std::size_t>(1, n >> 20);
        std::vector<std::size_t> cut(pieces + 1, n);
        cut[0] = 0;
        for (std::size_t c = 1; c < pieces; ++c) {
            std::size_t at = n * c / pieces;
            while (at < n && static_cast<unsigned char>(begin[at]) >= 0x80)
                ++at;
            cut[c] = std::max(at, cut[c - 1]);
        }
        std::atomic<bool> valid{true};
        parallel_chunks(pieces, threads, [&](std::size_t b, std::size_t e, int) {
            for (std::size_t c = b; c < e && valid; ++c) {
                if (!_is_valid_utf8(begin + cut[c], begin + cut[c + 1]))
                    valid = false;
                if (release)
                    release(begin + cut[c], begin + cut[c + 1]);
            }
        }, 1);
        if (!valid)
            return false;
    }
    SnapshotParser parser(begin, end, &release);
    if (!parser.parse() || !parser.top_is_object)
        return false;
    std::int64_t version = 0;
    if (!whole_number(parser.version, &version) || version != SCAN_INDEX_VERSION)
        return false;
    QString root_text;
    if (parser.root.kind == Value::String)
        root_text = parser.root.s;
    else if (parser.root.kind != Value::Missing)
        return false;  // a non-text root names no folder
    if (_absolute_folder_form(root_text) != root_abs || !parser.entries_is_array)
        return false;
    if (whole_form) {
        std::int64_t count = -1;
        *whole_form = parser.saved_at.kind == Value::String && !parser.saved_at.s.isEmpty() &&
                      parser.file_count.kind == Value::Int && whole_number(parser.file_count, &count) &&
                      count == std::int64_t(parser.spans.size());
    }
    *spans = std::move(parser.spans);
    return true;
}

// Reads every element on several threads, each over its own run of
// elements: read(parser, i) for element i. False when one is not valid JSON.
bool read_elements(const char *begin, const char *end, const Spans &spans,
                   const std::function<bool(SnapshotParser &, std::size_t, int)> &read,
                   const ScanTextRelease &release)
{
    std::atomic<bool> valid{true};
    parallel_chunks(spans.size(), catalog_thread_count(), [&](std::size_t b, std::size_t e, int chunk) {
        SnapshotParser parser(begin, end);
        std::size_t released = b;
        for (std::size_t i = b; i < e && valid; ++i) {
            if (!read(parser, i, chunk))
                valid = false;
            if (release && i + 1 - released == ROWS_PER_CHUNK) {
                release(spans[released].first, spans[i].second);
                released = i + 1;
            }
        }
    }, ROWS_PER_CHUNK);
    return valid;
}

}  // namespace

std::vector<ScanEntry> parse_scan_index_rows(const QByteArray &text, const QString &root_abs, bool *ok)
{
    if (ok)
        *ok = false;
    Spans spans;
    const char *begin = text.constData(), *end = begin + text.size();
    if (!document_elements(begin, end, root_abs, &spans, {}))
        return {};
    // Each element has its place in the result; elements that are no row leave
    // theirs without a path and are taken out after, in place.
    std::vector<ScanEntry> result(spans.size());
    if (!read_elements(begin, end, spans, [&](SnapshotParser &parser, std::size_t i, int) {
            return parser.element(spans[i].first, spans[i].second, &result[i]);
        }, {}))
        return {};
    result.erase(std::remove_if(result.begin(), result.end(), [](const ScanEntry &e) { return e.path.isEmpty(); }),
                 result.end());
    if (ok)
        *ok = true;
    return result;
}

SnapshotRows parse_scan_index_snapshot_rows(const char *begin, const char *end, const QString &root_abs,
                                            const ScanTextRelease &release, bool *ok)
{
    if (ok)
        *ok = false;
    Spans spans;
    bool whole_form = false;
    if (!document_elements(begin, end, root_abs, &spans, release, &whole_form))
        return {};
    SnapshotRows out;
    std::vector<SnapshotRows::Row> &rows = out.m_rows;
    rows.resize(spans.size());
    const std::size_t blocks = std::size_t(parallel_chunk_count(spans.size(), catalog_thread_count(), ROWS_PER_CHUNK));
    out.m_bytes.resize(blocks);
    out.m_texts.assign(blocks, QStringList{QString()});
    std::vector<QHash<QString, std::uint32_t>> places(blocks);
    const auto place = [&](int block, const QString &value) {
        if (value.isEmpty())
            return std::uint32_t(0);
        QHash<QString, std::uint32_t> &known = places[std::size_t(block)];
        auto it = known.constFind(value);
        if (it == known.constEnd()) {
            it = known.insert(value, std::uint32_t(out.m_texts[std::size_t(block)].size()));
            out.m_texts[std::size_t(block)].append(value);
        }
        return it.value();
    };
    const bool valid = read_elements(begin, end, spans, [&](SnapshotParser &parser, std::size_t i, int chunk) {
        ScanEntry e;
        if (!parser.element(spans[i].first, spans[i].second, &e))
            return false;
        SnapshotRows::Row &row = rows[i];
        if (e.path.isEmpty()) {
            row.block = SnapshotRows::NO_ROW;
            return true;
        }
        QByteArray &bytes = out.m_bytes[std::size_t(chunk)];
        const QByteArray path = e.path.toUtf8();
        const QByteArray date = e.date_iso.toUtf8();
        row.block = std::uint32_t(chunk);
        row.offset = std::uint32_t(bytes.size());
        row.length = std::uint32_t(path.size());
        row.date_length = std::uint32_t(date.size());
        bytes.append(path);
        bytes.append(date);
        row.ext = place(chunk, e.ext);
        row.camera = place(chunk, e.camera);
        row.size = e.size;
        row.mtime_ns = e.mtime_ns;
        return true;
    }, release);
    if (!valid)
        return {};
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [](const SnapshotRows::Row &r) { return r.block == SnapshotRows::NO_ROW; }),
               rows.end());
    // Only a document that a save would write again row for row is current.
    out.m_whole = whole_form && rows.size() == spans.size();
    for (QByteArray &b : out.m_bytes)
        b.squeeze();
    if (ok)
        *ok = true;
    return out;
}

}  // namespace tidyfold
