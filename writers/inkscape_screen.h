#pragma once

#include <QString>
#include <QStringList>

namespace quorvane {

// Inkscape, unlike the renderer, follows references wherever they point and
// resolves external entities, so a source could pull outside files into a
// deliverable. Before Inkscape sees a source it is screened: an external
// entity, a parameter entity, a document type other than SVG's own, a linked
// style sheet, or a reference Inkscape would load (an href other than a
// hyperlink's, url(), @import) that does not resolve inside the source's
// folder is refused. Hyperlinks, mail addresses, inline data and references
// within the document pass. Returns why the source is refused, or an empty string.
QString inkscape_source_problem(const QString& svg_path);

// The links of svg_path's <image> elements to files on this machine that do
// not exist, as written; the renderer leaves such an image out and Inkscape
// draws its broken-image mark in its place. Empty when the source cannot be
// read.
QStringList missing_image_links(const QString& svg_path);

} // namespace quorvane
