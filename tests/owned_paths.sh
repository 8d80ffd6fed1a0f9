#!/usr/bin/env bash
# Only base/file_io.cpp and base/owned_path.cpp may call what removes or
# renames a local file (and only the sheet and the accounts file are written
# at a name the user chose): everything else goes through an OwnedPath (a path the
# program made itself), so that no path it was handed (a folder, a source, a
# sheet) can reach a removal. Fails naming each call found elsewhere.
set -euo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root"
pattern='::(unlink|unlinkat|rename|renameat|renameat2|remove|rmdir)[[:space:]]*\(|std::filesystem::(remove|remove_all|rename)|QFile::(remove|rename|moveToTrash)|QDir::(remove|rename|rmdir|rmpath)|removeRecursively|QSaveFile|\.remove\(\)|\.rename\(|[^_a-z](unlink|rmdir)[[:space:]]*\('
found=$(grep -rnE --include='*.cpp' --include='*.h' "$pattern" \
  app base batch check check_window conversion render upload writers |
  grep -vE '^base/(file_io|owned_path)\.cpp:' |
  grep -vE '^[^:]+:[0-9]+:[[:space:]]*//' |
  grep -vE 'transport\.(rename|remove)\(|Transport::(rename|remove)\(|void (rename|remove)\(const QString' || true)
if [ -n "$found" ]; then
  echo "Removals and renames outside base/file_io.cpp and base/owned_path.cpp:"
  echo "$found"
  exit 1
fi
# A file the user asks to have written at a name of theirs: the metadata sheet
# and the accounts file, nothing else.
documents=$(grep -rn --include='*.cpp' --include='*.h' 'document_saved_for_user' \
  app base batch check check_window conversion render upload writers |
  grep -vE '^(base/owned_path\.h|writers/metadata_sheet\.cpp|upload/account_saving\.cpp):' || true)
if [ -n "$documents" ]; then
  echo "Documents saved for the user beyond the metadata sheet and the accounts file:"
  echo "$documents"
  exit 1
fi
echo "Every local removal and rename goes through an OwnedPath."
