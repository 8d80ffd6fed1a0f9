#include "writers/metadata_embedder.h"

#include "base/failure.h"
#include "base/native_path.h"

#include "base/file_io.h"
#include "writers/exiv2_support.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <string>

namespace quorvane {

namespace {

// The path's own bytes, as the C++ library opens them.
std::string native_path_string(const QString& path) {
    return native_path(path).toStdString();
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

void erase_xmp(Exiv2::XmpData& xmp, const char* key) {
    const auto found = xmp.findKey(Exiv2::XmpKey(key));
    if (found != xmp.end())
        xmp.erase(found);
}

// Values are built directly, not parsed from strings: Exiv2's parsers would
// take a title starting with "lang=" or "type=" for their own syntax.
void set_xmp_text(Exiv2::XmpData& xmp, const char* key, const QString& text) {
    if (text.isEmpty())
        return;
    erase_xmp(xmp, key);
    Exiv2::XmpTextValue value;
    value.value_ = utf8(text);
    xmp.add(Exiv2::XmpKey(key), &value);
}

void set_xmp_lang_alt(Exiv2::XmpData& xmp, const char* key, const QString& text) {
    if (text.isEmpty())
        return;
    erase_xmp(xmp, key);
    Exiv2::LangAltValue value;
    value.value_["x-default"] = utf8(text);
    xmp.add(Exiv2::XmpKey(key), &value);
}

void set_xmp_array(Exiv2::XmpData& xmp, const char* key, Exiv2::TypeId type,
                   const QStringList& items) {
    if (items.isEmpty())
        return;
    erase_xmp(xmp, key);
    Exiv2::XmpArrayValue value(type);
    for (const QString& item : items)
        value.read(utf8(item)); // appends one item, unparsed
    xmp.add(Exiv2::XmpKey(key), &value);
}

void fill_xmp(Exiv2::XmpData& xmp, const ArtworkMetadata& metadata) {
    set_xmp_lang_alt(xmp, "Xmp.dc.title", metadata.title);
    set_xmp_lang_alt(xmp, "Xmp.dc.description", metadata.description);
    set_xmp_array(xmp, "Xmp.dc.subject", Exiv2::xmpBag, metadata.keywords);
    if (!metadata.creator.isEmpty())
        set_xmp_array(xmp, "Xmp.dc.creator", Exiv2::xmpSeq, {metadata.creator});
    set_xmp_lang_alt(xmp, "Xmp.dc.rights", metadata.rights);
    set_xmp_text(xmp, "Xmp.photoshop.Headline", metadata.title);
}

void erase_iptc(Exiv2::IptcData& iptc, const Exiv2::IptcKey& key) {
    for (auto at = iptc.begin(); at != iptc.end();) {
        if (at->key() == key.key())
            at = iptc.erase(at);
        else
            ++at;
    }
}

// The text's UTF-8 bytes, cut to at most max_bytes without splitting a
// character.
std::string utf8_within(const QString& text, std::size_t max_bytes) {
    std::string bytes = utf8(text);
    if (bytes.size() <= max_bytes)
        return bytes;
    std::size_t cut = max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80)
        --cut; // a continuation byte: the character began before the cut
    bytes.resize(cut);
    return bytes;
}

// Replaces every dataset of the key with one per text (Keywords repeats),
// each within the IIM's length of the dataset; XMP keeps the whole text.
void set_iptc(Exiv2::IptcData& iptc, const char* key, const QStringList& texts,
              std::size_t max_bytes) {
    if (texts.isEmpty() || (texts.size() == 1 && texts.front().isEmpty()))
        return;
    const Exiv2::IptcKey iptc_key(key);
    erase_iptc(iptc, iptc_key);
    for (const QString& text : texts) {
        Exiv2::StringValue value(utf8_within(text, max_bytes));
        iptc.add(iptc_key, &value);
    }
}

void fill_iptc(Exiv2::IptcData& iptc, const ArtworkMetadata& metadata) {
    // IIM makes each record start with its version (4); Exiv2 adds none.
    for (const char* version : {"Iptc.Envelope.ModelVersion", "Iptc.Application2.RecordVersion"}) {
        if (iptc.findKey(Exiv2::IptcKey(version)) == iptc.end())
            iptc[version] = std::uint16_t{4};
    }
    // ESC % G: the texts are UTF-8; without it readers take them as Latin-1.
    iptc["Iptc.Envelope.CharacterSet"] = std::string("\x1b%G");
    // The longest each dataset may be, in bytes (IPTC IIM 4.2, record 2).
    set_iptc(iptc, "Iptc.Application2.ObjectName", {metadata.title}, 64);
    set_iptc(iptc, "Iptc.Application2.Headline", {metadata.title}, 256);
    set_iptc(iptc, "Iptc.Application2.Caption", {metadata.description}, 2000);
    set_iptc(iptc, "Iptc.Application2.Keywords", metadata.keywords, 64);
    set_iptc(iptc, "Iptc.Application2.Byline", {metadata.creator}, 32);
    set_iptc(iptc, "Iptc.Application2.Copyright", {metadata.rights}, 128);
}

// The XMP packet Exiv2 adds to an EPS is UTF-8 (its header alone holds a
// byte-order mark), so a header promising 7-bit data would be wrong. The two
// words are of one length: the byte is patched in place.
void declare_eight_bit_eps(const QString& path) {
    const UniqueFd fd(::open(native_path(path).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!fd)
        throw Failure(QStringLiteral("Cannot open ") + path + QStringLiteral(": ") +
                      system_reason(errno));
    // The header comments come first; 64 KiB holds them many times over.
    QByteArray head(65536, '\0');
    const ssize_t got = ::pread(fd.get(), head.data(), static_cast<size_t>(head.size()), 0);
    if (got < 0)
        throw Failure(QStringLiteral("Cannot read ") + path + QStringLiteral(": ") +
                      system_reason(errno));
    head.truncate(got);
    static const QByteArray clean_7bit("%%DocumentData: Clean7Bit");
    qsizetype line_start = 0;
    // Header comments end at %%EndComments or the first line not a comment.
    while (line_start < head.size()) {
        qsizetype line_end = head.indexOf('\n', line_start);
        if (line_end < 0)
            line_end = head.size();
        const QByteArray trimmed = head.mid(line_start, line_end - line_start).trimmed();
        if (trimmed == clean_7bit) {
            const off_t at =
                static_cast<off_t>(line_start + head.indexOf('7', line_start) - line_start);
            if (::pwrite(fd.get(), "8", 1, at) != 1)
                throw Failure(QStringLiteral("Cannot write ") + path + QStringLiteral(": ") +
                              system_reason(errno));
            return;
        }
        if (trimmed == "%%EndComments" || (line_start > 0 && !trimmed.startsWith('%')))
            return;
        line_start = line_end + 1;
    }
}

} // namespace

void embed_metadata(const QString& path, const ArtworkMetadata& metadata) {
    if (metadata.empty())
        return;
    set_up_exiv2();

    Exiv2LogCapture log;
    int type = Exiv2::ImageType::none;
    try {
        // A file of our own, never an address: Exiv2's factory would fetch
        // "http://..." paths itself.
        ExivIoPtr io(new Exiv2::FileIo(native_path_string(path)));
        auto image = Exiv2::ImageFactory::open(std::move(io)); // null: a type Exiv2 lacks
        type = image.get() ? image->imageType() : Exiv2::ImageType::none;
        if (type != Exiv2::ImageType::jpeg && type != Exiv2::ImageType::png &&
            type != Exiv2::ImageType::eps)
            throw Failure(
                QStringLiteral("Cannot embed metadata into %1: not a JPEG, PNG or EPS file")
                    .arg(path));
        image->readMetadata();
        fill_xmp(image->xmpData(), metadata);
        if (type == Exiv2::ImageType::jpeg)
            fill_iptc(image->iptcData(), metadata);
        image->writeMetadata();
    } catch (const ExivError& error) {
        QString text = QString::fromStdString(error.what()).trimmed();
        const QString named = path + QStringLiteral(": ");
        if (text.startsWith(named)) // the Failure names the file already
            text.remove(0, named.size());
        if (!log.text().isEmpty())
            text += QStringLiteral(" (%1)").arg(log.text());
        throw Failure(QStringLiteral("Cannot embed metadata into %1: %2").arg(path, text));
    } catch (const Failure&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw Failure(QStringLiteral("Cannot embed metadata into %1: out of memory").arg(path));
    } catch (const std::exception& error) { // the standard library's, from inside Exiv2
        throw Failure(QStringLiteral("Cannot embed metadata into %1: %2")
                          .arg(path, QString::fromLocal8Bit(error.what())));
    }
    if (type == Exiv2::ImageType::eps)
        declare_eight_bit_eps(path);
}

} // namespace quorvane
