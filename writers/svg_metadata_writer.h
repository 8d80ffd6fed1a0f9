#pragma once

#include "writers/artwork_metadata.h"

#include <QByteArray>

namespace quorvane {

// The SVG document with metadata as its own: every rdf:RDF block it holds is
// taken out and one written as Inkscape writes it (a cc:Work about this
// document with dc:title, dc:description, dc:subject as an rdf:Bag,
// dc:creator and dc:rights as a cc:Agent's dc:title) goes first in the root
// element, so that read_artwork_metadata gives metadata back. The rest of
// the bytes stay as they are, and a document that reads as metadata already
// comes back unchanged. Throws Failure for a document that is not UTF-8 or
// not well-formed XML, or whose root element is empty.
QByteArray with_svg_metadata(const QByteArray& svg_bytes, const ArtworkMetadata& metadata);

} // namespace quorvane
