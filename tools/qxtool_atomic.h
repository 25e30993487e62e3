// Outputs that appear whole or not at all, so that many qxtool processes can
// write into one folder at once and a reader never sees half a file: the
// writer fills a temporary of a unique name beside the output, and a rename
// puts it in place.
#pragma once

#include <functional>
#include <string>

// Calls write(temporaryPath); when it answers true, renames the temporary
// over `out` and answers "". Otherwise (or when the temporary cannot be made
// or renamed) removes the temporary and answers the reason, the writer's own
// when it set `why`.
std::string QXToolWriteAtomically(const std::string& out,
                                  const std::function<bool(const std::string& tmp, std::string& why)>& write);
