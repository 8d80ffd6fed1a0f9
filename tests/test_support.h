#pragma once

#include <QByteArray>
#include <QString>

// Small helpers the test executables share.
namespace test_support {

// Writes bytes to path, creating it; fails the current test on error.
void write_file(const QString& path, const QByteArray& bytes);
QByteArray read_file(const QString& path);

// A simple SVG of the given CSS size: a red square on transparent ground
// covering the left half, so that both painted and unpainted pixels exist.
QByteArray simple_svg(int width, int height);

// Writes an executable shell script named "inkscape" into dir with the given
// body (after "#!/bin/sh"), for failure paths a real Inkscape won't produce.
QString write_fake_inkscape(const QString& dir, const QByteArray& body);

// Puts dir first on PATH for this process; returns the previous PATH.
QByteArray prepend_to_path(const QString& dir);

} // namespace test_support
