#pragma once

#include "writers/failure.h"
#include "writers/memory_budget.h"
#include "writers/svg_renderer.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <memory>
#include <optional>

// Every render runs in a child process, the quorvane-render helper, so that a
// file that crashes librsvg, or grows without bound, costs a failed render
// and never the program. The helper is the renderer of svg_renderer.h behind
// a command line: both sides of that command line are here.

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
};

// The helper's name for a kind ("png", "temporary-png", "eps") and back.
const char* render_kind_name(RenderKind kind);
std::optional<RenderKind> render_kind_from_name(QStringView name);

// The helper's command line: helper KIND SOURCE DESTINATION SCALE SQUARE(0|1) MEMORY_CAP.
QList<QByteArray> render_command(const QString& helper, RenderKind kind, const QString& svg_path,
                                 const QString& out_path, const SizeRequest& request,
                                 std::size_t memory_cap);

// The served helper: `quorvane-render --serve MEMORY_CAP` reads requests on
// standard input, each five fields ended by a NUL byte (KIND SOURCE
// DESTINATION SCALE SQUARE, as on the command line), and answers each on
// standard output with messages ended by a NUL byte: "size WxH" before it
// draws (so that a render the memory cap ends can be worded with its size),
// then "done" or "failed TEXT".
inline constexpr char render_serve_option[] = "--serve";
inline constexpr char render_size_reply[] = "size ";
inline constexpr char render_done_reply[] = "done";
inline constexpr char render_failed_reply[] = "failed ";

// "Not enough memory to render 2900x2900 px within the memory limit of 3.0 GB".
QString not_enough_memory_text(const std::optional<PixelSize>& size, std::size_t memory_cap);

// Whether a renderer's failure text says that an allocation was refused:
// librsvg's "rendering error: NoMemory" and "out of memory: ...", and the
// words Rust and GLib print before they abort.
bool says_out_of_memory(const QString& text);

// The helper's path: beside the running executable, then where the package
// installs it, then in the build tree. Throws Failure naming where it looked.
QString find_render_helper();

// A served helper child that renders one request after another, so that a
// run of small files pays for starting it once. It is started at the first
// render, and started afresh after it died or was killed; destroyed, it is
// killed. Lives on the thread that made it (the child dies with that thread).
class RenderChild {
  public:
    explicit RenderChild(ChildLimits limits);
    ~RenderChild();
    RenderChild(const RenderChild&) = delete;
    RenderChild& operator=(const RenderChild&) = delete;

    // As render_in_child.
    void render(RenderKind kind, const QString& svg_path, const QString& out_path,
                const SizeRequest& request, const StopCheck& stop);

  private:
    struct Served;
    ChildLimits limits_;
    QString helper_; // found at the first render
    std::unique_ptr<Served> served_;
};

// Renders svg_path into out_path (an existing file the caller owns) as kind,
// in a helper child under limits.memory_cap. When stop turns true the child is
// killed at once and StopRequested is thrown. Throws Failure with the
// renderer's own text, or a text naming the signal that ended the child, or
// the size and the cap when the cap ended it.
void render_in_child(RenderKind kind, const QString& svg_path, const QString& out_path,
                     const SizeRequest& request, const StopCheck& stop, const ChildLimits& limits);

} // namespace quorvane
