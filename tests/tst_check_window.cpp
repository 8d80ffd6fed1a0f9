// The readiness window on small deliveries in a temporary folder: the table,
// its filters and the cited sources, the summary, the states without
// findings, the folder chooser, and checks that are replaced or stopped
// before they end. The findings model and the folder a path stands for are
// tested as units.

#include "base/native_path.h"
#include "check/findings_model.h"
#include "check_window/check_window.h"
#include "check_window/delivery_folder.h"
#include "check_window/metadata_dialog.h"
#include "check_window/metadata_table.h"
#include "conversion/conversion_worker.h"
#include "test_support.h"
#include "writers/metadata_sheet.h"
#include "writers/svg_metadata_writer.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

using namespace quorvane;

namespace {

// The longest wait for a check. Waits end as soon as their condition holds, so a large value costs
// time only when a test fails.
constexpr int check_timeout_ms = 60000;

// Returns the path without a closing slash, so callers append "/name". Calling it again for the
// same platform does no harm, since mkpath also succeeds on a folder that exists.
QString make_platform_dir(const QTemporaryDir& dir, const QString& platform) {
    const QString path = dir.path() + "/Microstock_Ready/" + platform;
    QDir().mkpath(path);
    return path;
}

// QVERIFY returns from this helper alone, so after a failed save the calling test is marked failed
// but still runs on.
void write_png(const QString& path, int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(QColor(40, 80, 160)); // a blank one is refused for that alone
    QVERIFY(image.save(path, "PNG"));
}

// Two refused files: text under a JPEG's name, and a PNG far below 4 MP.
void make_refused_delivery(const QTemporaryDir& dir) {
    test_support::write_file(make_platform_dir(dir, "Dreamstime") + "/x.jpg", "not a JPEG\n");
    // 64 by 48 is 3072 pixels.
    write_png(make_platform_dir(dir, "Canva") + "/small.png", 64, 48);
}

// Starts a check and runs the event loop until the window says it is over. After a timeout the
// failure is recorded but the caller continues, so callers still compare what the window shows.
void check_and_wait(CheckWindow& window, const QString& folder) {
    window.check_folder(folder);
    QTRY_VERIFY_WITH_TIMEOUT(!window.check_in_progress(), check_timeout_ms);
}

// The table's rows as shown, each as "platform  file  verdict  rule id".
QStringList shown_rows(const CheckWindow& window) {
    // Reading through the view's own model gives the rows left by the filters, in the order shown.
    // A row reads like "Canva  small.png  Refused", with two spaces between cells, and the tests
    // match on exactly that.
    const QAbstractItemModel* model = window.findings_view->model();
    QStringList rows;
    for (int row = 0; row < model->rowCount(); ++row) {
        const auto cell = [&](int column) { return model->index(row, column).data().toString(); };
        rows.append(QStringList{cell(FindingsModel::platform_column),
                                cell(FindingsModel::file_column),
                                cell(FindingsModel::verdict_column)}
                        .join("  "));
    }
    return rows;
}

// The legend follows the rows shown, so callers ask for the labels again after changing a filter
// instead of keeping the list.
QList<QLabel*> source_labels(const CheckWindow& window) {
    return window.sources_group->findChildren<QLabel*>();
}

// A widget without an accessible interface gives an empty name, which then fails the comparison
// with its visible text.
QString accessible_name(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QString();
}

// What a person reads on a widget, or nothing for widgets without text of
// their own.
QString visible_text(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        // Rich text is reduced to what is read: a link shows its title, not its markup. Labels in
        // another text format are compared exactly as set.
        if (label->textFormat() != Qt::RichText)
            return label->text();
        QTextDocument document;
        document.setHtml(label->text());
        return document.toPlainText();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text();
    if (auto* box = qobject_cast<QGroupBox*>(widget))
        return box->title();
    // A maximum of 0 makes the bar a busy indicator without a figure, so it counts as having no
    // text.
    if (auto* bar = qobject_cast<QProgressBar*>(widget))
        return bar->maximum() > 0 ? bar->text() : QString();
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        return combo->currentText();
    // Tables, line edits and plain containers end here and are skipped by the name check.
    return {};
}

// The label accessibility tools give a widget, from its buddy.
QString accessible_label(QWidget* widget) {
    // Asks for the widgets that label this one. Each pair holds the labelling interface first, and
    // its name is the label's text; without a label the result is empty.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    const auto labels = face ? face->relations(QAccessible::Label)
                             : QList<QPair<QAccessibleInterface*, QAccessible::Relation>>{};
    return labels.isEmpty() ? QString() : labels.first().first->text(QAccessible::Name);
}

// Accessibility tools name each widget by the text it shows.
void verify_texts_are_accessible_names(QWidget& root) {
    // Goes through all descendants and returns at the first mismatch, naming the class, the text
    // and the wrong name.
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        // isVisibleTo asks whether the widget would show along with root, so parts hidden in the
        // present state are left out even if root itself is not on screen.
        if (!widget->isVisibleTo(&root))
            continue;
        const QString text = visible_text(widget);
        if (text.isEmpty())
            continue;
        QVERIFY2(
            accessible_name(widget) == text,
            qPrintable(QStringLiteral("%1 \"%2\" is named \"%3\"")
                           .arg(widget->metaObject()->className(), text, accessible_name(widget))));
    }
}

void verify_texts_are_accessible_names(CheckWindow& window) {
    // The cast picks the general overload above. Without it this function would call itself
    // without end.
    verify_texts_are_accessible_names(static_cast<QWidget&>(window));
    QCOMPARE(accessible_label(window.platform_combo), QStringLiteral("Platform:"));
    QCOMPARE(accessible_label(window.verdict_combo), QStringLiteral("Verdict:"));
}

// Answers the next message box with button, once it shows.
void answer_message_box(QMessageBox::StandardButton button) {
    // Call this before the action that opens the box: the box holds up its caller until it is
    // answered. The button is captured by value because the answer is given after this function
    // has returned.
    test_support::answer_modal<QMessageBox>(
        [=](QMessageBox* box) { box->button(button)->click(); });
}

// Three SVGs to keyword: one with metadata of its own, one the sheet
// keywords, one with nothing anywhere.
QString make_sources_to_keyword(const QTemporaryDir& dir) {
    // The dialog's rows come in the order a.svg, b.svg, "c d.svg", and tests address them as 0, 1
    // and 2. The sheet names only b.svg, and its keywords are quoted because they hold a comma.
    ArtworkMetadata own;
    own.title = QStringLiteral("Own title A");
    own.keywords = {QStringLiteral("own"), QStringLiteral("words")};
    test_support::write_file(dir.filePath("a.svg"),
                             with_svg_metadata(test_support::simple_svg(100, 100), own));
    test_support::write_file(dir.filePath("b.svg"), test_support::simple_svg(100, 100));
    test_support::write_file(dir.filePath("c d.svg"), test_support::simple_svg(100, 100));
    const QString sheet = dir.filePath("metadata.csv");
    test_support::write_file(sheet, "file,title,description,keywords\n"
                                    "b.svg,Sheet B,,\"x, y\"\n");
    return sheet;
}

// Checks the folder, clicks the metadata button and waits until the dialog is on screen and has
// finished loading. Returns null if any of this fails, so each caller verifies the pointer before
// using it.
MetadataDialog* open_metadata_dialog(CheckWindow& window, const QString& folder) {
    check_and_wait(window, folder);
    QTest::mouseClick(window.metadata_btn, Qt::LeftButton);
    auto* dialog = window.findChild<MetadataDialog*>();
    // The null test comes first, so the waits after it always have a dialog to ask.
    if (!dialog || !QTest::qWaitForWindowExposed(dialog) ||
        !QTest::qWaitFor([&] { return !dialog->loading(); }, check_timeout_ms))
        return nullptr;
    return dialog;
}

// With changes not yet saved the dialog asks a question first, so such a caller has to arrange
// answer_message_box before this.
void close_dialog(MetadataDialog& dialog) {
    QTest::mouseClick(dialog.close_btn, Qt::LeftButton);
}

// Types text over the cell at row and column of the dialog's table, as a
// person would with the keyboard: go there, F2, select all, type.
QLineEdit* type_into_cell(MetadataDialog& dialog, int row, int column, const QString& text) {
    // The table needs the focus before F2, because the editor is then found as the widget that has
    // it. If no editor opens, the cast finds no line edit and the result is null.
    dialog.table_view->setFocus();
    dialog.table_view->setCurrentIndex(dialog.table->index(row, column));
    QTest::keyClick(dialog.table_view, Qt::Key_F2);
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    if (!editor)
        return nullptr;
    // Selecting all makes the first typed letter replace the old content. The editor is returned
    // still open: the caller ends the edit with Return, Escape or Ctrl+S and should not use the
    // pointer afterwards.
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    // Key by key, letters beyond ASCII too (QTest::keyClicks takes ASCII only).
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_unknown, QString(c), Qt::NoModifier);
    return editor;
}

// Answers the folder chooser: picks folder, or cancels when folder is empty.
void answer_folder_dialog(const QString& folder) {
    // As with message boxes, this is arranged before the click that opens the chooser.
    test_support::answer_modal<QFileDialog>([=](QFileDialog* dialog) {
        if (folder.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->setDirectory(folder);
        // Queued, so the dialog accepts from the event loop after this handler has returned. It is
        // called by name because QFileDialog's own accept is protected.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
}

PreflightFinding finding(const QString& platform, const QString& file, Verdict verdict,
                         const QString& rule, const QString& title, const QString& url) {
    // Sets just the fields the model tests look at; the reading date is the same for all.
    PreflightFinding f;
    f.platform = platform;
    f.file = file;
    f.verdict = verdict;
    f.rule = rule;
    f.source_title = title;
    f.source_url = url;
    f.read_on = QStringLiteral("2026-12-16");
    return f;
}

// Three findings of two platforms, two of them citing one source.
QList<PreflightFinding> three_findings() {
    // The order matters to the tests. Rows 0 and 2 share rule, title and page, row 1 has no
    // source, and row 3 is the one Canva finding, which mid(3) takes out alone.
    return {
        finding("Dreamstime", "a.jpg", Verdict::refuse, "JPG in RGB", "Dreamstime FAQ",
                "https://dreamstime.invalid/faq"),
        finding("Dreamstime", "a.jpg", Verdict::warn, "JPG and EPS with the same base name", {},
                {}),
        finding("Dreamstime", "b.jpg", Verdict::refuse, "JPG in RGB", "Dreamstime FAQ",
                "https://dreamstime.invalid/faq"),
        finding("Canva", "c.png", Verdict::refuse, "PNG of at least 4 MP", "Canva help",
                "https://canva.invalid/help"),
    };
}

} // namespace

// The first tests feed the findings model, its filter, cited_sources and delivery_folder_for
// directly. The others build a delivery in a temporary folder of their own, open a real
// CheckWindow on it and read its widgets, so no test depends on files of another. Checks run while
// the event loop turns, which is why results are awaited and signal spies are set up before the
// step they count.
class TestCheckWindow : public QObject {
    Q_OBJECT

  private slots:
    // Runs after each test and each data row. A modal window left open would take the input meant
    // for the next one.
    void cleanup() { QVERIFY(!QApplication::activeModalWidget()); }

    void model_columns() {
        FindingsModel model;
        model.set_findings(three_findings());
        // Each finding is a row of its own, so a.jpg with its two findings takes two.
        QCOMPARE(model.rowCount(), 4);
        QStringList headers;
        for (int column = 0; column < model.columnCount(); ++column)
            headers.append(model.headerData(column, Qt::Horizontal).toString());
        QCOMPARE(headers, (QStringList{"Platform", "File", "Verdict", "Rule", "Measured", "Limit",
                                       "Advice", "Source"}));
        const auto cell = [&](int row, int column) {
            return model.index(row, column).data().toString();
        };
        QCOMPARE(cell(0, FindingsModel::verdict_column), QStringLiteral("Refused"));
        QCOMPARE(cell(1, FindingsModel::verdict_column), QStringLiteral("Warning"));
        QCOMPARE(cell(0, FindingsModel::source_column), QStringLiteral("Dreamstime FAQ"));
        // A rule without a source says so in words; an empty cell could pass for missing data.
        QCOMPARE(cell(1, FindingsModel::source_column),
                 QStringLiteral("no published source found"));
        // The page's address has its own role and is asked here of the rule's cell, not of the
        // source's.
        QCOMPARE(model.index(0, FindingsModel::rule_column).data(FindingsModel::source_url_role),
                 QVariant(QStringLiteral("https://dreamstime.invalid/faq")));
    }

    void model_filter_data() {
        // A null platform stands for all platforms. The expected files follow the order of the
        // findings, so a.jpg comes twice where both its findings pass.
        QTest::addColumn<QString>("platform");
        QTest::addColumn<int>("verdict"); // -1 for every verdict
        QTest::addColumn<QStringList>("files");

        QTest::newRow("all") << QString() << -1 << QStringList{"a.jpg", "a.jpg", "b.jpg", "c.png"};
        QTest::newRow("platform") << "Dreamstime" << -1 << QStringList{"a.jpg", "a.jpg", "b.jpg"};
        QTest::newRow("refused") << QString() << int(Verdict::refuse)
                                 << QStringList{"a.jpg", "b.jpg", "c.png"};
        QTest::newRow("warnings") << QString() << int(Verdict::warn) << QStringList{"a.jpg"};
        // Both conditions have to hold: of the three refusals, one is Canva's.
        QTest::newRow("both") << "Canva" << int(Verdict::refuse) << QStringList{"c.png"};
        QTest::newRow("none left") << "Canva" << int(Verdict::warn) << QStringList{};
        // A platform without findings leaves the table empty and does not fall back to showing
        // everything.
        QTest::newRow("platform absent") << "Shutterstock" << -1 << QStringList{};
    }

    void model_filter() {
        QFETCH(QString, platform);
        QFETCH(int, verdict);
        QFETCH(QStringList, files);

        FindingsModel model;
        FindingsFilter filter;
        // The filter is attached while the model is still empty, so the findings reach it through
        // the model's change signals, as they do when a check ends.
        filter.setSourceModel(&model);
        model.set_findings(three_findings());
        filter.set_platform(platform);
        // -1 is no verdict and must not be cast to one; no value means no condition.
        filter.set_verdict(verdict < 0 ? std::nullopt
                                       : std::optional<Verdict>(static_cast<Verdict>(verdict)));
        QStringList shown;
        for (const PreflightFinding& f : filter.shown_findings())
            shown.append(f.file);
        QCOMPARE(shown, files);
        // The list of findings and the row count are two ways to the same result and have to
        // agree.
        QCOMPARE(filter.rowCount(), files.size());

        // New findings keep the filter.
        model.set_findings(three_findings().mid(3));
        // Just the Canva refusal is left. It passes the rows "all", "refused" and "both", giving
        // 1; a warning filter or another platform gives 0.
        QCOMPARE(filter.rowCount(),
                 (platform.isEmpty() || platform == "Canva") && verdict != int(Verdict::warn) ? 1
                                                                                              : 0);
    }

    void sources_are_cited_once() {
        const QList<CitedSource> sources = cited_sources(three_findings());
        // Four findings give three entries: the Dreamstime FAQ, cited for a.jpg and again for
        // b.jpg, is merged and lists its rule once.
        QCOMPARE(sources.size(), 3);
        QCOMPARE(sources[0].title, QStringLiteral("Dreamstime FAQ"));
        QCOMPARE(sources[0].rules, QStringList{"JPG in RGB"});
        // A finding without a source still gets an entry, with an empty title, so that its rule is
        // not lost from the legend.
        QCOMPARE(sources[1].title, QString());
        QCOMPARE(sources[1].rules, QStringList{"JPG and EPS with the same base name"});
        QCOMPARE(sources[2].url, QStringLiteral("https://canva.invalid/help"));
    }

    void folder_for_a_path_data() {
        QTest::addColumn<QString>("given"); // relative to the temporary folder
        QTest::addColumn<QString>("checked");

        QTest::newRow("converted folder") << "art"
                                          << "art";
        // An output root given directly stays as it is and is not swapped for the converted folder
        // above it.
        QTest::newRow("output root") << "art/Microstock_Ready"
                                     << "art/Microstock_Ready";
        QTest::newRow("platform folder") << "art/Microstock_Ready/Canva"
                                         << "art/Microstock_Ready";
        // A file first stands for its folder, and the platform folder then leads up to the output
        // root.
        QTest::newRow("delivered file") << "art/Microstock_Ready/Canva/a.png"
                                        << "art/Microstock_Ready";
        QTest::newRow("source file") << "art/a.svg"
                                     << "art";
        QTest::newRow("folder without delivery") << "other"
                                                 << "other";
        // A converted folder that lies inside another one's output root is its own.
        QTest::newRow("nested converted folder") << "art/Microstock_Ready/Canva/nested"
                                                 << "art/Microstock_Ready/Canva/nested";
        // A path that does not exist comes back unchanged.
        QTest::newRow("missing path") << "missing"
                                      << "missing";
    }

    void folder_for_a_path() {
        QFETCH(QString, given);
        QFETCH(QString, checked);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString root = dir.path();
        // One call builds the whole chain. The innermost Microstock_Ready makes "nested" a
        // converted folder, although it also lies below a platform folder, which is the case the
        // nested row decides.
        QDir().mkpath(root + "/art/Microstock_Ready/Canva/nested/Microstock_Ready");
        QDir().mkpath(root + "/other");
        test_support::write_file(root + "/art/Microstock_Ready/Canva/a.png", "x");
        test_support::write_file(root + "/art/a.svg", "x");
        QCOMPARE(delivery_folder_for(root + "/" + given), root + "/" + checked);
    }

    void refused_delivery() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        make_refused_delivery(dir);

        CheckWindow window;
        window.show();
        QCOMPARE(window.windowTitle(), QStringLiteral("Quorvane Check"));
        // Before the first check there is no folder to check again.
        QVERIFY(!window.check_again_btn->isEnabled());
        verify_texts_are_accessible_names(window);

        // Set up before the check starts, so that its one signal is counted.
        QSignalSpy finished(&window, &CheckWindow::check_finished);
        check_and_wait(window, dir.path());
        QCOMPARE(finished.size(), 1);
        // The label keeps the folder as it was given, not the Microstock_Ready found inside it.
        QCOMPARE(window.folder_label->text(), dir.path());
        QVERIFY(window.check_again_btn->isEnabled());
        QCOMPARE(window.progress_bar->text(), QStringLiteral("2 of 2 files checked"));

        // One row per finding, in the report's order; the Dreamstime JPEG is
        // refused for not opening and may be warned about its missing EPS.
        const QStringList rows = shown_rows(window);
        QCOMPARE(rows.size(), window.report().findings.size());
        QVERIFY2(rows.contains("Dreamstime  x.jpg  Refused"), qPrintable(rows.join('\n')));
        QVERIFY2(rows.contains("Canva  small.png  Refused"), qPrintable(rows.join('\n')));
        // The first 17 characters are the part that is certain. What follows counts the warnings,
        // which this test leaves open.
        QCOMPARE(window.status_label->text().left(17), QStringLiteral("2 files refused, "));

        // The summary: a heading row, then one row per platform folder.
        QVERIFY(window.summary_group->isVisible());
        // findChildren returns the labels in the order they were added, so the grid reads row by
        // row: five headings, then five cells for each platform.
        QStringList summary;
        for (QLabel* label : window.summary_group->findChildren<QLabel*>())
            summary.append(label->text());
        QCOMPARE(summary.mid(0, 5),
                 (QStringList{"Platform", "Files", "Accepted", "Warnings", "Refused"}));
        // A file counts once, under its gravest verdict, so x.jpg adds nothing to Warnings even if
        // it is also warned about.
        QCOMPARE(summary.mid(5), (QStringList{"Dreamstime", "1", "0", "0", "1", //
                                              "Canva", "1", "0", "0", "1"}));

        // Each cited source once, the Canva rule's title linked to its page.
        QStringList legend;
        for (QLabel* label : source_labels(window))
            legend.append(label->text());
        QVERIFY2(legend.filter("https://www.canva.com/").size() == 1,
                 qPrintable(legend.join('\n')));
        // Together with the line above, this shows that the Canva entry is the only one with a
        // link; the others are plain text.
        QVERIFY(legend.filter("<a href=").size() == 1);
        // removeDuplicates returns how many entries it took out, so 0 means that each was there
        // once.
        QCOMPARE(legend.removeDuplicates(), 0);
        // Without this setting a click on a link would only emit a signal and open no page.
        for (QLabel* label : source_labels(window))
            QVERIFY(label->openExternalLinks());

        verify_texts_are_accessible_names(window);
    }

    void filters_narrow_the_table() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        make_refused_delivery(dir);
        // A well-formed SVG drawn outside its viewBox: a warning only.
        test_support::write_file(
            make_platform_dir(dir, "AdobeStock") + "/wide.svg",
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"50\" "
            "viewBox=\"0 0 100 50\"><rect x=\"-20\" width=\"60\" height=\"50\"/></svg>\n");

        CheckWindow window;
        window.show();
        check_and_wait(window, dir.path());
        // Taken from the report and not written as a number, since it depends on how many rules
        // each file breaks.
        const int all = int(window.report().findings.size());
        QStringList platforms;
        for (int i = 0; i < window.platform_combo->count(); ++i)
            platforms.append(window.platform_combo->itemText(i));
        // The box offers just the platforms in this delivery, in catalogue order: AdobeStock's
        // folder was made last but is listed before Canva.
        QCOMPARE(platforms, (QStringList{"All platforms", "Dreamstime", "AdobeStock", "Canva"}));
        QStringList verdicts;
        for (int i = 0; i < window.verdict_combo->count(); ++i)
            verdicts.append(window.verdict_combo->itemText(i));
        QCOMPARE(verdicts, (QStringList{"All verdicts", "Refused", "Warnings"}));
        // One arg call fills both places, as the two numbers are equal while no filter is set.
        QCOMPARE(window.shown_label->text(), QStringLiteral("%1 of %1 findings shown").arg(all));

        window.platform_combo->setCurrentText("Canva");
        const QStringList canva = shown_rows(window);
        QVERIFY(canva.contains("Canva  small.png  Refused"));
        // If as many rows start with "Canva" as there are rows, no other platform is among them.
        QCOMPARE(canva.filter(QRegularExpression("^Canva  ")).size(), canva.size());
        QCOMPARE(window.shown_label->text(),
                 QStringLiteral("%1 of %2 findings shown").arg(canva.size()).arg(all));
        // The legend follows the rows shown.
        QCOMPARE(source_labels(window).size(), 1);
        QVERIFY(source_labels(window)[0]->text().contains("https://www.canva.com/"));

        // The two filters work together, so the platform goes back to all before the verdict is
        // tried alone.
        window.platform_combo->setCurrentIndex(0);
        window.verdict_combo->setCurrentText("Warnings");
        const QStringList warnings = shown_rows(window);
        QVERIFY(warnings.contains("AdobeStock  wide.svg  Warning"));
        QVERIFY(warnings.filter("Refused").isEmpty());

        window.verdict_combo->setCurrentText("Refused");
        QVERIFY(shown_rows(window).filter("Warning").isEmpty());
        QVERIFY(shown_rows(window).contains("Canva  small.png  Refused"));

        // The verdict is still "Refused", and AdobeStock's one file has just a warning, so nothing
        // passes both filters and the legend disappears with the rows.
        window.platform_combo->setCurrentText("AdobeStock");
        QCOMPARE(shown_rows(window), QStringList{});
        QVERIFY(!window.sources_group->isVisibleTo(&window));

        // A new check shows every finding again.
        check_and_wait(window, dir.path());
        // The filters were on AdobeStock and "Refused", which together hid everything. Had they
        // been kept, the new result would look empty.
        QCOMPARE(window.platform_combo->currentIndex(), 0);
        QCOMPARE(window.verdict_combo->currentIndex(), 0);
        QCOMPARE(shown_rows(window).size(), all);
        verify_texts_are_accessible_names(window);
    }

    void states_without_findings_data() {
        // This column puts one SVG copy into AdobeStock's folder; empty_root makes
        // Microstock_Ready with nothing in it. With both false the folder holds no delivery at
        // all. The asterisk in a status matches the temporary path, which differs in each run.
        QTest::addColumn<bool>("accepted_png");
        QTest::addColumn<bool>("empty_root");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("summary");

        // Each says what to do, by what is there.
        QTest::newRow("no delivery")
            << false << false
            << "Nothing to check: no Microstock_Ready folder to check in *. Choose the folder that "
               "holds your SVGs and Microstock_Ready."
            << false;
        QTest::newRow("an empty delivery")
            << false << true
            << "Nothing to check: */Microstock_Ready holds no platform folder. Convert the folder "
               "first, then check it."
            << false;
        QTest::newRow("every file accepted")
            << true << false << "Every file is accepted: 1 file for 1 platform." << true;
    }

    void states_without_findings() {
        QFETCH(bool, accepted_png);
        QFETCH(bool, empty_root);
        QFETCH(QString, status);
        QFETCH(bool, summary);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        if (empty_root)
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("Microstock_Ready")));
        // An SVG copy with nothing to say about it: no platform rule asks
        // metadata of Adobe Stock's SVGs beyond limits this one is within.
        if (accepted_png)
            test_support::write_file(make_platform_dir(dir, "AdobeStock") + "/art.svg",
                                     test_support::simple_svg(100, 100));

        CheckWindow window;
        window.show();
        check_and_wait(window, dir.path());
        QVERIFY2(test_support::matches_glob(status, window.status_label->text()),
                 qPrintable(window.status_label->text()));
        // The summary appears once there are files to count, even if none has a finding. The table
        // and the legend stay hidden in all three states.
        QCOMPARE(window.summary_group->isVisible(), summary);
        QVERIFY(!window.findings_group->isVisible());
        QVERIFY(!window.sources_group->isVisible());
        QCOMPARE(window.findings_model->rowCount(), 0);
        verify_texts_are_accessible_names(window);
    }

    // The sheet edited in the window, by keyboard: the rules are judged while
    // a cell is typed into, Ctrl+S writes metadata.csv with the sheet's rows
    // first, a row only for a source given text, and what it writes reads
    // back as a conversion reads it. Escape with changes asks first.
    void metadata_sheet_edited_and_saved() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString sheet = make_sources_to_keyword(dir);
        CheckWindow window;
        window.show();
        MetadataDialog* dialog = open_metadata_dialog(window, dir.path());
        QVERIFY(dialog);
        MetadataTable& table = *dialog->table;
        // Every source in the folder has a row, though the sheet on disk has one for b.svg alone.
        QCOMPARE(table.rowCount(), 3);
        const auto cell = [&](int row, int column) {
            return table.index(row, column).data().toString();
        };
        QCOMPARE(cell(0, MetadataTable::file_column), QStringLiteral("a.svg"));
        QCOMPARE(cell(0, MetadataTable::title_column), QStringLiteral("Own title A"));
        // This title comes from the SVG itself and not from the sheet, and the cell carries a
        // tooltip.
        QVERIFY(!table.index(0, MetadataTable::title_column).data(Qt::ToolTipRole).isNull());
        QCOMPARE(cell(1, MetadataTable::title_column), QStringLiteral("Sheet B"));
        QCOMPARE(cell(1, MetadataTable::keywords_column), QStringLiteral("x, y"));
        // Two keywords fall short of the rule's minimum of seven.
        QVERIFY(cell(1, MetadataTable::rules_column)
                    .contains(QStringLiteral("Shutterstock: 2 keywords")));
        // There is nothing to save until a cell has been changed.
        QVERIFY(!dialog->save_btn->isEnabled());
        verify_texts_are_accessible_names(*dialog);

        // Judged as it is typed, before the cell is entered.
        QLineEdit* editor = type_into_cell(*dialog, 0, MetadataTable::keywords_column,
                                           QStringLiteral("star, sky, night"));
        QVERIFY(editor);
        QCOMPARE(editor->accessibleName(), QStringLiteral("Keywords"));
        // The count comes from the text in the open editor: "star, sky, night" splits into three.
        QVERIFY2(dialog->counts_label->text().endsWith(QStringLiteral(", 3 keywords")),
                 qPrintable(dialog->counts_label->text()));
        QVERIFY2(dialog->rules_label->text().contains(
                     QStringLiteral("Shutterstock: 3 keywords (rule: 7 to 50 keywords)")),
                 qPrintable(dialog->rules_label->text()));
        // Typing alone does not touch the table; it changes when the cell is entered.
        QVERIFY(!table.modified());
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_VERIFY(table.modified()); // entered from a queued call
        QVERIFY(dialog->save_btn->isEnabled());

        // Letters Shutterstock's titles refuse, named while typed; Escape
        // gives the edit up and the rules of what the cell holds return.
        editor = type_into_cell(*dialog, 1, MetadataTable::title_column,
                                QStringLiteral("Café in Århus"));
        QVERIFY(editor);
        QVERIFY2(dialog->rules_label->text().contains(
                     QStringLiteral("Shutterstock: \"Café in Århus\" holds \"é\", \"Å\"")),
                 qPrintable(dialog->rules_label->text()));
        QTest::keyClick(editor, Qt::Key_Escape);
        // The rules shown go back to those of the stored title, possibly a moment after the key,
        // hence the wait.
        QTRY_VERIFY(!dialog->rules_label->text().contains(QStringLiteral("Århus")));
        QCOMPARE(table.index(1, MetadataTable::title_column).data().toString(),
                 QStringLiteral("Sheet B"));

        // A title too long for Adobe Stock, typed and saved with Ctrl+S while
        // the editor is still open.
        const QString long_title = QString(75, QLatin1Char('t'));
        // 75 letters, all plain ASCII, so that the length is what gets reported and not the
        // characters.
        editor = type_into_cell(*dialog, 2, MetadataTable::title_column, long_title);
        QVERIFY(editor);
        QVERIFY2(dialog->rules_label->text().contains(QStringLiteral("AdobeStock: 75 characters")),
                 qPrintable(dialog->rules_label->text()));
        QSignalSpy saved(dialog, &MetadataDialog::sheet_saved);
        // The key goes to the open editor, so saving has to enter the typed text first. The signal
        // is expected by the time the key press returns, without a wait.
        QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(saved.size(), 1);
        QVERIFY(!table.modified());
        QVERIFY2(dialog->result_label->text().startsWith(QStringLiteral("Saved ") + sheet),
                 qPrintable(dialog->result_label->text()));
        const QByteArray written = test_support::read_file(sheet);
        // Reads the file with the parser a conversion uses, giving it the names of the sources
        // that the rows may refer to.
        const MetadataSheet back = parse_metadata_sheet(
            written, sheet,
            {QStringLiteral("a.svg"), QStringLiteral("b.svg"), QStringLiteral("c d.svg")});
        QCOMPARE(back.rows.size(), 3);
        // b.svg was in the sheet and stays first; a.svg and "c d.svg" gained text in this session
        // and are added after it.
        QCOMPARE(back.rows[0].file, QStringLiteral("b.svg"));
        QCOMPARE(back.rows[0].title, QStringLiteral("Sheet B"));
        QCOMPARE(back.rows[1].file, QStringLiteral("a.svg"));
        QCOMPARE(back.rows[1].title, QString()); // still the SVG's own
        QCOMPARE(back.rows[1].keywords, QStringList({QStringLiteral("star"), QStringLiteral("sky"),
                                                     QStringLiteral("night")}));
        QCOMPARE(back.rows[2].file, QStringLiteral("c d.svg"));
        QCOMPARE(back.rows[2].title, long_title);
        verify_texts_are_accessible_names(*dialog);

        // Escape with a change asks: Cancel keeps the dialog, Save saves.
        QTest::keyClick(type_into_cell(*dialog, 1, MetadataTable::description_column,
                                       QStringLiteral("A described B")),
                        Qt::Key_Return);
        QTRY_VERIFY(table.modified());
        // Arranged before Escape is pressed, because the question blocks that key press until it
        // is answered.
        answer_message_box(QMessageBox::Cancel);
        QTest::keyClick(dialog->table_view, Qt::Key_Escape);
        QVERIFY(dialog->isVisible());
        QVERIFY(table.modified());
        // Turns null when the dialog is deleted. From then on dialog and table refer to nothing,
        // so the last line looks at the file alone.
        QPointer<MetadataDialog> alive(dialog);
        answer_message_box(QMessageBox::Save);
        QTest::keyClick(dialog->table_view, Qt::Key_Escape);
        QTRY_VERIFY(!alive);
        // The title and keywords of the row are kept beside the new description, and the keywords
        // are quoted again for their comma.
        QVERIFY(test_support::read_file(sheet).contains("b.svg,Sheet B,A described B,\"x, y\""));
    }

    // A sheet saved after converting has the delivery checked again at once,
    // and the files of the row changed are refused as out of date, the
    // others not; converting again makes them current.
    void saved_sheet_marks_the_delivery_out_of_date() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        make_sources_to_keyword(dir);
        // The third source is left out of the conversion, so the delivery holds copies of a.svg
        // and b.svg.
        const QStringList sources{dir.filePath("a.svg"), dir.filePath("b.svg")};
        const auto convert = [&] {
            ConversionWorker worker(sources, dir.filePath("Microstock_Ready"),
                                    {QStringLiteral("adobestock")}, 1, false);
            // Runs the conversion to its end before returning. A failure is recorded here, but the
            // test goes on after the call.
            const test_support::RunResult run = test_support::run_to_end(worker);
            QVERIFY2(run.finished, qPrintable(run.error));
        };
        const auto stale_files = [](const CheckWindow& window) {
            QStringList files;
            for (const PreflightFinding& f : window.report().findings) {
                // Matches the rule's id, which does not change when its wording does. An entry
                // reads like "AdobeStock/a.svg".
                if (f.rule_id == QLatin1String("delivery.metadata_current"))
                    files.append(f.platform + QLatin1Char('/') + f.file);
            }
            return files;
        };
        convert();
        CheckWindow window;
        window.show();
        MetadataDialog* dialog = open_metadata_dialog(window, dir.path());
        QVERIFY(dialog);
        // The starting point: straight after converting nothing is out of date, so what is found
        // later comes from the edit.
        QVERIFY(stale_files(window).isEmpty());
        QVERIFY(!window.status_label->text().contains(QStringLiteral("out of date")));

        // Created after the first check has ended, so a count of 1 is the check that saving starts
        // by itself.
        QSignalSpy checked(&window, &CheckWindow::check_finished);
        QTest::keyClick(
            type_into_cell(*dialog, 0, MetadataTable::title_column, QStringLiteral("A new title")),
            Qt::Key_Return);
        QTRY_VERIFY(dialog->table->modified());
        QVERIFY(dialog->save());
        QTRY_VERIFY_WITH_TIMEOUT(checked.size() == 1, check_timeout_ms);
        // The new title is in a.svg's row; b.svg was converted from the same sheet but its row is
        // unchanged.
        QCOMPARE(stale_files(window), QStringList{QStringLiteral("AdobeStock/a.svg")});
        QVERIFY2(
            window.status_label->text().contains(QStringLiteral("The delivery is out of date")),
            qPrintable(window.status_label->text()));
        close_dialog(*dialog);
        // The dialog is deleted from the event loop some time after the click, so its absence is
        // waited for.
        QTRY_VERIFY(!window.findChild<MetadataDialog*>());

        // Converting again picks up the saved title, which brings the copies level with the sheet.
        convert();
        check_and_wait(window, dir.path());
        QVERIFY(stale_files(window).isEmpty());
    }

    // The window never writes over a sheet it cannot keep whole: one with a
    // fault is shown with its line and not edited, and one changed by another
    // program since it was opened is left as it is.
    void metadata_sheet_kept_when_it_cannot_be_edited() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString sheet = make_sources_to_keyword(dir);
        const QByteArray faulty = "file,title,description,keywords\nb.svg,B,,\ngone.svg,G,,\n";
        test_support::write_file(sheet, faulty);
        CheckWindow window;
        window.show();
        MetadataDialog* dialog = open_metadata_dialog(window, dir.path());
        QVERIFY(dialog);
        QVERIFY2(dialog->result_label->text().contains(QStringLiteral(", line 3: ")),
                 qPrintable(dialog->result_label->text()));
        // No rows means no cell to edit, and with Save disabled the faulty file cannot be replaced
        // by part of itself.
        QCOMPARE(dialog->table->rowCount(), 0);
        QVERIFY(!dialog->save_btn->isEnabled());
        close_dialog(*dialog);
        QTRY_VERIFY(!window.findChild<MetadataDialog*>());

        // The sheet is sound now. It is read when the dialog opens, hence the new dialog.
        test_support::write_file(sheet, "file,title,description,keywords\nb.svg,B,,\n");
        dialog = open_metadata_dialog(window, dir.path());
        QVERIFY(dialog);
        QTest::keyClick(
            type_into_cell(*dialog, 0, MetadataTable::title_column, QStringLiteral("Mine")),
            Qt::Key_Return);
        QTRY_VERIFY(dialog->table->modified());
        const QByteArray theirs = "file,title,description,keywords\nb.svg,Theirs,,\n";
        // Written after the dialog has read the sheet and before it saves, as another program
        // would do it.
        test_support::write_file(sheet, theirs);
        QVERIFY(!dialog->save());
        QVERIFY2(
            dialog->result_label->text().contains(QStringLiteral("was changed by another program")),
            qPrintable(dialog->result_label->text()));
        // Compared byte for byte: a refused save must leave the other program's text whole.
        QCOMPARE(test_support::read_file(sheet), theirs);
        // The change could not be saved and is still pending, so closing asks; Discard lets the
        // dialog go without writing.
        answer_message_box(QMessageBox::Discard);
        close_dialog(*dialog);
        QTRY_VERIFY(!window.findChild<MetadataDialog*>());
        QCOMPARE(test_support::read_file(sheet), theirs);
    }

    void folder_chooser() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        make_refused_delivery(dir);

        CheckWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Cancelled: nothing changes.
        answer_folder_dialog(QString());
        QTest::mouseClick(window.choose_folder_btn, Qt::LeftButton);
        QVERIFY(!window.check_in_progress());
        QCOMPARE(window.folder_label->text(), QStringLiteral("No folder chosen"));

        // A platform folder chosen stands for its delivery.
        answer_folder_dialog(dir.path() + "/Microstock_Ready/Canva");
        QTest::mouseClick(window.choose_folder_btn, Qt::LeftButton);
        // Right after the click a check may not have begun yet, and "not in progress" would hold
        // too early. A filled output root shows that a report has arrived.
        QTRY_VERIFY_WITH_TIMEOUT(!window.check_in_progress() &&
                                     !window.report().output_root.isEmpty(),
                                 check_timeout_ms);
        QCOMPARE(window.folder_label->text(), dir.path() + "/Microstock_Ready");
        QCOMPARE(shown_rows(window).size(), window.report().findings.size());
        // One refusal for each of the two files is certain; further findings depend on the rules.
        QVERIFY(shown_rows(window).size() >= 2);
    }

    // At its default size the window gives the findings the height: eight
    // rows or more show at once, a row a line, and the selected one is told
    // whole below the table.
    void findings_get_the_height() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString canva = make_platform_dir(dir, "Canva");
        // Twelve images of 1024 pixels each, all far too small, give more rows than the eight the
        // window has to show.
        for (int i = 0; i < 12; ++i)
            write_png(canva + QStringLiteral("/p%1.png").arg(i), 32, 32);
        CheckWindow window;
        window.show();
        // Positions in the table mean something only once the window is on screen and laid out.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        check_and_wait(window, dir.path());
        QVERIFY(window.findings_filter->rowCount() >= 8);
        QTest::qWait(50); // the layout settles
        // Asks for the row at the lowest pixel of the table. rowAt gives -1 if the rows end above
        // it; otherwise index 7 or more means at least eight rows are reached.
        const int last_visible =
            window.findings_view->rowAt(window.findings_view->viewport()->height() - 1);
        QVERIFY2(last_visible < 0 || last_visible >= 7,
                 qPrintable(QStringLiteral("rows shown: %1").arg(last_visible + 1)));
        // The table starts at its first row, so the next test measures from the top.
        QVERIFY(window.findings_view->rowAt(0) == 0);
        // The lower edge of the eighth row lies inside the view, so that row shows whole and is
        // not cut off.
        QVERIFY(window.findings_view->rowViewportPosition(7) + window.findings_view->rowHeight(7) <=
                window.findings_view->viewport()->height());

        // The index comes from the filter, the view's model; one from the findings model would not
        // belong to the view.
        window.findings_view->setCurrentIndex(window.findings_filter->index(0, 0));
        QVERIFY2(window.details_label->text().contains(QStringLiteral("p")),
                 qPrintable(window.details_label->text()));
        // Its text changes with the selection, so this label has a fixed name, unlike the widgets
        // named by what they show.
        QCOMPARE(window.details_label->accessibleName(), QStringLiteral("Details"));
    }

    // A check replaced or stopped before its end leaves no trace: its late
    // progress and report are dropped, and closing waits for its thread.
    void checks_replaced_or_stopped() {
        QTemporaryDir first;
        QTemporaryDir second;
        QVERIFY(first.isValid() && second.isValid());
        const QString canva = make_platform_dir(first, "Canva");
        // Forty files give the first check enough work to be still running, most likely, when the
        // second one replaces it.
        for (int i = 0; i < 40; ++i)
            write_png(canva + QStringLiteral("/p%1.png").arg(i), 32, 32);
        make_refused_delivery(second);

        CheckWindow window;
        window.show();
        QSignalSpy finished(&window, &CheckWindow::check_finished);
        // Deliberately not awaited: the next line starts another check on top of this one.
        window.check_folder(first.path());
        check_and_wait(window, second.path());
        // Gives anything the first check still sends the time to arrive, so the count below would
        // show it.
        QTest::qWait(100);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(window.report().output_root, second.path() + "/Microstock_Ready");
        // Five cells in each of three rows: headings, Dreamstime and Canva. Leftovers of the
        // replaced check would raise the number.
        QCOMPARE(window.summary_group->findChildren<QLabel*>().size(), 5 * 3);

        window.check_folder(first.path());
        QVERIFY(window.check_in_progress());
        window.close();
        // No wait here: the check has to be over by the time close returns.
        QVERIFY(!window.check_in_progress());
        QTest::qWait(100);
        // Still the one signal from before, as a stopped check does not count as finished.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(window.status_label->text(), QStringLiteral("The check was stopped."));
        // The window is closed, so isVisible would be false for every child. isVisibleTo tells
        // that the bar itself was hidden.
        QVERIFY(!window.progress_bar->isVisibleTo(&window));
        // The folder is still known, so the stopped check can be started again.
        QVERIFY(window.check_again_btn->isEnabled());
    }

    // A name that is not UTF-8 shows as its bytes, and no cell names where
    // the delivery lies: here Ghostscript (a stand-in that fails at once)
    // cannot measure an EPS named in Latin-1, and the finding says so.
    void names_as_they_are_within_the_delivery() {
        QTemporaryDir dir, bin;
        QVERIFY(dir.isValid() && bin.isValid());
        // Built as bytes, since a QString holds no lone Latin-1 byte to be written as such. The
        // full stop ends the \xe9 escape, so the letters after it are not read as part of it.
        const QByteArray eps = native_path(make_platform_dir(dir, "Shutterstock")) + "/caf\xe9.eps";
        const QByteArray content = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 2025 2025\n"
                                   "%%EndComments\n0 0 2025 2025 rectfill\nshowpage\n%%EOF\n";
        // Uses the system calls directly so the name reaches the disk byte for byte; QFile would
        // encode it from a QString.
        const int fd = ::open(eps.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, content.constData(), size_t(content.size())), ssize_t(content.size()));
        ::close(fd);
        const QString gs = bin.filePath("gs");
        test_support::write_file(gs, "#!/bin/sh\nexit 3\n");
        // The script needs both rights: execute to be started and read for the shell to load it.
        QFile::setPermissions(gs, QFile::ReadOwner | QFile::ExeOwner);
        const QByteArray path = qgetenv("PATH");
        // Put in front of the old PATH, so a search for gs finds this script before an installed
        // one.
        qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);
        CheckWindow window;
        check_and_wait(window, dir.path());
        // Restored as soon as the check is over, before any comparison can return from the test.
        qputenv("PATH", path);

        const QAbstractItemModel* model = window.findings_view->model();
        bool found = false;
        for (int row = 0; row < model->rowCount(); ++row) {
            for (int column = 0; column < model->columnCount(); ++column) {
                // Tooltips are looked at as well, since a path kept out of the cell could still
                // show there.
                for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole)}) {
                    const QString text = model->index(row, column).data(role).toString();
                    QVERIFY2(!text.contains(dir.path()) && is_valid_utf8(text), qPrintable(text));
                }
            }
            const auto cell = [&](int column) {
                return model->index(row, column).data().toString();
            };
            // The byte is shown as four characters, a backslash and "xe9"; the doubled backslash
            // is C++ escaping. Both cells must match in the same row.
            if (cell(FindingsModel::file_column) == QStringLiteral("caf\\xe9.eps") &&
                cell(FindingsModel::measured_column)
                    .startsWith("Ghostscript could not measure it: "))
                found = true;
        }
        QVERIFY2(found, qPrintable(shown_rows(window).join('\n')));
    }
};

// Creates the QApplication that the widgets and the event loop need.
QTEST_MAIN(TestCheckWindow)
#include "tst_check_window.moc"
