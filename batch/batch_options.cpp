/*
 * Turns the argument list into either a complete BatchOptions or an exit status with the text that
 * belongs to it. The parser first splits the arguments; help and version are answered next, then
 * FOLDER, the platform keys and each value are read, and the combinations of options are judged
 * among them. The first fault found ends the reading, so the order of the checks decides which
 * message a user with several mistakes sees. The platform catalogue feeds the help's key table,
 * the key check and the list of keys in the error message, which keeps the three in agreement.
 */
#include "batch/batch_options.h"

#include "base/command_line.h"
#include "base/memory_budget.h"
#include "base/native_path.h"
#include "conversion/platform_catalogue.h"
#include "conversion/run_texts.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

namespace quorvane {

namespace {

// Gives the keys in the catalogue's own order. Both --all and the message about an unknown key use
// it, so a platform added to the catalogue is reached by each of them without a change here.
QStringList all_platform_keys() {
    QStringList keys;
    for (const PlatformEntry& entry : platform_catalogue())
        keys.append(QString::fromLatin1(entry.platform_key));
    return keys;
}

} // namespace

// Joins two fixed texts around a table built from the catalogue. Only that table follows the code
// by itself: the options, their limits and defaults, and the exit statuses are plain words that
// have to be changed by hand together with the parser below and BatchExit.
QString batch_help_text() {
    QString text = QStringLiteral(
        "Usage: quorvane-batch [--platform KEY]... [--all] [--scale N] [--square] [--progress] "
        "FOLDER\n"
        "       quorvane-batch --check [--json | --verbose] [--platform KEY]... [--all] ... "
        "FOLDER\n"
        "       quorvane-batch --upload [--dry-run] [--platform KEY]... [--all] ... FOLDER\n"
        "       quorvane-batch --metadata-template FOLDER\n"
        "\n"
        "Converts the SVG files at the top level of FOLDER for the chosen microstock\n"
        "platforms into FOLDER/Microstock_Ready, as the Quorvane window does.\n"
        "Standard output carries the window's conversion log, one line at a time.\n"
        "\n"
        "Options:\n"
        "  --platform KEY  make the files of one platform; repeat it, or separate\n"
        "                  several keys with commas\n"
        "  --all           every platform\n"
        "  --scale N       resolution scale, 1 to 10 (default 1)\n"
        "  --square        force a 1:1 aspect ratio\n"
        "  --progress      plain progress lines on standard error; without it a\n"
        "                  progress bar is drawn only when standard error is a terminal\n"
        "  --check         judge the files in FOLDER/Microstock_Ready against each\n"
        "                  platform's published rules: per platform, the rules broken,\n"
        "                  how many files break each and the first few of them, then\n"
        "                  the sources; with --platform or --all, after converting them\n"
        "                  (never writes)\n"
        "  --verbose       with --check: every file of each rule\n"
        "  --json          with --check: the report as JSON, every finding of every file\n"
        "  --upload        send the delivered files that the check accepts to each\n"
        "                  platform's upload server (accounts in\n"
        "                  ~/.config/quorvane/accounts.ini), resuming what an earlier\n"
        "                  run left half sent and skipping what the ledger says is\n"
        "                  there unchanged; with --platform or --all, after converting\n"
        "  --dry-run       with --upload: list what would be sent and what would be\n"
        "                  skipped, and why; connects nowhere and converts nothing:\n"
        "                  --platform or --all only name the platforms whose\n"
        "                  delivery is listed as it stands\n"
        "  --metadata-template\n"
        "                  write FOLDER/metadata.csv, the metadata sheet, from the\n"
        "                  title, description and keywords the SVGs hold, one row\n"
        "                  per SVG; never replaces a sheet that is there. A run\n"
        "                  reads the sheet and puts each row's non-empty cells\n"
        "                  into that SVG's outputs in place of its own\n"
        "  --keep-going    a file whose output fails is logged and the run goes on\n"
        "                  with the next file; the failed files are named at the end\n"
        "                  and the exit status is 1 (default: the first failure ends\n"
        "                  the run, as in the window)\n"
        "  --child-timeout SECONDS\n"
        "                  end a render or an Inkscape run that takes longer, as a\n"
        "                  failed one (an EPS falls back to Inkscape, a crop to a\n"
        "                  copy, a PNG or JPEG ends the run); a render made again\n"
        "                  with more memory has what is left of it; default: none\n"
        "                  for renders, 60 for an Inkscape crop, 300 for an\n"
        "                  Inkscape EPS\n"
        "  --memory-limit SIZE\n"
        "                  the memory the run's renderers (one per core) and\n"
        "                  Inkscape children take together, in bytes or with K, M,\n"
        "                  G (3G, 1536M; at least 768M, at most the memory and\n"
        "                  swap); each gets an equal share, and a render\n"
        "                  that needs more is made again alone in a third, and\n"
        "                  fails if that is not enough (default: half of the\n"
        "                  physical memory, at least 2G)\n"
        "  -h, --help      show this text\n"
        "  --version       show the version\n"
        "\n"
        "Platform keys:\n");
    for (const PlatformEntry& entry : platform_catalogue()) {
        // Padding to 14 lines up the second column: a key of 5 letters gets 9 spaces after it.
        // leftJustified does not cut a longer key, but a key of 14 letters or more would touch its
        // text with no space between them.
        text += QStringLiteral("  ") + QString::fromLatin1(entry.platform_key).leftJustified(14) +
                QString::fromUtf8(entry.platform_text) + QLatin1Char('\n');
    }
    text += QStringLiteral(
        "\n"
        "Exit status:\n"
        "  0    the conversion completed\n"
        "  1    the conversion failed (a fault in FOLDER/metadata.csv included:\n"
        "       nothing is converted then); --metadata-template: the sheet was\n"
        "       not written (one is there already, or it cannot be written)\n"
        "  2    usage error, a folder without SVG files or that cannot be read,\n"
        "       or no platform chosen; with --check, nothing delivered to check\n"
        "  3    --check: a delivered file breaks a platform's rule; --upload: the\n"
        "       check refused some files, the others were sent\n"
        "  4    --upload: a file that should go could not be sent (the message\n"
        "       names the platform and carries the server's reply)\n"
        "  130  stopped by SIGINT, SIGTERM or SIGHUP (a second signal ends at once)\n");
    return text;
}

// Strips every slash at the end, not just one: "icons//" becomes "icons". An empty string comes
// back empty.
QString without_trailing_slash(const QString& folder) {
    QString result = folder;
    // The size test keeps the last character, so "/" stays the root folder, and "//" becomes "/"
    // instead of an empty path.
    while (result.size() > 1 && result.endsWith(QLatin1Char('/')))
        result.chop(1);
    return result;
}

// Returns in one of three shapes: options set with status 0, output set with status 0 for help and
// version, or usage_error set with status 2. A caller has to look at options before running
// anything, since status 0 alone does not mean that there is something to run.
ParsedCommandLine parse_batch_command_line(const QStringList& arguments) {
    // The parser is driven through parse(), which reports back, and not through process(), which
    // would print its message and end the program by itself. That is what lets this function leave
    // the printing and the exit to its caller.
    QCommandLineParser parser;
    // An option built with a value name, such as KEY here, takes an argument; one built without it
    // is a plain flag. The second parameter is the parser's own description, left empty because
    // the help text is written out in batch_help_text().
    const QCommandLineOption platform_option(QStringLiteral("platform"), {}, QStringLiteral("KEY"));
    const QCommandLineOption all_option(QStringLiteral("all"));
    const QCommandLineOption scale_option(QStringLiteral("scale"), {}, QStringLiteral("N"));
    const QCommandLineOption square_option(QStringLiteral("square"));
    const QCommandLineOption progress_option(QStringLiteral("progress"));
    const QCommandLineOption keep_going_option(QStringLiteral("keep-going"));
    const QCommandLineOption help_option(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version_option(QStringLiteral("version"));
    const QCommandLineOption check_option(QStringLiteral("check"));
    const QCommandLineOption json_option(QStringLiteral("json"));
    const QCommandLineOption verbose_option(QStringLiteral("verbose"));
    const QCommandLineOption upload_option(QStringLiteral("upload"));
    const QCommandLineOption dry_run_option(QStringLiteral("dry-run"));
    const QCommandLineOption timeout_option(QStringLiteral("child-timeout"), {},
                                            QStringLiteral("SECONDS"));
    const QCommandLineOption memory_option(QStringLiteral("memory-limit"), {},
                                           QStringLiteral("SIZE"));
    const QCommandLineOption template_option(QStringLiteral("metadata-template"));
    parser.addOptions({platform_option, all_option, scale_option, square_option, progress_option,
                       keep_going_option, help_option, version_option, check_option, json_option,
                       verbose_option, upload_option, dry_run_option, timeout_option, memory_option,
                       template_option});

    ParsedCommandLine parsed;
    // The status starts as a usage error, so the early returns through usage_error need not set
    // it. The paths that succeed, help and version among them, have to replace it.
    parsed.exit_status = exit_usage;
    // Hands back a copy of parsed, whose options are still empty at this point; each check can
    // therefore report and leave in one statement.
    const auto usage_error = [&](const QString& text) {
        parsed.usage_error = text;
        return parsed;
    };
    // An unknown option or a missing value fails here, ahead of the help: "--help --bogus" gives
    // the usage error and not the help text.
    if (!parser.parse(arguments))
        return usage_error(command_line_error(parser));
    // Help and version are answered before FOLDER is asked for, so they work without one. When
    // both are given, help wins.
    if (parser.isSet(help_option)) {
        parsed.output = batch_help_text();
        parsed.exit_status = exit_completed;
        return parsed;
    }
    if (parser.isSet(version_option)) {
        // QUORVANE_VERSION has to be a string literal, since it is joined to its neighbours at
        // compile time.
        parsed.output = QStringLiteral("quorvane-batch " QUORVANE_VERSION "\n");
        parsed.exit_status = exit_completed;
        return parsed;
    }

    // The options are gathered in a local and handed to parsed only at the end, so a usage error
    // never carries a half-filled set.
    BatchOptions options;
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return usage_error(QStringLiteral("missing FOLDER"));
    // A folder name with a space that was not quoted arrives as several arguments. For My Icons
    // the message reads "got 2: My Icons", which shows the user what was split.
    if (positional.size() > 1)
        return usage_error(QStringLiteral("expected one FOLDER, got ") +
                           QString::number(positional.size()) + QStringLiteral(": ") +
                           display_text(positional.join(QLatin1Char(' '))));
    // An argument of "" still counts as a positional one, so the test for a missing FOLDER does
    // not catch it.
    if (positional.first().isEmpty())
        return usage_error(QStringLiteral("FOLDER is empty"));
    options.folder = without_trailing_slash(positional.first());

    QStringList keys;
    // Repeated options and comma lists end up in one list: "--platform a,b --platform c" yields
    // three parts. An empty part, as between the commas of "a,,b", is passed over without an
    // error.
    for (const QString& value : parser.values(platform_option)) {
        for (const QString& part : value.split(QLatin1Char(','))) {
            // Spaces and capitals are forgiven for the lookup, and the cleaned key is the one
            // stored. The error message quotes the part as it was typed.
            const QString key = part.trimmed().toLower();
            if (key.isEmpty())
                continue;
            if (!find_platform(key))
                return usage_error(QStringLiteral("unknown platform key '") + display_text(part) +
                                   QStringLiteral("'; the keys are: ") +
                                   all_platform_keys().join(QStringLiteral(", ")));
            keys.append(key);
        }
    }
    // This replaces the named keys instead of adding to them. They have been checked by then, so
    // an unknown key is an error even next to --all.
    if (parser.isSet(all_option))
        keys = all_platform_keys();
    // The list may still hold a key twice, for example from "a,a". The order and uniqueness that
    // BatchOptions promises for platform_keys rest on this call.
    options.platform_keys = in_catalogue_order(keys);

    if (parser.isSet(scale_option)) {
        // When an option is repeated, value() gives the last one: "--scale 2 --scale 4" reads 4,
        // and the 2 is not looked at.
        const QString text = parser.value(scale_option);
        bool ok = false;
        const int scale = text.toInt(&ok);
        // The ok flag is needed besides the range, because toInt() gives 0 for text it cannot
        // read. "2.5", an empty value and a number too large for an int all fail through it.
        if (!ok || scale < min_scale_factor || scale > max_scale_factor)
            return usage_error(QStringLiteral("invalid scale '") + display_text(text) +
                               QStringLiteral("': expected a whole number from ") +
                               QString::number(min_scale_factor) + QStringLiteral(" to ") +
                               QString::number(max_scale_factor));
        options.scale = scale;
    }
    options.square = parser.isSet(square_option);
    options.plain_progress = parser.isSet(progress_option);
    options.keep_going = parser.isSet(keep_going_option);
    options.check = parser.isSet(check_option);
    options.json = parser.isSet(json_option);
    options.verbose = parser.isSet(verbose_option);
    options.upload = parser.isSet(upload_option);
    options.dry_run = parser.isSet(dry_run_option);
    if (parser.isSet(timeout_option)) {
        const QString text = parser.value(timeout_option);
        bool ok = false;
        const int seconds = text.toInt(&ok);
        // Zero in child_time_limit stands for no limit given, so a typed 0 is refused instead of
        // being taken for that. Leaving the option out is the way to get the defaults.
        if (!ok || seconds < 1)
            return usage_error(QStringLiteral("invalid child timeout '") + display_text(text) +
                               QStringLiteral("': expected a whole number of seconds, at least 1"));
        options.child_time_limit = seconds;
    }
    options.metadata_template = parser.isSet(template_option);
    // The template reads the SVGs and writes one file: it goes with nothing else.
    if (options.metadata_template) {
        // The list names every option but help and version, which have returned by now, and the
        // template itself. A new option has to be added here, or it would be accepted next to
        // --metadata-template and have no effect on this check.
        for (const QCommandLineOption& other :
             {platform_option, all_option, scale_option, square_option, progress_option,
              keep_going_option, check_option, json_option, verbose_option, upload_option,
              dry_run_option, timeout_option, memory_option}) {
            // The message names the first match in the order of this list, not in the order typed:
            // "--check --all" is answered with --all. Each option listed has a single name, so
            // constLast() is its long form.
            if (parser.isSet(other))
                return usage_error(QStringLiteral("--metadata-template goes alone with FOLDER, "
                                                  "not with --") +
                                   other.names().constLast());
        }
    }
    // Both --json and --verbose only shape the check's report, so each needs --check. Together
    // they are accepted.
    if (options.json && !options.check)
        return usage_error(QStringLiteral("--json goes with --check"));
    if (options.verbose && !options.check)
        return usage_error(QStringLiteral("--verbose goes with --check"));
    // A conversion before the check does not matter here: "--check --json --all" passes, and only
    // the upload is excluded.
    if (options.json && options.upload)
        return usage_error(QStringLiteral("--json goes with --check alone, not with --upload"));
    if (options.dry_run && !options.upload)
        return usage_error(QStringLiteral("--dry-run goes with --upload"));
    // A check or an upload alone reads what was delivered: it makes nothing at any size.
    if ((options.check || options.upload) && options.platform_keys.isEmpty() &&
        (parser.isSet(scale_option) || options.square))
        return usage_error(QStringLiteral("--scale and --square go with a run: add --platform "
                                          "KEY or --all to convert before the check or upload"));
    // A dry run writes nothing: it lists the delivery as it stands, converting nothing.
    if (options.dry_run && (parser.isSet(scale_option) || options.square))
        return usage_error(QStringLiteral("--scale and --square go with a run, and a dry run "
                                          "converts nothing: it lists the delivery as it is"));
    if (parser.isSet(memory_option)) {
        const QString text = parser.value(memory_option);
        // An empty result means that the text could not be read as a size. Without the option
        // memory_limit also stays empty, which leaves the budget to the machine's default.
        options.memory_limit = parse_memory_size(text);
        if (!options.memory_limit)
            return usage_error(QStringLiteral("invalid memory limit '") + display_text(text) +
                               QStringLiteral("': expected bytes, or a number with K, M or G "
                                              "such as 1G or 3G"));
        if (*options.memory_limit < smallest_accepted_memory_budget)
            return usage_error(QStringLiteral("memory limit '") + display_text(text) +
                               QStringLiteral("' is too small: a render and Inkscape need at "
                                              "least 768M together to start"));
        const std::size_t machine = machine_memory_with_swap();
        // A machine size of 0 means that it is not known, and the upper bound is then skipped.
        // Otherwise the bound itself is allowed: with 8G of memory and 2G of swap, 10G passes and
        // 11G is refused.
        if (machine != 0 && *options.memory_limit > machine)
            return usage_error(QStringLiteral("memory limit '") + display_text(text) +
                               QStringLiteral("' is more than this machine's memory and swap (") +
                               memory_size_text(machine) + QLatin1Char(')'));
    }

    // Options are set here and nowhere else. A FOLDER with no platform, check, upload or template
    // is not refused by this function: it goes out with an empty platform_keys for the caller to
    // judge.
    parsed.options = options;
    parsed.exit_status = exit_completed;
    return parsed;
}

} // namespace quorvane
