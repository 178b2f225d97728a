#include "cleanup/junk_rules.h"

#include "cleanup/media_content.h"
#include "platform/file_head.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>

namespace tidyfold {

namespace {

using json = nlohmann::ordered_json;

// Loose truth value of a stored value: false, null, zero, an empty text, an
// empty list and an empty record are off; everything else is on.
bool json_truth(const json &value)
{
    switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
        return false;
    case json::value_t::boolean:
        return value.get<bool>();
    case json::value_t::number_integer:
        return value.get<std::int64_t>() != 0;
    case json::value_t::number_unsigned:
        return value.get<std::uint64_t>() != 0;
    case json::value_t::number_float:
        return value.get<double>() != 0.0;
    case json::value_t::string:
        return !value.get_ref<const std::string &>().empty();
    case json::value_t::array:
    case json::value_t::object:
    case json::value_t::binary:
        return !value.empty();
    }
    return false;
}

// The text form of a stored `custom` value: "" when it is false in the loose
// sense, its text when it is a string, else its JSON text; trimmed.
QString custom_text(const json &value)
{
    if (!json_truth(value))
        return {};
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>()).trimmed();
    if (value.is_boolean())
        return QStringLiteral("True");
    return QString::fromStdString(value.dump()).trimmed();
}

bool is_separator(QChar c) { return c == QLatin1Char('/') || c == QLatin1Char('\\'); }

QStringList split_components(const QString &path)
{
    QStringList parts;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= path.size(); ++i) {
        if (i == path.size() || is_separator(path.at(i))) {
            if (i > start)
                parts.append(path.mid(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// Components of `path` below `root`, formed lexically: both are made absolute
// against the current folder and cleaned, the common leading components are
// dropped, and "." and ".." never appear (a file outside the root keeps the
// components below the nearest common folder).
QStringList relative_components(const QString &path, const QString &root)
{
    auto absolute = [](QString p) {
        p.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (!QDir::isAbsolutePath(p))
            p = QDir::current().absoluteFilePath(p);
        return QDir::cleanPath(p);
    };
    const QStringList file_parts = split_components(absolute(path));
    const QStringList root_parts = split_components(absolute(root));
    qsizetype common = 0;
    while (common < file_parts.size() && common < root_parts.size() && file_parts.at(common) == root_parts.at(common))
        ++common;
    return file_parts.mid(common);
}

// The extension of a (lower-cased) file name: from its last dot to the end,
// provided some character other than a dot stands before that dot.
QString junk_extension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return {};
    for (qsizetype i = 0; i < dot; ++i) {
        if (name.at(i) != QLatin1Char('.'))
            return name.mid(dot);
    }
    return {};
}

// Whether a custom item uses wildcard characters: `*`, `?`, or a `[...]` set.
bool has_wildcard_syntax(const QString &item)
{
    if (item.contains(QLatin1Char('*')) || item.contains(QLatin1Char('?')))
        return true;
    const qsizetype open = item.indexOf(QLatin1Char('['));
    return open >= 0 && item.indexOf(QLatin1Char(']'), open + 2) > open;
}

// Whether a (lower-cased) pattern fits every name a photo or video may bear:
// tried on a few names of each media extension.
bool matches_every_media_name(const QString &pattern)
{
    static const QStringList names = [] {
        QStringList out;
        for (const QString &ext : MEDIA_EXTENSIONS) {
            for (const char *stem : {"a", "img_0001", "photo 2019-05-01", "dsc00042 (1)"})
                out.append(QLatin1String(stem) + ext);
        }
        return out;
    }();
    for (const QString &name : names) {
        if (!junk_wildcard_match(pattern, name))
            return false;
    }
    return true;
}

bool match_one(const QString &pattern, qsizetype &p, QChar c);

// Whether a (lower-cased) wildcard pattern fits some name of a photo or video
// and no other name. Hidden names (a leading dot, as in .jpg) are left out: by
// the extension rule they have no extension, so *.jpg would otherwise never
// count. Exact otherwise: the pattern is walked as an automaton together with
// the extension rule (the text from the last dot), over the characters that
// tell names apart: the dot, each character of a media extension, and one
// stand-in for every other character.
bool fits_media_names_only(const QString &pattern)
{
    static const QString ext_chars = [] {
        QString out;
        for (const QString &ext : JUNK_SPARED_MEDIA_EXTENSIONS) {
            for (QChar c : ext) {
                if (c != QLatin1Char('.') && !out.contains(c))
                    out.append(c);
            }
        }
        return out;
    }();
    const QChar other(0x1);  // stands for any character outside ext_chars and the dot
    QString classes = QStringLiteral(".") + ext_chars;
    classes.append(other);

    // The pattern's elements: a star, or one character's test with the classes it admits.
    struct Element {
        bool star = false;
        QString admits;
    };
    QList<Element> elements;
    for (qsizetype p = 0; p < pattern.size();) {
        if (pattern.at(p) == QLatin1Char('*')) {
            elements.append(Element{true, {}});
            ++p;
            continue;
        }
        Element element;
        qsizetype next = p;
        for (QChar c : classes) {
            if (c == other)
                continue;
            next = p;
            if (match_one(pattern, next, c))
                element.admits.append(c);
        }
        const bool is_set = pattern.at(p) == QLatin1Char('[') && next > p + 1;
        if (pattern.at(p) == QLatin1Char('?')) {
            element.admits.append(other);
        } else if (!is_set) {
            if (!classes.contains(pattern.at(p)))
                element.admits.append(other);
        } else {
            for (int u = 1; u <= 0xFFFF; ++u) {
                const QChar c(static_cast<char16_t>(u));
                qsizetype probe = p;
                if (c != QLatin1Char('.') && !ext_chars.contains(c) && match_one(pattern, probe, c)) {
                    element.admits.append(other);
                    break;
                }
            }
        }
        elements.append(element);
        p = next;
    }

    // What is known of the name read so far.
    struct State {
        qsizetype pos = 0;
        bool started = false;  // one character read (never a dot)
        bool in_extension = false;
        QString extension;  // from the last dot; "#" once it fits no media extension
    };
    // The next state after one more character, or nothing for a leading dot.
    auto step = [&](State s, QChar c) -> std::optional<State> {
        if (c == QLatin1Char('.')) {
            if (!s.started)
                return std::nullopt;
            s.in_extension = true;
            s.extension = QStringLiteral(".");
            return s;
        }
        s.started = true;
        if (s.in_extension && s.extension != QLatin1String("#")) {
            const QString longer = s.extension + c;
            bool prefix = false;
            for (const QString &ext : JUNK_SPARED_MEDIA_EXTENSIONS)
                prefix = prefix || ext.startsWith(longer);
            s.extension = prefix ? longer : QStringLiteral("#");
        }
        return s;
    };
    auto key = [](const State &s) {
        return QStringLiteral("%1|%2%3|%4").arg(s.pos).arg(int(s.started)).arg(int(s.in_extension)).arg(s.extension);
    };

    bool fits_media = false;
    QSet<QString> seen;
    QList<State> todo{State{}};
    while (!todo.isEmpty()) {
        const State s = todo.takeLast();
        if (seen.contains(key(s)))
            continue;
        seen.insert(key(s));
        if (s.pos == elements.size() && s.started) {
            if (s.in_extension && JUNK_SPARED_MEDIA_EXTENSIONS.contains(s.extension))
                fits_media = true;
            else
                return false;  // some other name fits
        }
        if (s.pos == elements.size())
            continue;
        const Element &element = elements.at(s.pos);
        if (element.star) {
            State skip = s;
            ++skip.pos;
            todo.append(skip);
            for (QChar c : classes) {
                if (const auto next = step(s, c))
                    todo.append(*next);
            }
            continue;
        }
        for (QChar c : element.admits) {
            if (auto next = step(s, c)) {
                ++next->pos;
                todo.append(*next);
            }
        }
    }
    return fits_media;
}

bool match_set(const QString &pattern, qsizetype &p, QChar c, bool &matched)
{
    // `p` points just after '['. On success, it is moved past the closing ']'.
    qsizetype i = p;
    bool negate = false;
    if (i < pattern.size() && pattern.at(i) == QLatin1Char('!')) {
        negate = true;
        ++i;
    }
    const qsizetype set_start = i;
    if (i < pattern.size() && pattern.at(i) == QLatin1Char(']'))
        ++i;  // a ']' first in the set is a member
    while (i < pattern.size() && pattern.at(i) != QLatin1Char(']'))
        ++i;
    if (i >= pattern.size())
        return false;  // no closing bracket: the '[' is literal
    const qsizetype set_end = i;
    bool in_set = false;
    for (qsizetype k = set_start; k < set_end; ++k) {
        const QChar lo = pattern.at(k);
        if (k + 2 < set_end && pattern.at(k + 1) == QLatin1Char('-')) {
            const QChar hi = pattern.at(k + 2);
            if (lo <= c && c <= hi)
                in_set = true;
            k += 2;
        } else if (lo == c) {
            in_set = true;
        }
    }
    matched = negate ? !in_set : in_set;
    p = set_end + 1;
    return true;
}

// One pattern element at `p` against one character: advances `p` past the
// element and tells whether it matches. `*` is handled by the caller.
bool match_one(const QString &pattern, qsizetype &p, QChar c)
{
    const QChar pc = pattern.at(p);
    if (pc == QLatin1Char('?')) {
        ++p;
        return true;
    }
    if (pc == QLatin1Char('[')) {
        qsizetype next = p + 1;
        bool matched = false;
        if (match_set(pattern, next, c, matched)) {
            p = next;
            return matched;
        }
    }
    ++p;
    return pc == c;
}

}  // namespace

std::optional<bool> JunkScanOptions::checked_value(const QString &key) const
{
    for (const auto &[k, on] : checked) {
        if (k == key)
            return on;
    }
    return std::nullopt;
}

void JunkScanOptions::set_checked(const QString &key, bool on)
{
    for (auto &[k, value] : checked) {
        if (k == key) {
            value = on;
            return;
        }
    }
    checked.append({key, on});
}

JunkScanOptions _default_junk_scan_options()
{
    JunkScanOptions options;
    for (const JunkRuleRow &row : JUNK_SCAN_DEFAULT_RULES())
        options.checked.append({row.key, row.default_on});
    return options;
}

JunkScanOptions _load_junk_scan_options(const json &settings_record)
{
    JunkScanOptions options = _default_junk_scan_options();
    if (!settings_record.is_object())
        return options;
    const auto stored_it = settings_record.find(JUNK_SCAN_SETTINGS_KEY.toStdString());
    if (stored_it == settings_record.end() || !stored_it->is_object())
        return options;
    const json &stored = *stored_it;
    const auto checked_it = stored.find("checked");
    if (checked_it != stored.end() && checked_it->is_object()) {
        for (const JunkRuleRow &row : JUNK_SCAN_DEFAULT_RULES()) {
            const auto entry = checked_it->find(row.key.toStdString());
            if (entry != checked_it->end())
                options.set_checked(row.key, json_truth(*entry));
        }
    }
    const auto custom_it = stored.find("custom");
    if (custom_it != stored.end())
        options.custom = custom_text(*custom_it);
    return options;
}

json _junk_scan_options_json(const JunkScanOptions &options)
{
    json checked = json::object();
    for (const JunkRuleRow &row : JUNK_SCAN_DEFAULT_RULES())
        checked[row.key.toStdString()] = options.checked_value(row.key).value_or(false);
    json stored = json::object();
    stored["checked"] = std::move(checked);
    stored["custom"] = options.custom.trimmed().toStdString();
    return stored;
}

void _store_junk_scan_options(json &settings_record, const JunkScanOptions &options)
{
    if (!settings_record.is_object())
        settings_record = json::object();
    settings_record[JUNK_SCAN_SETTINGS_KEY.toStdString()] = _junk_scan_options_json(options);
}

QStringList _split_custom_junk_patterns(const QString &text)
{
    QStringList items;
    for (const QString &piece : text.split(QLatin1Char(','))) {
        const QString item = piece.trimmed().toLower();
        if (!item.isEmpty())
            items.append(item);
    }
    return items;
}

JunkRules _junk_scan_rules_from_options(const JunkScanOptions &options)
{
    static const QRegularExpression plain_word(QStringLiteral("\\A[a-z0-9_+-]+\\z"));
    JunkRules rules;
    for (const JunkRuleRow &row : JUNK_SCAN_DEFAULT_RULES()) {
        if (!options.checked_value(row.key).value_or(row.default_on))
            continue;
        const QString pattern = row.pattern.trimmed().toLower();
        if (row.kind == JUNK_RULE_KIND_EXTENSION) {
            if (!pattern.isEmpty()) {
                const QString extension = pattern.startsWith(QLatin1Char('.')) ? pattern : QLatin1Char('.') + pattern;
                rules.extensions.insert(extension);
                rules.table_extensions.insert(extension);
            }
        } else if (!pattern.isEmpty()) {
            rules.wildcards.append(pattern);
        }
    }
    rules.table_wildcards = rules.wildcards.size();
    for (const QString &item : _split_custom_junk_patterns(options.custom)) {
        if (has_wildcard_syntax(item)) {
            // Names only; and never one that every photo would fit.
            if (!matches_every_media_name(item))
                rules.name_patterns.append(item);
        } else if (item.startsWith(QLatin1Char('.'))) {
            rules.extensions.insert(item);
            // A dot name such as .ds_store is no extension of that very file:
            // it is the whole name.
            if (item.indexOf(QLatin1Char('.'), 1) < 0)
                rules.name_patterns.append(item);
        } else if (plain_word.match(item).hasMatch()) {
            rules.extensions.insert(QLatin1Char('.') + item);
        } else {
            rules.wildcards.append(item);
        }
    }
    return rules;
}

QStringList _catch_all_custom_junk_patterns(const QString &custom_text)
{
    QStringList out;
    for (const QString &item : _split_custom_junk_patterns(custom_text)) {
        if (has_wildcard_syntax(item) && matches_every_media_name(item))
            out.append(item);
    }
    return out;
}

QStringList _media_only_custom_junk_patterns(const QString &custom_text)
{
    QStringList out;
    for (const QString &item : _split_custom_junk_patterns(custom_text)) {
        // An extension or an exact name: its own extension decides.
        const QSet<QString> &media = JUNK_SPARED_MEDIA_EXTENSIONS;
        const bool media_only = has_wildcard_syntax(item)              ? fits_media_names_only(item)
                                : item.startsWith(QLatin1Char('.'))  ? media.contains(item)
                                : !item.contains(QLatin1Char('.'))   ? media.contains(QLatin1Char('.') + item)
                                                                     : media.contains(junk_extension(item));
        if (media_only && !out.contains(item))
            out.append(item);
    }
    return out;
}

JunkRules _junk_scan_rules_from_settings(const json &settings_record)
{
    return _junk_scan_rules_from_options(_load_junk_scan_options(settings_record));
}

bool _is_probable_junk_file(const QString &path, const QString &root_folder, const JunkRules &rules)
{
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty())
        return false;
    qsizetype cut = -1;
    for (qsizetype i = trimmed.size() - 1; i >= 0; --i) {
        if (is_separator(trimmed.at(i))) {
            cut = i;
            break;
        }
    }
    const QString name = trimmed.mid(cut + 1).toLower();
    const QString extension = junk_extension(name);

    // The folders below the library, made only when some wildcard is to be tried.
    std::optional<QStringList> components;
    auto folders = [&]() -> const QStringList & {
        if (!components) {
            components.emplace();
            if (!root_folder.isEmpty()) {
                *components = relative_components(trimmed, root_folder);
            } else {
                for (const QString &part : split_components(trimmed)) {
                    if (part != QLatin1String(".") && part != QLatin1String(".."))
                        components->append(part);
                }
            }
            for (QString &component : *components)
                component = component.toLower();
        }
        return *components;
    };
    auto wildcard_fits = [&](const QString &pattern) {
        if (junk_wildcard_match(pattern, name))
            return true;
        for (const QString &component : folders()) {
            if (junk_wildcard_match(pattern, component))
                return true;
        }
        return false;
    };

    // The table's rules take any file.
    const qsizetype table_wildcards = std::clamp<qsizetype>(rules.table_wildcards, 0, rules.wildcards.size());
    if (!extension.isEmpty() && rules.table_extensions.contains(extension))
        return true;
    for (qsizetype i = 0; i < table_wildcards; ++i) {
        if (wildcard_fits(rules.wildcards.at(i)))
            return true;
    }

    // What the user typed takes no photo or video, told by its extension
    // first (no read at all), then by its leading bytes.
    if (JUNK_SPARED_MEDIA_EXTENSIONS.contains(extension))
        return false;
    bool typed = !extension.isEmpty() && rules.extensions.contains(extension);
    for (qsizetype i = 0; !typed && i < rules.name_patterns.size(); ++i)
        typed = junk_wildcard_match(rules.name_patterns.at(i), name);
    for (qsizetype i = table_wildcards; !typed && i < rules.wildcards.size(); ++i)
        typed = wildcard_fits(rules.wildcards.at(i));
    if (!typed)
        return false;
    // A file that cannot be read is judged by its name alone.
    std::int64_t size = 0;
    const std::optional<QByteArray> head = platform::read_regular_file_head(path, MEDIA_SIGNATURE_BYTES, &size);
    return !(head && _leading_bytes_are_media(*head, size));
}

bool junk_wildcard_match(const QString &pattern, const QString &text)
{
    // Two pointers with one back-track point at the last '*': every element
    // other than '*' consumes exactly one character, so this is exact.
    qsizetype p = 0;
    qsizetype t = 0;
    qsizetype star_p = -1;
    qsizetype star_t = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern.at(p) == QLatin1Char('*')) {
            star_p = ++p;
            star_t = t;
            continue;
        }
        if (p < pattern.size()) {
            qsizetype next = p;
            if (match_one(pattern, next, text.at(t))) {
                p = next;
                ++t;
                continue;
            }
        }
        if (star_p < 0)
            return false;
        p = star_p;
        t = ++star_t;
    }
    while (p < pattern.size() && pattern.at(p) == QLatin1Char('*'))
        ++p;
    return p == pattern.size();
}

}  // namespace tidyfold
