/*
 * Carries file names between the system's bytes and QString without loss, makes them printable,
 * and splits and joins them. Decoding takes one UTF-8 sequence at a time and turns each byte that
 * fits none into a marker unit; encoding walks the units and reverses that. The text functions
 * build on one another: escaped_text rewrites the markers and hands the result to terminal_text,
 * which starts from display_text. Nothing is stored between calls.
 */
#include "base/native_path.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace quorvane {

namespace {

// ASCII bytes always decode, so only 0x80..0xFF are ever added to this base: 0xE9 becomes U+DCE9.
constexpr char16_t kept_byte_base = 0xDC00;

bool is_kept_byte(char16_t unit) {
    return unit >= 0xDC80 && unit <= 0xDCFF;
}

// The length of the valid UTF-8 sequence at bytes[i], or 0 when it is not one
// (overlong forms, encoded surrogates and values past U+10FFFF are not).
int valid_sequence_length(QByteArrayView bytes, qsizetype i, char32_t* code_point) {
    const auto at = [&](qsizetype k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = at(i);
    int length;
    char32_t value;
    char32_t minimum;
    if (lead < 0x80) {
        *code_point = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        // A continuation byte without a lead ends here, as do 0xC0 and 0xC1, which could only
        // start an overlong form, and 0xF5 and up, which would pass U+10FFFF.
        return 0;
    }
    // Must come before the loop, which reads the following bytes without a bounds check of its
    // own.
    if (i + length > bytes.size())
        return 0;
    for (int k = 1; k < length; ++k) {
        const unsigned char next = at(i + k);
        if ((next & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six low bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        value = (value << 6) | (next & 0x3F);
    }
    // The lead byte alone cannot rule these out: E0 80 80 gives 0, below 0x800, ED A0 80 gives
    // 0xD800, and F4 90 80 80 gives 0x110000.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *code_point = value;
    return length;
}

// Picks the shortest form, the only one valid_sequence_length accepts, so a decoded sequence
// encodes back to the same bytes.
void append_utf8(QByteArray& bytes, char32_t code_point) {
    const auto put = [&](unsigned value) { bytes.append(static_cast<char>(value)); };
    if (code_point < 0x80) {
        put(code_point);
    } else if (code_point < 0x800) {
        put(0xC0 | (code_point >> 6));
        put(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        put(0xE0 | (code_point >> 12));
        put(0x80 | ((code_point >> 6) & 0x3F));
        put(0x80 | (code_point & 0x3F));
    } else {
        put(0xF0 | (code_point >> 18));
        put(0x80 | ((code_point >> 12) & 0x3F));
        put(0x80 | ((code_point >> 6) & 0x3F));
        put(0x80 | (code_point & 0x3F));
    }
}

// Windows-1252's characters for 0x80..0x9F; 0 where it has none.
constexpr char16_t windows_1252_high[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

} // namespace

QString path_from_native(QByteArrayView bytes) {
    QString path;
    path.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        char32_t code_point = 0;
        const int length = valid_sequence_length(bytes, i, &code_point);
        if (length == 0) {
            path.append(QChar(
                static_cast<char16_t>(kept_byte_base + static_cast<unsigned char>(bytes[i]))));
            // Gives up one byte only, so decoding resumes right after it: in E9 2E the E9 is kept
            // and the 2E still becomes a dot.
            ++i;
            continue;
        }
        if (code_point < 0x10000) {
            path.append(QChar(static_cast<char16_t>(code_point)));
        } else {
            path.append(QChar(QChar::highSurrogate(code_point)));
            path.append(QChar(QChar::lowSurrogate(code_point)));
        }
        i += length;
    }
    return path;
}

QByteArray native_path(QStringView path) {
    QByteArray bytes;
    bytes.reserve(path.size());
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t unit = path[i].unicode();
        char32_t code_point = unit;
        // The pair test must precede the kept-byte test, because the low half of a real pair can
        // fall in the same range: U+1F480 is D83D DC80, and its DC80 is not a kept 0x80.
        if (QChar::isHighSurrogate(unit) && i + 1 < path.size() && path[i + 1].isLowSurrogate()) {
            code_point = QChar::surrogateToUcs4(unit, path[i + 1].unicode());
            ++i;
        } else if (is_kept_byte(unit)) {
            bytes.append(static_cast<char>(unit - kept_byte_base));
            continue;
        } else if (QChar::isSurrogate(unit)) {
            code_point = 0xFFFD; // a lone surrogate of no path's making
        }
        append_utf8(bytes, code_point);
    }
    return bytes;
}

bool is_valid_utf8(QStringView path) {
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t unit = path[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < path.size() && path[i + 1].isLowSurrogate())
            ++i;
        else if (is_kept_byte(unit))
            return false;
    }
    return true;
}

QString display_text(QStringView text) {
    QString shown = text.toString();
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const char16_t unit = shown[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < shown.size() && shown[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        if (!is_kept_byte(unit))
            continue;
        const auto byte = static_cast<unsigned char>(unit - kept_byte_base);
        // 0xE9 is its own character, U+00E9; 0x80 takes entry 0, U+20AC; 0x81 finds 0 and ends as
        // U+FFFD. One unit replaces one, so the loop's indexes stay right.
        char16_t character = byte >= 0xA0 ? byte : windows_1252_high[byte - 0x80];
        shown[i] = QChar(character != 0 ? character : char16_t{0xFFFD});
    }
    return shown;
}

QString terminal_text(QStringView text) {
    const QString shown = display_text(text);
    QString escaped;
    escaped.reserve(shown.size());
    for (const QChar c : shown) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u < 0xa0))
            escaped += QStringLiteral("\\x%1").arg(unsigned(u), 2, 16, QLatin1Char('0'));
        else
            escaped += c;
    }
    return escaped;
}

// Kept bytes are escaped before terminal_text runs, since display_text inside it would turn them
// into ordinary characters. The escapes are plain ASCII and pass through it unchanged.
QString escaped_text(QStringView text) {
    QString kept_escaped;
    kept_escaped.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (is_kept_byte(unit) &&
            !(i > 0 && QChar::isHighSurrogate(text[i - 1].unicode()))) // never half of a pair
            kept_escaped += QStringLiteral("\\x%1").arg(unsigned(unit - kept_byte_base), 2, 16,
                                                        QLatin1Char('0'));
        else
            kept_escaped += text[i];
    }
    return terminal_text(kept_escaped);
}

QString file_name_of(const QString& path) {
    // A path without a slash comes back whole; one ending in a slash gives an empty name.
    return path.section(QLatin1Char('/'), -1);
}

QString folder_of(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    if (slash == 0)
        return QStringLiteral("/");
    return path.left(slash);
}

QString join_path(const QString& folder, const QString& name) {
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

QString absolute_path(const QString& path) {
    if (path.startsWith(QLatin1Char('/')))
        return path;
    // With a null buffer getcwd allocates the result itself, hence std::free as the deleter. If it
    // fails, the path is returned still relative.
    const std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (!cwd)
        return path;
    return join_path(path_from_native(cwd.get()), path);
}

QString canonical_path(const QString& path) {
    // The encoded temporary lives until this statement ends, long enough for realpath to read it.
    const std::unique_ptr<char, decltype(&std::free)> resolved(
        ::realpath(native_path(path).constData(), nullptr), &std::free);
    return resolved ? path_from_native(resolved.get()) : QString();
}

} // namespace quorvane
