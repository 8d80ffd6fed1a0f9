/*
 * Holds the text and its closing NUL in one buffer, which clear() zeroes before emptying; the
 * destructor and move assignment both go through it.
 */
#include "upload/secret.h"

#include <cstring>
#include <strings.h>

namespace quorvane {

Secret::Secret(std::string_view text) {
    // Room for the NUL too: push_back would otherwise reallocate and free a block still holding
    // the password.
    bytes_.reserve(text.size() + 1);
    bytes_.assign(text.begin(), text.end());
    bytes_.push_back('\0');
}

Secret::Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)) {
    other.bytes_.clear();
}

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        clear();
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}

Secret::~Secret() {
    clear();
}

void Secret::clear() {
    if (!bytes_.empty())
        explicit_bzero(bytes_.data(), bytes_.size());
    bytes_.clear();
}

} // namespace quorvane
