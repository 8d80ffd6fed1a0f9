#pragma once

// The check's report as a person or a program reads it.

#include "check/delivery_check.h"

#include <QByteArray>
#include <QString>

namespace quorvane {

// One line per finding, columns separated by two spaces:
//   platform  file  verdict  rule  measured  limit  source  [advice]
// then one summary line per platform:
//   platform  files N  accepted N  warnings N  refused N
// An error report is the single line "error: <text>".
QString format_report_text(const PreflightReport& report);

// The same as a JSON object: output_root, error (when set), findings (objects
// with the finding's fields; verdict "refuse" or "warn"), platforms (the
// summaries) and exit_status.
QByteArray format_report_json(const PreflightReport& report);

// preflight_exit_refused when a finding refuses a file, preflight_exit_unreadable
// when the report has an error, preflight_exit_passed otherwise.
int preflight_exit_status(const PreflightReport& report);

} // namespace quorvane
