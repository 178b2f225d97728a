/*
 * Keeps a login command in a desktop entry file and reads it back. Writing escapes the name and
 * command, builds the whole text and replaces the entry in one step; reading scans the main group
 * line by line and undoes the escaping. Quoting of Exec arguments is a separate layer inside the
 * command: the writer does not add it and the reader leaves it in place. Reading, writing and
 * deleting take the file from the same path function, so they meet only when given the same name.
 */
#include "platform/autostart_entry.h"

#include "platform/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace tidyfold::platform {

namespace {

// Escapes of a Desktop Entry string value: \s \n \t \r \\.
QString escape_string_value(const QString &text)
{
    QString out;
    // Only a first space becomes \s, because the reader trims the raw value before unescaping it.
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else if (c == QLatin1Char(' ') && i == 0)
            out += QStringLiteral("\\s");
        else
            out += c;
    }
    return out;
}

// Works in one pass, so an escaped backslash cannot start another escape: \\n gives a backslash
// and an n, not a line break. Unknown escapes and a lone final backslash stay as written.
QString unescape_string_value(const QString &text)
{
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\\') || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const QChar next = text.at(++i);
        switch (next.unicode()) {
        case 's': out += QLatin1Char(' '); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case '\\': out += QLatin1Char('\\'); break;
        default:
            out += QLatin1Char('\\');
            out += next;
        }
    }
    return out;
}

}  // namespace

QString autostart_entry_path(const QString &name)
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(config).filePath(QStringLiteral("autostart/") + name + QStringLiteral(".desktop"));
}

// The backslashes added here are doubled when the command is written: a$b becomes "a\$b" here and
// "a\\$b" in the file.
QString quote_exec_argument(const QString &argument)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            out += QLatin1Char('%');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

std::optional<QString> read_autostart_command(const QString &name)
{
    QFile file(autostart_entry_path(name));
    if (!QFileInfo(file.fileName()).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    bool in_main_group = false;
    std::optional<QString> exec;
    for (QString line : lines) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            in_main_group = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!in_main_group)
            continue;
        // Splits at the first '=' only, so Exec=app --x=1 keeps --x=1 in its value.
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        // A later Exec line replaces an earlier one, while a switch-off line ends the search at
        // once, even after an Exec was found.
        if (key == QLatin1String("Exec"))
            exec = unescape_string_value(value).trimmed();
        else if ((key == QLatin1String("Hidden") && value == QLatin1String("true")) ||
                 (key == QLatin1String("X-GNOME-Autostart-enabled") && value == QLatin1String("false")))
            return std::nullopt;
    }
    if (!exec || exec->isEmpty())
        return std::nullopt;
    return exec;
}

bool write_autostart_command(const QString &name, const QString &command)
{
    const QString path = autostart_entry_path(name);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    // Both values go into one arg call, so a %1 or %2 inside the name or command is not replaced
    // in turn.
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=%1\n"
                                        "Exec=%2\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(escape_string_value(name), escape_string_value(command));
    return write_file_atomically(path, text.toUtf8());
}

bool delete_autostart_entry(const QString &name)
{
    const QString path = autostart_entry_path(name);
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one, so the link test is needed to get
    // that removed too.
    if (!info.exists() && !info.isSymLink())
        return true;
    return QFile::remove(path);
}

}  // namespace tidyfold::platform
