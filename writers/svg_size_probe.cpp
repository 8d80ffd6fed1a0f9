#include "writers/svg_size_probe.h"

#include "base/failure.h"
#include "base/file_io.h"

#include <QXmlStreamEntityResolver>
#include <QXmlStreamReader>

#include <cstdlib>
#include <locale.h>

namespace quorvane {

namespace {

// strtod follows the process locale, which Qt sets from the environment; SVG
// numbers always use a point.
double c_strtod(const char* text, char** end) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return strtod_l(text, end, c_locale);
}

// The first run of decimal digits with an optional fraction; the rest of the
// value (units, sign, exponent) is ignored. Digits of any script count.
std::optional<double> leading_number(const QString& value) {
    const QList<uint> code_points = value.toUcs4();
    const auto digit_at = [&](qsizetype i) {
        return i < code_points.size() &&
                       QChar::category(code_points[i]) == QChar::Number_DecimalDigit
                   ? QChar::digitValue(code_points[i])
                   : -1;
    };
    qsizetype i = 0;
    while (i < code_points.size() && digit_at(i) < 0)
        ++i;
    if (i == code_points.size())
        return std::nullopt;
    QByteArray ascii;
    for (; digit_at(i) >= 0; ++i)
        ascii.append(static_cast<char>('0' + digit_at(i)));
    // One point joins the run only when more digits follow it.
    if (i < code_points.size() && code_points[i] == u'.' && digit_at(i + 1) >= 0) {
        ascii.append('.');
        for (++i; digit_at(i) >= 0; ++i)
            ascii.append(static_cast<char>('0' + digit_at(i)));
    }
    return c_strtod(ascii.constData(), nullptr);
}

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// A whole viewBox part as a floating-point number: sign, digits with an
// optional point, optional exponent, or a word for infinity or not-a-number.
// Hexadecimal and "nan(...)" forms, which strtod also takes, are refused.
std::optional<double> whole_number(const QString& part) {
    const QByteArray text = part.toUtf8();
    const char* p = text.constData();
    if (*p == '+' || *p == '-')
        ++p;
    const QByteArray word = QByteArray(p).toLower();
    const bool is_word = word == "inf" || word == "infinity" || word == "nan";
    if (!is_word) {
        bool digits = false;
        while (is_ascii_digit(*p)) {
            ++p;
            digits = true;
        }
        if (*p == '.') {
            ++p;
            while (is_ascii_digit(*p)) {
                ++p;
                digits = true;
            }
        }
        if (!digits)
            return std::nullopt;
        if (*p == 'e' || *p == 'E') {
            ++p;
            if (*p == '+' || *p == '-')
                ++p;
            if (!is_ascii_digit(*p))
                return std::nullopt;
            while (is_ascii_digit(*p))
                ++p;
        }
        if (*p != '\0')
            return std::nullopt;
    }
    char* end = nullptr;
    const double value = c_strtod(text.constData(), &end);
    if (end != text.constData() + text.size())
        return std::nullopt;
    return value;
}

// Parts between runs of white space, Unicode's included.
QStringList split_at_white_space(const QString& text) {
    QStringList parts;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool space = i == text.size() || text[i].isSpace();
        if (space && start >= 0) {
            parts.append(text.mid(start, i - start));
            start = -1;
        } else if (!space && start < 0) {
            start = i;
        }
    }
    return parts;
}

struct RootAttributes {
    QString width;
    QString height;
    QString view_box;
};

// Entities Qt leaves unresolved (declared, if at all, only in an external
// subset it never reads) read as nothing rather than as their "&name;" text.
class EmptyEntityResolver : public QXmlStreamEntityResolver {
  public:
    QString resolveUndeclaredEntity(const QString&) override { return QStringLiteral(""); }
};

// Reads the root's attributes without a namespace. With check_whole, the rest
// of the document must parse too; errors are left in the reader.
RootAttributes read_root(QXmlStreamReader& reader, bool check_whole) {
    RootAttributes root;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        for (const QXmlStreamAttribute& attribute : reader.attributes()) {
            if (!attribute.namespaceUri().isEmpty())
                continue;
            if (attribute.name() == u"width")
                root.width = attribute.value().toString();
            else if (attribute.name() == u"height")
                root.height = attribute.value().toString();
            else if (attribute.name() == u"viewBox")
                root.view_box = attribute.value().toString();
        }
        break;
    }
    if (check_whole) {
        while (!reader.atEnd())
            reader.readNext();
    }
    return root;
}

RootAttributes parse_root(const QByteArray& bytes) {
    QXmlStreamReader reader(bytes);
    RootAttributes root = read_root(reader, true);
    if (reader.hasError())
        throw Failure(reader.errorString());

    // A reference Qt tolerated (its declaration may be in an external subset)
    // stays in the value as "&name;". Only then read the root again with such
    // references resolved to nothing: the first pass has already shown that
    // the document is well formed without them.
    const auto has_reference = [](const QString& value) { return value.contains(u'&'); };
    if (has_reference(root.width) || has_reference(root.height) || has_reference(root.view_box)) {
        EmptyEntityResolver resolver;
        QXmlStreamReader again(bytes);
        again.setEntityResolver(&resolver);
        root = read_root(again, false);
        if (again.hasError())
            throw Failure(again.errorString());
    }
    return root;
}

std::optional<SvgDimensions> dimensions_of(const RootAttributes& root) {
    // No digits reads as zero: either way the viewBox stands in.
    const double width = leading_number(root.width).value_or(0);
    const double height = leading_number(root.height).value_or(0);
    if (width != 0 && height != 0)
        return SvgDimensions{width, height};

    if (root.view_box.isEmpty())
        return std::nullopt;
    const QStringList parts = split_at_white_space(root.view_box);
    if (parts.size() != 4)
        return std::nullopt;
    SvgDimensions dimensions;
    for (int i = 2; i < 4; ++i) {
        const std::optional<double> value = whole_number(parts[i]);
        if (!value)
            throw Failure(QStringLiteral("viewBox value '%1' is not a number").arg(parts[i]));
        (i == 2 ? dimensions.width : dimensions.height) = *value;
    }
    return dimensions;
}

} // namespace

std::optional<SvgDimensions> probe_svg_dimensions(const QString& svg_path, QString* error) {
    error->clear();
    try {
        return dimensions_of(parse_root(read_source_file(svg_path)));
    } catch (const Failure& failure) {
        *error = failure.text();
        return std::nullopt;
    }
}

} // namespace quorvane
