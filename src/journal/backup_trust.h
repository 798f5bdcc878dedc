// Which backup files may be believed: only what no one but the user running the program (or
// root) could have written, as ssh's StrictModes judges a key file. A planted backup would
// otherwise put its own bytes on the disk at the next "Y".
//
// A file is trusted when it is a plain file owned by the user or root that neither its group nor
// others may write, and every folder from the root down to it is owned by the user or root and
// writable by no one else; a folder that others may write counts only when it is sticky and what
// lies in it on the way is the user's own. On Windows every answer is the user's own (the profile
// is writable by the user and administrators only).
#pragma once

#include <string>

#include "disk/platform.h"

// Empty when the file at `path` is trusted; else why not, as the end of a sentence ("it belongs
// to another user").
std::string DistrustOfFile(platform::Requests& system, const std::string& path);

// The same for a folder that files are to be written into and read from again.
std::string DistrustOfFolder(platform::Requests& system, const std::string& folder);
