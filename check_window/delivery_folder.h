#pragma once

#include <QString>

namespace quorvane {

// The folder to check for a path a person gave: a file manager or a drop may
// hand over a delivered file, a platform folder or the Microstock_Ready folder
// rather than the converted folder. A file stands for its folder; a folder
// holding a Microstock_Ready folder stands for itself; a platform folder or
// the output root stands for that Microstock_Ready folder; any other folder
// stands for itself.
QString delivery_folder_for(const QString& path);

// The folder of the sources of a folder delivery_folder_for gave: the folder
// that holds the output root when the output root itself was given.
QString source_folder_for(const QString& delivery_folder);

} // namespace quorvane
