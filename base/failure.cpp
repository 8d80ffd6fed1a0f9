/*
 * Builds failures and translates their kinds to and from the names used between processes. One
 * table serves both directions, so a kind added to the enum needs a row here; without one it
 * travels as "refused" and arrives as Refused.
 */
#include "base/failure.h"

namespace quorvane {

// Library messages sometimes end with a line break; a log line must not.
Failure::Failure(QString text, FailureKind kind)
    : kind_(kind), text_(std::move(text).trimmed()), utf8_(text_.toUtf8()) {}

namespace {

constexpr struct {
    FailureKind kind;
    const char* name;
} failure_kind_names[] = {
    {FailureKind::Refused, "refused"},
    {FailureKind::OutOfMemory, "out-of-memory"},
    {FailureKind::Signal, "signal"},
    {FailureKind::TimeLimit, "time-limit"},
    {FailureKind::CannotStart, "cannot-start"},
    {FailureKind::Exited, "exited"},
    {FailureKind::Output, "output"},
    {FailureKind::Undrawn, "undrawn"},
    {FailureKind::NothingDrawn, "nothing-drawn"},
};

} // namespace

const char* failure_kind_name(FailureKind kind) {
    for (const auto& entry : failure_kind_names) {
        if (entry.kind == kind)
            return entry.name;
    }
    return "refused";
}

// The match is exact, case included; an empty name also ends as Refused.
FailureKind failure_kind_from_name(QByteArrayView name) {
    for (const auto& entry : failure_kind_names) {
        if (name == entry.name)
            return entry.kind;
    }
    return FailureKind::Refused;
}

} // namespace quorvane
