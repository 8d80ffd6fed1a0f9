#include "writers/svg_renderer.h"

#include "base/failure.h"
#include "base/file_io.h"
#include "writers/c_handles.h"
#include "writers/output_date.h"
#include "writers/png_encoder.h"

#include "base/native_path.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

#include <cairo-ps.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace quorvane {

namespace {

constexpr int max_side = max_raster_side;
// An EPS page is vector: its sides are bound only by cairo's fixed-point
// coordinates (24.8 bits, in points), with a margin for the drawing's own
// transforms. Regions cairo rasterises are image surfaces again, and fail on
// their own beyond max_side.
constexpr double max_eps_side_pt = 4194304.0;
constexpr double css_dpi = 96.0;
// Sizes within this of a whole pixel are that pixel: 52.9167mm is 200 px.
constexpr double size_epsilon = 1e-3;
// A document with neither a size nor a viewBox is measured by its ink; its
// percentages resolve against CSS's default object size, as browsers show it.
constexpr RsvgRectangle ink_viewport{0.0, 0.0, 300.0, 150.0};

QString cairo_text(cairo_status_t status) {
    return QString::fromUtf8(cairo_status_to_string(status));
}

Failure cairo_failure(cairo_status_t status) {
    return Failure(cairo_text(status), status == CAIRO_STATUS_NO_MEMORY ? FailureKind::OutOfMemory
                                                                        : FailureKind::Refused);
}

// A librsvg error's text, of the kind its words tell.
Failure renderer_failure(const char* text) {
    const QString words = QString::fromUtf8(text);
    return Failure(words,
                   says_out_of_memory(words) ? FailureKind::OutOfMemory : FailureKind::Refused);
}

extern "C" void delete_byte_array(gpointer bytes) {
    delete static_cast<QByteArray*>(bytes);
}

// Loads the SVG from bytes read without blocking; the file stays the base, so
// that relative references resolve against the document's folder.
// With facts, says what of the document makes its EPS rasterise (filters
// that may read the backdrop, how often a filter is referenced) and what
// makes a zoomed render costly.
// Without references, the file gets no base: nothing outside it is read.
enum class References { resolved, ignored };
struct RasterFacts {
    // in="BackgroundImage" or "BackgroundAlpha"
    bool reads_background = false;
    // filter="url(...)" and filter:url(...): each drawn through an image of
    // its own, which a PostScript page keeps until it is written
    qsizetype filter_references = 0;
    // a filter, a pattern or a clone, which librsvg draws over their whole
    // region at the surface's zoom, whatever part of it the surface shows
    bool zoom_costly = false;
};
qsizetype filter_references(const QByteArray& bytes) {
    static const QRegularExpression reference(QStringLiteral(R"(filter\s*[:=]\s*["']?\s*url\()"));
    return QString::fromUtf8(bytes).count(reference);
}
// Where the root's viewBox lands in a viewport of another shape, as its
// preserveAspectRatio places it: at (align_x, align_y) of the room left over
// (0 the start, 0.5 the middle, 1 the end), or filling the viewport.
struct PageAlignment {
    double align_x = 0.5;
    double align_y = 0.5;
    bool fills_viewport = false; // "none" stretches, "slice" covers
};

PageAlignment page_alignment_of(const QByteArray& svg) {
    PageAlignment alignment;
    QXmlStreamReader reader(svg);
    while (!reader.atEnd() && reader.readNext() != QXmlStreamReader::StartElement) {
    }
    if (reader.tokenType() != QXmlStreamReader::StartElement)
        return alignment;
    const QStringList words = reader.attributes()
                                  .value(QLatin1String("preserveAspectRatio"))
                                  .toString()
                                  .simplified()
                                  .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    qsizetype at = !words.isEmpty() && words.first() == QLatin1String("defer") ? 1 : 0;
    const QString align = words.value(at);
    if (align == QLatin1String("none") || words.value(at + 1) == QLatin1String("slice")) {
        alignment.fills_viewport = true;
        return alignment;
    }
    static const QRegularExpression pattern(QStringLiteral("^x(Min|Mid|Max)Y(Min|Mid|Max)$"));
    const QRegularExpressionMatch match = pattern.match(align);
    if (match.hasMatch()) {
        const auto share = [](const QString& word) {
            return word == QLatin1String("Min") ? 0.0 : word == QLatin1String("Mid") ? 0.5 : 1.0;
        };
        alignment.align_x = share(match.captured(1));
        alignment.align_y = share(match.captured(2));
    }
    return alignment;
}

constexpr char page_alignment_key[] = "quorvane-page-alignment";

extern "C" void delete_page_alignment(gpointer alignment) {
    delete static_cast<PageAlignment*>(alignment);
}

PageAlignment page_alignment(RsvgHandle* handle) {
    const auto* alignment =
        static_cast<const PageAlignment*>(g_object_get_data(G_OBJECT(handle), page_alignment_key));
    return alignment ? *alignment : PageAlignment{};
}

RsvgHandlePtr load_svg(const QString& svg_path, RasterFacts* facts = nullptr,
                       References references = References::resolved) {
    auto* bytes = new QByteArray(read_source_file(svg_path));
    // Read before GBytes owns the bytes; kept with the handle for its squares.
    auto* alignment = new PageAlignment(page_alignment_of(*bytes));
    if (facts) {
        facts->reads_background =
            bytes->contains("BackgroundImage") || bytes->contains("BackgroundAlpha");
        facts->filter_references = filter_references(*bytes);
        facts->zoom_costly =
            bytes->contains("filter") || bytes->contains("pattern") || bytes->contains("<use");
    }
    // GBytes owns the bytes from here on, however long the stream keeps them.
    GBytes* data = g_bytes_new_with_free_func(bytes->constData(), static_cast<gsize>(bytes->size()),
                                              delete_byte_array, bytes);
    GInputStreamPtr stream(g_memory_input_stream_new_from_bytes(data));
    g_bytes_unref(data);
    GFilePtr base(references == References::resolved
                      ? g_file_new_for_path(native_path(absolute_path(svg_path)).constData())
                      : nullptr);
    GErrorSlot error;
    // libxml2's size limits stay on: a folder may hold files from anywhere,
    // and a few kilobytes must not grow into gigabytes of parsed text.
    RsvgHandlePtr handle(rsvg_handle_new_from_stream_sync(
        stream.get(), base.get(), RSVG_HANDLE_FLAGS_NONE, nullptr, error.out()));
    if (!handle) {
        delete alignment;
        throw renderer_failure(error.message("the SVG could not be loaded"));
    }
    g_object_set_data_full(G_OBJECT(handle.get()), page_alignment_key, alignment,
                           delete_page_alignment);
    rsvg_handle_set_dpi(handle.get(), css_dpi);
    return handle;
}

// The document's box in CSS pixels.
struct Layout {
    double width = 0;
    double height = 0;
    // Without an intrinsic size the box is the drawing's ink rectangle, which
    // starts at (x, y) rather than at the origin.
    bool from_ink = false;
    double x = 0;
    double y = 0;
};

// A non-percentage length in CSS pixels. Font-relative units use librsvg's
// default font size, the only one known before rendering.
double css_pixels(const RsvgLength& length) {
    constexpr double font_size = 12.0;
    switch (length.unit) {
    case RSVG_UNIT_PX:
        return length.length;
    case RSVG_UNIT_IN:
        return length.length * css_dpi;
    case RSVG_UNIT_CM:
        return length.length * css_dpi / 2.54;
    case RSVG_UNIT_MM:
        return length.length * css_dpi / 25.4;
    case RSVG_UNIT_PT:
        return length.length * css_dpi / 72.0;
    case RSVG_UNIT_PC:
        return length.length * css_dpi / 6.0;
    case RSVG_UNIT_EM:
        return length.length * font_size;
    case RSVG_UNIT_EX:
        return length.length * font_size / 2.0;
    case RSVG_UNIT_PERCENT:
        break;
    }
    return 0;
}

Layout measure(RsvgHandle* handle) {
    Layout layout;
    if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &layout.width, &layout.height))
        return layout;

    gboolean has_width = FALSE, has_height = FALSE, has_viewbox = FALSE;
    RsvgLength width{}, height{};
    RsvgRectangle viewbox{};
    rsvg_handle_get_intrinsic_dimensions(handle, &has_width, &width, &has_height, &height,
                                         &has_viewbox, &viewbox);
    if (has_viewbox && !(viewbox.width > 0 && viewbox.height > 0))
        return layout; // an empty viewBox shows nothing
    if (has_viewbox && viewbox.width > 0 && viewbox.height > 0) {
        const double ratio = viewbox.height / viewbox.width;
        if (has_width && width.unit != RSVG_UNIT_PERCENT) {
            layout.width = css_pixels(width);
            layout.height = layout.width * ratio;
        } else if (has_height && height.unit != RSVG_UNIT_PERCENT) {
            layout.height = css_pixels(height);
            layout.width = layout.height / ratio;
        } else {
            layout.width = viewbox.width;
            layout.height = viewbox.height;
        }
        return layout;
    }

    RsvgRectangle ink{};
    GErrorSlot error;
    if (!rsvg_handle_get_geometry_for_layer(handle, nullptr, &ink_viewport, &ink, nullptr,
                                            error.out()))
        throw renderer_failure(error.message());
    layout.from_ink = true;
    layout.x = ink.x;
    layout.y = ink.y;
    layout.width = ink.width;
    layout.height = ink.height;
    return layout;
}

// The output's size in CSS pixels before rounding.
struct ExactSize {
    double width;
    double height;
};

ExactSize exact_size(const Layout& layout, const SizeRequest& request) {
    if (request.square) {
        const double side = request.square_side();
        return {side, side};
    }
    return {layout.width * request.scale, layout.height * request.scale};
}

double whole_pixels(double exact) {
    const double rounded = std::ceil(exact - size_epsilon);
    return rounded >= 1.0 ? rounded : 1.0; // also catches NaN
}

void check_request(const SizeRequest& request) {
    if (request.scale < 1)
        throw Failure(QStringLiteral("Invalid scale factor %1").arg(request.scale));
}

QString size_text(double width, double height) {
    return QString::number(width, 'f', 0) + QLatin1Char('x') + QString::number(height, 'f', 0);
}

// Whole-pixel size, refused beyond what cairo's image surfaces can make.
PixelSize checked_pixel_size(const ExactSize& exact) {
    const double width = whole_pixels(exact.width);
    const double height = whole_pixels(exact.height);
    if (width > max_side || height > max_side)
        throw Failure(QStringLiteral("Requested size ") + size_text(width, height) +
                      QStringLiteral(" px exceeds the renderer's limit of ") +
                      QString::number(max_side) + QStringLiteral(" px a side"));
    return {static_cast<int>(width), static_cast<int>(height)};
}

// The page of an EPS in points, refused beyond cairo's coordinates.
ExactSize checked_eps_page(const ExactSize& exact) {
    const double width_pt = std::max(exact.width, 1.0) * points_per_css_pixel;
    const double height_pt = std::max(exact.height, 1.0) * points_per_css_pixel;
    if (!(width_pt <= max_eps_side_pt && height_pt <= max_eps_side_pt))
        throw Failure(QStringLiteral("Requested size ") +
                      size_text(whole_pixels(exact.width), whole_pixels(exact.height)) +
                      QStringLiteral(" px exceeds the renderer's EPS limit of ") +
                      QString::number(max_eps_side_pt / points_per_css_pixel, 'f', 0) +
                      QStringLiteral(" px a side"));
    return {width_pt, height_pt};
}

// Draws the document into cr, whose user space is output pixels.
void draw(RsvgHandle* handle, cairo_t* cr, const Layout& layout, const SizeRequest& request) {
    if (!(layout.width > 0 && layout.height > 0))
        return; // nothing that could show
    GErrorSlot error;
    gboolean drawn = FALSE;
    if (layout.from_ink) {
        // Map the ink box onto the output ourselves: librsvg has no viewBox to
        // fit here.
        double scale = request.scale;
        double left = 0, top = 0;
        if (request.square) {
            const double side = request.square_side();
            scale = side / std::max(layout.width, layout.height);
            left = (side - layout.width * scale) / 2.0;
            top = (side - layout.height * scale) / 2.0;
        }
        cairo_translate(cr, left, top);
        cairo_scale(cr, scale, scale);
        cairo_translate(cr, -layout.x, -layout.y);
        drawn = rsvg_handle_render_layer(handle, cr, nullptr, &ink_viewport, error.out());
    } else if (request.square) {
        // librsvg fits the document into the square by its preserveAspectRatio.
        const double side = request.square_side();
        const RsvgRectangle viewport{0.0, 0.0, side, side};
        // The square holds the page, as every other output does: what lies
        // off the page would show in the padding, cut at the square's edge
        // (swatches, labels cut mid-word).
        if (const PageAlignment alignment = page_alignment(handle); !alignment.fills_viewport) {
            gboolean has_width = FALSE, has_height = FALSE, has_viewbox = FALSE;
            RsvgLength width{}, height{};
            RsvgRectangle viewbox{};
            rsvg_handle_get_intrinsic_dimensions(handle, &has_width, &width, &has_height, &height,
                                                 &has_viewbox, &viewbox);
            const double page_width = has_viewbox ? viewbox.width : layout.width;
            const double page_height = has_viewbox ? viewbox.height : layout.height;
            const double scale = side / std::max(page_width, page_height);
            const double shown_width = page_width * scale;
            const double shown_height = page_height * scale;
            cairo_rectangle(cr, (side - shown_width) * alignment.align_x,
                            (side - shown_height) * alignment.align_y, shown_width, shown_height);
            cairo_clip(cr);
        }
        drawn = rsvg_handle_render_document(handle, cr, &viewport, error.out());
    } else {
        cairo_scale(cr, request.scale, request.scale);
        const RsvgRectangle viewport{0.0, 0.0, layout.width, layout.height};
        drawn = rsvg_handle_render_document(handle, cr, &viewport, error.out());
    }
    if (!drawn)
        throw renderer_failure(error.message("the SVG could not be rendered"));
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
        throw cairo_failure(cairo_status(cr));
}

Failure size_failure(const ExactSize& exact, cairo_status_t status) {
    const QString size = size_text(whole_pixels(exact.width), whole_pixels(exact.height));
    if (status == CAIRO_STATUS_NO_MEMORY)
        return Failure(QStringLiteral("Not enough memory to render ") + size +
                           QStringLiteral(" px"),
                       FailureKind::OutOfMemory);
    return Failure(QStringLiteral("Cannot render ") + size + QStringLiteral(" px: ") +
                   cairo_text(status));
}

// The document drawn into an ARGB image of the request's whole pixels.
CairoSurfacePtr draw_image(RsvgHandle* handle, const Layout& layout, const SizeRequest& request,
                           const ExactSize& exact, const PixelSize& size) {
    CairoSurfacePtr surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.width, size.height));
    if (const cairo_status_t status = cairo_surface_status(surface.get());
        status != CAIRO_STATUS_SUCCESS)
        throw size_failure(exact, status);
    const CairoPtr cr(cairo_create(surface.get()));
    if (const cairo_status_t status = cairo_status(cr.get()); status != CAIRO_STATUS_SUCCESS)
        throw size_failure(exact, status);
    try {
        draw(handle, cr.get(), layout, request);
    } catch (const std::bad_alloc&) {
        throw size_failure(exact, CAIRO_STATUS_NO_MEMORY);
    }
    return surface;
}

// A document of no width or height has nothing a page could show (and a
// square of it would be blank).
void check_has_size(const Layout& layout) {
    if (!(layout.width > 0 && layout.height > 0))
        throw Failure(QString::fromLatin1(no_size_text), FailureKind::NothingDrawn);
}

CairoSurfacePtr render_to_image(const QString& svg_path, const SizeRequest& request,
                                const SizeNotice& noticed) {
    check_request(request);
    const RsvgHandlePtr handle = load_svg(svg_path);
    const Layout layout = measure(handle.get());
    check_has_size(layout);
    const ExactSize exact = exact_size(layout, request);
    const PixelSize size = checked_pixel_size(exact);
    if (noticed)
        noticed(size);
    CairoSurfacePtr surface = draw_image(handle.get(), layout, request, exact, size);
    if (!surface_has_ink(surface.get()))
        throw Failure(QString::fromLatin1(no_ink_text), FailureKind::NothingDrawn);
    return surface;
}

// Whether the drawing shows anything at all, read off a small draft.
bool draws_anything(RsvgHandle* handle, const Layout& layout, const SizeRequest& request,
                    const ExactSize& exact) {
    constexpr double draft_longer_side = 256.0;
    const double shrink = std::max(1.0, std::max(exact.width, exact.height) / draft_longer_side);
    const int width = std::max(1, int(std::ceil(exact.width / shrink)));
    const int height = std::max(1, int(std::ceil(exact.height / shrink)));
    const CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return true; // the page itself meets it and says so
    {
        const CairoPtr cr(cairo_create(surface.get()));
        cairo_scale(cr.get(), 1.0 / shrink, 1.0 / shrink);
        try {
            draw(handle, cr.get(), layout, request);
        } catch (const Failure&) {
            return true;
        }
    }
    return surface_has_ink(surface.get());
}

// Point values as DSC comments want them: fixed, without trailing zeros.
std::string format_points(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    std::string result(text);
    while (!result.empty() && result.back() == '0')
        result.pop_back();
    if (!result.empty() && result.back() == '.')
        result.pop_back();
    return result;
}

// Passes cairo's EPS stream through to the file, replacing the bounding box
// comments: cairo writes the drawing's ink extents, the output must be the
// requested page.
class EpsBoxRewriter {
  public:
    // unit: the points one unit of cairo's page takes.
    EpsBoxRewriter(OutputFile& output, double width_pt, double height_pt, double unit)
        : output_(output) {
        to_points_ =
            "%%EndPageSetup\n" + format_points(unit) + " " + format_points(unit) + " scale\n";
        const std::string whole =
            "0 0 " + std::to_string(static_cast<long long>(whole_pixels(width_pt))) + " " +
            std::to_string(static_cast<long long>(whole_pixels(height_pt)));
        box_line_ = "%%BoundingBox: " + whole + "\n%%HiResBoundingBox: 0 0 " +
                    format_points(width_pt) + " " + format_points(height_pt) + "\n";
        page_box_line_ = "%%PageBoundingBox: " + whole + "\n";
    }

    bool write(const unsigned char* data, std::size_t size) {
        while (size > 0) {
            if (passing_) {
                const void* newline = std::memchr(data, '\n', size);
                const std::size_t n = newline
                                          ? static_cast<std::size_t>(
                                                static_cast<const unsigned char*>(newline) - data) +
                                                1
                                          : size;
                output_.write(data, n);
                data += n;
                size -= n;
                passing_ = newline == nullptr;
                continue;
            }
            const char c = static_cast<char>(*data++);
            --size;
            line_.push_back(c);
            if (c == '\n')
                end_line();
            else if (!may_be_box_line()) {
                output_.write(line_.data(), line_.size());
                line_.clear();
                passing_ = true;
            }
        }
        return !output_.failed();
    }

    void finish() {
        if (!line_.empty())
            end_line();
    }

  private:
    static constexpr const char* bounding_box = "%%BoundingBox:";
    static constexpr const char* hires_box = "%%HiResBoundingBox:";
    static constexpr const char* page_box = "%%PageBoundingBox:";
    static constexpr const char* end_page_setup = "%%EndPageSetup";
    static constexpr const char* creation_date = "%%CreationDate:";

    bool starts_with(const char* key) const { return line_.starts_with(key); }

    // Whether the line so far starts like, or with, one of the box comments.
    bool may_be_box_line() const {
        for (const char* key : {bounding_box, hires_box, page_box, end_page_setup, creation_date}) {
            const std::size_t n = std::min(line_.size(), std::strlen(key));
            if (line_.compare(0, n, key, n) == 0)
                return true;
        }
        return false;
    }

    void end_line() {
        if (starts_with(bounding_box))
            output_.write(box_line_.data(), box_line_.size());
        else if (starts_with(page_box))
            output_.write(page_box_line_.data(), page_box_line_.size());
        else if (starts_with(creation_date)) {
            // cairo dates the file by the clock: the same art must give the same bytes.
            const QByteArray line =
                QByteArray(creation_date) + ' ' + eps_creation_date_text(output_date()) + '\n';
            output_.write(line.constData(), static_cast<std::size_t>(line.size()));
        } else if (starts_with(end_page_setup)) {
            // The page is drawn in CSS pixels (or a whole number of them);
            // PostScript's unit is the point.
            output_.write(to_points_.data(), to_points_.size());
        } else if (!starts_with(hires_box)) // written with %%BoundingBox
            output_.write(line_.data(), line_.size());
        line_.clear();
    }

    OutputFile& output_;
    std::string box_line_;
    std::string page_box_line_;
    std::string to_points_;
    std::string line_;
    bool passing_ = false;
};

extern "C" cairo_status_t write_eps_data(void* closure, const unsigned char* data,
                                         unsigned int length) {
    return static_cast<EpsBoxRewriter*>(closure)->write(data, length) ? CAIRO_STATUS_SUCCESS
                                                                      : CAIRO_STATUS_WRITE_ERROR;
}

// Reads cairo's EPS stream for its fallback images ("% Fallback Image: x=0
// y=0 w=300 h=200 ...", in the surface's units) and keeps nothing else.
class FallbackScan {
  public:
    FallbackScan(double page_width, double page_height)
        : page_width_(page_width), page_height_(page_height) {}

    void write(const unsigned char* data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            if (data[i] == '\n') {
                read_line();
                line_.clear();
            } else if (line_.size() < 200) {
                line_.push_back(static_cast<char>(data[i]));
            }
        }
    }
    bool whole_page() const { return whole_page_; }

  private:
    void read_line() {
        long long x = 0, y = 0, w = 0, h = 0;
        if (std::sscanf(line_.c_str(), "%% Fallback Image: x=%lld y=%lld w=%lld h=%lld", &x, &y, &w,
                        &h) == 4 &&
            x <= 0 && y <= 0 && static_cast<double>(x + w) >= page_width_ &&
            static_cast<double>(y + h) >= page_height_)
            whole_page_ = true;
    }

    double page_width_;
    double page_height_;
    std::string line_;
    bool whole_page_ = false;
};

extern "C" cairo_status_t scan_eps_data(void* closure, const unsigned char* data,
                                        unsigned int length) {
    static_cast<FallbackScan*>(closure)->write(data, length);
    return CAIRO_STATUS_SUCCESS;
}

// The longer side of the draft page that tells whether cairo rasterises the
// whole page: small enough to cost little (filters are drawn at its size),
// large enough that the regions cairo finds are the full page's, scaled.
constexpr double draft_side = 256.0;

// Whether cairo rasterises the whole page of this drawing, as one fallback
// image: read off a draft of the EPS at a small size. When it does, the
// vectors it would write first are all covered by that image.
bool cairo_rasterises_whole_page(RsvgHandle* handle, const Layout& layout,
                                 const SizeRequest& request, double width_px, double height_px) {
    const double shrink = std::max(1.0, std::max(width_px, height_px) / draft_side);
    const double draft_width = std::max(width_px / shrink, 1.0);
    const double draft_height = std::max(height_px / shrink, 1.0);
    FallbackScan scan(draft_width, draft_height);
    {
        const CairoSurfacePtr surface(
            cairo_ps_surface_create_for_stream(scan_eps_data, &scan, draft_width, draft_height));
        if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
            return false;
        cairo_ps_surface_set_eps(surface.get(), TRUE);
        cairo_surface_set_fallback_resolution(surface.get(), 72.0, 72.0);
        {
            const CairoPtr cr(cairo_create(surface.get()));
            cairo_scale(cr.get(), 1.0 / shrink, 1.0 / shrink);
            try {
                draw(handle, cr.get(), layout, request);
            } catch (const Failure&) {
                return false; // the page itself meets it and says so
            }
        }
        cairo_surface_finish(surface.get());
    }
    return scan.whole_page();
}

} // namespace

bool surface_has_ink(cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    if (!data)
        return false;
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::ptrdiff_t(y) * stride);
        for (int x = 0; x < width; ++x) {
            if (row[x] >> 24) // premultiplied ARGB: any alpha is ink
                return true;
        }
    }
    return false;
}

int whole_pixel_count(double exact) {
    return static_cast<int>(std::min(whole_pixels(exact), static_cast<double>(INT_MAX)));
}

PixelSize output_pixel_size(const QString& svg_path, const SizeRequest& request) {
    check_request(request);
    const RsvgHandlePtr handle = load_svg(svg_path);
    const ExactSize exact = exact_size(measure(handle.get()), request);
    const auto clamp = [](double pixels) {
        return static_cast<int>(std::min(whole_pixels(pixels), static_cast<double>(INT_MAX)));
    };
    return {clamp(exact.width), clamp(exact.height)};
}

DocumentSize document_size(const QString& svg_path, const SizeRequest& request) {
    check_request(request);
    const RsvgHandlePtr handle = load_svg(svg_path);
    const Layout layout = measure(handle.get());
    const ExactSize exact = exact_size(layout, request);
    return {exact.width, exact.height, layout.x, layout.y, layout.width, layout.height};
}

DrawingExtents measure_drawing_extents(const QString& svg_path, const SizeRequest& request) {
    check_request(request);
    // A delivered file is measured as it stands alone, and a crop is
    // compared with its source on the same footing.
    RasterFacts facts;
    const RsvgHandlePtr handle = load_svg(svg_path, &facts, References::ignored);
    const bool zoom_costly = facts.zoom_costly;
    const Layout layout = measure(handle.get());
    const ExactSize exact = exact_size(layout, request);
    DrawingExtents extents;
    extents.page_width = exact.width;
    extents.page_height = exact.height;
    if (!(exact.width > 0 && exact.height > 0))
        return extents;
    // The page with as much again on every side, at a resolution that keeps
    // the measure cheap: the page is then about 400 px across. (Heavy filters
    // cost about as much at 300 px as at 400: Inkscape's filters.svg adds 2 s
    // to its crop.) Each edge found is then drawn again, finer: the ink's
    // edges come out to 1/(400 x edge_refinement) of the page's longer side,
    // still rounded outwards, so that the same margin measures the same
    // wherever it falls on the coarse grid.
    constexpr int measure_side = 1200;
    const double span = 3 * std::max(exact.width, exact.height);
    const double zoom = measure_side / span;
    const int width = std::max(1, int(std::ceil(3 * exact.width * zoom)));
    const int height = std::max(1, int(std::ceil(3 * exact.height * zoom)));
    // Draws the region of the coarse grid from (x, y), stretched by
    // (stretch_x, stretch_y), into a surface of columns x rows pixels.
    const auto drawn = [&](double x, double y, double stretch_x, double stretch_y, int columns,
                           int rows) {
        CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, columns, rows));
        if (const cairo_status_t status = cairo_surface_status(surface.get());
            status != CAIRO_STATUS_SUCCESS)
            throw cairo_failure(status);
        {
            const CairoPtr cr(cairo_create(surface.get()));
            cairo_scale(cr.get(), stretch_x, stretch_y);
            cairo_translate(cr.get(), -x, -y);
            cairo_scale(cr.get(), zoom, zoom);
            cairo_translate(cr.get(), exact.width, exact.height);
            draw(handle.get(), cr.get(), layout, request);
        }
        cairo_surface_flush(surface.get());
        return surface;
    };
    // The inked pixels' box of a surface: left, top, right, bottom (inclusive);
    // right < 0 when nothing is drawn.
    struct InkBox {
        int left, top, right, bottom;
    };
    const auto ink_box = [](cairo_surface_t* surface) {
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        const int columns = cairo_image_surface_get_width(surface);
        const int rows = cairo_image_surface_get_height(surface);
        InkBox box{columns, rows, -1, -1};
        for (int y = 0; y < rows; ++y) {
            const auto* row =
                reinterpret_cast<const std::uint32_t*>(data + std::ptrdiff_t(y) * stride);
            for (int x = 0; x < columns; ++x) {
                if ((row[x] >> 24) == 0) // premultiplied ARGB: no alpha, nothing drawn
                    continue;
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
            }
        }
        return box;
    };
    const CairoSurfacePtr coarse = drawn(0, 0, 1, 1, width, height);
    const InkBox found = ink_box(coarse.get());
    if (found.right < 0)
        return extents;
    // In the coarse grid's pixels: where the ink starts and ends.
    double left = found.left, right = found.right + 1.0;
    double top = found.top, bottom = found.bottom + 1.0;
    // librsvg draws a filter, a pattern tile or a clone over its whole
    // region whatever the surface shows, 256 times the coarse area at the
    // finer zoom: Inkscape's filters.svg took 5 minutes, the 107 clones of
    // tesselation-P3.svg 15 s (0.1 s coarse). Such art keeps the coarse grid.
    if (zoom_costly) {
        extents.drawn = true;
        extents.ink_left = left / zoom - exact.width;
        extents.ink_top = top / zoom - exact.height;
        extents.ink_right = right / zoom - exact.width;
        extents.ink_bottom = bottom / zoom - exact.height;
        return extents;
    }
    // Each edge again at edge_refinement times the zoom, in a band of two
    // coarse pixels (the edge's and the one outside it) along the coarse
    // pixels of the edge that hold ink: the edge lies in one of them.
    // Uniformly: stretched across the edge alone, a thin tip covers too
    // little of a tall pixel to leave any alpha.
    constexpr int edge_refinement = 16;
    constexpr int band = 2 * edge_refinement;
    const unsigned char* data = cairo_image_surface_get_data(coarse.get());
    const int stride = cairo_image_surface_get_stride(coarse.get());
    const auto inked = [&](int x, int y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::ptrdiff_t(y) * stride);
        return (row[x] >> 24) != 0;
    };
    // The first and last row (or column) of the coarse column (or row) at
    // which ink shows.
    const auto inked_rows = [&](int x) {
        int first = found.bottom, last = found.top;
        for (int y = found.top; y <= found.bottom; ++y) {
            if (inked(x, y)) {
                first = std::min(first, y);
                last = std::max(last, y);
            }
        }
        return std::pair{first, last};
    };
    const auto inked_columns = [&](int y) {
        int first = found.right, last = found.left;
        for (int x = found.left; x <= found.right; ++x) {
            if (inked(x, y)) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
        }
        return std::pair{first, last};
    };
    const auto refined = [&](int x, int y, int columns, int rows) {
        const CairoSurfacePtr strip = drawn(x, y, edge_refinement, edge_refinement, columns, rows);
        return ink_box(strip.get());
    };
    {
        const auto [first, last] = inked_rows(found.left);
        const int rows = (last - first + 3) * edge_refinement;
        if (const InkBox box = refined(found.left - 1, first - 1, band, rows); box.right >= 0)
            left = found.left - 1 + double(box.left) / edge_refinement;
    }
    {
        const auto [first, last] = inked_rows(found.right);
        const int rows = (last - first + 3) * edge_refinement;
        if (const InkBox box = refined(found.right, first - 1, band, rows); box.right >= 0)
            right = found.right + double(box.right + 1) / edge_refinement;
    }
    {
        const auto [first, last] = inked_columns(found.top);
        const int columns = (last - first + 3) * edge_refinement;
        if (const InkBox box = refined(first - 1, found.top - 1, columns, band); box.right >= 0)
            top = found.top - 1 + double(box.top) / edge_refinement;
    }
    {
        const auto [first, last] = inked_columns(found.bottom);
        const int columns = (last - first + 3) * edge_refinement;
        if (const InkBox box = refined(first - 1, found.bottom, columns, band); box.right >= 0)
            bottom = found.bottom + double(box.bottom + 1) / edge_refinement;
    }
    extents.drawn = true;
    extents.ink_left = left / zoom - exact.width;
    extents.ink_top = top / zoom - exact.height;
    extents.ink_right = right / zoom - exact.width;
    extents.ink_bottom = bottom / zoom - exact.height;
    return extents;
}

void render_svg_to_png(const QString& svg_path, const QString& png_path, const SizeRequest& request,
                       const StopCheck& stop, const SizeNotice& noticed) {
    const CairoSurfacePtr surface = render_to_image(svg_path, request, noticed);
    write_surface_as_png(surface.get(), png_path, archival_png_settings(), stop);
}

void render_svg_to_temporary_png(const QString& svg_path, const QString& png_path,
                                 const SizeRequest& request, const StopCheck& stop,
                                 const SizeNotice& noticed) {
    const CairoSurfacePtr surface = render_to_image(svg_path, request, noticed);
    write_surface_as_png(surface.get(), png_path, temporary_png_settings(), stop);
}

// Output pixels per unit of the EPS's surface. One, unless the images the
// page keeps until it is written (one for each filtered element, the size of
// the page) would not fit in the budget: then the filters are rasterised
// coarser, by a whole factor, and the vectors are unchanged. Never coarser
// than the document's own size (the scale, or the square's): past that the
// render fails on memory as it would, and the EPS is made another way.
double eps_raster_unit(const RasterFacts& facts, const Layout& layout, const ExactSize& exact,
                       std::size_t raster_budget) {
    constexpr double bytes_per_pixel = 4.0;
    const double kept =
        static_cast<double>(facts.filter_references) * exact.width * exact.height * bytes_per_pixel;
    if (raster_budget == 0 || kept <= static_cast<double>(raster_budget))
        return 1.0;
    const double needed = std::ceil(std::sqrt(kept / static_cast<double>(raster_budget)));
    const double coarsest =
        std::floor(std::min(exact.width / layout.width, exact.height / layout.height) + 1e-9);
    return std::max(1.0, std::min(needed, coarsest));
}

void render_svg_to_eps(const QString& svg_path, const QString& eps_path, const SizeRequest& request,
                       const StopCheck& stop, const SizeNotice& noticed,
                       std::size_t raster_budget) {
    check_request(request);
    RasterFacts facts;
    const RsvgHandlePtr handle = load_svg(svg_path, &facts);
    const Layout layout = measure(handle.get());
    check_has_size(layout);
    const ExactSize exact = exact_size(layout, request);
    const auto [width_pt, height_pt] = checked_eps_page(exact);
    if (!draws_anything(handle.get(), layout, request, exact))
        throw Failure(QString::fromLatin1(no_ink_text), FailureKind::NothingDrawn);
    if (noticed) // within int: the page is bound by max_eps_side_pt
        noticed({static_cast<int>(whole_pixels(exact.width)),
                 static_cast<int>(whole_pixels(exact.height))});

    OutputFile output(eps_path);
    const double unit = eps_raster_unit(facts, layout, exact, raster_budget);
    EpsBoxRewriter rewriter(output, width_pt, height_pt, points_per_css_pixel * unit);
    {
        // The surface's unit is the CSS pixel: librsvg sizes the images it
        // rasterises itself (filters, masks) by the user transform, and cairo
        // rasterises fallback regions at one pixel per unit, so both come out at
        // one image pixel per output pixel, and cairo composites them without
        // scaling (a device scale of 0.75 sent every fallback pixel through
        // pixman's general transformed path: 9x the time on blended art). The
        // page is scaled to points in the stream instead.
        const double width_px = width_pt / points_per_css_pixel / unit;
        const double height_px = height_pt / points_per_css_pixel / unit;
        const CairoSurfacePtr surface(
            cairo_ps_surface_create_for_stream(write_eps_data, &rewriter, width_px, height_px));
        if (const cairo_status_t status = cairo_surface_status(surface.get());
            status != CAIRO_STATUS_SUCCESS)
            throw size_failure(exact, status);
        cairo_ps_surface_set_eps(surface.get(), TRUE);
        // cairo counts 72 units an inch: one fallback pixel per unit.
        cairo_surface_set_fallback_resolution(surface.get(), 72.0, 72.0);
        // Filters that read the backdrop (the blend modes of Inkscape's older
        // layers) make librsvg draw into cairo's recording of the page about
        // four times slower than into an image. When cairo rasterises such a
        // page whole anyway, it is drawn straight into that image: the same
        // pixels, without the vectors the image would cover. The draft that
        // tells is trusted only here: on other art, images that line up with
        // the pixels at full size (and so need no fallback) do not in a draft.
        CairoSurfacePtr whole_page;
        if (facts.reads_background && unit == 1.0 && exact.width <= max_side &&
            exact.height <= max_side &&
            cairo_rasterises_whole_page(handle.get(), layout, request, width_px, height_px)) {
            if (stop_wanted(stop))
                throw StopRequested{};
            whole_page =
                draw_image(handle.get(), layout, request, exact, checked_pixel_size(exact));
        }
        {
            const CairoPtr cr(cairo_create(surface.get()));
            if (const cairo_status_t status = cairo_status(cr.get());
                status != CAIRO_STATUS_SUCCESS)
                throw size_failure(exact, status);
            if (whole_page) {
                // One image pixel a unit, as cairo's own fallback image.
                cairo_set_source_surface(cr.get(), whole_page.get(), 0.0, 0.0);
                cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_NEAREST);
                cairo_paint(cr.get());
            } else {
                cairo_scale(cr.get(), 1.0 / unit, 1.0 / unit);
                draw(handle.get(), cr.get(), layout, request);
            }
        }
        // Finishing writes the whole page (and rasterises what must be): skip
        // it when a stop came during the drawing.
        if (stop_wanted(stop))
            throw StopRequested{};
        cairo_surface_finish(surface.get());
        if (output.failed())
            throw Failure(output.error_text(), FailureKind::Output);
        if (const cairo_status_t status = cairo_surface_status(surface.get());
            status != CAIRO_STATUS_SUCCESS)
            throw status == CAIRO_STATUS_NO_MEMORY ? size_failure(exact, status)
                                                   : cairo_failure(status);
    }
    rewriter.finish();
    output.finish();
}

bool says_out_of_memory(const QString& text) {
    return text.contains(QLatin1String("NoMemory")) ||
           text.startsWith(QLatin1String("out of memory")) ||
           text.contains(QLatin1String("memory allocation of")) || // Rust, then SIGABRT
           text.contains(QLatin1String("failed to allocate"));     // GLib, then SIGTRAP
}

} // namespace quorvane
