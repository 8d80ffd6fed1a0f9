#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace quorvane {

// A password in memory: never copied implicitly, never printed, and overwritten
// with zeros when it goes (or when clear() is called after a transfer).
class Secret {
  public:
    Secret() = default;
    explicit Secret(std::string_view text);
    Secret(Secret&& other) noexcept;
    Secret& operator=(Secret&& other) noexcept;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret();

    bool empty() const { return bytes_.size() <= 1; }
    // NUL-terminated, for the one library call that takes it.
    const char* c_str() const { return empty() ? "" : bytes_.data(); }
    // The text, NUL bytes within it included.
    std::string_view view() const {
        return empty() ? std::string_view() : std::string_view(bytes_.data(), bytes_.size() - 1);
    }
    void clear();

  private:
    std::vector<char> bytes_; // the text and a NUL
};

} // namespace quorvane
