// The publisher's files: read with a bound, written under a temporary name, flushed and renamed,
// so that a reader of the store sees a file whole or not at all.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"

namespace publisher {

// The file's bytes; refused when it holds more than `max_bytes`.
Result<std::string> readFile(const std::string& path, std::size_t max_bytes);

// Writes `bytes` to `path` through `path`.part, flushed, renamed into place, the folder flushed.
// `exclusive`: refuses a file that is there already, and the file gets mode 0600.
Status writeFileAtomically(const std::string& path, const std::string& bytes,
                           bool exclusive = false);

// Hands the file's bytes to `each` in chunks, in order, until it returns false.
Status readChunks(const std::string& path, const std::function<bool(std::string_view)>& each);

// Copies `from` to `to` the way writeFileAtomically writes, handing each chunk copied to `each`
// before the copy is renamed into place; `check` then decides whether it is.
Status copyFileAtomically(const std::string& from, const std::string& to,
                          const std::function<void(std::string_view)>& each,
                          const std::function<Status()>& check);

// Makes the folder and those above it.
Status makeFolders(const std::string& path);

bool pathExists(const std::string& path);

// The regular files below `folder`, as paths relative to it joined by "/", in no given order; a
// link or a special file is refused.
Result<std::vector<std::string>> filesBelow(const std::string& folder);

// The names in `folder` (none when it is missing).
Result<std::vector<std::string>> namesIn(const std::string& folder);

}  // namespace publisher
