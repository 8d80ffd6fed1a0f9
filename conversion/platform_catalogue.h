#pragma once

#include "base/file_kind.h"
#include "writers/output_recipe.h"

#include <QList>

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <span>

namespace quorvane {

// One output of a recipe, in the order a recipe makes them.
enum class RecipeStep {
    Png,        // convert_to_png
    Jpeg,       // convert_to_jpg
    Eps,        // convert_to_eps
    SvgCopy,    // copy_svg
    SvgCropped, // convert_svg_cropped
    ZipPngEps,  // create_zip_file of this entry's PNG and EPS, then delete_files of both
};

// The rendered kind a step delivers (the PNG, JPEG and EPS steps), or nothing.
std::optional<MadeKind> made_kind_of(RecipeStep step);

// The kind of the file a step leaves, and its extension, with its dot.
FileKind recipe_step_kind(RecipeStep step);
const char* recipe_step_extension(RecipeStep step);

struct PlatformEntry {
    const char* platform_key;  // lower-case ASCII, unique
    const char* platform_name; // the output folder under the output root
    const char* platform_text; // the checkbox label
    int row;
    int col;
    std::span<const RecipeStep> recipe;
};

// The fixed table of platforms. Its order is the one order used wherever
// several platforms are handled together: checkboxes, ticked keys, folders,
// recipes.
std::span<const PlatformEntry> platform_catalogue();

// The kinds of file a platform's finished delivery holds, in recipe order:
// a recipe that zips its PNG and EPS leaves only the ZIP.
QList<FileKind> delivered_kinds(const PlatformEntry& entry);

// The entry of a key, or nullptr.
const PlatformEntry* find_platform(const QString& platform_key);

// Keys in catalogue order, keeping only those in `keys`.
QStringList in_catalogue_order(const QStringList& keys);

} // namespace quorvane
