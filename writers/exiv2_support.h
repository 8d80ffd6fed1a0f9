#pragma once

// What every user of Exiv2 in the program shares: the set-up its XMP toolkit
// needs before any thread uses it, and the capture of its log warnings.

#include <exiv2/exiv2.hpp>

#include <QString>

#include <string>

namespace quorvane {

#if EXIV2_TEST_VERSION(0, 28, 0)
using ExivIoPtr = Exiv2::BasicIo::UniquePtr;
using ExivError = Exiv2::Error;
#else
using ExivIoPtr = Exiv2::BasicIo::AutoPtr;
using ExivError = Exiv2::AnyError;
#endif

// Sets Exiv2 up once for the process: the XMP toolkit's lock, and a log handler
// that hands warnings to the Exiv2LogCapture active on the calling thread (to
// standard error when there is none). Call it before any other Exiv2 call.
void set_up_exiv2();

// Keeps Exiv2's warnings on this thread while it lives: Exiv2 often gives the
// reason for a refused file only as a warning, then throws a generic error.
class Exiv2LogCapture {
  public:
    Exiv2LogCapture();
    ~Exiv2LogCapture();
    Exiv2LogCapture(const Exiv2LogCapture&) = delete;
    Exiv2LogCapture& operator=(const Exiv2LogCapture&) = delete;

    // The warnings so far, on one line.
    QString text() const { return QString::fromStdString(text_).simplified(); }

  private:
    std::string text_;
    std::string* previous_;
};

} // namespace quorvane
