// The window driven as a user drives it: folder dialog answered and message
// boxes closed from a timer, buttons clicked, texts and states read back.

#include "app/svg_converter_app.h"
#include "conversion/conversion_worker.h"
#include "test_support.h"
#include "writers/inkscape.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

using quorvane::SVGConverterApp;

namespace {

// The three properties that the tests compare. The icon tells the outcomes of a run apart:
// Information for success, Warning for files not delivered, Critical for an error.
struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Answers the next modal message box with OK and records it. The recorded
// list stays readable after the box is gone.
class BoxAnswerer : public QObject {
  public:
    BoxAnswerer() {
        // A modal box runs its own event loop, so this timer keeps firing inside it while the test
        // is still stuck in the call that opened the box. That is why an answerer has to be
        // created before the click that may open one.
        connect(&timer_, &QTimer::timeout, this, [this] {
            // The cast gives null both when nothing modal is open and when the modal widget is
            // some other dialog, so a folder chooser is left to answer_folder_dialog().
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            // Recorded before the click, because the click closes the box and its owner may then
            // destroy it.
            seen.append({box->windowTitle(), box->text(), box->icon()});
            // The box must have an OK button: button() returns null for a standard button that the
            // box lacks.
            box->button(QMessageBox::Ok)->click();
        });
        timer_.start(10);
    }
    QList<SeenBox> seen;

  private:
    QTimer timer_;
};

// Answers the folder chooser: picks folder, or cancels when folder is empty.
void answer_folder_dialog(const QString& folder, QString* caption = nullptr) {
    // The lambda captures by value, so it holds its own copy of folder after this function has
    // returned. The caption pointer is copied too, but not what it points to: the caller's string
    // has to outlive the dialog.
    test_support::answer_modal<QFileDialog>([=](QFileDialog* dialog) {
        if (caption)
            *caption = dialog->windowTitle();
        if (folder.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->setDirectory(folder);
        // accept() is a protected slot of QFileDialog, so it is reached by name through the
        // meta-object. The queued call runs on a later pass of the event loop, after the dialog
        // has taken in the new directory.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
}

// Runs the whole folder choice and returns once it is over, so callers read the label and log
// straight away. The answer has to be arranged before the click, since the click blocks in the
// modal chooser. A failed QVERIFY in here leaves only this helper; the calling test goes on.
void choose_folder(SVGConverterApp& window, const QString& folder, QString* caption = nullptr) {
    if (!window.isVisible()) {
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    answer_folder_dialog(folder, caption);
    // The first button found is only a fallback that keeps the pointer from being null; the loop
    // replaces it with the button that carries the expected text.
    QPushButton* browse = window.findChild<QPushButton*>();
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (button->text() == QLatin1String("Select Folder with SVG Files"))
            browse = button;
    }
    QTest::mouseClick(browse, Qt::LeftButton);
}

// Clicks a checkbox on its indicator, where a user clicks it.
void tick(QCheckBox* box) {
    // Without a position the click would go to the centre of the widget, which in a box stretched
    // across its grid column can lie to the right of the label, where it toggles nothing.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

// Each paragraph of the log becomes one entry. Blank lines are dropped, so the fixed indexes used
// in the tests count only lines with text.
QStringList log_lines(const SVGConverterApp& window) {
    return window.log_text->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Compares the whole text, so "Select All" does not find "Deselect All". Returns null when no
// button matches, which initial_window() uses as its check that both buttons exist.
QPushButton* button_named(SVGConverterApp& window, const QString& text) {
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// A widget without an accessibility interface gives an empty name, so the comparison in the test
// fails instead of the test crashing.
QString accessible_name(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QString();
}

} // namespace

// Each test builds its own window and temporary folders, and most follow one path: choose a
// folder, tick platforms, click Start, wait until BoxAnswerer has recorded the closing message,
// then read back log, labels and buttons. What they share is the process's PATH, which decides
// whether a run finds Inkscape, a fake one or none, and which launcher opens the output folder.
class TestWindow : public QObject {
    Q_OBJECT

  private:
    QByteArray saved_path_;

  private slots:
    // Qt Test calls init() before each test function and each data row, and cleanup() after it,
    // even when a check has ended the test early. A test may therefore change PATH without putting
    // it back itself.
    void init() { saved_path_ = qgetenv("PATH"); }
    void cleanup() {
        qputenv("PATH", saved_path_);
        // A dialog left open would block input to the next test's window and make that test fail
        // for a reason that is not its own.
        QVERIFY(!QApplication::activeModalWidget());
    }

    void initial_window() {
        SVGConverterApp window;
        window.show();
        QCOMPARE(window.windowTitle(), QStringLiteral("Quorvane"));
        QCOMPARE(window.geometry().topLeft(), QPoint(100, 100));
        QCOMPARE(window.geometry().size(), QSize(800, 700));

        auto* layout = qobject_cast<QVBoxLayout*>(window.centralWidget()->layout());
        QVERIFY(layout);
        QCOMPARE(layout->count(), 8);
        auto* heading = qobject_cast<QLabel*>(layout->itemAt(0)->widget());
        QCOMPARE(heading->text(), QStringLiteral("Quorvane"));
        QCOMPARE(heading->font().family(), QStringLiteral("Arial"));
        QCOMPARE(heading->font().pointSize(), 16);
        QVERIFY(heading->font().bold());
        QCOMPARE(heading->alignment(), Qt::AlignCenter);
        const QStringList titles{"Input Folder", "Scale Factor (Optional)",
                                 "Select Output Platforms", "Progress"};
        // Item 0 is the heading, so title i belongs to layout item i + 1: "Progress" is title 3
        // and sits at item 4. Item 5 is passed over here and the log group is checked at item 6.
        for (int i = 0; i < titles.size(); ++i)
            QCOMPARE(qobject_cast<QGroupBox*>(layout->itemAt(i + 1)->widget())->title(),
                     titles.at(i));
        QCOMPARE(qobject_cast<QGroupBox*>(layout->itemAt(6)->widget())->title(),
                 QStringLiteral("Conversion Log"));

        QCOMPARE(window.file_label->text(), QStringLiteral("No folder selected"));
        QCOMPARE(window.scale_combo->count(), 10);
        // The text is what the user sees and the item data is the number behind it. Both are one
        // more than the index: index 1 shows "2x" and carries 2.
        for (int i = 0; i < 10; ++i) {
            QCOMPARE(window.scale_combo->itemText(i), QStringLiteral("%1x").arg(i + 1));
            QCOMPARE(window.scale_combo->itemData(i).toInt(), i + 1);
        }
        QCOMPARE(window.scale_combo->currentText(), QStringLiteral("1x"));
        QCOMPARE(window.force_1x1_checkbox->text(), QStringLiteral("Force 1:1 Aspect Ratio"));
        QVERIFY(!window.force_1x1_checkbox->isChecked());

        // Four rows of two in catalogue order, Select All / Deselect All in a fifth row.
        const QStringList labels{"Shutterstock (EPS)",         "Vectorstock (JPG + EPS)",
                                 "PNGTree (PNG + EPS Zipped)", "Dreamstime (JPG + EPS)",
                                 "AdobeStock (SVG)",           "Canva (PNG)",
                                 "MiriCanvas (SVG Cropped)",   "Desainstock (JPG)"};
        auto* grid = qobject_cast<QGridLayout*>(
            window.platform_checkboxes.first().second->parentWidget()->layout());
        QCOMPARE(window.platform_checkboxes.size(), 8);
        for (int i = 0; i < 8; ++i) {
            QCheckBox* box = window.platform_checkboxes.at(i).second;
            QCOMPARE(box->text(), labels.at(i));
            QVERIFY(!box->isChecked());
            // getItemPosition() leaves these untouched when the box is not in the grid, so the -1
            // values make the comparisons below fail instead of passing by chance.
            int row = -1, column = -1, row_span = 0, column_span = 0;
            grid->getItemPosition(grid->indexOf(box), &row, &column, &row_span, &column_span);
            // Integer division and remainder fill the rows from left to right: box 5, "Canva
            // (PNG)", belongs in row 2, column 1.
            QCOMPARE(row, i / 2);
            QCOMPARE(column, i % 2);
        }
        int row = -1, column = -1, row_span = 0, column_span = 0;
        // Looks at the item added to the grid last, so this holds only while the Select All /
        // Deselect All row is added after the checkboxes. Expected is row 4, column 0, one row
        // high and two columns wide.
        grid->getItemPosition(grid->count() - 1, &row, &column, &row_span, &column_span);
        QCOMPARE(QList<int>({row, column, row_span, column_span}), QList<int>({4, 0, 1, 2}));
        QVERIFY(button_named(window, "Select All"));
        QVERIFY(button_named(window, "Deselect All"));

        QCOMPARE(window.progress_bar->minimum(), 0);
        QCOMPARE(window.progress_bar->maximum(), 100);
        // QProgressBar holds one less than its minimum until a value is set, so -1 means that no
        // run has begun. Starting a run sets it to 0.
        QCOMPARE(window.progress_bar->value(), -1);
        QCOMPARE(window.progress_label->text(), QStringLiteral("Ready to start conversion"));
        QCOMPARE(window.start_btn->text(), QStringLiteral("Start Conversion"));
        QCOMPARE(window.stop_btn->text(), QStringLiteral("Stop"));
        QCOMPARE(window.open_folder_btn->text(), QStringLiteral("Open Output Folder"));
        QVERIFY(!window.start_btn->isEnabled());
        QVERIFY(!window.stop_btn->isEnabled());
        QVERIFY(!window.open_folder_btn->isEnabled());
        QVERIFY(window.stop_btn->styleSheet().isEmpty());
        const QString style = window.start_btn->styleSheet();
        // Each rule is looked for on its own, so their order in the style sheet is free, and a
        // failure prints the rule that is missing.
        for (const char* rule :
             {"background-color: #007BFF", "color: white", "border-radius: 4px", "padding: 2px 8px",
              ":hover { background-color: #0056b3; }", ":pressed { background-color: #004085; }",
              ":disabled { background-color: #CCCCCC; color: #666666; }"})
            QVERIFY2(style.contains(QLatin1String(rule)), rule);
        QVERIFY(window.log_text->isReadOnly());
        QCOMPARE(window.log_text->maximumHeight(), 200);
        QVERIFY(window.log_text->toPlainText().isEmpty());

        auto* footer = qobject_cast<QLabel*>(layout->itemAt(7)->widget());
        QVERIFY(footer->openExternalLinks());
        QCOMPARE(footer->alignment(), Qt::AlignCenter);
        QCOMPARE(footer->styleSheet(), QStringLiteral("font-size: 10px; color: #666;"));
        QVERIFY(footer->text().startsWith(QStringLiteral("Develop by <a href=")));
        QVERIFY(
            footer->text().contains(QStringLiteral("<br>Donate to support development <a href=")));
        QVERIFY(footer->text().contains(
            QStringLiteral("<br> Report issue and Feature feedback? <a href=\"mailto:")));
        QVERIFY(footer->text().contains(QStringLiteral(">Send feedback</a>")));
        QVERIFY(footer->text().endsWith(QStringLiteral("<br>Version 0.01")));

        // Accessibility tools find every control by its visible text.
        for (QPushButton* button : window.findChildren<QPushButton*>())
            QCOMPARE(accessible_name(button), button->text());
        for (QCheckBox* box : window.findChildren<QCheckBox*>())
            QCOMPARE(accessible_name(box), box->text());

        // Disabled buttons do nothing when clicked.
        BoxAnswerer boxes;
        QTest::mouseClick(window.start_btn, Qt::LeftButton);
        QTest::mouseClick(window.stop_btn, Qt::LeftButton);
        QTest::mouseClick(window.open_folder_btn, Qt::LeftButton);
        // Leaves the answerer's 10 ms timer time for several ticks, so that a box opened with a
        // delay would still be recorded.
        QTest::qWait(50);
        QVERIFY(boxes.seen.isEmpty());
        QVERIFY(window.log_text->toPlainText().isEmpty());
    }

    void folder_listing_rules() {
        QTemporaryDir dir;
        for (const char* name :
             {"A.SVG", "b.Svg", "c.svgz", "d.svg.bak", ".a.svg", "plain.svg", "notes.txt"})
            test_support::write_file(dir.path() + "/" + name, test_support::simple_svg(10, 10));
        // The listing goes by name alone: a folder called e.svg is counted among the five, while
        // the files inside sub are not looked at.
        QVERIFY(QDir(dir.path()).mkdir("e.svg"));
        QVERIFY(QDir(dir.path()).mkdir("sub"));
        test_support::write_file(dir.path() + "/sub/deep.svg", test_support::simple_svg(10, 10));

        SVGConverterApp window;
        QString caption;
        choose_folder(window, dir.path(), &caption);
        QCOMPARE(caption, QStringLiteral("Select Folder with SVG Files"));
        QCOMPARE(window.input_dir, dir.path());
        QStringList names;
        for (const QString& path : window.svg_files) {
            QCOMPARE(QFileInfo(path).path(), dir.path());
            names << QFileInfo(path).fileName();
        }
        // Sorting makes the comparison independent of the order in which the window lists the
        // files. The sort is case-sensitive, hence the expected order: the dot first, then the
        // capital A, then the small letters.
        names.sort();
        QCOMPARE(names, (QStringList{".a.svg", "A.SVG", "b.Svg", "e.svg", "plain.svg"}));
        QCOMPARE(window.output_dir, dir.path() + "/Microstock_Ready");
        QVERIFY(!QFileInfo::exists(window.output_dir)); // chosen, not created
        QCOMPARE(window.file_label->text(), "Folder: " + dir.path() + "\n5 SVG files found");
        QCOMPARE(log_lines(window),
                 (QStringList{"Selected folder: " + dir.path(), "Found 5 SVG files",
                              "Output directory: " + dir.path() + "/Microstock_Ready"}));
    }

    void one_file_is_not_put_in_the_singular() {
        QTemporaryDir dir;
        test_support::write_file(dir.path() + "/only.svg", test_support::simple_svg(10, 10));
        SVGConverterApp window;
        choose_folder(window, dir.path());
        QCOMPARE(window.file_label->text(), "Folder: " + dir.path() + "\n1 SVG files found");
        QCOMPARE(log_lines(window).at(1), QStringLiteral("Found 1 SVG files"));
    }

    void cancel_and_empty_folders_and_the_start_rule() {
        QTemporaryDir with_files;
        QTemporaryDir without_files;
        test_support::write_file(with_files.path() + "/a.svg", test_support::simple_svg(10, 10));
        SVGConverterApp window;

        choose_folder(window, QString()); // cancelled: nothing changes
        QCOMPARE(window.file_label->text(), QStringLiteral("No folder selected"));
        QVERIFY(window.log_text->toPlainText().isEmpty());
        QVERIFY(window.input_dir.isEmpty());

        choose_folder(window, with_files.path());
        QVERIFY(!window.start_btn->isEnabled()); // no platform yet
        // Start needs both a file and a platform. The folder is already chosen, so this one tick
        // is enough to enable it, and Deselect All takes it away again.
        tick(window.platform_checkbox("canva"));
        QVERIFY(window.start_btn->isEnabled());
        QTest::mouseClick(button_named(window, "Deselect All"), Qt::LeftButton);
        QVERIFY(!window.start_btn->isEnabled());
        QTest::mouseClick(button_named(window, "Select All"), Qt::LeftButton);
        for (const auto& [key, box] : window.platform_checkboxes)
            QVERIFY(box->isChecked());
        QVERIFY(window.start_btn->isEnabled());
        QCOMPARE(window.checked_platforms().size(), 8);

        // What the chooser makes of the missing path below is left open, and it may or may not add
        // log lines. The later check therefore asks for at least two more lines and then looks
        // only at the last two.
        const qsizetype lines_before = log_lines(window).size();
        choose_folder(window, with_files.path() + "/missing-cancelled-instead");
        QTest::qWait(50);

        choose_folder(window, without_files.path());
        // Choosing a folder without SVG files replaces the earlier choice instead of keeping it:
        // file list and output folder are both cleared, and Start goes off although all eight
        // platforms are still ticked.
        QVERIFY(window.svg_files.isEmpty());
        QVERIFY(window.output_dir.isEmpty());
        QVERIFY(!window.start_btn->isEnabled());
        QCOMPARE(window.file_label->text(),
                 "Folder: " + without_files.path() + "\nNo SVG files found");
        const QStringList lines = log_lines(window);
        QVERIFY(lines.size() >= lines_before + 2);
        QCOMPARE(lines.mid(lines.size() - 2),
                 (QStringList{"Selected folder: " + without_files.path(),
                              "WARNING: No SVG files found in the selected folder"}));

        // The start operation itself guards against a selection that became empty.
        BoxAnswerer boxes;
        // Called directly because the disabled button would swallow a click. The warning is modal,
        // so the call returns only after the answerer has closed it, and the count can be checked
        // without waiting.
        window.start_conversion();
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen.first().title, QStringLiteral("Warning"));
        QCOMPARE(boxes.seen.first().text, QStringLiteral("Please select SVG files first!"));
    }

    // A file that hangs Inkscape's crop (a filter whose feImage draws the
    // filtered element itself) costs its time limit, not the run: the crop
    // falls back to the copy, the run completes and no Inkscape is left.
    void a_hanging_crop_ends_at_its_time_limit() {
        const QString inkscape = quorvane::find_inkscape_executable();
        if (inkscape.isEmpty())
            QSKIP("needs Inkscape");
        QTemporaryDir dir;
        test_support::write_file(
            dir.path() + "/loop.svg",
            "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
            "width='100' height='100'><filter id='f'><feImage xlink:href='#r'/></filter>"
            "<rect id='r' width='50' height='50' filter='url(#f)'/></svg>");
        SVGConverterApp window;
        window.inkscape_time_limit_seconds = 2; // the default is a minute
        choose_folder(window, dir.path());
        tick(window.platform_checkbox("miricanvas"));
        BoxAnswerer boxes;
        QTest::mouseClick(window.start_btn, Qt::LeftButton);
        // The macro polls while events are processed and goes on as soon as the first box is
        // recorded; the 60 seconds are only an upper bound for a slow machine.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, 60000);
        QCOMPARE(boxes.seen.first().text, QStringLiteral("Conversion completed successfully!"));
        const QString output = dir.path() + "/Microstock_Ready/MiriCanvas/loop.svg";
        const QStringList lines = log_lines(window);
        // The quoted command varies from run to run, so a pattern stands in for it. indexOf()
        // gives -1 when no line matches, and index 0 is the folder line, so a real hit is above 0.
        const qsizetype warning = lines.indexOf(QRegularExpression(
            "^WARNING: Inkscape cropping failed: Command '.*' ran longer than the time limit of 2 "
            "s and was ended\\., falling back to basic cropping$"));
        QVERIFY2(warning > 0, qPrintable(lines.join('\n')));
        // value() returns an empty string past the end of the list, so a missing line shows up as
        // a failed comparison and not as an assertion.
        QCOMPARE(lines.value(warning + 1), "Copied SVG: " + output);
        QCOMPARE(test_support::processes_with_argument(dir.path() + "/"), 0);
        QCOMPARE(test_support::read_file(output),
                 test_support::read_file(dir.path() + "/loop.svg"));
    }

    void a_run_logs_start_lines_then_worker_lines_and_reports_success() {
        QTemporaryDir dir;
        for (const char* name : {"a.svg", "b.svg", "c.svg", "d.svg"})
            test_support::write_file(dir.path() + "/" + name, test_support::simple_svg(10, 10));
        SVGConverterApp window;
        choose_folder(window, dir.path());
        // Ticked in reverse order; the run lists them in catalogue order.
        tick(window.platform_checkbox("miricanvas"));
        tick(window.platform_checkbox("adobestock"));
        // Index 1 is the entry "2x", which the log has to repeat as "Scale factor: 2x".
        window.scale_combo->setCurrentIndex(1);
        qputenv("PATH", QFile::encodeName(dir.path())); // no Inkscape

        BoxAnswerer boxes;
        QTest::mouseClick(window.start_btn, Qt::LeftButton);
        // Checked straight after the click, before the wait below lets the run finish: the buttons
        // and the bar change at the start of the run, not with its first progress message.
        QVERIFY(!window.start_btn->isEnabled());
        QVERIFY(window.stop_btn->isEnabled());
        QCOMPARE(window.progress_bar->value(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, 60000);
        QCOMPARE(boxes.seen.first().title, QStringLiteral("Success"));
        QCOMPARE(boxes.seen.first().text, QStringLiteral("Conversion completed successfully!"));
        QCOMPARE(boxes.seen.first().icon, QMessageBox::Information);

        const QStringList lines = log_lines(window);
        const qsizetype start = lines.indexOf("=== Starting Conversion ===");
        // Choosing the folder has already logged three lines, at indexes 0 to 2: the folder, the
        // file count and the output directory.
        QCOMPARE(start, 3);
        const QString root = dir.path() + "/Microstock_Ready";
        // Six of the seven lines are fixed. The last names the first file processed, and which of
        // the four that is stays open, so the line is appended to the expected list from the log
        // itself and only its beginning is checked afterwards.
        QCOMPARE(lines.mid(start, 7),
                 (QStringList{"=== Starting Conversion ===", "Files to process: 4",
                              "Selected platforms: adobestock, miricanvas", "Scale factor: 2x",
                              "Created directory: " + root + "/AdobeStock",
                              "Created directory: " + root + "/MiriCanvas"})
                     << lines.at(start + 6));
        QVERIFY(lines.at(start + 6).startsWith("Processing: "));
        QCOMPARE(lines.last(), QStringLiteral("All conversions completed successfully!"));
        QVERIFY(window.start_btn->isEnabled());
        QVERIFY(!window.stop_btn->isEnabled());
        QVERIFY(window.open_folder_btn->isEnabled());
        QCOMPARE(window.progress_bar->value(), 100);
        QCOMPARE(window.progress_label->text(), QStringLiteral("Conversion completed!"));
        // The worker's lines move the view to the newest line.
        QCOMPARE(window.log_text->verticalScrollBar()->value(),
                 window.log_text->verticalScrollBar()->maximum());

        // Unticking every platform afterwards: the re-enabled Start asks for one.
        QTest::mouseClick(button_named(window, "Deselect All"), Qt::LeftButton);
        // Deselect All has just disabled Start. Enabling it by hand lets the click get through to
        // the platform check inside the start operation.
        window.start_btn->setEnabled(true);
        QTest::mouseClick(window.start_btn, Qt::LeftButton);
        QCOMPARE(boxes.seen.size(), 2);
        QCOMPARE(boxes.seen.last().text,
                 QStringLiteral("Please select at least one output platform!"));
    }

    // An EPS that Inkscape leaves empty is a file the run could not
    // deliver: the run ends with a warning naming it, not with "Success".
    void a_run_missing_an_eps_ends_with_a_warning() {
        QTemporaryDir dir;
        // One drawing with flowed text and one plain one. Only the first is expected to fail,
        // which shows that a single missing output does not stop the other file from being
        // delivered.
        test_support::write_file(
            dir.path() + "/flowed.svg",
            "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'><flowRoot>"
            "<flowRegion><rect width='90' height='90'/></flowRegion><flowPara>Words</flowPara>"
            "</flowRoot></svg>");
        test_support::write_file(dir.path() + "/plain.svg", test_support::simple_svg(10, 10));
        const QString bin = dir.path() + "/bin";
        QDir().mkpath(bin);
        // The script walks through its arguments and truncates the file named after each -o, so
        // "-o out.eps" leaves an out.eps of 0 bytes. The last command the loop runs is a
        // successful shift, so its status is 0 and only the empty file gives the failure away.
        test_support::write_fake_inkscape(
            bin, "while [ $# -gt 0 ]; do [ \"$1\" = -o ] && : > \"$2\"; shift; done");
        // The fake's folder comes first so that it is found before an Inkscape installed in the
        // system folders.
        qputenv("PATH", QFile::encodeName(bin) + ":/usr/bin:/bin");
        SVGConverterApp window;
        choose_folder(window, dir.path());
        tick(window.platform_checkbox("shutterstock"));
        BoxAnswerer boxes;
        QTest::mouseClick(window.start_btn, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, 60000);
        QCOMPARE(boxes.seen.first().title, QStringLiteral("Warning"));
        QCOMPARE(boxes.seen.first().icon, QMessageBox::Warning);
        QCOMPARE(boxes.seen.first().text,
                 QStringLiteral("1 of 2 files were not delivered whole: flowed.svg. The log says "
                                "why."));
        QCOMPARE(window.progress_label->text(), QStringLiteral("Conversion completed with errors"));
        QCOMPARE(log_lines(window).last(),
                 QStringLiteral("Conversion completed; 1 of 2 files failed: flowed.svg"));
        QVERIFY(QFileInfo::exists(dir.path() + "/Microstock_Ready/Shutterstock/plain.eps"));
        QVERIFY(window.start_btn->isEnabled());
        // A run that missed some files still leaves output behind, so the folder can be opened.
        // After an error, as in the next test, the button stays disabled.
        QVERIFY(window.open_folder_btn->isEnabled());
    }

    void a_failed_run_reports_once_and_keeps_open_folder_disabled() {
        QTemporaryDir dir;
        test_support::write_file(dir.path() + "/a.svg", test_support::simple_svg(10, 10));
        SVGConverterApp window;
        choose_folder(window, dir.path());
        // The output path is known once the folder is chosen but has not been created yet, so a
        // plain file can take its name. The run then cannot make a directory there.
        test_support::write_file(window.output_dir, "a file where the output root should be");
        tick(window.platform_checkbox("adobestock"));
        BoxAnswerer boxes;
        QTest::mouseClick(window.start_btn, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, 60000);
        QCOMPARE(boxes.seen.first().title, QStringLiteral("Error"));
        QCOMPARE(boxes.seen.first().icon, QMessageBox::Critical);
        QVERIFY(boxes.seen.first().text.startsWith(
            QStringLiteral("An error occurred: Cannot create directory ")));
        // Cutting off the 19 characters of the introduction leaves the bare message, which the log
        // must repeat word for word after "ERROR: ".
        const QString error =
            boxes.seen.first().text.mid(QStringLiteral("An error occurred: ").size());
        QCOMPARE(log_lines(window).last(), "ERROR: " + error);
        QCOMPARE(window.progress_label->text(), QStringLiteral("Error occurred during conversion"));
        QVERIFY(window.start_btn->isEnabled());
        QVERIFY(!window.stop_btn->isEnabled());
        QVERIFY(!window.open_folder_btn->isEnabled());
    }

    // The window's run reads the folder's metadata sheet too: a fault in it
    // is the run's error, and nothing is converted.
    void a_faulty_metadata_sheet_is_the_runs_error() {
        QTemporaryDir dir;
        test_support::write_file(dir.path() + "/a.svg", test_support::simple_svg(10, 10));
        test_support::write_file(dir.path() + "/metadata.csv",
                                 "file,title,description,keywords\r\na.svg,,,\r\na.svg,,,\r\n");
        SVGConverterApp window;
        choose_folder(window, dir.path());
        tick(window.platform_checkbox("canva"));
        BoxAnswerer boxes;
        QTest::mouseClick(window.start_btn, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, 60000);
        const QString error = "metadata sheet " + dir.path() +
                              "/metadata.csv, line 3: a second row for \"a.svg\" (the first is on "
                              "line 2); nothing was converted";
        QCOMPARE(boxes.seen.first().title, QStringLiteral("Error"));
        QCOMPARE(boxes.seen.first().text, "An error occurred: " + error);
        QCOMPARE(log_lines(window).last(), "ERROR: " + error);
        // The sheet is read before any output folder is made, so a faulty one leaves nothing on
        // disk.
        QVERIFY(!QFileInfo::exists(window.output_dir));
        QVERIFY(window.start_btn->isEnabled());
    }

    void stop_and_close_during_a_run() {
        QTemporaryDir dir;
        for (const char* name : {"a.svg", "b.svg"})
            test_support::write_file(dir.path() + "/" + name, test_support::simple_svg(10, 10));
        // An Inkscape that never ends: the run stays inside its first crop.
        QTemporaryDir bin;
        // exec replaces the shell with sleep, so ending the started process ends the sleep itself
        // and leaves no child running for 1000 seconds.
        test_support::write_fake_inkscape(bin.path(), "exec sleep 1000");
        test_support::prepend_to_path(bin.path());

        // Held by pointer so that the test can destroy the window while the answerer is still
        // alive and then check that no box appeared.
        auto window = std::make_unique<SVGConverterApp>();
        choose_folder(*window, dir.path());
        tick(window->platform_checkbox("miricanvas"));
        BoxAnswerer boxes;
        QTest::mouseClick(window->start_btn, Qt::LeftButton);
        // Either file may come first, so both lines are accepted.
        QTRY_VERIFY_WITH_TIMEOUT(log_lines(*window).contains("Processing: a.svg") ||
                                     log_lines(*window).contains("Processing: b.svg"),
                                 20000);
        // Kept for the comparison after Stop: stopping adds a line to the log but leaves the
        // progress text as it was.
        const QString progress_text = window->progress_label->text();
        // Unticking during a run never enables Start.
        tick(window->platform_checkbox("canva"));
        // A file and two platforms are now chosen, which would enable Start in an idle window; the
        // run in progress has to hold it back.
        QVERIFY(!window->start_btn->isEnabled());

        QTest::mouseClick(window->stop_btn, Qt::LeftButton);
        // Checked without waiting: when the click on Stop returns, the run has already ended. The
        // pause after it gives late notifications time to arrive, and none of them may open a box.
        QVERIFY(!window->run_in_progress());
        QTest::qWait(100);
        QVERIFY(boxes.seen.isEmpty());
        QVERIFY(log_lines(*window).contains("Conversion stopped by user"));
        QCOMPARE(window->progress_label->text(), progress_text);
        QVERIFY(window->start_btn->isEnabled());
        QVERIFY(!window->stop_btn->isEnabled());
        QVERIFY(window->open_folder_btn->isEnabled());
        // Hidden files are listed too, so a temporary file under a dotted name would also count as
        // left over.
        const QStringList left =
            QDir(window->output_dir + "/MiriCanvas").entryList(QDir::Files | QDir::Hidden);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(", ")));

        // Closing the window during a run stops it before the window goes.
        QTest::mouseClick(window->start_btn, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(window->run_in_progress(), 5000);
        // Gives the new run time to get under way, so that closing meets a worker that is busy and
        // not one that has barely started.
        QTest::qWait(200);
        // A QPointer turns null when its object is deleted. The check after close() still calls
        // the worker, so closing may stop it but must not delete it yet.
        QPointer<quorvane::ConversionWorker> worker = window->worker;
        QVERIFY(window->close());
        QVERIFY(!worker->isRunning());
        window.reset();
        QVERIFY(boxes.seen.isEmpty());
    }

    void open_output_folder_runs_the_launcher() {
        QTemporaryDir dir;
        test_support::write_file(dir.path() + "/a.svg", test_support::simple_svg(10, 10));
        QTemporaryDir bin;
        const QString record = bin.path() + "/arguments";
        test_support::write_file(bin.path() + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" +
                                                               QFile::encodeName(record) +
                                                               "'\nexit 3\n");
        QFile::setPermissions(bin.path() + "/xdg-open",
                              QFile::ReadOwner | QFile::ExeOwner | QFile::WriteOwner);

        SVGConverterApp window;
        choose_folder(window, dir.path());
        tick(window.platform_checkbox("adobestock"));
        BoxAnswerer boxes;
        QTest::mouseClick(window.start_btn, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.seen.size(), 1, 60000);
        QVERIFY(window.open_folder_btn->isEnabled());

        qputenv("PATH", QFile::encodeName(bin.path()));
        QTest::mouseClick(window.open_folder_btn, Qt::LeftButton);
        // The record is read right after the click, so the window must have waited for the
        // launcher to finish.
        QCOMPARE(test_support::read_file(record), QFile::encodeName(window.output_dir) + "\n");
        QCOMPARE(log_lines(window).last(),
                 "Opened output folder: " + window.output_dir); // exit status ignored

        QTemporaryDir empty_bin;
        // With no launcher to be found, starting it fails, and that is reported, unlike a launcher
        // that starts and then returns an error status. Box and log carry the same text.
        qputenv("PATH", QFile::encodeName(empty_bin.path()));
        QTest::mouseClick(window.open_folder_btn, Qt::LeftButton);
        QTRY_COMPARE(boxes.seen.size(), 2);
        QCOMPARE(boxes.seen.last().title, QStringLiteral("Warning"));
        QVERIFY(
            boxes.seen.last().text.startsWith(QStringLiteral("Could not open output folder: ")));
        QCOMPARE(log_lines(window).last(), "ERROR: " + boxes.seen.last().text);

        // The button stays enabled after the folder is gone, so its existence has to be checked at
        // each click.
        QVERIFY(QDir(window.output_dir).removeRecursively());
        QTest::mouseClick(window.open_folder_btn, Qt::LeftButton);
        QCOMPARE(boxes.seen.size(), 3);
        QCOMPARE(boxes.seen.last().text, QStringLiteral("Output folder does not exist!"));

        // A folder without SVG files empties the output root.
        QTemporaryDir empty;
        choose_folder(window, empty.path());
        QTest::mouseClick(window.open_folder_btn, Qt::LeftButton);
        QCOMPARE(boxes.seen.size(), 4);
        QCOMPARE(boxes.seen.last().text, QStringLiteral("Output folder does not exist!"));
    }

    void folder_names_with_placeholders_show_as_they_are_data() {
        QTest::addColumn<QString>("mark");
        // These marks mean something to QString::arg(). If a folder name were put into a text and
        // arg() then called again for the file count, "w%2x" could come out as "w1x". The last two
        // show that percent signs are neither doubled nor dropped.
        for (const char* mark : {"%1", "%2", "%L1", "%%", "%"})
            QTest::newRow(mark) << QString::fromLatin1(mark);
    }

    void folder_names_with_placeholders_show_as_they_are() {
        QFETCH(QString, mark);
        QTemporaryDir dir;
        const QString folder = dir.path() + "/w" + mark + "x";
        QVERIFY(QDir().mkdir(folder));
        test_support::write_file(folder + "/a.svg", test_support::simple_svg(10, 10));
        SVGConverterApp window;
        choose_folder(window, folder);
        QCOMPARE(window.file_label->text(), "Folder: " + folder + "\n1 SVG files found");
        QCOMPARE(log_lines(window),
                 (QStringList{"Selected folder: " + folder, "Found 1 SVG files",
                              "Output directory: " + folder + "/Microstock_Ready"}));
    }

    // The worker's notifications are shown together at a reading pace, each
    // line its own paragraph, and always before the window's own lines that
    // follow them.
    void worker_notifications_are_shown_together_and_in_order() {
        QTemporaryDir dir;
        test_support::write_file(dir.path() + "/a.svg", test_support::simple_svg(10, 10));
        SVGConverterApp window;
        for (int i = 0; i < 1000; ++i)
            window.update_log("line " + QString::number(i));
        // Two progress reports in a row: only the newer one has to be on show at the end, whereas
        // no log line may be lost.
        window.update_progress(42, "[1/2] Processing a.svg");
        window.update_progress(43, "[2/2] Processing b.svg");
        // Logs its three lines while some of the thousand may still be waiting to be shown. Those
        // have to be written out first, which puts the folder line at index 1000.
        choose_folder(window, dir.path());
        // 1000 worker lines and 3 from the folder choice. Paragraphs are counted here because
        // log_lines() would hide an empty one.
        QTRY_COMPARE(window.log_text->document()->blockCount(), 1003);
        const QStringList lines = log_lines(window);
        QCOMPARE(lines.first(), "line 0");
        QCOMPARE(lines.at(999), "line 999");
        QCOMPARE(lines.at(1000), "Selected folder: " + dir.path());
        QCOMPARE(window.progress_label->text(), "[2/2] Processing b.svg");
        QCOMPARE(window.progress_bar->value(), 43);
    }

    void names_are_logged_as_plain_text() {
        QTemporaryDir dir;
        // Shown as rich text, this name would lose its tags, have its two spaces run together and
        // its entity turned into a bare ampersand.
        const QString odd = dir.path() + "/<b>bold<i>  &amp; two";
        QVERIFY(QDir().mkdir(odd));
        test_support::write_file(odd + "/<img src=x.png>.svg", test_support::simple_svg(10, 10));
        SVGConverterApp window;
        choose_folder(window, odd);
        QCOMPARE(log_lines(window).first(), "Selected folder: " + odd);
        QCOMPARE(window.file_label->text(), "Folder: " + odd + "\n1 SVG files found");
        // A QLabel left on automatic format would take a text with such tags for rich text.
        QCOMPARE(window.file_label->textFormat(), Qt::PlainText);
        window.update_log(QStringLiteral("Processing: <img src=x.png>.svg"));
        // Worker lines appear with a delay, so this one is waited for, while the folder line above
        // could be read at once.
        QTRY_COMPARE(log_lines(window).last(), QStringLiteral("Processing: <img src=x.png>.svg"));
    }
};

// Supplies main() with a QApplication, which widgets need. The class is declared in a source file,
// so its generated moc code has to be included after it.
QTEST_MAIN(TestWindow)
#include "tst_window.moc"
