#pragma once

#include <span>
#include <string_view>

namespace quorvane {

// What a broken rule means for the upload.
enum class Verdict {
    refuse, // the platform turns the file away
    warn,   // the file may pass, or the rule cannot be verified fully
};

// How a rule's minimum and maximum are counted.
enum class LimitUnit {
    none,
    megapixels, // millions of pixels; for EPS, of points at 1 pt = 1 px (72 ppi)
    megabytes,  // millions of bytes
    pixels,
    level,      // PostScript language level
    characters, // Unicode characters (code points) of a text
    keywords,   // keywords in a file's metadata
};

inline constexpr double no_limit = -1.0;

// One published technical rule of a platform, with where it was read.
struct PreflightRule {
    const char* id;           // stable key, "platform.rule"
    const char* platform_key; // catalogue key; empty for rules of every platform
    const char* text;         // the rule as reports show it
    Verdict verdict;
    LimitUnit unit;
    double minimum; // no_limit when there is none
    double maximum;
    const char* source_title; // empty: no published source found
    const char* source_url;
    const char* read_on; // the day the source was read
};

// The one table of rules: their limits, verdicts and sources. Which
// delivered files a rule is applied to, and how they are measured, is the
// check's (DeliveryCheck in preflight.cpp).
std::span<const PreflightRule> preflight_rules();

// The rule with this id; the id must be in the table.
const PreflightRule& preflight_rule(std::string_view id);

} // namespace quorvane
