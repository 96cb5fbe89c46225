#pragma once

#include <string>

namespace quillmar {

// Whether the running user may write where a later run will write. These
// only ask; nothing is created or changed. False with errno telling why.

// The directory `path` ("" is the current directory) lets the user create,
// replace and remove entries in it. ENOTDIR when it is no directory.
bool canWriteInDirectory(const std::string& path);

// The directory `path` ("" is the current directory) can be listed:
// read and searched. ENOTDIR when it is no directory.
bool canListDirectory(const std::string& path);

// The existing file `path` can be opened for writing. EISDIR when it is a
// directory.
bool canWriteFile(const std::string& path);

}  // namespace quillmar
