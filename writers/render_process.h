#pragma once

#include "base/failure.h"
#include "base/memory_budget.h"
#include "writers/svg_renderer.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>

// Every render runs in a child process, the quorvane-render helper, so that a
// file that crashes librsvg, or grows without bound, costs a failed render
// and never the program. The helper is the renderer of svg_renderer.h behind
// a small protocol: both sides of it are here.

namespace quorvane {

// AddressSanitizer reserves terabytes of address space up front, so a helper
// built with it cannot run under an address-space cap: such a build renders
// without one (and its tests of the cap are skipped).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool render_address_space_capped = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool render_address_space_capped = false;
#else
inline constexpr bool render_address_space_capped = true;
#endif
#else
inline constexpr bool render_address_space_capped = true;
#endif

enum class RenderKind {
    Png,          // render_svg_to_png
    TemporaryPng, // render_svg_to_temporary_png
    Eps,          // render_svg_to_eps
    Extents,      // measure_drawing_extents: nothing written
    Size,         // document_size: nothing drawn, nothing written
};

// The protocol's name for a kind ("png", "temporary-png", "eps") and back.
const char* render_kind_name(RenderKind kind);
std::optional<RenderKind> render_kind_from_name(QByteArrayView name);

// The helper is started as `quorvane-render --serve MEMORY_CAP` (the
// address-space cap its parent set, for the wording of a render it ends). It
// reads requests on standard input and answers each on standard output. Both
// ways a message is named fields, each "name=value" ended by a NUL byte, and
// the message by an empty field. A request: kind, source, destination (an
// existing file the parent owns), scale, square (0 or 1). The answers:
// reply=size with width and height before it draws (so that a render the cap
// ends can be worded with its size), then reply=done, or reply=failed with
// kind (failure_kind_name) and text. An extents request has no destination;
// its reply=done carries page ("width height") and ink ("left top right
// bottom", empty when nothing is drawn). A size request likewise has no
// destination; its reply=done carries page ("width height") and box ("x y
// width height"). A request with whole=1 renders only a document the
// renderer draws whole: one holding a construct it leaves out
// (construct_librsvg_leaves_out) fails with kind undrawn, the construct as
// its text.
inline constexpr char render_serve_option[] = "--serve";
using RenderMessage = std::map<QByteArray, QByteArray>;
QByteArray encode_render_message(const RenderMessage& message);
// Takes the first whole message out of buffer; nothing while none is whole.
std::optional<RenderMessage> take_render_message(QByteArray& buffer);

struct RenderRequest {
    RenderKind kind = RenderKind::Png;
    QString source;
    QString destination;
    SizeRequest size;
    // Whether a document the renderer cannot draw whole is refused (Undrawn).
    bool whole_only = false;
};
RenderMessage render_request_message(const RenderRequest& request);
std::optional<RenderRequest> render_request_from(const RenderMessage& message);

// "Not enough memory to render 2900x2900 px within the memory limit of 3.0 GB".
QString not_enough_memory_text(const std::optional<PixelSize>& size, std::size_t memory_cap);

// The helper's path: beside the running executable, then where the package
// installs it, then in the build tree. Throws Failure naming where it looked.
QString find_render_helper();

// A served helper child that renders one request after another, so that a
// run of small files pays for starting it once. It is started at the first
// render, and started afresh after it died or was killed; destroyed, it is
// killed. Lives on the thread that made it (the child dies with that thread).
class RenderChild {
  public:
    // helper: the program to run; empty for find_render_helper().
    explicit RenderChild(ChildLimits limits, QString helper = {});
    ~RenderChild();
    RenderChild(const RenderChild&) = delete;
    RenderChild& operator=(const RenderChild&) = delete;

    // Renders svg_path into out_path (an existing file the caller owns) as
    // kind. With whole_only, a document holding a construct the renderer
    // leaves out is not rendered: Failure of kind Undrawn naming it. When stop turns true the child
    // is killed at once and StopRequested is thrown. Throws Failure of its kind: the renderer's own
    // text (Refused), the size and the cap when the cap ended it (OutOfMemory), the signal that
    // ended the child (Signal), the time limit (TimeLimit), a child that could not start
    // (CannotStart) or exited without an answer (Exited). spent is what another child already
    // spent on the same render: the time limit counts it, and with none left no request is sent.
    void render(RenderKind kind, const QString& svg_path, const QString& out_path,
                const SizeRequest& request, const StopCheck& stop, bool whole_only = false,
                std::chrono::milliseconds spent = std::chrono::milliseconds{0});

    // document_size in the child, with the failures render() has.
    DocumentSize document_size(const QString& svg_path, const SizeRequest& request,
                               const StopCheck& stop);

    // measure_drawing_extents in the child, with the failures render() has.
    DrawingExtents measure(const QString& svg_path, const SizeRequest& request,
                           const StopCheck& stop);

  private:
    // Sends one request and waits for its reply=done, which it returns.
    RenderMessage serve(RenderKind kind, const QString& svg_path, const QString& out_path,
                        const SizeRequest& request, const StopCheck& stop, bool whole_only = false,
                        std::chrono::milliseconds spent = std::chrono::milliseconds{0});

    struct Served;
    ChildLimits limits_;
    QString helper_; // found at the first render when not given
    std::unique_ptr<Served> served_;
};

} // namespace quorvane
