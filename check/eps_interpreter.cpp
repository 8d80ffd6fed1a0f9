#include "check/eps_interpreter.h"

#include "base/child_process.h"
#include "base/file_io.h"
#include "base/native_path.h"

#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <cerrno>
#include <cmath>
#include <unistd.h>

namespace quorvane {

namespace {

// Files a run: enough to spread the interpreter's start (about a tenth of a
// second), few enough that a broken file early costs little to run again.
constexpr int files_per_run = 32;
constexpr int seconds_per_file = 60;

// The page is scanned at half a point, or coarser where that would make it
// more than 40 million pixels (a 3160 pt square page and up) or a row longer
// than a PostScript string may be.
constexpr double finest_dpi = 144;
constexpr double most_pixels = 40e6;
constexpr double widest_row = 60000;

// A file with no usable box in its header is drawn on a Letter page.
const QRectF default_page(0, 0, 612, 792);

// The measuring procedure, run once (-f) before the files; each file's own
// -c then hands QVmeasure a dictionary of its tag, link, results path, page
// box and resolution. QVmeasure builds a closure of that dictionary and the
// two halves below and makes it execute-only: while the file runs, the
// closure sits on the execution stack where the file cannot read it (nor the
// tag in it), and everything the second half does after the file is bound
// operators or the closure's own dictionary, so names the file redefined
// play no part. Its save and restore keep what one file defines from the
// next; a change to global VM, which restore does not undo, is reported as
// "fresh" and the next file gets a fresh interpreter.
constexpr char measuring_program[] = R"PS(
/QVbody1 {  % D --
  dup begin
    /out out (a) file def
    out (\nQV-) writestring out tag writestring out ( begun\n) writestring out flushfile
    /saved save def
    << /PageSize [ box 2 get box 0 get sub box 3 get box 1 get sub ]
       /HWResolution [ res res ] /ImagingBBox //null >> setpagedevice
    /dev currentdevice def
    dev getdeviceprops counttomark 2 idiv { exch
      dup /HWSize eq { pop /size exch def } {
        dup /HWResolution eq { pop /resolution exch def } {
          dup /PageCount eq { pop /pages exch def } { pop pop } ifelse } ifelse } ifelse
    } repeat pop
    /W size 0 get def /H size 1 get def
    /row W string def
    /white W string def 0 1 W 1 sub { white exch 255 put } for
    /globals //globaldict length dict def //globaldict { globals 3 1 roll put } forall
    /fonts //GlobalFontDirectory length dict def //GlobalFontDirectory { fonts 3 1 roll put } forall
    /problem () def
    /top -1 def /bottom -1 def /left W def /right -1 def /y 0 def /line () def
    /lo 0 def /hi 0 def /mid 0 def /failed //false def
  end
  dup /depth countdictstack put
  dup /box get dup 0 get neg exch 1 get neg translate
  % An EPS's showpage is its host's to do, as when it is placed on a page.
  userdict /showpage {} put
  % A DOS EPS runs from its PostScript section, as far as its length.
  { dup /link get (r) file exch
    dup /psstart get 0 gt {
      dup /psstart get 2 index exch setfileposition /pslength get () /SubFileDecode filter
    } { pop } ifelse
    cvx exec
  } stopped
} bind executeonly def

/QVchanged {  % copy live -- bool: an entry added, taken or replaced
  2 copy length exch length ne { pop pop //true } {
    //false 3 1 roll
    { 2 index 2 index known { 2 index 2 index get ne } { pop //true } ifelse
      exch pop { exch pop //true exch } if
    } forall
    pop
  } ifelse
} bind executeonly def

/QVbody2 {  % failed D --
  dup /depth get { countdictstack 1 index le { exit } if end } loop pop
  begin
    /failed exch def
    clear
    out (\nQV-) writestring out tag writestring
    failed {
      out ( error ) writestring
      //$error /errorname get dup //null eq { pop (stop) } { 64 string cvs } ifelse
      out exch writestring
    } {
      {
        dev getdeviceprops counttomark 2 idiv { exch
          dup /HWSize eq { pop dup 0 get W ne exch 1 get H ne or { /problem (size) def stop } if } {
            dup /HWResolution eq {
              pop dup 0 get resolution 0 get ne exch 1 get resolution 1 get ne or
              { /problem (resolution) def stop } if
            } {
              dup /PageCount eq { pop pages ne { /problem (showpage) def stop } if } { pop pop } ifelse
            } ifelse } ifelse
        } repeat pop
        % The first and last rows with ink; in each, whether ink lies beyond
        % the columns found so far (one comparison), and where (a bisection).
        0 1 H 1 sub { /y exch def
          /line dev y row copyscanlines def
          line length W ne { /problem (depth) def stop } if
          line white ne {
            top 0 lt { /top y def } if /bottom y def
            left 0 gt { line 0 left getinterval white 0 left getinterval ne {
              /lo 0 def /hi left def
              { hi lo sub 1 le { exit } if /mid lo hi add 2 idiv def
                line 0 mid getinterval white 0 mid getinterval eq { /lo mid def } { /hi mid def } ifelse
              } loop
              /left lo def } if } if
            right W 1 sub lt { line right 1 add W right sub 1 sub getinterval
                               white 0 W right sub 1 sub getinterval ne {
              /lo right 1 add def /hi W def
              { hi lo sub 1 le { exit } if /mid lo hi add 2 idiv def
                line mid W mid sub getinterval white 0 W mid sub getinterval eq { /hi mid def } { /lo mid def } ifelse
              } loop
              /right lo def } if } if
          } if
        } for
      } stopped {
        out ( page ) writestring out problem writestring
      } {
        top 0 lt { out ( blank) writestring [ W H ] } { out ( ink) writestring [ W H left top right bottom ] } ifelse
        { out ( ) writestring 20 string cvs out exch writestring } forall
      } ifelse
    } ifelse
    globals //globaldict //QVchanged exec fonts //GlobalFontDirectory //QVchanged exec or
    { out ( fresh) writestring } if
    out (\n) writestring out flushfile
    out tag saved
  end
  { restore } stopped {
    pop 1 index (\nQV-) writestring 1 index exch writestring dup ( unrestored\n) writestring
  } { pop } ifelse
  closefile
} bind executeonly def

/QVmeasure {  % D --
  [ 1 index //QVbody1 /exec load 5 -1 roll //QVbody2 /exec load ] cvx executeonly exec
} bind executeonly def
)PS";

QByteArray postscript_hex(QByteArrayView bytes) {
    return '<' + bytes.toByteArray().toHex() + '>';
}

QByteArray postscript_number(double value) {
    return QByteArray::number(value, 'f', 6);
}

double resolution_for(const QRectF& page) {
    const double area = page.width() * page.height();
    const double side = std::max(page.width(), page.height());
    return std::min({finest_dpi, 72 * std::sqrt(most_pixels / area), 72 * widest_row / side});
}

// A fresh tag for one file: 128 random bits, which no file can guess.
QByteArray random_tag() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex();
}

struct Planned {
    QByteArray tag;
    QRectF page;
    double resolution = finest_dpi;
};

// The lines the closures wrote, by tag: each a list of words.
QHash<QByteArray, QList<QByteArrayList>> readings_in(const QString& path) {
    QHash<QByteArray, QList<QByteArrayList>> readings;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return readings;
    // Only the closures write here; a megabyte is far more than they do.
    const QByteArray bytes = file.read(1 << 20);
    for (const QByteArray& line : bytes.split('\n')) {
        if (!line.startsWith("QV-"))
            continue;
        QByteArrayList words = line.mid(3).split(' ');
        const QByteArray tag = words.takeFirst();
        readings[tag].append(words);
    }
    return readings;
}

bool to_int(const QByteArray& word, int& value) {
    bool ok = false;
    value = word.toInt(&ok);
    return ok;
}

// One file's result line: its ink, none, or what went wrong.
EpsInterpretation interpretation_of(const QByteArrayList& words, const Planned& plan) {
    EpsInterpretation result;
    const QByteArray kind = words.value(0);
    if (kind == "error") {
        result.error = words.value(1) == "stop"
                           ? QStringLiteral("it stops itself before its end")
                           : QStringLiteral("/") + QString::fromLatin1(words.value(1));
        return result;
    }
    if (kind == "page") {
        result.error = words.value(1) == "showpage"
                           ? QStringLiteral("it ends its page itself (showpage) before its end")
                           : QStringLiteral("it changes the page it is drawn on (its %1)")
                                 .arg(QString::fromLatin1(words.value(1)));
        return result;
    }
    int width = 0, height = 0;
    if ((kind != "blank" && kind != "ink") || !to_int(words.value(1), width) ||
        !to_int(words.value(2), height)) {
        result.error = QStringLiteral("the interpreter's reading is not understood");
        return result;
    }
    if (kind == "blank")
        return result;
    int left = 0, top = 0, right = 0, bottom = 0;
    if (!to_int(words.value(3), left) || !to_int(words.value(4), top) ||
        !to_int(words.value(5), right) || !to_int(words.value(6), bottom)) {
        result.error = QStringLiteral("the interpreter's reading is not understood");
        return result;
    }
    // Rows run down from the page's top; the file's coordinates up from its box.
    const double point = 72 / plan.resolution;
    const double x0 = plan.page.left() + left * point;
    const double x1 = plan.page.left() + (right + 1) * point;
    const double y0 = plan.page.top() + (height - 1 - bottom) * point;
    const double y1 = plan.page.top() + (height - top) * point;
    result.ink = QRectF(x0, y0, x1 - x0, y1 - y0);
    return result;
}

// Where a DOS EPS's PostScript section lies (its binary header says); the
// whole file for any other.
struct PostScriptSection {
    qint64 start = 0;
    qint64 length = 0; // 0: to the end
};
PostScriptSection postscript_section(QFile& file) {
    const QByteArray magic = file.peek(12);
    if (magic.size() < 12 || !magic.startsWith("\xC5\xD0\xD3\xC6"))
        return {};
    return {qFromLittleEndian<quint32>(magic.constData() + 4),
            qFromLittleEndian<quint32>(magic.constData() + 8)};
}

// The page an interpreter crops the file to, as -dEPSCrop does: the header's
// %%HiResBoundingBox, else its %%BoundingBox; none when the header gives no
// usable box. path is the file's plain-named link.
std::optional<QRectF> eps_header_box(const QString& path, PostScriptSection& section) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    section = postscript_section(file);
    if (section.start > 0 && !file.seek(section.start))
        return std::nullopt;
    std::optional<QRectF> hires, plain;
    // The header: comment lines up to %%EndComments, within its first megabyte.
    for (qint64 read = 0; read < (1 << 20) && !file.atEnd();) {
        const QByteArray line = file.readLine(4096);
        read += line.size();
        if (!line.startsWith('%') || line.startsWith("%%EndComments"))
            break;
        std::optional<QRectF>* target = line.startsWith("%%HiResBoundingBox:") ? &hires
                                        : line.startsWith("%%BoundingBox:")    ? &plain
                                                                               : nullptr;
        if (!target || *target)
            continue;
        const QList<QByteArray> numbers = line.mid(line.indexOf(':') + 1).simplified().split(' ');
        if (numbers.size() != 4)
            continue;
        double v[4];
        bool all = true;
        for (int i = 0; i < 4; ++i) {
            bool ok = false;
            v[i] = numbers[i].toDouble(&ok);
            all = all && ok && std::isfinite(v[i]);
        }
        if (all && v[2] > v[0] && v[3] > v[1])
            *target = QRectF(v[0], v[1], v[2] - v[0], v[3] - v[1]);
    }
    return hires ? hires : plain;
}

} // namespace

QString find_ghostscript() {
    return QStandardPaths::findExecutable(QStringLiteral("gs"));
}

QList<EpsInterpretation> interpret_eps_files(const QString& ghostscript, const QStringList& paths,
                                             const ChildLimits& limits, const StopCheck& stop) {
    QList<EpsInterpretation> results;
    while (results.size() < paths.size()) {
        const qsizetype first = results.size();
        const qsizetype count = std::min<qsizetype>(files_per_run, paths.size() - first);
        // Ghostscript takes its arguments for UTF-8 and cannot open a name
        // that is not: it reads each file through a link of a plain name. The
        // results go to a folder of their own, whose name no file is told.
        QTemporaryDir links, own;
        if (!links.isValid() || !own.isValid())
            throw Failure(QStringLiteral("Cannot create a temporary folder: ") +
                              (links.isValid() ? own : links).errorString(),
                          FailureKind::Output);
        const QString program_path = own.filePath(QStringLiteral("measure.ps"));
        const QString readings_path = own.filePath(QStringLiteral("readings"));
        {
            QFile program(program_path);
            if (!program.open(QIODevice::WriteOnly) ||
                program.write(measuring_program) != qint64(sizeof measuring_program - 1))
                throw Failure(QStringLiteral("Cannot write ") + program_path +
                                  QStringLiteral(": ") + program.errorString(),
                              FailureKind::Output);
        }
        // -dSAFER: a delivered file may not open, delete or run anything
        // beyond its own link; the page goes nowhere (the closure reads it).
        QList<QByteArray> arguments{native_path(ghostscript),
                                    "-q",
                                    "-dSAFER",
                                    "-dBATCH",
                                    "-dNOPAUSE",
                                    "-sDEVICE=pgmraw",
                                    "-sOutputFile=/dev/null",
                                    "-sstdout=%stderr",
                                    "--permit-file-read=" + native_path(links.path()) + '/',
                                    "--permit-file-write=" + native_path(readings_path),
                                    "-f",
                                    native_path(program_path)};
        QList<Planned> plans;
        for (qsizetype i = first; i < first + count; ++i) {
            const QString link_path = links.filePath(QString::number(i));
            const QByteArray link = native_path(link_path);
            if (::symlink(native_path(paths[i]).constData(), link.constData()) != 0)
                throw Failure(QStringLiteral("Cannot link to ") + paths[i] + QStringLiteral(": ") +
                                  system_reason(errno),
                              FailureKind::Output);
            Planned plan;
            plan.tag = random_tag();
            PostScriptSection section;
            plan.page = eps_header_box(link_path, section).value_or(default_page);
            plan.resolution = resolution_for(plan.page);
            const QRectF& page = plan.page;
            arguments << "-c"
                      << "<< /tag (" + plan.tag + ") /link " + postscript_hex(link) + " /out " +
                             postscript_hex(native_path(readings_path)) + " /box [" +
                             postscript_number(page.left()) + ' ' + postscript_number(page.top()) +
                             ' ' + postscript_number(page.right()) + ' ' +
                             postscript_number(page.bottom()) + "] /res " +
                             postscript_number(plan.resolution) + " /psstart " +
                             QByteArray::number(section.start) + " /pslength " +
                             QByteArray::number(section.length) + " >> QVmeasure";
            plans.append(plan);
        }
        ChildProcess process;
        if (const int error = process.start(arguments, limits.memory_cap))
            throw start_failure(ghostscript, error);
        ChildWatch watch;
        watch.stop = stop;
        // Failure texts go into reports: no path of the delivery or the machine.
        watch.command_text = file_name_of(ghostscript) + QStringLiteral(" -sDEVICE=pgmraw");
        watch.time_limit_seconds = int(std::min<qsizetype>(count * seconds_per_file, 600));
        watch.deadline.setRemainingTime(qint64{watch.time_limit_seconds} * 1000);
        std::optional<ChildExit> exit;
        std::optional<Failure> ended; // the time limit, met inside some file
        try {
            exit = process.supervise(watch);
        } catch (const Failure& failure) {
            ended = failure;
        }
        const QHash<QByteArray, QList<QByteArrayList>> readings = readings_in(readings_path);

        // Each file's closure says it began, then what it read; a file that
        // ends the interpreter leaves only the first, and the next run
        // starts after it.
        for (qsizetype i = first; i < first + count; ++i) {
            const Planned& plan = plans[i - first];
            const QList<QByteArrayList> lines = readings.value(plan.tag);
            if (lines.isEmpty())
                break;
            EpsInterpretation result;
            bool run_ends = false;
            if (lines.size() == 1) {
                const std::optional<Failure> failure =
                    ended ? ended : exit_failure(watch.command_text, *exit, limits.memory_cap);
                result.error = failure ? failure->text()
                                       : QStringLiteral("it ends the interpreter before its end");
                run_ends = true;
            } else if (lines.size() > 2 || lines[0] != QByteArrayList{"begun"}) {
                // The closure ran twice, or its save was undone.
                result.error =
                    QStringLiteral("it runs the check's measuring procedure itself or undoes it");
                run_ends = true;
            } else {
                result = interpretation_of(lines[1], plan);
                run_ends = lines[1].contains("fresh");
            }
            results.append(result);
            if (run_ends)
                break; // the next run starts after this file
        }
        if (results.size() == first) {
            // Not even the first file began: the interpreter itself failed.
            if (ended)
                throw *ended;
            if (const std::optional<Failure> failure = exit_failure(watch.command_text, *exit))
                throw *failure;
            throw Failure(QStringLiteral("Ghostscript gave no result for ") + paths[first],
                          FailureKind::Output);
        }
    }
    return results;
}

} // namespace quorvane
