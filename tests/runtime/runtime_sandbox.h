#pragma once
// A private stand-in for the machine: the two program-data variables and the
// machine-wide base point into a private temporary folder (under /tmp, which the
// library trust test accepts as a root-owned sticky folder), with a program
// folder of its own. Everything is put back when it goes.
#include "app/build_kind.h"
#include "runtime/component_loader.h"
#include "runtime/runtime_location.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace tidyfold::testing {

class RuntimeSandbox {
public:
    RuntimeSandbox() : m_dir(QDir(QDir::tempPath()).canonicalPath() + QStringLiteral("/tidyfold-runtime-XXXXXX"))
    {
        m_program_data = saved_env("ProgramData");
        m_all_users = saved_env("ALLUSERSPROFILE");
        for (const char *sub : {"pd1", "pd2", "machine", "app"})
            QDir(m_dir.path()).mkpath(QString::fromLatin1(sub));
        set_env("ProgramData", path("pd1"));
        set_env("ALLUSERSPROFILE", path("pd2"));
        runtime::set_machine_data_base_for_testing(path("machine"));
        runtime::set_runtime_program_folder(path("app"));
        runtime::set_component_search_path({});
        runtime::clear_component_lookup_caches();
        set_build_kind_for_testing(true);
    }
    ~RuntimeSandbox()
    {
        set_build_kind_for_testing(std::nullopt);
        runtime::set_component_search_path({});
        runtime::clear_component_lookup_caches();
        runtime::set_runtime_program_folder(QString());
        runtime::set_machine_data_base_for_testing(QString());
        restore_env("ProgramData", m_program_data);
        restore_env("ALLUSERSPROFILE", m_all_users);
    }

    QString path(const QString &name = QString()) const { return name.isEmpty() ? m_dir.path() : m_dir.filePath(name); }
    // The feature root under one of the bases ("pd1", "pd2", "machine").
    QString root(const QString &base) const { return path(base) + QStringLiteral("/Tidyfold/additional_features"); }
    static void set_env(const char *name, const QString &value) { qputenv(name, value.toLocal8Bit()); }

private:
    static std::optional<QByteArray> saved_env(const char *name)
    {
        return qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt;
    }
    static void restore_env(const char *name, const std::optional<QByteArray> &value)
    {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }

    TempHome m_home;
    QTemporaryDir m_dir;
    std::optional<QByteArray> m_program_data;
    std::optional<QByteArray> m_all_users;
};

}  // namespace tidyfold::testing
