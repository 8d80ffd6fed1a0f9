#include "writers/failure.h"

namespace quorvane {

// Library messages sometimes end with a line break; a log line must not.
Failure::Failure(QString text) : text_(std::move(text).trimmed()), utf8_(text_.toUtf8()) {}

} // namespace quorvane
