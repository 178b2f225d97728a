#include "catalog/scan_index.h"

#include "app/constants.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTimeZone>
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <fcntl.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tidyfold {

namespace {

// Saves of one snapshot never overlap: one lock from opening the temporary
// file until the rename.
std::mutex g_save_lock;

void append_json_string(std::string &out, const QByteArray &utf8)
{
    out.push_back('"');
    for (const char ch : utf8) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out.append(buf);
            } else {
                out.push_back(ch);
            }
        }
    }
    out.push_back('"');
}

void append_int(std::string &out, std::int64_t v)
{
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// A JSON value of the snapshot as the reader needs it.
struct Value {
    enum Kind { Missing, Int, UInt, Float, Bool, String, Null, Compound } kind = Missing;
    Value() = default;
    explicit Value(Kind k) : kind(k) {}
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double d = 0;
    bool b = false;
    std::string s;
};

// Reads a whole number: a JSON number (a fraction truncated), true/false, or a
// string holding a decimal whole number; a missing value is 0.
bool whole_number(const Value &v, std::int64_t *out)
{
    switch (v.kind) {
    case Value::Missing: *out = 0; return true;
    case Value::Int: *out = v.i; return true;
    case Value::UInt:
        if (v.u > std::uint64_t(INT64_MAX))
            return false;
        *out = std::int64_t(v.u);
        return true;
    case Value::Float:
        if (!std::isfinite(v.d) || std::fabs(v.d) >= 9.2e18)
            return false;
        *out = std::int64_t(std::trunc(v.d));
        return true;
    case Value::Bool: *out = v.b ? 1 : 0; return true;
    case Value::String: {
        const QByteArray t = QByteArray::fromStdString(v.s).trimmed();
        if (t.isEmpty())
            return false;
        qsizetype k = (t[0] == '+' || t[0] == '-') ? 1 : 0;
        if (k == t.size())
            return false;
        for (qsizetype j = k; j < t.size(); ++j)
            if (t[j] < '0' || t[j] > '9')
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

// Streams the document once, keeping the top-level keys and the rows of
// "entries" without building a tree.
class SnapshotReader : public nlohmann::json_sax<nlohmann::json> {
public:
    bool top_is_object = false;
    bool saw_first = false;
    Value version;
    Value root;
    bool entries_is_array = false;
    std::vector<std::array<Value, 6>> rows;

    bool null() override { return scalar(Value(Value::Null)); }
    bool boolean(bool val) override
    {
        Value v(Value::Bool);
        v.b = val;
        return scalar(std::move(v));
    }
    bool number_integer(number_integer_t val) override
    {
        Value v(Value::Int);
        v.i = val;
        return scalar(std::move(v));
    }
    bool number_unsigned(number_unsigned_t val) override
    {
        Value v(Value::UInt);
        v.u = val;
        return scalar(std::move(v));
    }
    bool number_float(number_float_t val, const string_t &) override
    {
        Value v(Value::Float);
        v.d = val;
        return scalar(std::move(v));
    }
    bool string(string_t &val) override
    {
        Value v(Value::String);
        v.s = std::move(val);
        return scalar(std::move(v));
    }
    bool binary(binary_t &) override { return scalar(Value(Value::Compound)); }

    bool start_object(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }

    bool key(string_t &val) override
    {
        if (m_skip == 0) {
            if (m_depth == 1)
                m_top_key = std::move(val);
            else if (m_depth == 3)
                m_row_field = field_index(val);
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override
    {
        return false;
    }

private:
    int m_depth = 0;  // 1: top object, 2: entries array, 3: a row object
    int m_skip = 0;   // depth of a subtree being skipped
    std::string m_top_key;
    int m_row_field = -1;
    bool m_in_entries = false;

    static int field_index(const std::string &k)
    {
        static const char *names[] = {"path", "ext", "size", "mtime_ns", "date_iso", "camera"};
        for (int i = 0; i < 6; ++i)
            if (k == names[i])
                return i;
        return -1;
    }

    void place(Value &&v)
    {
        if (m_depth == 1) {
            if (m_top_key == "version")
                version = std::move(v);
            else if (m_top_key == "root")
                root = std::move(v);
            else if (m_top_key == "entries")
                entries_is_array = false;
        } else if (m_depth == 3 && m_row_field >= 0) {
            rows.back()[std::size_t(m_row_field)] = std::move(v);
        }
        // Scalars directly in the entries array are rows that are not objects: ignored.
    }

    bool scalar(Value &&v)
    {
        if (!saw_first) {
            saw_first = true;  // a document that is not an object
            return true;
        }
        if (m_skip == 0)
            place(std::move(v));
        return true;
    }

    bool open(bool object)
    {
        if (!saw_first) {
            saw_first = true;
            top_is_object = object;
            m_depth = 1;
            if (!object)
                m_skip = 1;
            return true;
        }
        if (m_skip > 0) {
            ++m_skip;
            return true;
        }
        if (m_depth == 1 && !object && m_top_key == "entries") {
            entries_is_array = true;
            rows.clear();
            m_depth = 2;
            m_in_entries = true;
            return true;
        }
        if (m_depth == 2 && object) {
            rows.emplace_back();
            m_row_field = -1;
            m_depth = 3;
            return true;
        }
        if (m_depth == 3 && m_row_field >= 0)
            rows.back()[std::size_t(m_row_field)] = Value(Value::Compound);
        if (m_depth == 1 && object && m_top_key == "entries")
            entries_is_array = false;
        if (m_depth == 1 && (m_top_key == "version" || m_top_key == "root")) {
            Value &slot = m_top_key == "version" ? version : root;
            slot = Value(Value::Compound);
        }
        m_skip = 1;
        return true;
    }

    bool close()
    {
        if (m_skip > 0) {
            --m_skip;
            return true;
        }
        if (m_depth == 3) {
            m_depth = 2;
        } else if (m_depth == 2) {
            m_depth = 1;
            m_in_entries = false;
        } else {
            m_depth = 0;
        }
        return true;
    }
};

QString utc_now_text()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

bool write_all(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

}  // namespace

QString _scan_index_cache_dir()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty())
        return QString();
    if (!QDir().mkpath(base))
        return QString();
    const QString dir = base + QLatin1Char('/') + SCAN_INDEX_DIR_NAME;
    const QByteArray native = QFile::encodeName(dir);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    struct stat sb;
    if (::lstat(native.constData(), &sb) != 0 || !S_ISDIR(sb.st_mode) || sb.st_uid != ::getuid())
        return QString();
    if ((sb.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return QString();
    return dir;
}

QString _scan_index_cache_path(const QString &root_abs)
{
    const QString dir = _scan_index_cache_dir();
    if (dir.isEmpty())
        return QString();
    const QByteArray digest =
        QCryptographicHash::hash(_lower_path_key(root_abs).toUtf8(), QCryptographicHash::Sha1).toHex();
    return dir + QStringLiteral("/scan_index_v") + QString::number(SCAN_INDEX_VERSION) + QLatin1Char('_') +
           QString::fromLatin1(digest.left(16)) + QStringLiteral(".json");
}

QByteArray scan_index_document(const QString &root_abs, const ScanEntryMap &entries, const QString &saved_at)
{
    struct Row {
        QString key;
        const ScanEntry *entry;
    };
    std::vector<Row> rows;
    rows.reserve(std::size_t(entries.size()));
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        rows.push_back({_lower_path_key(it.key()), &it.value()});
    std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
        if (a.key != b.key)
            return a.key < b.key;
        return a.entry->path < b.entry->path;
    });
    std::string out;
    out.reserve(std::size_t(entries.size()) * 140 + 256);
    out.append("{\"version\": ");
    append_int(out, SCAN_INDEX_VERSION);
    out.append(", \"root\": ");
    append_json_string(out, root_abs.toUtf8());
    out.append(", \"saved_at\": ");
    append_json_string(out, saved_at.toUtf8());
    out.append(", \"file_count\": ");
    append_int(out, std::int64_t(rows.size()));
    out.append(", \"entries\": [");
    bool first = true;
    for (const Row &row : rows) {
        const ScanEntry &e = *row.entry;
        if (!first)
            out.append(", ");
        first = false;
        out.append("{\"path\": ");
        append_json_string(out, e.path.toUtf8());
        out.append(", \"ext\": ");
        append_json_string(out, e.ext.toUtf8());
        out.append(", \"size\": ");
        append_int(out, e.size);
        out.append(", \"mtime_ns\": ");
        append_int(out, e.mtime_ns);
        if (!e.date_iso.isEmpty()) {
            out.append(", \"date_iso\": ");
            append_json_string(out, e.date_iso.toUtf8());
        }
        if (!e.camera.isEmpty()) {
            out.append(", \"camera\": ");
            append_json_string(out, e.camera.toUtf8());
        }
        out.push_back('}');
    }
    out.append("]}");
    return QByteArray::fromStdString(out);
}

ScanEntryMap parse_scan_index_document(const QByteArray &text, const QString &root_abs, bool *ok)
{
    if (ok)
        *ok = false;
    ScanEntryMap result;
    // A byte-order mark makes the text unusable (the reader would skip it).
    if (text.startsWith("\xEF\xBB\xBF"))
        return result;
    SnapshotReader reader;
    bool parsed = false;
    try {
        parsed = nlohmann::json::sax_parse(text.constData(), text.constData() + text.size(), &reader);
    } catch (const std::exception &) {
        parsed = false;
    }
    if (!parsed || !reader.top_is_object)
        return result;
    std::int64_t version = 0;
    if (!whole_number(reader.version, &version) || version != SCAN_INDEX_VERSION)
        return result;
    QString root_text;
    if (reader.root.kind == Value::String)
        root_text = QString::fromStdString(reader.root.s);
    else if (reader.root.kind != Value::Missing)
        return result;  // a non-text root names no folder
    if (_absolute_folder_form(root_text) != root_abs)
        return result;
    if (!reader.entries_is_array)
        return result;
    result.reserve(qsizetype(reader.rows.size()));
    for (auto &row : reader.rows) {
        const Value &path = row[0];
        if (path.kind != Value::String || path.s.empty())
            continue;
        std::int64_t size = 0, mtime = 0;
        if (!whole_number(row[2], &size) || !whole_number(row[3], &mtime))
            continue;
        ScanEntry e;
        e.path = QString::fromStdString(path.s);
        if (row[1].kind == Value::String)
            e.ext = QString::fromStdString(row[1].s).toLower();
        else if (row[1].kind != Value::Missing)
            e.ext = QStringLiteral("\x01not-a-text");
        e.size = size;
        e.mtime_ns = mtime;
        if (row[4].kind == Value::String && !row[4].s.empty())
            e.date_iso = QString::fromStdString(row[4].s);
        if (row[5].kind == Value::String && !row[5].s.empty())
            e.camera = QString::fromStdString(row[5].s);
        result.insert(e.path, std::move(e));
    }
    if (ok)
        *ok = true;
    return result;
}

ScanEntryMap _load_scan_index_snapshot(const QString &root_abs)
{
    const QString path = _scan_index_cache_path(root_abs);
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return {};
    file.close();
    return parse_scan_index_document(text, root_abs);
}

void _save_scan_index_snapshot(const QString &root_abs, const ScanEntryMap &entries)
{
    const QString path = _scan_index_cache_path(root_abs);
    if (path.isEmpty())
        return;
    const QByteArray text = scan_index_document(root_abs, entries, utc_now_text());
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temp = target + ".tmp";
    std::lock_guard<std::mutex> lock(g_save_lock);
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        ::unlink(temp.constData());
        return;
    }
    bool ok = ::fchmod(fd, 0600) == 0 && write_all(fd, text.constData(), std::size_t(text.size()));
    ok = (::close(fd) == 0) && ok;
    // rename() replaces an existing snapshot atomically.
    if (!ok || ::rename(temp.constData(), target.constData()) != 0)
        ::unlink(temp.constData());
}

}  // namespace tidyfold
