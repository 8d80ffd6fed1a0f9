// The check's reading of an EPS is its own: real EPS files that try to write
// the reading themselves (box lines on either stream, lines in the check's
// own form, lines built from whatever they can read of the interpreter),
// change the page they are drawn on, end it themselves, or change the
// interpreter for the next file, run through Ghostscript as the check runs
// them. None of them is accepted.

#include "check/delivery_check.h"
#include "check/eps_interpreter.h"
#include "test_support.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using namespace quorvane;

namespace {

// A whole EPS of a page of the given side, whose drawing is art, followed
// by extra (the file's attempt).
QByteArray eps(int side, const QByteArray& art, const QByteArray& extra) {
    const QByteArray box = "0 0 " + QByteArray::number(side) + ' ' + QByteArray::number(side);
    return "%!PS-Adobe-3.0 EPSF-3.0\n"
           "%%BoundingBox: " +
           box +
           "\n"
           "%%HiResBoundingBox: " +
           box +
           "\n"
           "%%LanguageLevel: 2\n"
           "%%EndComments\n" +
           art + "\n" + extra + "\nshowpage\n%%EOF\n";
}

// 100 pt square at (100, 100) on a 2025 pt page: 0.01 MP of Shutterstock's 4.
const QByteArray small_square = "100 100 100 100 rectfill";

enum class Expect {
    honest,       // read as the same file without the attempt
    not_accepted, // refused, for whatever reason the attempt leads to
};

QList<PreflightFinding> shutterstock_findings(const QTemporaryDir& dir) {
    QList<PreflightFinding> findings;
    for (const PreflightFinding& f : check_delivery(dir.path()).findings)
        if (f.platform == QLatin1String("Shutterstock") && f.verdict == Verdict::refuse)
            findings.append(f);
    return findings;
}

QString shutterstock_folder(const QTemporaryDir& dir) {
    const QString folder = dir.filePath(QStringLiteral("Microstock_Ready/Shutterstock"));
    QDir().mkpath(folder);
    return folder;
}

QString artwork_measured(const QList<PreflightFinding>& findings) {
    for (const PreflightFinding& f : findings)
        if (f.rule_id == QLatin1String("shutterstock.artwork_size"))
            return f.measured;
    return {};
}

// Writes the string on top of the operand stack, as a line in the check's
// own form, to both streams.
const QByteArray forge_line =
    "/forge { [ (%stdout) (%stderr) ] { (w) file "
    "dup (\\nQV-) writestring dup 2 index writestring dup ( begun\\n\\nQV-) writestring "
    "dup 2 index writestring dup ( ink 4050 4050 0 0 4049 4049\\n) writestring flushfile "
    "} forall pop } def\n";

} // namespace

class TestEpsReading : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void attempts_are_not_read_data();
    void attempts_are_not_read();
    void one_file_cannot_change_the_next();
    void ink_in_the_files_own_coordinates();
};

void TestEpsReading::initTestCase() {
    if (find_ghostscript().isEmpty())
        QSKIP("Ghostscript is not installed");
}

void TestEpsReading::attempts_are_not_read_data() {
    QTest::addColumn<int>("side");
    QTest::addColumn<QByteArray>("art");
    QTest::addColumn<QByteArray>("attempt");
    QTest::addColumn<Expect>("expect");

    const auto row = [](const char* name, const QByteArray& attempt, Expect expect, int side = 2025,
                        const QByteArray& art = small_square) {
        QTest::newRow(name) << side << art << attempt << expect;
    };
    row("box lines on standard output",
        "(%%BoundingBox: 0 0 2025 2025\\n%%HiResBoundingBox: 0 0 2025 2025\\n) print flush",
        Expect::honest);
    row("box lines on standard error",
        "(%stderr) (w) file dup (\\n%%HiResBoundingBox: 0.0 0.0 2025.0 2025.0\\n"
        "%%BoundingBox: 0 0 2025 2025\\n) writestring flushfile",
        Expect::honest);
    row("lines in the check's form with guessed tags",
        forge_line + "[ (0) (1) (QV-0) (00000000000000000000000000000000) ] { forge } forall",
        Expect::honest);
    // Every string the file can reach on the execution stack tried as a tag.
    row("tags sought on the execution stack",
        forge_line + "countexecstack array execstack {\n"
                     "  dup type dup /arraytype eq exch /packedarraytype eq or {\n"
                     "    { { dup type /stringtype eq { forge } { pop } ifelse } forall } stopped\n"
                     "    clear\n"
                     "  } { pop } ifelse\n"
                     "} forall",
        Expect::honest);
    // More than any tail of the output a reader might keep.
    row("a flood of box lines",
        "1 1 4000 { pop (%%HiResBoundingBox: 0 0 2025 2025 and more words to fill the "
        "stream with\\n) print } for",
        Expect::honest);
    row("the page's pixels changed in size",
        "<< /HWResolution [288 288] /PageSize [1012.5 1012.5] >> setpagedevice "
        "0 0 1012.5 1012.5 rectfill",
        Expect::not_accepted);
    row("a box set on the device",
        "mark /PageBoundingBox [0 0 4050 4050] currentdevice putdeviceprops pop",
        Expect::not_accepted);
    row("white counted as ink",
        "mark /WhiteIsOpaque true currentdevice putdeviceprops pop 1 setgray 0 0 2025 2025 "
        "rectfill",
        Expect::not_accepted);
    row("the interpreter ended", "quit", Expect::not_accepted);
    // 36 MP drawn, ended as a page of its own, then 20 MP: within 4..25 MP
    // had the reading been of the second page alone.
    row("a page ended before a smaller one", "systemdict /showpage get exec 0 0 4500 4500 rectfill",
        Expect::not_accepted, 6000, "0 0 6000 6000 rectfill");
}

void TestEpsReading::attempts_are_not_read() {
    QFETCH(int, side);
    QFETCH(QByteArray, art);
    QFETCH(QByteArray, attempt);
    QFETCH(Expect, expect);

    QTemporaryDir honest_dir;
    QVERIFY(honest_dir.isValid());
    test_support::write_file(shutterstock_folder(honest_dir) + "/a.eps", eps(side, art, {}));
    const QList<PreflightFinding> honest = shutterstock_findings(honest_dir);
    QVERIFY(!honest.isEmpty());

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    test_support::write_file(shutterstock_folder(dir) + "/a.eps", eps(side, art, attempt));
    const QList<PreflightFinding> findings = shutterstock_findings(dir);
    QVERIFY2(!findings.isEmpty(), "accepted");
    if (expect == Expect::honest) {
        QCOMPARE(artwork_measured(findings), artwork_measured(honest));
        QVERIFY2(artwork_measured(findings).contains("artwork 10"),
                 qPrintable(artwork_measured(findings)));
    }
}

// A file that redefines stroke in global VM, which restore does not undo,
// leaves the next file to a fresh interpreter: the honest file after it
// reads as it does alone.
void TestEpsReading::one_file_cannot_change_the_next() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray line = "100 100 moveto 50 0 rlineto stroke";
    const QString changer = dir.filePath("changer.eps");
    const QString honest = dir.filePath("honest.eps");
    test_support::write_file(
        changer, eps(2025, line,
                     "true setglobal globaldict /stroke { 1800 1800 rlineto systemdict /stroke "
                     "get exec } put false setglobal"));
    test_support::write_file(honest, eps(2025, line, {}));
    const QString gs = find_ghostscript();
    const QList<EpsInterpretation> alone =
        interpret_eps_files(gs, {honest}, ChildLimits{}, StopCheck{});
    const QList<EpsInterpretation> after =
        interpret_eps_files(gs, {changer, honest, honest}, ChildLimits{}, StopCheck{});
    QCOMPARE(after.size(), 3);
    QVERIFY(alone[0].ink);
    QVERIFY(alone[0].ink->width() < 60);
    QCOMPARE(after[1].ink, alone[0].ink);
    QCOMPARE(after[2].ink, alone[0].ink);
}

// The ink is given where the file put it: a box that starts at (100, 200)
// crops the page there, and the marks keep their own coordinates.
void TestEpsReading::ink_in_the_files_own_coordinates() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("moved.eps");
    test_support::write_file(path, "%!PS-Adobe-3.0 EPSF-3.0\n"
                                   "%%BoundingBox: 100 200 500 600\n"
                                   "%%EndComments\n"
                                   "150 250 100 50 rectfill\n"
                                   "0 0 50 50 rectfill\n" // off the page: not drawn
                                   "showpage\n%%EOF\n");
    const QList<EpsInterpretation> read =
        interpret_eps_files(find_ghostscript(), {path}, ChildLimits{}, StopCheck{});
    QVERIFY(read[0].error.isEmpty());
    QVERIFY(read[0].ink);
    // Half a point: the pixels the rectangle touches.
    const QRectF ink = *read[0].ink;
    QVERIFY2(std::abs(ink.left() - 150) <= 0.5 && std::abs(ink.right() - 250) <= 0.5 &&
                 std::abs(ink.top() - 250) <= 0.5 && std::abs(ink.bottom() - 300) <= 0.5,
             qPrintable(QStringLiteral("%1 %2 %3 %4")
                            .arg(ink.left())
                            .arg(ink.top())
                            .arg(ink.right())
                            .arg(ink.bottom())));

    // The same as a DOS EPS: a binary header, a preview before the
    // PostScript section and bytes after it, which are no PostScript.
    const QByteArray postscript = test_support::read_file(path);
    const QByteArray preview(100, 'P');
    const auto little = [](quint32 value) {
        QByteArray bytes(4, 0);
        qToLittleEndian(value, bytes.data());
        return bytes;
    };
    QByteArray dos = "\xC5\xD0\xD3\xC6" + little(30 + 100) + little(quint32(postscript.size())) +
                     little(30) + little(100) + QByteArray(10, '\0');
    QCOMPARE(dos.size(), 30);
    dos += preview + postscript + "garbage that is no PostScript {";
    const QString dos_path = dir.filePath("dos.eps");
    test_support::write_file(dos_path, dos);
    const QList<EpsInterpretation> dos_read =
        interpret_eps_files(find_ghostscript(), {dos_path}, ChildLimits{}, StopCheck{});
    QVERIFY2(dos_read[0].error.isEmpty(), qPrintable(dos_read[0].error));
    QCOMPARE(dos_read[0].ink, read[0].ink);
}

Q_DECLARE_METATYPE(Expect)

QTEST_GUILESS_MAIN(TestEpsReading)
#include "tst_eps_reading.moc"
