#include "writers/exiv2_support.h"

#include <mutex>

namespace quorvane {

namespace {

thread_local std::string* active_log = nullptr;

void log_to_active(int level, const char* message) {
    if (!active_log)
        Exiv2::LogMsg::defaultHandler(level, message);
    else if (active_log->find(message) == std::string::npos) // reading and writing both warn
        active_log->append(message);
}

std::mutex xmp_toolkit_mutex;

void lock_xmp_toolkit(void* mutex, bool lock) {
    if (lock)
        static_cast<std::mutex*>(mutex)->lock();
    else
        static_cast<std::mutex*>(mutex)->unlock();
}

} // namespace

void set_up_exiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::XmpParser::initialize(lock_xmp_toolkit, &xmp_toolkit_mutex);
        Exiv2::LogMsg::setHandler(log_to_active);
    });
}

Exiv2LogCapture::Exiv2LogCapture() : previous_(active_log) {
    active_log = &text_;
}

Exiv2LogCapture::~Exiv2LogCapture() {
    active_log = previous_;
}

} // namespace quorvane
