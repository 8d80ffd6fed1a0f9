#pragma once

#include <QString>

// What kind of file a name stands for, by its extension. The one rule for it:
// the listing of sources, the writers, the check and the upload all ask here,
// so that no two of them can disagree about a name.

namespace quorvane {

enum class FileKind { other, svg, png, jpeg, eps, zip };

// The kind a name's extension gives, in any case of ASCII letters:
// "a.svg" and "A.SVG" are SVG, "a.jpg" and "a.JPG" JPEG; a name that is only
// an extension (".eps") counts too. Anything else, ".jpeg" and names whose
// ending only folds to one under Unicode's case rules included, is other.
FileKind file_kind_of(const QString& name);

// The extension the program gives a kind, with its dot and in lower case:
// ".svg", ".png", ".jpg", ".eps", ".zip"; "" for other.
const char* file_kind_extension(FileKind kind);

} // namespace quorvane
