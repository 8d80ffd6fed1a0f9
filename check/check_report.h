#pragma once

// The check's report as a person or a program reads it.

#include "check/delivery_check.h"

#include <QByteArray>
#include <QString>

namespace quorvane {

struct TextReportOptions {
    bool verbose = false; // every file of a rule, not only the first few
    int width = 100;      // columns a line may take
};

// For a person: per platform its counts, then its findings grouped by rule
// (refusals first), each with how many files break it, the first few of them
// (all when verbose) with what was measured, and what to do; each source is
// named once, in a legend at the end, by its number. Names are shown exactly
// (bytes that are not UTF-8 as display_text shows them, control characters
// escaped). An error report is the single line "error: <text>".
QString format_report_text(const PreflightReport& report, const TextReportOptions& options = {});

// The same as a JSON object: output_root, error (when set), findings (objects
// with the finding's fields; verdict "refuse" or "warn"), platforms (the
// summaries), run_settings (when several platforms were checked: per source
// and, with a null source, for the folder, the settings that pass every size
// rule at once, with the report's text) and exit_status.
QByteArray format_report_json(const PreflightReport& report);

// preflight_exit_refused when a finding refuses a file, preflight_exit_unreadable
// when the report has an error, preflight_exit_passed otherwise.
int preflight_exit_status(const PreflightReport& report);

} // namespace quorvane
