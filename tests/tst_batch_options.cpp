// The batch front's command line, read without starting a process.

#include "batch/batch_options.h"

#include <QTest>

using quorvane::BatchOptions;
using quorvane::parse_batch_command_line;

// A parse ends here in one of three ways: options to run with, a usage error with exit_usage, or
// output text with exit_completed. The two table tests rebuild the first as one string or a byte
// count, so a new option means a new field in the rows.
class TestBatchOptions : public QObject {
    Q_OBJECT

  private slots:
    // Each row: the arguments after the program's name, then the options they
    // give as "folder|keys|scale|square|progress", or "error: " and a part of
    // the usage error.
    void reads_the_command_line_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        // With only a folder given, the key list joins to nothing, the scale is 1 and both
        // switches print as 0.
        QTest::newRow("defaults") << QStringList{"art"} << "art||1|0|0";
        // --all expands to the full list of keys, which fixes the order that other rows rely on.
        QTest::newRow("trailing slashes go")
            << QStringList{"--all", "/srv/art//"}
            << "/srv/art|shutterstock,vectorstock,pngtree,dreamstime,"
               "adobestock,canva,miricanvas,desainstock|1|0|0";
        // Trimming slashes has to stop at the root, or "/" would end up as an empty folder.
        QTest::newRow("root stays") << QStringList{"/"} << "/||1|0|0";
        // Three mentions of two keys, one in capitals, over two uses of the option become two
        // lower-case keys, ordered by the catalogue and not as typed.
        QTest::newRow("keys in catalogue order, once")
            << QStringList{"--platform", "canva,ADOBESTOCK", "--platform=canva", "art"}
            << "art|adobestock,canva|1|0|0";
        QTest::newRow("scale, square, progress")
            << QStringList{"--scale", "10", "--square", "--progress", "art"} << "art||10|1|1";
        QTest::newRow("scale 0") << QStringList{"--scale=0", "art"} << "error: invalid scale '0'";
        QTest::newRow("scale 11") << QStringList{"--scale", "11", "art"}
                                  << "error: invalid scale '11'";
        // The typed %1 must come out unchanged; a later QString::arg on the message would take it
        // for a place to fill.
        QTest::newRow("scale with a placeholder")
            << QStringList{"--scale", "%1", "art"}
            << "error: invalid scale '%1': expected a whole number from 1 to 10";
        QTest::newRow("unknown key with a placeholder")
            << QStringList{"--platform", "canva,i%1stock", "art"}
            << "error: unknown platform key 'i%1stock'; the keys";
        QTest::newRow("no folder") << QStringList{"--all"} << "error: missing FOLDER";
        QTest::newRow("two folders")
            << QStringList{"a%1", "b%2"} << "error: expected one FOLDER, got 2: a%1 b%2";
        QTest::newRow("empty folder") << QStringList{""} << "error: FOLDER is empty";
        QTest::newRow("unknown option") << QStringList{"--colour", "art"} << "error: colour";
        QTest::newRow("a check alone with a scale") << QStringList{"--check", "--scale", "3", "art"}
                                                    << "error: --scale and --square go with a run";
        QTest::newRow("a check alone, square") << QStringList{"--check", "--square", "art"}
                                               << "error: --scale and --square go with a run";
    }

    void reads_the_command_line() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        const quorvane::ParsedCommandLine parsed =
            parse_batch_command_line(QStringList{"quorvane-batch"} + arguments);
        QCOMPARE(parsed.output, QString());
        // mid(7) below cuts off the seven characters of "error: ".
        if (expected.startsWith("error: ")) {
            QVERIFY(!parsed.options);
            QCOMPARE(parsed.exit_status, int(quorvane::exit_usage));
            QVERIFY2(parsed.usage_error.contains(expected.mid(7)), qPrintable(parsed.usage_error));
            return;
        }
        // On failure this returns from the test, so the dereference below it is reached only with
        // options set.
        QVERIFY2(parsed.options, qPrintable(parsed.usage_error));
        const BatchOptions& options = *parsed.options;
        QVERIFY(!options.memory_limit); // the machine's budget
        QCOMPARE(QStringList({options.folder, options.platform_keys.join(','),
                              QString::number(options.scale), QString::number(options.square),
                              QString::number(options.plain_progress)})
                     .join('|'),
                 expected);
    }

    // Each row: the value of --memory-limit, then the bytes, or the start of
    // the usage error. A limit too small to start a render and Inkscape, or
    // larger than the machine, is refused naming the bound.
    void reads_the_memory_limit_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<qulonglong>("bytes");
        QTest::addColumn<QString>("error");
        QTest::newRow("gigabytes") << "3G" << (3ULL << 30) << QString();
        // 1.5 times 2^30 is 3 times 2^29, or 1610612736 bytes.
        QTest::newRow("a fraction, lower case") << "1.5g" << (3ULL << 29) << QString();
        // The bound itself is accepted; 767M in the loop below is refused.
        QTest::newRow("the smallest accepted") << "768M" << (768ULL << 20) << QString();
        QTest::newRow("kilobytes") << "1048576K" << (1ULL << 30) << QString();
        QTest::newRow("plain bytes") << "1000000000" << 1000000000ULL << QString();
        const QString too_small = "' is too small: a render and Inkscape need at least 768M";
        // The expected text starts with the value, without its opening quote: "767M' is too
        // small...".
        for (const char* value : {"1K", "64M", "256M", "512M", "767M"})
            QTest::newRow(value) << value << 0ULL << value + too_small;
        // This row needs a machine with less than 10T of memory and swap together. The text stops
        // at the bracket because the figure after it differs by machine.
        QTest::newRow("more than the machine")
            << "10T" << 0ULL << "10T' is more than this machine's memory and swap (";
        // A fraction needs a unit: "1.5" is refused although "1.5g" is taken.
        for (const char* value : {"0", "G", "3X", "-1G", "1.5", ""})
            QTest::newRow(value) << value << 0ULL
                                 << "invalid memory limit '" + QString(value) + "'";
    }

    void reads_the_memory_limit() {
        QFETCH(QString, value);
        QFETCH(qulonglong, bytes);
        QFETCH(QString, error);
        const auto parsed =
            parse_batch_command_line({"quorvane-batch", "--memory-limit", value, "art"});
        // Zero marks the rows to be refused, which is free for that use because "0" is itself an
        // invalid limit.
        if (bytes == 0) {
            QVERIFY(!parsed.options);
            QCOMPARE(parsed.exit_status, int(quorvane::exit_usage));
            QVERIFY2(parsed.usage_error.contains(error), qPrintable(parsed.usage_error));
            return;
        }
        QVERIFY2(parsed.options, qPrintable(parsed.usage_error));
        QCOMPARE(parsed.options->memory_limit, std::optional<std::size_t>(bytes));
    }

    void help_and_version_are_output_not_errors() {
        for (const char* option : {"--help", "-h", "--version"}) {
            const auto parsed = parse_batch_command_line({"quorvane-batch", option});
            QVERIFY(!parsed.options);
            QCOMPARE(parsed.exit_status, int(quorvane::exit_completed));
            QCOMPARE(parsed.usage_error, QString());
            QVERIFY(!parsed.output.isEmpty());
        }
    }
};

// No application object is created, so the parser has to work without one.
QTEST_APPLESS_MAIN(TestBatchOptions)
#include "tst_batch_options.moc"
