// The artist's own files are never changed, moved or removed: after every mode
// of both fronts and both windows, with the folder named every way people
// name it, each file the artist keeps beside the SVGs is byte-identical and in
// place. The real conversion and the real Inkscape run in every case: the
// check draws each source in Inkscape, where a fault of this kind shows.

#include "app/svg_converter_app.h"
#include "base/native_path.h"
#include "check_window/check_window.h"
#include "check_window/metadata_dialog.h"
#include "check_window/metadata_table.h"
#include "check_window/upload_dialog.h"
#include "test_support.h"
#include "upload/ledger.h"
#include "upload_server_fixture.h"

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <map>

#include <sys/stat.h>

using namespace quorvane;

namespace {

constexpr int check_timeout_ms = 300000;

// Two sources: plain shapes, and flowed text, which the renderer leaves to
// Inkscape (drawn from a resized copy beside the source).
const QByteArray shapes_svg =
    "<svg xmlns='http://www.w3.org/2000/svg' width='400' height='300' viewBox='0 0 400 300'>"
    "<title>Blue square and red dot</title>"
    "<rect x='40' y='40' width='200' height='200' fill='#2060c0'/>"
    "<circle cx='300' cy='150' r='60' fill='#d02020'/></svg>\n";
const QByteArray flowed_svg =
    "<svg xmlns='http://www.w3.org/2000/svg' width='300' height='300' viewBox='0 0 300 300'>"
    "<title>Flowed words</title>"
    "<rect x='10' y='10' width='280' height='60' fill='#208040'/>"
    "<flowRoot style='font-size:40px;font-family:DejaVu Sans'><flowRegion>"
    "<rect x='20' y='100' width='260' height='180'/></flowRegion>"
    "<flowPara>Words that flow</flowPara></flowRoot></svg>\n";

// What the artist keeps in the folder besides the SVGs.
const QStringList kept_beside{QStringLiteral("notes.txt"), QStringLiteral("keep.SVG.bak")};

const QString platforms = QStringLiteral("pngtree,adobestock,miricanvas,canva");

QString batch_program() {
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../batch/quorvane-batch"));
}

// Every file below folder (symlinks not followed), by its path inside it,
// with its bytes; folders as entries of their own.
std::map<QString, QByteArray> tree_of(const QString& folder, bool recursive) {
    std::map<QString, QByteArray> tree;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    recursive ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString name = QDir(folder).relativeFilePath(info.filePath());
        if (info.isSymLink())
            tree[name] = "-> " + info.symLinkTarget().toUtf8();
        else if (info.isDir())
            tree[name] = "(folder)";
        else if (!recursive && name == QLatin1String("Microstock_Ready"))
            continue;
        else
            tree[name] = test_support::read_file(info.filePath());
    }
    return tree;
}

// When each entry below folder, and folder itself, last changed: its
// content (mtime) and its entry (ctime: a mode, a link, a rename), to the
// nanosecond. A file or folder opened for writing and written, a side file
// created and removed, a mode set again: each shows here.
std::map<QString, QByteArray> stamps_of(const QString& folder) {
    std::map<QString, QByteArray> stamps;
    const auto stamp = [&](const QString& path) {
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            return;
        stamps[QDir(folder).relativeFilePath(path)] =
            QByteArray::number(qint64(info.st_mtim.tv_sec)) + '.' +
            QByteArray::number(qint64(info.st_mtim.tv_nsec)) + ' ' +
            QByteArray::number(qint64(info.st_ctim.tv_sec)) + '.' +
            QByteArray::number(qint64(info.st_ctim.tv_nsec));
    };
    stamp(folder);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        stamp(it.next());
    return stamps;
}

// The entries whose stamps differ, or that only one of the two has.
QStringList changed_entries(const std::map<QString, QByteArray>& now,
                            const std::map<QString, QByteArray>& before) {
    QStringList changed;
    for (const auto& [name, stamp] : now) {
        const auto earlier = before.find(name);
        if (earlier == before.end() || earlier->second != stamp)
            changed.append(name);
    }
    for (const auto& [name, stamp] : before) {
        if (!now.contains(name))
            changed.append(name);
    }
    return changed;
}

// The artist's own: the folder's top-level files, the output root aside.
std::map<QString, QByteArray> artist_files(const QString& art) {
    std::map<QString, QByteArray> files = tree_of(art, false);
    files.erase(QStringLiteral("Microstock_Ready"));
    return files;
}

QStringList names_of(const std::map<QString, QByteArray>& tree) {
    QStringList names;
    for (const auto& [name, bytes] : tree)
        names.append(name);
    return names;
}

// Where a case runs from and what it names the folder by.
struct PathForm {
    const char* name;
    const char* run_in; // relative to the case's folder; "/" for the root
    const char* folder; // as given; empty for the absolute path of art
};

const PathForm path_forms[] = {
    {"dot", "art", "."},
    {"relative", "", "art"},
    {"trailing slash", "", "art/"},
    {"dot segments", "", "./art/./"},
    {"output root", "", "art/Microstock_Ready"},
    {"symlink", "", "link"},
    {"absolute", "/", ""},
};

enum class Front { batch, main_window, readiness_window };

struct Mode {
    const char* name;
    Front front;
    QStringList options; // the batch front's
};

const QList<Mode>& modes() {
    static const QList<Mode> all{
        {"convert", Front::batch, {"--platform", platforms}},
        {"keep going", Front::batch, {"--keep-going", "--platform", platforms}},
        {"check", Front::batch, {"--check"}},
        {"check json", Front::batch, {"--check", "--json"}},
        {"check platform", Front::batch, {"--check", "--platform", "miricanvas"}},
        {"check all", Front::batch, {"--check", "--all"}},
        {"check scale", Front::batch, {"--check", "--scale", "2", "--platform", "canva"}},
        {"upload", Front::batch, {"--upload"}},
        {"upload dry run", Front::batch, {"--upload", "--dry-run"}},
        {"window convert", Front::main_window, {}},
        {"check window", Front::readiness_window, {}},
        {"check again", Front::readiness_window, {}},
        {"metadata save", Front::readiness_window, {}},
        {"window upload", Front::readiness_window, {}},
    };
    return all;
}

// A folder dialog hands the main window an absolute path: of the forms, only
// the absolute one and the link reach it.
bool form_reaches(const Mode& mode, const PathForm& form) {
    if (mode.front != Front::main_window)
        return true;
    return QByteArray(form.name) == "absolute" || QByteArray(form.name) == "symlink";
}

void copy_tree(const QString& from, const QString& to) {
    QDir().mkpath(to);
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(it.filePath());
        if (it.fileInfo().isDir())
            QDir().mkpath(target);
        else
            QFile::copy(it.filePath(), target);
    }
}

} // namespace

class TestArtistFiles : public QObject {
    Q_OBJECT

    QTemporaryDir home_;
    QString template_art_;
    QString state_folder_;
    QString config_folder_;

    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home_.filePath(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config_folder_);
        environment.insert(QStringLiteral("XDG_STATE_HOME"),
                           home_.filePath(QStringLiteral("state")));
        return environment;
    }

    int run_batch(const QStringList& arguments, const QString& run_in, QByteArray* output) {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.setWorkingDirectory(run_in);
        process.start(batch_program(), arguments);
        if (!process.waitForFinished(check_timeout_ms)) {
            // What it was doing, for the failure to say: its lines so far
            // and the processes it had running.
            QProcess tree;
            tree.start(QStringLiteral("ps"),
                       {QStringLiteral("-o"), QStringLiteral("pid,ppid,etime,stat,args"),
                        QStringLiteral("--ppid"), QString::number(process.processId()),
                        QStringLiteral("-p"), QString::number(process.processId())});
            tree.waitForFinished(10000);
            process.kill();
            process.waitForFinished();
            qWarning("%s did not end within %d s; it printed:\n%s\nand ran:\n%s",
                     qPrintable(arguments.join(QLatin1Char(' '))), check_timeout_ms / 1000,
                     (process.readAllStandardOutput() + process.readAllStandardError()).constData(),
                     tree.readAllStandardOutput().constData());
            return -1;
        }
        *output = process.readAllStandardOutput() + process.readAllStandardError();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    void run_in_window(const Mode& mode, const QString& folder);

  private slots:
    void initTestCase() {
        QVERIFY(home_.isValid());
        REQUIRE_TOOL(inkscape, "inkscape");
        config_folder_ = home_.filePath(QStringLiteral("config"));
        state_folder_ = home_.filePath(QStringLiteral("state/quorvane"));
        QDir().mkpath(home_.filePath(QStringLiteral("home")));
        // The windows run in this process and read the same session.
        for (const auto& [name, value] : {std::pair{"HOME", QStringLiteral("home")},
                                          std::pair{"XDG_STATE_HOME", QStringLiteral("state")}})
            qputenv(name, home_.filePath(value).toUtf8());
        qputenv("XDG_CONFIG_HOME", config_folder_.toUtf8());
        qputenv("QUORVANE_PASSWORD_ADOBESTOCK", "not sent anywhere");
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");

        // An account whose server refuses at once, so that the upload reaches
        // the sending with nothing to send to.
        // Free now, and nothing of this test listens on it.
        const quint16 port = upload_test::free_port();
        QVERIFY(port != 0);
        QDir().mkpath(config_folder_ + QStringLiteral("/quorvane"));
        const QString known_hosts = home_.filePath(QStringLiteral("known_hosts"));
        test_support::write_file(known_hosts, "");
        const QString accounts = config_folder_ + QStringLiteral("/quorvane/accounts.ini");
        test_support::write_file(accounts, QStringLiteral("[adobestock]\nuser = artist\nhost = "
                                                          "127.0.0.1\nport = %1\nprotocol = "
                                                          "sftp\nknown_hosts = %2\n")
                                               .arg(port)
                                               .arg(known_hosts)
                                               .toUtf8());
        QFile::setPermissions(accounts, QFile::ReadOwner | QFile::WriteOwner);
        // A ledger from earlier uploads, which a dry run must leave as it is.
        { Ledger ledger(Ledger::default_path()); }

        template_art_ = home_.filePath(QStringLiteral("template/art"));
        QDir().mkpath(template_art_);
        test_support::write_file(template_art_ + QStringLiteral("/shapes.svg"), shapes_svg);
        test_support::write_file(template_art_ + QStringLiteral("/flowed.svg"), flowed_svg);
        test_support::write_file(template_art_ + QStringLiteral("/notes.txt"), "keywords to try\n");
        test_support::write_file(template_art_ + QStringLiteral("/keep.SVG.bak"), shapes_svg);
        QByteArray output;
        QCOMPARE(run_batch({QStringLiteral("--metadata-template"), template_art_}, QDir::rootPath(),
                           &output),
                 0);
        QCOMPARE(run_batch({QStringLiteral("--platform"), platforms, template_art_},
                           QDir::rootPath(), &output),
                 0);
        QVERIFY2(QFile::exists(template_art_ + QStringLiteral("/metadata.csv")), output);
    }

    void cleanup() { QVERIFY(!QApplication::activeModalWidget()); }

    void kept_byte_identical_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("form");
        for (int m = 0; m < modes().size(); ++m) {
            for (int f = 0; f < int(std::size(path_forms)); ++f) {
                if (form_reaches(modes()[m], path_forms[f]))
                    QTest::addRow("%s, %s", modes()[m].name, path_forms[f].name) << m << f;
            }
        }
    }

    void kept_byte_identical() {
        QFETCH(int, mode);
        QFETCH(int, form);
        const Mode& how = modes()[mode];
        const PathForm& where = path_forms[form];
        QTemporaryDir case_dir;
        const QString art = case_dir.filePath(QStringLiteral("art"));
        copy_tree(folder_of(template_art_), case_dir.path());
        QVERIFY(QFile::link(QStringLiteral("art"), case_dir.filePath(QStringLiteral("link"))));
        const QString run_in = QByteArray(where.run_in) == "/"
                                   ? QDir::rootPath()
                                   : case_dir.filePath(QString::fromLatin1(where.run_in));
        const QString folder = *where.folder ? QString::fromLatin1(where.folder) : art;

        const std::map<QString, QByteArray> before = artist_files(art);
        QCOMPARE(names_of(before), (QStringList{"flowed.svg", "keep.SVG.bak", "metadata.csv",
                                                "notes.txt", "shapes.svg"}));
        const std::map<QString, QByteArray> whole_before = tree_of(art, true);
        const std::map<QString, QByteArray> state_before = tree_of(state_folder_, true);
        const std::map<QString, QByteArray> stamps_before = stamps_of(art);
        const std::map<QString, QByteArray> state_stamps_before = stamps_of(state_folder_);

        if (how.front == Front::batch) {
            QByteArray output;
            const int status = run_batch(how.options + QStringList{folder}, run_in, &output);
            QVERIFY2(status >= 0 && status != 130, output);
        } else {
            const QString previous = QDir::currentPath();
            QVERIFY(QDir::setCurrent(run_in));
            run_in_window(how, how.front == Front::main_window && *where.folder
                                   ? QDir(run_in).absoluteFilePath(folder)
                                   : folder);
            QDir::setCurrent(previous);
            if (QTest::currentTestFailed())
                return;
        }

        const std::map<QString, QByteArray> after = artist_files(art);
        QCOMPARE(names_of(after), names_of(before));
        for (const auto& [name, bytes] : before)
            QVERIFY2(after.at(name) == bytes, qPrintable(name + QStringLiteral(" changed")));
        QVERIFY2(QFileInfo(case_dir.filePath(QStringLiteral("link"))).isSymLink(), "link gone");
        // Inkscape wrote nothing into the artist's own profile.
        QVERIFY(!QFileInfo::exists(config_folder_ + QStringLiteral("/inkscape")));
        if (QByteArray(how.name) == "upload dry run") {
            // A dry run opens nothing for writing.
            QCOMPARE(names_of(tree_of(art, true)), names_of(whole_before));
            QVERIFY(tree_of(art, true) == whole_before);
            QCOMPARE(names_of(tree_of(state_folder_, true)), names_of(state_before));
            QVERIFY(tree_of(state_folder_, true) == state_before);
            // The check draws a delivered crop through a temporary of its own
            // beside it, in the output root: the artist's folder itself and the
            // state folder are left as they were to the nanosecond.
            QStringList changed = changed_entries(stamps_of(art), stamps_before);
            changed.removeIf([](const QString& name) {
                return name.startsWith(QLatin1String("Microstock_Ready/"));
            });
            changed += changed_entries(stamps_of(state_folder_), state_stamps_before);
            QVERIFY2(changed.isEmpty(), qPrintable(changed.join(QStringLiteral(", "))));
        }
    }
};

void TestArtistFiles::run_in_window(const Mode& mode, const QString& folder) {
    const QByteArray name(mode.name);
    if (mode.front == Front::main_window) {
        SVGConverterApp window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        test_support::answer_modal<QFileDialog>([=](QFileDialog* dialog) {
            dialog->setDirectory(folder);
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        });
        window.browse_folder();
        QTRY_VERIFY(!window.input_dir.isEmpty());
        for (const QString& key : platforms.split(QLatin1Char(',')))
            window.platform_checkbox(key)->setChecked(true);
        QVERIFY(window.start_btn->isEnabled());
        bool answered = false;
        test_support::answer_modal<QMessageBox>([&](QMessageBox* box) {
            answered = true;
            box->accept();
        });
        QTest::mouseClick(window.start_btn, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(answered, check_timeout_ms);
        return;
    }
    CheckWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.check_folder(folder);
    QTRY_VERIFY_WITH_TIMEOUT(!window.check_in_progress(), check_timeout_ms);
    if (name == "check again") {
        QSignalSpy finished(&window, &CheckWindow::check_finished);
        QTest::mouseClick(window.check_again_btn, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() == 1, check_timeout_ms);
    } else if (name == "metadata save") {
        QTest::mouseClick(window.metadata_btn, Qt::LeftButton);
        auto* dialog = window.findChild<MetadataDialog*>();
        QVERIFY(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->loading(), check_timeout_ms);
        // Saved twice, the second time back to what the artist had: the
        // sheet is written (the artist asked for it) and checked again, and
        // ends as it was.
        const QModelIndex title = dialog->table->index(0, MetadataTable::title_column);
        const QVariant original = dialog->table->data(title, Qt::EditRole);
        for (const QVariant& text : {QVariant(QStringLiteral("Another title")), original}) {
            QSignalSpy checked(&window, &CheckWindow::check_finished);
            QVERIFY(dialog->table->setData(title, text, Qt::EditRole));
            QVERIFY(dialog->save());
            QTRY_VERIFY_WITH_TIMEOUT(checked.size() == 1, check_timeout_ms);
        }
        QTest::mouseClick(dialog->close_btn, Qt::LeftButton);
        QTRY_VERIFY(!window.findChild<MetadataDialog*>());
    } else if (name == "window upload") {
        QVERIFY(window.upload_btn->isEnabled());
        QTest::mouseClick(window.upload_btn, Qt::LeftButton);
        auto* dialog = window.findChild<UploadDialog*>();
        QVERIFY(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->busy(), check_timeout_ms);
        if (dialog->send_btn->isEnabled()) {
            QTest::mouseClick(dialog->send_btn, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!dialog->busy(), check_timeout_ms);
        }
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(!window.findChild<UploadDialog*>());
    }
}

QTEST_MAIN(TestArtistFiles)
#include "tst_artist_files.moc"
