/*
 * Checks write_zip by writing archives into temporary folders and reading the raw bytes back.
 * central_directory turns the bytes into CentralEntry records, which are compared with the source
 * files' names, modes and the fixed output date; the unzip program then serves as a second reader
 * when it is installed. The other cases cover archives without entries, which must equal empty_zip
 * byte for byte, and failures, which must throw Failure and leave the file at the target path
 * untouched.
 */
#include "test_support.h"

#include "base/failure.h"
#include "writers/output_date.h"
#include "writers/zip_packer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <sys/stat.h>

using quorvane::write_zip;

class TestZipPacker : public QObject {
    Q_OBJECT

  private slots:
    void packs_listed_files();
    void writes_empty_archive_data();
    void writes_empty_archive();
    void reports_libzip_failures();
};

namespace {

// One central directory record, read from the bytes so that the test does
// not trust the library that wrote them.
struct CentralEntry {
    QByteArray name;
    quint16 made_by = 0;
    quint16 flags = 0;
    quint16 method = 0;
    quint16 dos_time = 0;
    quint16 dos_date = 0;
    quint32 external_attributes = 0;
    quint16 local_flags = 0; // the same entry's local header
};

quint16 u16(const QByteArray& bytes, qsizetype at) {
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}
quint32 u32(const QByteArray& bytes, qsizetype at) {
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

// The archives written here have no archive comment: the end record is last.
QList<CentralEntry> central_directory(const QByteArray& zip) {
    QList<CentralEntry> entries;
    // An end record without a comment is 22 bytes long. Anything shorter, or without the signature
    // at that place, gives an empty list, so a broken archive shows up as a wrong entry count.
    if (zip.size() < 22 || u32(zip, zip.size() - 22) != 0x06054b50)
        return entries;
    const quint16 count = u16(zip, zip.size() - 22 + 10);
    qsizetype at = u32(zip, zip.size() - 22 + 16);
    // Stops at the stated count, at the end of the bytes or at a wrong signature, whichever comes
    // first. A damaged directory therefore yields fewer entries than expected.
    for (int i = 0; i < count && at + 46 <= zip.size() && u32(zip, at) == 0x02014b50; ++i) {
        CentralEntry entry;
        entry.made_by = u16(zip, at + 4);
        entry.flags = u16(zip, at + 8);
        entry.method = u16(zip, at + 10);
        entry.dos_time = u16(zip, at + 12);
        entry.dos_date = u16(zip, at + 14);
        const quint16 name_length = u16(zip, at + 28);
        const quint16 extra_length = u16(zip, at + 30);
        const quint16 comment_length = u16(zip, at + 32);
        entry.external_attributes = u32(zip, at + 38);
        const quint32 local = u32(zip, at + 42);
        // When the offset does not lead to a local header the flags stay 0, which then fails the
        // UTF-8 check of a name that is not ASCII.
        if (local + 30 <= quint32(zip.size()) && u32(zip, local) == 0x04034b50)
            entry.local_flags = u16(zip, local + 6);
        entry.name = zip.mid(at + 46, name_length);
        entries.append(entry);
        // A record is 46 fixed bytes followed by three parts of variable length: with the 9-byte
        // name first.eps and nothing else, the next one starts 55 bytes on.
        at += 46 + name_length + extra_length + comment_length;
    }
    return entries;
}

bool is_ascii(const QByteArray& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; });
}

// Undoes the DOS packing, which counts years from 1980 and seconds in steps of two. Time 25692
// with date 21199 gives 2021-06-15 12:34:56; an odd second cannot be stored.
QDateTime from_dos(quint16 time, quint16 date) {
    return QDateTime(QDate(1980 + (date >> 9), (date >> 5) & 0xF, date & 0x1F),
                     QTime(time >> 11, (time >> 5) & 0x3F, (time & 0x1F) * 2));
}

// Gives -1 for a program that could not be started or that crashed, which no expected exit code
// here equals. There is no time limit on the wait.
int run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

// An archive without entries is its end record alone: the 4-byte signature and 18 zero bytes,
// since the counts, sizes and offsets are all 0.
const QByteArray empty_zip = QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');

} // namespace

void TestZipPacker::packs_listed_files() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("nested")));

    struct Source {
        QString path;
        QFile::Permissions permissions;
        QByteArray bytes;
    };
    QByteArray noise(50000, '\0');
    // The fixed seed gives the same bytes on each run, and 50000 / 4 fills the buffer exactly with
    // 12500 numbers.
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    // Three different cases: text that compresses well, noise under a name that is not ASCII in a
    // subfolder, and an empty file. Their modes 0600, 0644 and 0740 differ, so a fixed mode in the
    // archive would be noticed.
    const QList<Source> sources = {
        {dir.filePath(QStringLiteral("first.eps")), QFile::ReadOwner | QFile::WriteOwner,
         QByteArray("%!PS-Adobe-3.0 EPSF-3.0\n").repeated(4000)},
        {dir.filePath(QStringLiteral("nested/caf\u00e9 \u2615.jpg")),
         QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther, noise},
        {dir.filePath(QStringLiteral("empty.png")),
         QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup, QByteArray()},
    };
    // A time of their own, which the archive does not take.
    const QDateTime mtime(QDate(2021, 6, 15), QTime(12, 34, 57));
    for (const Source& source : sources) {
        test_support::write_file(source.path, source.bytes);
        QFile file(source.path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(mtime, QFileDevice::FileModificationTime));
        QVERIFY(file.setPermissions(source.permissions));
    }

    // An archive already at the path is replaced, not added to.
    const QString zip_path = dir.filePath(QStringLiteral("out.zip"));
    const QString stale = dir.filePath(QStringLiteral("stale.txt"));
    test_support::write_file(stale, "old");
    write_zip(zip_path, {stale});
    // Makes sure the old archive really had an entry; only then does the count after the second
    // write prove that it was replaced.
    QCOMPARE(central_directory(test_support::read_file(zip_path)).size(), 1);

    // Four paths go in and three entries come out: the missing file is passed over without an
    // error, and the others keep their order, on which the comparison by index below relies.
    write_zip(zip_path, {sources[0].path, dir.filePath(QStringLiteral("missing.png")),
                         sources[1].path, sources[2].path});

    const QList<CentralEntry> entries = central_directory(test_support::read_file(zip_path));
    QCOMPARE(entries.size(), sources.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const CentralEntry& entry = entries[i];
        // Only the last part of the path is stored, so the file from the nested folder lies at the
        // top of the archive.
        const QByteArray expected_name = QFileInfo(sources[i].path).fileName().toUtf8();
        QCOMPARE(entry.name, expected_name);
        // Bit 11: the name is UTF-8; needed where it is not plain ASCII.
        if (!is_ascii(expected_name)) {
            QVERIFY(entry.flags & (1u << 11));
            QVERIFY(entry.local_flags & (1u << 11));
        }
        // Holds for the noise and the empty file too, where deflating saves nothing.
        QCOMPARE(entry.method, quint16(8)); // Deflate
        // Bits 1-2 give the deflate option: 0 is the normal level, 9 would set bit 1.
        QCOMPARE(entry.flags & 0x6, 0);

        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(sources[i].path).constData(), &info), 0);
        QCOMPARE(entry.made_by >> 8, 3); // Unix
        // The upper half carries the whole Unix mode, file type included: 0100600 for the first
        // source, not just 0600.
        QCOMPARE(entry.external_attributes >> 16, quint32(info.st_mode & 0xFFFF));

        // The output date, never the file's time: the same files give the same archive.
        const quorvane::DosDateTime dated = quorvane::dos_date_time(quorvane::output_date());
        QCOMPARE(entry.dos_time, dated.time);
        QCOMPARE(entry.dos_date, dated.date);
        QVERIFY(from_dos(entry.dos_time, entry.dos_date).date() != mtime.date());
    }

    // A separate reader agrees and gets the bytes back under the same names.
    if (QStandardPaths::findExecutable(QStringLiteral("unzip")).isEmpty())
        QSKIP("unzip is not installed");
    QTemporaryDir extracted;
    QVERIFY(extracted.isValid());
    // The first call has unzip verify the stored checksums without extracting; the second extracts
    // into a folder of its own.
    QCOMPARE(run(QStringLiteral("unzip"), {QStringLiteral("-tq"), zip_path}), 0);
    QCOMPARE(run(QStringLiteral("unzip"),
                 {QStringLiteral("-q"), zip_path, QStringLiteral("-d"), extracted.path()}),
             0);
    QCOMPARE(QDir(extracted.path()).entryList(QDir::Files).size(), sources.size());
    for (const Source& source : sources) {
        const QString name = QFileInfo(source.path).fileName();
        QCOMPARE(test_support::read_file(extracted.filePath(name)), source.bytes);
    }
}

// An empty list and a list whose files are all missing must lead to the same archive.
void TestZipPacker::writes_empty_archive_data() {
    QTest::addColumn<QStringList>("names");
    QTest::newRow("no files") << QStringList();
    QTest::newRow("only missing files")
        << QStringList{QStringLiteral("gone.png"), QStringLiteral("gone.jpg")};
}

void TestZipPacker::writes_empty_archive() {
    QFETCH(QStringList, names);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList paths;
    for (const QString& name : names)
        paths.append(dir.filePath(name));

    // The path holds an older archive, as when a run is repeated.
    const QString zip_path = dir.filePath(QStringLiteral("out.zip"));
    const QString old = dir.filePath(QStringLiteral("old.txt"));
    test_support::write_file(old, "old");
    write_zip(zip_path, {old});

    write_zip(zip_path, paths);
    QCOMPARE(test_support::read_file(zip_path), empty_zip);
    // Only old.txt and out.zip may remain; hidden files count as well.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2); // no leftovers
}

void TestZipPacker::reports_libzip_failures() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("a.png"));
    test_support::write_file(source, "png");

    // No directory to create the archive in.
    QVERIFY_THROWS_EXCEPTION(quorvane::Failure,
                             write_zip(dir.filePath(QStringLiteral("absent/out.zip")), {source}));

    // A source that cannot be read fails when the archive is written; the file
    // at the path stays as it was and libzip's temporary is gone.
    const QString zip_path = dir.filePath(QStringLiteral("out.zip"));
    test_support::write_file(zip_path, QByteArray());
    // A folder exists and so is not passed over like a missing file, but reading it as an entry
    // fails.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.png")));
    try {
        write_zip(zip_path, {source, dir.filePath(QStringLiteral("folder.png"))});
        QFAIL("a directory as an entry must fail");
    } catch (const quorvane::Failure& failure) {
        QVERIFY2(failure.text().contains(QStringLiteral("directory")), qPrintable(failure.text()));
    }
    QCOMPARE(test_support::read_file(zip_path), QByteArray());
    // The listing takes files only, so folder.png is not in it, and a leftover temporary would be
    // a third name.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList({QStringLiteral("a.png"), QStringLiteral("out.zip")}));
}

QTEST_APPLESS_MAIN(TestZipPacker)
#include "tst_zip_packer.moc"
