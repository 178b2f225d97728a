/*
 * Picks the report's path from the arguments, gets the record and writes it out twice, to the file
 * and to standard output. The record comes from the registered provider, which must be set before
 * the record is asked for; otherwise a fixed substitute is built here. The two outputs are
 * serialized separately.
 */
#include "app/diagnostic.h"

#include "app/build_kind.h"
#include "app/settings.h"
#include "platform/user_dirs.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <cstdio>

namespace tidyfold {

namespace {

// Built at first use, so a provider registered during static initialization already finds it
// constructed.
DiagnosticProvider &provider()
{
    static DiagnosticProvider p;
    return p;
}

// Strips every double quote at both ends, paired or not, and leaves inner ones. Text made only of
// quotes becomes empty, which makes the caller use the default path.
QString trim_quotes(const QString &text)
{
    int begin = 0;
    int end = text.size();
    while (begin < end && text.at(begin) == QLatin1Char('"'))
        ++begin;
    while (end > begin && text.at(end - 1) == QLatin1Char('"'))
        --end;
    return text.mid(begin, end - begin);
}

}  // namespace

void set_additional_features_diagnostic_provider(DiagnosticProvider p) { provider() = std::move(p); }

nlohmann::ordered_json diagnostic_report_record()
{
    if (provider())
        return provider()();
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["status"] = "Additional features are not available in this build.";
    record["runtime_ok"] = false;
    record["missing_or_error"] = "optional feature runtime not built in";
    record["selected_root"] = "";
    record["selected_state_path"] = "";
    record["programdata_env"] = qEnvironmentVariable("ProgramData").toStdString();
    record["allusersprofile_env"] = qEnvironmentVariable("ALLUSERSPROFILE").toStdString();
    record["is_frozen_or_compiled"] = _is_frozen_or_compiled_app();
    record["install_state"] = nlohmann::ordered_json::object();
    record["candidate_roots"] = nlohmann::ordered_json::array();
    record["search_path_head"] = nlohmann::ordered_json::array();
    return record;
}

QString default_diagnostic_output_path()
{
    const QString dir = platform::user_temp_dir();
    if (dir.isEmpty())
        return {};
    return QDir(dir).filePath(QStringLiteral("Tidyfold_additional_features_diagnostic.json"));
}

QString diagnostic_output_path(const QStringList &arguments)
{
    static const QString option = QStringLiteral("--diagnose-output=");
    QString out_path;
    for (const QString &argument : arguments) {
        // Lower-casing serves the comparison only; the value is cut from the original argument, so
        // the path keeps its letter case. A later match replaces an earlier one even when its
        // value is empty, so "--diagnose-output=a.json" followed by "--diagnose-output=" gives the
        // default path.
        if (argument.toLower().startsWith(option))
            out_path = trim_quotes(argument.mid(argument.indexOf(QLatin1Char('=')) + 1).trimmed());
    }
    if (out_path.isEmpty())
        return default_diagnostic_output_path();
    return QFileInfo(out_path).absoluteFilePath();
}

int run_diagnostic_mode(const QStringList &arguments)
{
    const QString out_path = diagnostic_output_path(arguments);
    const nlohmann::ordered_json record = diagnostic_report_record();
    const std::string file_text = settings_json_text(record);
    // Strict handling throws on text that is not valid UTF-8 instead of altering it. Both texts
    // are ready before the file is opened, so an exception here leaves an earlier report
    // untouched.
    const std::string plain_text = record.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);

    // The path is empty when no option named one and there is no temporary folder; the report then
    // goes to standard output alone.
    if (!out_path.isEmpty()) {
        QSaveFile file(out_path);
        // QSaveFile normally writes a temporary file beside the target and renames it. Where the
        // folder does not allow that, the fallback writes straight into the target, without the
        // all-or-nothing replacement.
        file.setDirectWriteFallback(true);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(file_text.data(), static_cast<qint64>(file_text.size()));
            // Without the commit, QSaveFile would discard what was written.
            file.commit();
        }
    }
    std::fwrite(plain_text.data(), 1, plain_text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return 0;
}

}  // namespace tidyfold
