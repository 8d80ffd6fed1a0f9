#include "writers/failure.h"

namespace quorvane {

Failure::Failure(QString text) : text_(std::move(text)), utf8_(text_.toUtf8()) {}

} // namespace quorvane
