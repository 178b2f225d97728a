#pragma once
// The diagnostic option: --diagnose-additional-features writes the optional-runtime
// report as JSON to a file and to standard output, and the program ends.
#include <QString>
#include <QStringList>
#include <functional>
#include <nlohmann/json.hpp>

namespace tidyfold {

// The report record comes from the optional runtime's feature once it registers
// its provider; until then a record with the same members says it is not built in.
using DiagnosticProvider = std::function<nlohmann::ordered_json()>;
void set_additional_features_diagnostic_provider(DiagnosticProvider provider);
nlohmann::ordered_json diagnostic_report_record();

// "Tidyfold_additional_features_diagnostic.json" in the user's own temporary folder.
QString default_diagnostic_output_path();

// The report file named by the arguments (those after the program path): the value
// of the last raw argument that begins, in any letter case, with
// "--diagnose-output=", trimmed of blanks and then of double quotes; the default
// when there is none or it is empty. A relative path is taken from the current folder.
QString diagnostic_output_path(const QStringList &arguments);

// Writes the report; failures of either write are ignored. Returns the exit status (0).
int run_diagnostic_mode(const QStringList &arguments);

}  // namespace tidyfold
