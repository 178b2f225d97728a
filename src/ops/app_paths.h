#pragma once
// Where the program and its loading window live.
// TODO(app constants): use APP_DIR() and LOADING_HELPER_SCRIPT() of app/constants.h once they are in main.
#include <QCoreApplication>
#include <QDir>
#include <QString>

namespace tidyfold {

inline QString ops_app_dir() { return QCoreApplication::applicationDirPath(); }
inline QString ops_loading_helper_path()
{
    return QDir(ops_app_dir()).filePath(QStringLiteral("tools/loading_window_helper"));
}

}  // namespace tidyfold
