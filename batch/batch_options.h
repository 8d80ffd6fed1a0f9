#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <optional>

namespace quorvane {

// Exit statuses of quorvane-batch.
enum BatchExit : int {
    exit_completed = 0,
    exit_run_failed = 1,
    exit_usage = 2,
    exit_refused = 3,       // --check: a delivered file breaks a platform's rule; --upload: the
                            // check refused some files (the rest were sent)
    exit_upload_failed = 4, // --upload: a file that should go could not be sent
    exit_interrupted = 130,
};

// What the command line asked for.
struct BatchOptions {
    QString folder;            // as given, without a trailing slash
    QStringList platform_keys; // in catalogue order, no duplicates
    int scale = 1;
    bool square = false;
    bool plain_progress = false;
    bool check = false;       // judge the delivered files (after the run, when there is one)
    bool json = false;        // the check's report as JSON
    bool verbose = false;     // the check's report names every file
    bool upload = false;      // send what the check accepts to each platform's server
    bool dry_run = false;     // with --upload: list what would go and what stays
    int child_time_limit = 0; // seconds a child may run; 0 for no limit
    bool keep_going = false;  // a failed file does not end the run
    // Write FOLDER's metadata sheet from its SVGs, and nothing else.
    bool metadata_template = false;
    std::optional<std::size_t> memory_limit; // --memory-limit in bytes; else the machine's budget
};

// The outcome of reading the command line: options to run, or an exit status
// with a text for standard output (help, version) or a usage error.
struct ParsedCommandLine {
    std::optional<BatchOptions> options;
    int exit_status = exit_completed;
    QString output;      // for standard output
    QString usage_error; // for standard error, without the program's name
};

// Reads arguments (the program name first). Prints nothing.
ParsedCommandLine parse_batch_command_line(const QStringList& arguments);

// The folder without trailing slashes, as the folder chooser would give it.
QString without_trailing_slash(const QString& folder);

// The text of --help.
QString batch_help_text();

} // namespace quorvane
