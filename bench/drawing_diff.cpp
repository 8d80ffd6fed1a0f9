// quorvane_drawing_diff DELIVERED REFERENCE: prints the share of the inked
// pixels that differ between a delivered picture and a reference render
// (check/drawing_difference.h), and where, for bench/examples_diff.sh.

#include "check/drawing_difference.h"

#include <QImage>
#include <QImageReader>

#include <cstdio>

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fputs("usage: quorvane_drawing_diff DELIVERED REFERENCE\n", stderr);
        return 2;
    }
    QImageReader::setAllocationLimit(0);
    const QImage delivered(QString::fromLocal8Bit(argv[1]));
    const QImage reference(QString::fromLocal8Bit(argv[2]));
    if (delivered.isNull() || reference.isNull()) {
        std::puts("unreadable");
        return 1;
    }
    const quorvane::DrawingDifference difference =
        quorvane::drawing_difference(delivered, reference);
    std::printf("%.3f %.2f,%.2f %.2fx%.2f\n", difference.share, difference.where.x(),
                difference.where.y(), difference.where.width(), difference.where.height());
    return 0;
}
