#pragma once
// Program-wide constants. They are fixed for the life of the process; the paths that
// lie in the program folder are worked out once, at their first use.
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#ifndef TIDYFOLD_VERSION
#error "TIDYFOLD_VERSION comes from the build: the version of project() in CMakeLists.txt"
#endif

namespace tidyfold {

// ---- Identity and service endpoints ----
inline const QString APP_NAME = QStringLiteral("Tidyfold");
inline const QString APP_VERSION = QStringLiteral(TIDYFOLD_VERSION);
inline const QString APP_ID = QStringLiteral("Tidyfold");
inline const QString AUTHOR_NAME = QStringLiteral("Brackenloft");
inline const QString MAKER_DOMAIN = QStringLiteral("brackenloft.example");
inline const QString WEBSITE_URL = QStringLiteral("https://brackenloft.example/Tidyfold/");
inline const QString SUPPORT_EMAIL = QStringLiteral("support@brackenloft.example");
inline const QString SUPPORT_CONTACT_URL =
    QStringLiteral("https://brackenloft.example/Tidyfold/api/support-contact.php");
inline const QString UPDATE_JSON_URL = QStringLiteral("https://brackenloft.example/Tidyfold/version.json");
inline const QSet<QString> UPDATE_ALLOWED_HOSTS = {QStringLiteral("brackenloft.example"),
                                                   QStringLiteral("www.brackenloft.example")};
inline const QString UPDATE_EXPECTED_ASSET_NAME = QStringLiteral("Tidyfold-Setup.exe");
inline const QString UPDATE_EXPECTED_PUBLISHER = QStringLiteral("Brackenloft");

// ---- Palette ----
inline const QString ACCENT_COLOR = QStringLiteral("#8B5A2B");
inline const QString ACCENT_DARK = QStringLiteral("#4E342E");
inline const QString ACCENT_LIGHT = QStringLiteral("#D7CCC8");
inline const QString INFO_PURPLE = QStringLiteral("#7B1FA2");
inline const QString BG_COLOR = QStringLiteral("#F9F5EB");
inline const QString PANEL_COLOR = QStringLiteral("#FFF8F0");

// ---- Sizes and limits of the user interface ----
inline constexpr int MEDIA_GRID_MIN_HEIGHT = 160;
inline constexpr double MEDIA_PREVIEW_SCALE = 0.88;
inline constexpr int MEDIA_THUMBNAIL_CACHE_LIMIT = 6000;
inline constexpr int ORGANIZER_INITIAL_ROWS = 5;
inline constexpr int TAB_MAX_HEIGHT_DASHBOARD = 140;
inline constexpr int TAB_MAX_HEIGHT_DEFAULT = 300;
inline constexpr int TAB_MAX_HEIGHT_ADVANCED = 108;
inline constexpr int TAB_MAX_HEIGHT_PEOPLE = 420;
inline constexpr int LOADING_HELPER_MIN_VISIBLE_MS = 450;

// ---- Media file extensions: lower case with the leading dot. Lower-case a file's
// extension before testing it. ".tif" is deliberately not a member. ----
// Images of more pixels than this are left as they are without being decoded
// (decoding one takes minutes and gigabytes): compression keeps them, the
// scheduled-run safety filter skips them with a reason of its own, and the image
// scans pass them over. A header that claims more counts, whatever the file size.
inline constexpr qint64 MAX_IMAGE_PIXELS = 200000000;
inline bool image_exceeds_pixel_limit(qint64 width, qint64 height)
{
    return width > 0 && height > 0 && width * height > MAX_IMAGE_PIXELS;
}

inline const QSet<QString> IMAGE_EXTENSIONS = {
    QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"), QStringLiteral(".gif"),
    QStringLiteral(".bmp"), QStringLiteral(".tiff"), QStringLiteral(".webp"),
};
inline const QSet<QString> VIDEO_EXTENSIONS = {
    QStringLiteral(".mp4"), QStringLiteral(".mov"), QStringLiteral(".avi"),
    QStringLiteral(".mkv"), QStringLiteral(".wmv"), QStringLiteral(".flv"),
    QStringLiteral(".webm"), QStringLiteral(".mpg"), QStringLiteral(".mpeg"),
};
inline const QSet<QString> MEDIA_EXTENSIONS = IMAGE_EXTENSIONS + VIDEO_EXTENSIONS;

// ---- Junk scan and trash folder names ----
inline const QString JUNK_SCAN_SETTINGS_KEY = QStringLiteral("junk_scan_options");

struct JunkRule {
    QString key;      // "ext:.tmp", "wild:.trash*"
    QString label;    // the text after the colon of the key
    QString kind;     // "extension" or "wildcard"
    QString pattern;  // the text after the colon of the key
    bool default_on;
};

// The built-in junk rules, in their fixed order.
const QList<JunkRule> &JUNK_SCAN_DEFAULT_RULES();

inline const QSet<QString> RECYCLE_BIN_DIR_NAMES = {
    QStringLiteral("$recycle.bin"), QStringLiteral("recycled"), QStringLiteral("recycler")};

// ---- Media dates ----
// 1 January 1970, 00:00:00 local time: earlier capture dates are not valid.
const QDateTime &MEDIA_DATE_MINIMUM();
inline constexpr int MEDIA_DATE_FUTURE_TOLERANCE_DAYS = 2;

// ---- Files and folders ----
inline const QString APP_SETTINGS_NAME = QStringLiteral("tidyfold_settings.json");
inline const QString SCAN_INDEX_DIR_NAME = QStringLiteral("tidyfold_scan_index");
inline constexpr int SCAN_INDEX_VERSION = 2;

// The folder of the running program: absolute, every link resolved.
const QString &APP_DIR();
// Paths in the program folder, worked out once from APP_DIR().
const QString &ICONS_DIR();
const QString &APP_ICON_ICO();
const QString &APP_ICON_SVG();
const QString &PEOPLE_MODELS_DIR();
const QString &LOADING_HELPER_SCRIPT();

// ---- Start at login (an XDG autostart entry) and the program's own key store ----
inline const QString STARTUP_VALUE_NAME = APP_NAME;  // the autostart entry's file is <this>.desktop
inline const QString STARTUP_PREFERENCES_KEY = QStringLiteral("Tidyfold");
inline const QString STARTUP_INITIALIZED_VALUE = QStringLiteral("StartWithWindowsInitialized");
inline const QString STARTUP_ARGUMENT = QStringLiteral("--startup-launch");
inline const QString STARTUP_EXECUTABLE_NAME = QStringLiteral("tidyfold");

// ---- Settings keys ----
inline const QString LAST_SCAN_ROOT_SETTINGS_KEY = QStringLiteral("last_scan_root");
inline const QString SORTING_PREFERENCES_SETTINGS_KEY = QStringLiteral("sorting_preferences");
inline const QString LAST_SORT_OPERATION_SETTINGS_KEY = QStringLiteral("last_sort_operation");
inline const QString RECURRING_OPERATION_SETTINGS_KEY = QStringLiteral("recurring_sort_operation");

// ---- Recurring operations ----
inline constexpr int RECURRING_FILE_SETTLE_SECONDS = 60;
inline constexpr double RECURRING_FILE_STABILITY_CHECK_SECONDS = 1.0;
inline constexpr int RECURRING_MISSED_GRACE_SECONDS = 90;

// ---- People finder ----
inline constexpr double PEOPLE_FACE_SCORE_THRESHOLD = 0.8;
inline constexpr double PEOPLE_FACE_NMS_THRESHOLD = 0.3;
inline constexpr int PEOPLE_FACE_MAX_IMAGE_SIDE = 1600;
inline constexpr int PEOPLE_FACE_MATCH_PERCENT_DEFAULT = 90;
inline constexpr double PEOPLE_FACE_MATCH_SCORE_MIN = 0.18;
inline constexpr double PEOPLE_FACE_MATCH_SCORE_MAX = 0.52;
inline constexpr double PEOPLE_FACE_MATCH_THRESHOLD = 0.363;

// ---- Help pages of the FFmpeg dialog ----
// The download page; the help page's Linux section names the distribution
// packages (Debian's "ffmpeg") and the static builds.
inline const QString FFMPEG_DOWNLOAD_URL = QStringLiteral("https://ffmpeg.org/download.html");
inline const QString FFMPEG_HELP_URL = QStringLiteral("https://ffmpeg.org/download.html#build-linux");

// ---- Log colors ----
// The outcome of a run or a step: done, and failed.
inline const QString COLOR_SUCCESS = QStringLiteral("#2E7D32");
inline const QString COLOR_FAILURE = QStringLiteral("#B00020");
// Notes to the user about a state change (a reset, a folder set).
inline const QString COLOR_NOTE = QStringLiteral("#5D4037");

}  // namespace tidyfold
