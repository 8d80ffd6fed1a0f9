/*
 * Sizes a run to its machine: how much memory it may use, how many renders go at once and what
 * each child gets. render_children_for counts how many smallest shares fit a budget, and
 * share_of_budget divides the cap among the renders plus the Inkscape children, so both must count
 * children alike. The system queries fall back to a fixed value when they fail.
 */
#include "base/memory_budget.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <sched.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace quorvane {

ChildLimits share_of_budget(const ChildLimits& run_limits, int render_children) {
    ChildLimits each = run_limits;
    // Division rounds down, so the shares never exceed the cap together: 3 GiB with 2 renders
    // gives four children 768 MiB each. A cap of 0 stays 0, and the time limit is not divided.
    each.memory_cap =
        run_limits.memory_cap /
        static_cast<std::size_t>(std::max(render_children, 1) + inkscape_children_at_once);
    return each;
}

int render_children_for(std::size_t budget, int cores) {
    if (budget == 0) // no cap
        return std::max(cores, 1);
    const std::size_t smallest_share = minimum_memory_budget / (1 + inkscape_children_at_once);
    const std::size_t children = budget / smallest_share;
    // The comparison keeps the unsigned subtraction from wrapping. 8 GiB holds 12 shares, so 10
    // renders before the core limit; 1 GiB holds one, and still gets one render.
    const std::size_t renders = children > std::size_t{inkscape_children_at_once}
                                    ? children - inkscape_children_at_once
                                    : 1;
    return static_cast<int>(
        std::clamp<std::size_t>(renders, 1, static_cast<std::size_t>(std::max(cores, 1))));
}

namespace {

// The CPU time the process's cgroup may use, in whole cores: cgroup v2's
// "QUOTA PERIOD" in cpu.max, rounded up; nothing when there is no quota.
std::optional<int> cgroup_cpu_quota() {
    std::FILE* file = std::fopen("/sys/fs/cgroup/cpu.max", "r");
    if (!file)
        return std::nullopt;
    char quota[32] = {};
    long long period = 0;
    const int read = std::fscanf(file, "%31s %lld", quota, &period);
    std::fclose(file);
    // For "max", or when nothing was scanned into the zeroed buffer, strtoll leaves end at quota.
    char* end = nullptr;
    const long long microseconds = std::strtoll(quota, &end, 10);
    if (read != 2 || end == quota || *end != '\0' || microseconds <= 0 || period <= 0)
        return std::nullopt; // "max": no quota
    // Rounding up turns "150000 100000" into 2 cores and half a core into 1, never 0.
    return static_cast<int>((microseconds + period - 1) / period);
}

} // namespace

int usable_cores() {
    int cores = static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
    cpu_set_t set;
    CPU_ZERO(&set);
    // If the call fails, the count of online cores stands.
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        cores = CPU_COUNT(&set);
    if (const std::optional<int> quota = cgroup_cpu_quota())
        cores = std::min(cores, *quota);
    return std::max(cores, 1);
}

std::size_t default_memory_budget() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0)
        return minimum_memory_budget;
    const double physical = static_cast<double>(pages) * static_cast<double>(page_size);
    const double half =
        std::min(physical / 2.0, static_cast<double>(std::numeric_limits<std::size_t>::max() / 2));
    // A 3 GiB machine gets 2 GiB here, not 1.5.
    return std::max(static_cast<std::size_t>(half), minimum_memory_budget);
}

std::size_t machine_memory_with_swap() {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0)
        return 0;
    const double total =
        (static_cast<double>(info.totalram) + static_cast<double>(info.totalswap)) *
        static_cast<double>(info.mem_unit);
    return static_cast<std::size_t>(
        std::min(total, static_cast<double>(std::numeric_limits<std::size_t>::max())));
}

std::optional<std::size_t> parse_memory_size(QStringView text) {
    QStringView number = text.trimmed();
    double unit = 1.0;
    if (!number.isEmpty()) {
        switch (number.back().toUpper().unicode()) {
        case 'K':
            unit = 1024.0;
            break;
        case 'M':
            unit = 1024.0 * 1024.0;
            break;
        case 'G':
            unit = 1024.0 * 1024.0 * 1024.0;
            break;
        case 'T':
            unit = 1024.0 * 1024.0 * 1024.0 * 1024.0;
            break;
        default:
            break;
        }
        if (unit > 1.0)
            number.chop(1);
    }
    // Digits with at most one decimal point; no sign, exponent or spaces.
    qsizetype points = 0;
    // isDigit also accepts digits of other scripts, hence the ASCII bound.
    for (const QChar c : number) {
        if (c == QLatin1Char('.'))
            ++points;
        else if (!c.isDigit() || c.unicode() > 127)
            return std::nullopt;
    }
    // A fraction needs a unit: "1.5G" gives 1610612736 bytes, "1.5" is refused.
    if (number.isEmpty() || points > 1 || (points == 1 && unit == 1.0))
        return std::nullopt;
    bool ok = false;
    const double value = number.toDouble(&ok) * unit;
    // The upper bound keeps the cast below in range.
    if (!ok || !(value >= 1.0) ||
        value >= static_cast<double>(std::numeric_limits<std::size_t>::max()))
        return std::nullopt;
    return static_cast<std::size_t>(std::floor(value));
}

QString memory_size_text(std::size_t bytes) {
    constexpr double gib = 1024.0 * 1024.0 * 1024.0;
    const double value = static_cast<double>(bytes);
    // The unit is chosen before rounding, so one byte under a GiB reads "1024 MB".
    if (value >= gib)
        return QString::number(value / gib, 'f', 1) + QStringLiteral(" GB");
    return QString::number(std::round(value / (1024.0 * 1024.0)), 'f', 0) + QStringLiteral(" MB");
}

} // namespace quorvane
