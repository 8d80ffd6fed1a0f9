#include "conversion/platform_catalogue.h"

#include <algorithm>

namespace quorvane {

namespace {

using enum RecipeStep;

constexpr RecipeStep eps_only[] = {Eps};
constexpr RecipeStep eps_then_jpeg[] = {Eps, Jpeg};
constexpr RecipeStep png_eps_zipped[] = {Png, Eps, ZipPngEps};
constexpr RecipeStep jpeg_then_eps[] = {Jpeg, Eps};
constexpr RecipeStep svg_copy[] = {SvgCopy};
constexpr RecipeStep png_only[] = {Png};
constexpr RecipeStep svg_cropped[] = {SvgCropped};
constexpr RecipeStep jpeg_only[] = {Jpeg};

constexpr PlatformEntry catalogue[] = {
    {"shutterstock", "Shutterstock", "Shutterstock (EPS)", 0, 0, eps_only},
    {"vectorstock", "Vectorstock", "Vectorstock (JPG + EPS)", 0, 1, eps_then_jpeg},
    {"pngtree", "PNGTree", "PNGTree (PNG + EPS Zipped)", 1, 0, png_eps_zipped},
    {"dreamstime", "Dreamstime", "Dreamstime (JPG + EPS)", 1, 1, jpeg_then_eps},
    {"adobestock", "AdobeStock", "AdobeStock (SVG)", 2, 0, svg_copy},
    {"canva", "Canva", "Canva (PNG)", 2, 1, png_only},
    {"miricanvas", "MiriCanvas", "MiriCanvas (SVG Cropped)", 3, 0, svg_cropped},
    {"desainstock", "Desainstock", "Desainstock (JPG)", 3, 1, jpeg_only},
};

} // namespace

std::optional<MadeKind> made_kind_of(RecipeStep step) {
    switch (step) {
    case Png:
        return MadeKind::Png;
    case Jpeg:
        return MadeKind::Jpeg;
    case Eps:
        return MadeKind::Eps;
    case SvgCopy:
    case SvgCropped:
    case ZipPngEps:
        break;
    }
    return std::nullopt;
}

FileKind recipe_step_kind(RecipeStep step) {
    if (const std::optional<MadeKind> made = made_kind_of(step))
        return made_file_kind(*made);
    return step == ZipPngEps ? FileKind::zip : FileKind::svg;
}

const char* recipe_step_extension(RecipeStep step) {
    return file_kind_extension(recipe_step_kind(step));
}

QList<FileKind> delivered_kinds(const PlatformEntry& entry) {
    if (std::ranges::find(entry.recipe, ZipPngEps) != entry.recipe.end())
        return {FileKind::zip}; // its PNG and EPS are deleted once the ZIP holds them
    QList<FileKind> kinds;
    for (const RecipeStep step : entry.recipe) {
        if (!kinds.contains(recipe_step_kind(step)))
            kinds.append(recipe_step_kind(step));
    }
    return kinds;
}

std::span<const PlatformEntry> platform_catalogue() {
    return catalogue;
}

const PlatformEntry* find_platform(const QString& platform_key) {
    for (const PlatformEntry& entry : catalogue) {
        if (platform_key == QLatin1String(entry.platform_key))
            return &entry;
    }
    return nullptr;
}

QStringList in_catalogue_order(const QStringList& keys) {
    QStringList ordered;
    for (const PlatformEntry& entry : catalogue) {
        const QString key = QString::fromLatin1(entry.platform_key);
        if (keys.contains(key))
            ordered.append(key);
    }
    return ordered;
}

} // namespace quorvane
