// A scratch directory for the package extraction targets, and the checks run after every
// extraction, whether it succeeded or not. The scratch directory lies alone in a private
// temporary directory that is removed when the process exits.
#pragma once

#include <filesystem>

namespace velmora::fuzz {

// Empties the scratch directory (also when an earlier input left unreadable or unwritable
// folders in it) and returns its path.
const std::filesystem::path& fresh_scratch();

// Aborts, naming the offending path, when the last extraction wrote beside the scratch
// directory or at the absolute path that the hostile seeds aim at, or left in the scratch
// directory a symlink that resolves outside it, a file that shares its inode with a file
// outside it (a hard link out), a special file, or a set-user-id, set-group-id or sticky bit.
void check_scratch();

}  // namespace velmora::fuzz
