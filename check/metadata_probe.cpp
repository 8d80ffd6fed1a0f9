/*
 * Reads back the metadata of one delivered file and turns a failure into text instead of letting
 * it escape. read_delivered_metadata calls read_metadata, which picks the route by file kind: SVG
 * through the source reader, ZIP by unpacking its first PNG into memory, the rest straight from
 * disk. The last two meet in read_with_exiv2, once set_up_exiv2 has run. The helpers throw freely,
 * because the entry point catches and stores the message in the reading.
 */
#include "check/metadata_probe.h"

#include "base/failure.h"
#include "base/file_io.h"
#include "base/file_kind.h"
#include "base/native_path.h"
#include "writers/exiv2_support.h"

#include <zip.h>

#include <exception>
#include <memory>
#include <new>
#include <string>

namespace quorvane {

namespace {

// The PNG member of a PNGTree package is far smaller than this; a larger one
// is not read into memory.
constexpr zip_uint64_t max_member_bytes = 512u * 1024u * 1024u;

// Releases the archive on every way out, throws included. Discarding rather than closing fits an
// archive that is only read: nothing is written back.
struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ReadArchive = std::unique_ptr<zip_t, ArchiveCloser>;

// A member has to be closed before its archive is released; first_png_member keeps that order by
// declaring the member after the archive.
struct MemberCloser {
    void operator()(zip_file_t* member) const { zip_fclose(member); }
};
using ReadMember = std::unique_ptr<zip_file_t, MemberCloser>;

QString text_of(const std::string& bytes) {
    return QString::fromStdString(bytes);
}

// A language alternative's x-default, else its first language.
QString lang_alt(const Exiv2::XmpData& xmp, const char* key) {
    const auto found = xmp.findKey(Exiv2::XmpKey(key));
    if (found == xmp.end())
        return {};
    // The map is read directly because the text form of a language alternative also carries the
    // language tag. A property stored as another type falls through to its plain text.
    if (const auto* alt = dynamic_cast<const Exiv2::LangAltValue*>(&found->value())) {
        const auto x_default = alt->value_.find("x-default");
        if (x_default != alt->value_.end())
            return text_of(x_default->second);
        // First in the map's own sort order, which need not be the order in the file.
        return alt->value_.empty() ? QString() : text_of(alt->value_.begin()->second);
    }
    return text_of(found->value().toString());
}

QStringList xmp_items(const Exiv2::XmpData& xmp, const char* key) {
    const auto found = xmp.findKey(Exiv2::XmpKey(key));
    if (found == xmp.end())
        return {};
    QStringList items;
    const Exiv2::Value& value = found->value();
    // Taken item by item, so that a keyword with a comma in it stays one keyword.
    for (long i = 0; i < long(value.count()); ++i)
        items.append(text_of(value.toString(i)));
    return items;
}

ArtworkMetadata from_xmp(const Exiv2::XmpData& xmp) {
    ArtworkMetadata metadata;
    metadata.title = lang_alt(xmp, "Xmp.dc.title");
    metadata.description = lang_alt(xmp, "Xmp.dc.description");
    metadata.keywords = xmp_items(xmp, "Xmp.dc.subject");
    // value(0) gives an empty string when there is no creator; with several, the first is kept.
    metadata.creator = xmp_items(xmp, "Xmp.dc.creator").value(0);
    metadata.rights = lang_alt(xmp, "Xmp.dc.rights");
    return metadata;
}

// IIM texts are UTF-8 when the envelope says so (ESC % G), else Latin-1.
ArtworkMetadata from_iptc(const Exiv2::IptcData& iptc) {
    const auto charset = iptc.findKey(Exiv2::IptcKey("Iptc.Envelope.CharacterSet"));
    const bool utf8 = charset != iptc.end() && charset->value().toString() == "\x1b%G";
    // The choice matters beyond ASCII: a lone byte E9 is "é" in Latin-1 but not valid UTF-8.
    const auto decode = [utf8](const std::string& bytes) {
        return utf8 ? QString::fromStdString(bytes)
                    : QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
    };
    const auto texts = [&](const char* key) {
        QStringList found;
        // Walks all the data instead of using findKey, which stops at the first match: IPTC stores
        // one datum per keyword. The order in the file is kept.
        for (const Exiv2::Iptcdatum& datum : iptc) {
            if (datum.key() == key)
                found.append(decode(datum.value().toString()));
        }
        return found;
    };
    ArtworkMetadata metadata;
    // Headline holds 256 bytes of the title, ObjectName only 64.
    metadata.title = texts("Iptc.Application2.Headline").value(0);
    if (metadata.title.isEmpty())
        metadata.title = texts("Iptc.Application2.ObjectName").value(0);
    metadata.description = texts("Iptc.Application2.Caption").value(0);
    metadata.keywords = texts("Iptc.Application2.Keywords");
    metadata.creator = texts("Iptc.Application2.Byline").value(0);
    metadata.rights = texts("Iptc.Application2.Copyright").value(0);
    return metadata;
}

ArtworkMetadata read_with_exiv2(ExivIoPtr io) {
    auto image = Exiv2::ImageFactory::open(std::move(io));
    if (!image.get())
        throw Failure(QStringLiteral("not an image Exiv2 reads"));
    image->readMetadata();
    // XMP wins as a whole and the two are never mixed: a file whose XMP holds only a creator reads
    // back without a title, even if its IPTC has a Headline.
    if (!image->xmpData().empty())
        return from_xmp(image->xmpData());
    return from_iptc(image->iptcData());
}

QByteArray first_png_member(const QString& path) {
    int code = 0;
    ReadArchive archive(zip_open(native_path(path).constData(), ZIP_RDONLY, &code));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        // The text is copied before zip_error_fini, since the string belongs to the error object.
        // The code has to serve here because a failed open leaves no archive to ask.
        const QString text = QString::fromLocal8Bit(zip_error_strerror(&error));
        zip_error_fini(&error);
        throw Failure(QStringLiteral("the ZIP does not open: ") + text);
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        // A member without a known name or size is passed over, not treated as a failure: the name
        // decides its kind, and the size is needed for the limit and the buffer.
        if (zip_stat_index(archive.get(), zip_uint64_t(i), 0, &stat) != 0 ||
            !(stat.valid & ZIP_STAT_NAME) || !(stat.valid & ZIP_STAT_SIZE))
            continue;
        if (file_kind_of(QString::fromUtf8(stat.name)) != FileKind::png)
            continue;
        // The first PNG decides the outcome. If it is too large or does not read, the function
        // throws and tries no later member.
        if (stat.size > max_member_bytes)
            throw Failure(QStringLiteral("the PNG in the ZIP is too large to read"));
        ReadMember member(zip_fopen_index(archive.get(), zip_uint64_t(i), 0));
        if (!member)
            throw Failure(QString::fromLocal8Bit(zip_strerror(archive.get())));
        QByteArray bytes(qsizetype(stat.size), Qt::Uninitialized);
        // The buffer starts uninitialised, so only a read of exactly the stated size is accepted;
        // a short read and the error value -1 both fail here.
        if (zip_fread(member.get(), bytes.data(), stat.size) != zip_int64_t(stat.size))
            throw Failure(QStringLiteral("the PNG in the ZIP does not read back whole"));
        return bytes;
    }
    throw Failure(QStringLiteral("the ZIP holds no PNG"));
}

ArtworkMetadata read_metadata(const QString& path) {
    const FileKind kind = file_kind_of(file_name_of(path));
    // Returns before Exiv2 is set up, as the SVG route does not use it.
    if (kind == FileKind::svg)
        return read_artwork_metadata(read_source_file(path));
    set_up_exiv2();
    if (kind == FileKind::zip) {
        // Must stay alive until the read is over, because MemIo refers to these bytes rather than
        // copying them. The metadata returned holds its own strings.
        const QByteArray png = first_png_member(path);
        return read_with_exiv2(ExivIoPtr(new Exiv2::MemIo(
            reinterpret_cast<const Exiv2::byte*>(png.constData()), long(png.size()))));
    }
    // A FileIo of the name's own bytes: the factory given a string would fetch
    // "http://..." names itself.
    return read_with_exiv2(ExivIoPtr(new Exiv2::FileIo(native_path(path).toStdString())));
}

} // namespace

MetadataReading read_delivered_metadata(const QString& path) {
    MetadataReading reading;
    // Set up before the read so that messages logged during it are caught. They are added to the
    // text of an error; a read that succeeds drops them.
    Exiv2LogCapture log;
    try {
        // Assigned only when the whole read has succeeded, so the metadata stays empty beside an
        // error.
        reading.metadata = read_metadata(path);
        return reading;
    } catch (const Failure& failure) {
        reading.error = failure.text();
    } catch (const ExivError& error) {
        reading.error = QString::fromStdString(error.what()).trimmed();
    } catch (const std::bad_alloc&) {
        // Has to stand ahead of std::exception, its base class, which would otherwise catch it
        // first.
        reading.error = QStringLiteral("out of memory");
    } catch (const std::exception& error) { // the standard library's, from inside Exiv2
        reading.error = QString::fromLocal8Bit(error.what());
    }
    // Exiv2 names the file in its texts: the report names it already.
    reading.error.remove(path + QStringLiteral(": "));
    if (!log.text().isEmpty())
        reading.error += QStringLiteral(" (%1)").arg(log.text());
    return reading;
}

} // namespace quorvane
