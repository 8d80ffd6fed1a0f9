#include "writers/zip_packer.h"

#include "base/failure.h"

#include "base/file_io.h"
#include "base/native_path.h"
#include "writers/output_date.h"

#include <memory>
#include <sys/stat.h>
#include <vector>
#include <zip.h>

namespace quorvane {

namespace {

struct ArchiveDiscarder {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveDiscarder>;

struct SourceFreer {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using Source = std::unique_ptr<zip_source_t, SourceFreer>;

// libzip's level is otherwise its own default, 9; 6 is zlib's usual balance.
constexpr zip_uint32_t deflate_level = 6;

struct Entry {
    QByteArray path;
    QByteArray name; // the file name's own bytes
    bool utf8_name;
    struct stat info;
};

[[noreturn]] void fail(zip_t* archive) {
    throw Failure(QString::fromLocal8Bit(zip_strerror(archive)));
}

// libzip writes no file at all for an archive without entries (and removes
// the one there), so the empty archive, a lone end-of-central-directory
// record, is written here.
void write_empty_zip(const QString& zip_path) {
    static const char record[22] = {'P', 'K', 5, 6};
    OutputFile file(zip_path);
    file.write(record, sizeof record);
    file.finish();
}

} // namespace

void write_zip(const QString& zip_path, const QStringList& file_paths) {
    std::vector<Entry> entries;
    for (const QString& path : file_paths) {
        const QString name = file_name_of(path);
        Entry entry{native_path(path), native_path(name), is_valid_utf8(name), {}};
        // A file that is not there (stat fails) is left out, as documented.
        if (::stat(entry.path.constData(), &entry.info) == 0)
            entries.push_back(std::move(entry));
    }
    if (entries.empty()) {
        write_empty_zip(zip_path);
        return;
    }

    int error_code = 0;
    Archive archive(
        zip_open(native_path(zip_path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error_code));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, error_code);
        const QString text = QString::fromLocal8Bit(zip_error_strerror(&error));
        zip_error_fini(&error);
        throw Failure(text);
    }

    const DosDateTime dos = dos_date_time(output_date());
    for (const Entry& entry : entries) {
        Source source(zip_source_file(archive.get(), entry.path.constData(), 0, 0));
        if (!source)
            fail(archive.get());
        // ENC_UTF_8 marks non-ASCII names with the UTF-8 flag; ASCII ones need
        // none. A name that is not UTF-8 is stored as its bytes, unflagged, as
        // unzip then writes it back.
        const zip_flags_t encoding = entry.utf8_name ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_CP437;
        const zip_int64_t index = zip_file_add(archive.get(), entry.name.constData(), source.get(),
                                               encoding | ZIP_FL_OVERWRITE);
        if (index < 0)
            fail(archive.get());
        source.release(); // the archive owns it now
        const auto at = static_cast<zip_uint64_t>(index);
        // Every entry carries the output date, never the file's time (that is
        // the moment of the conversion): the same art gives the same archive.
        // The DOS fields are set directly: libzip converts a time_t in the
        // local zone.
        if (zip_set_file_compression(archive.get(), at, ZIP_CM_DEFLATE, deflate_level) != 0 ||
            zip_file_set_dostime(archive.get(), at, dos.time, dos.date, 0) != 0 ||
            zip_file_set_external_attributes(archive.get(), at, 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(entry.info.st_mode & 0xFFFF)
                                                 << 16) != 0)
            fail(archive.get());
    }

    // On failure the archive stays open and is discarded by its owner.
    if (zip_close(archive.get()) != 0)
        fail(archive.get());
    archive.release(); // zip_close freed it
}

} // namespace quorvane
