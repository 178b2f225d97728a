#pragma once
// The user texts that name things of the desktop the program runs on: where
// deleted files go, starting with the session, how FFmpeg is installed. Every
// text that names one of these takes its words from here, so a tab, summary,
// question or log line never speaks of another system's places.
#include <QString>

namespace tidyfold {

// Where files sent away by the program go (the freedesktop Trash). Used inside
// texts: "Send Selected To " + TRASH_NAME, "Files sent to " + TRASH_NAME + ": 3".
inline const QString TRASH_NAME = QStringLiteral("Trash");

// A move to the trash that did not happen; `code` is the platform's error number.
inline QString trash_failed_text(int code)
{
    return TRASH_NAME + QStringLiteral(" operation failed or was aborted (code %1)").arg(code);
}

// Starting the program in the notification area when the user logs in.
inline const QString START_AT_LOGIN_NAME = QStringLiteral("Start at login");
inline const QString START_AT_LOGIN_TOOLTIP =
    QStringLiteral("Start Tidyfold in the notification area each time you log in.");
inline const QString START_AT_LOGIN_FAILED_TEXT =
    QStringLiteral("Tidyfold could not update Start at login for your account.");

// Installing FFmpeg: the distribution's package first, a downloaded build in
// the install folder otherwise.
inline const QString FFMPEG_PACKAGE_NAME = QStringLiteral("ffmpeg");
inline const QString FFMPEG_PACKAGE_COMMAND = QStringLiteral("sudo apt install ffmpeg");
inline const QString FFMPEG_HELP_LINK_TEXT = QStringLiteral("Installing FFmpeg on Debian and other Linux systems");

}  // namespace tidyfold
