/*
 * Builds the constants that need code to work out: the junk rules, the earliest media date and the
 * paths in the program folder. Each is a static inside its function, which the language
 * initializes once even when threads race for the first call. The paths build on one another
 * through these functions, so no initialization order between source files matters.
 */
#include "app/constants.h"

#include "platform/process.h"

#include <QDir>
#include <QFileInfo>

namespace tidyfold {

namespace {

JunkRule junk_rule(const QString &key, bool default_on)
{
    // For "wild:.trash*" the colon is at index 4, so the text starts at 5 and is ".trash*". Any
    // key that does not begin with "ext:" becomes a wildcard rule.
    const QString text = key.mid(key.indexOf(QLatin1Char(':')) + 1);
    const QString kind = key.startsWith(QLatin1String("ext:")) ? QStringLiteral("extension")
                                                               : QStringLiteral("wildcard");
    return JunkRule{key, text, kind, text, default_on};
}

// Only joins the names; whether the file or folder exists is not checked.
QString in_app_dir(const QString &relative) { return QDir(APP_DIR()).filePath(relative); }

}  // namespace

const QList<JunkRule> &JUNK_SCAN_DEFAULT_RULES()
{
    static const QList<JunkRule> rules = {
        junk_rule(QStringLiteral("ext:.tmp"), true),
        junk_rule(QStringLiteral("ext:.temp"), true),
        junk_rule(QStringLiteral("ext:.part"), false),
        junk_rule(QStringLiteral("ext:.crdownload"), false),
        junk_rule(QStringLiteral("ext:.download"), false),
        junk_rule(QStringLiteral("ext:.chk"), false),
        junk_rule(QStringLiteral("wild:.trash*"), true),
        junk_rule(QStringLiteral("wild:.recycled*"), true),
    };
    return rules;
}

const QDateTime &MEDIA_DATE_MINIMUM()
{
    // Being local time, the instant depends on the time zone: one hour ahead of UTC it is 23:00
    // UTC on 31 December 1969.
    static const QDateTime minimum(QDate(1970, 1, 1), QTime(0, 0, 0), Qt::LocalTime);
    return minimum;
}

const QString &APP_DIR()
{
    static const QString dir = [] {
        const QString exe = platform::current_executable_path();
        if (exe.isEmpty())
            return QDir::currentPath();
        return QFileInfo(exe).canonicalPath();
    }();
    return dir;
}

const QString &ICONS_DIR()
{
    static const QString path = in_app_dir(QStringLiteral("icons"));
    return path;
}

const QString &APP_ICON_ICO()
{
    static const QString path = QDir(ICONS_DIR()).filePath(QStringLiteral("tidyfold-shield.ico"));
    return path;
}

const QString &APP_ICON_SVG()
{
    static const QString path = QDir(ICONS_DIR()).filePath(QStringLiteral("tidyfold-shield.svg"));
    return path;
}

const QString &PEOPLE_MODELS_DIR()
{
    static const QString path = in_app_dir(QStringLiteral("models/people"));
    return path;
}

const QString &LOADING_HELPER_SCRIPT()
{
    static const QString path = in_app_dir(QStringLiteral("tools/loading_window_helper"));
    return path;
}

}  // namespace tidyfold
