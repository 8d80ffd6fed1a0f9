#pragma once

#include <QString>
#include <QStringView>

#include <cstddef>
#include <optional>

namespace quorvane {

// What a child process (a renderer, Inkscape) may take: its address space is
// capped at memory_cap bytes (0: no cap), its time at time_limit_seconds.
struct ChildLimits {
    std::size_t memory_cap = 0;
    // A render that runs longer is ended, as a failure; 0: no limit.
    int time_limit_seconds = 0;
};

// Besides its render children, at most this many children of a run run at
// once: the crop started ahead for the next file, and the current file's crop
// or EPS fallback.
inline constexpr int inkscape_children_at_once = 2;

// The smallest budget: a share of it holds what a 10000 x 10000 square needs
// in a render child (about 530 MB of address space), with a margin (measured:
// see bench/README.md).
inline constexpr std::size_t minimum_memory_budget = std::size_t{2} << 30;

// The smallest budget a run accepts: a run with one render gives each of its
// three children (the render, two Inkscape runs) a third, 256 MiB, which
// starts them all. Measured by bisection with ulimit -v on a small icon:
// Inkscape's crop needs 212 MiB of address space, its EPS export 196 MiB,
// a render 80 MiB. Below it, every crop failed quietly.
inline constexpr std::size_t smallest_accepted_memory_budget = std::size_t{768} << 20;

// The machine's physical memory and swap together, in bytes; 0 when unknown.
std::size_t machine_memory_with_swap();

// The limits of each child of a run whose children together get run_limits,
// with render_children renders at once: so that all of them at once stay
// within the budget.
ChildLimits share_of_budget(const ChildLimits& run_limits, int render_children = 1);

// How many renders a run makes at once: one per core, but no more than let
// each child keep the share of the smallest budget (a 10000 x 10000 square
// with a margin); at least one.
int render_children_for(std::size_t budget, int cores);

// The cores this process may run on (taskset and cgroup CPU sets count).
int usable_cores();

// The machine's budget for a run: half of the physical memory, never below
// minimum_memory_budget.
std::size_t default_memory_budget();

// Reads a size as --memory-limit takes it: bytes, or a number with K, M, G or
// T (powers of 1024; "3G", "1.5G", "512M"). Nothing for anything else, zero
// included.
std::optional<std::size_t> parse_memory_size(QStringView text);

// A size as a person reads it: "3.0 GB" from one GiB up, else "300 MB".
QString memory_size_text(std::size_t bytes);

} // namespace quorvane
