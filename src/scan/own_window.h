// id3v23scan in a console window of its own: double-clicked, or with
// folders or files dropped on it, as people who never open a command
// prompt start it. It asks for the folder where it was given none, looks
// at everything in it with the live count, shows the mislabelled files and
// the counts, asks before it writes anything, repairs, saves the whole
// listing where the user can open it, and waits for a key before its
// window closes.
#pragma once

#include <string>
#include <vector>

namespace scan {

// Returns the exit status, as a run from a command line would.
int ScanInOwnWindow(const std::vector<std::string>& arguments);

}  // namespace scan
