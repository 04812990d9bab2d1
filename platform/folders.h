// Paths and the front-end's two folders.
//
// Paths use "/" as separator. Paths read from files written on Windows carry
// "\", which ToSlashes turns into "/". A folder text always
// ends in exactly one "/".
#pragma once

#include <string>
#include <string_view>

namespace kyt {

// Every "\" replaced by "/".
std::string ToSlashes(std::string_view path);

// The folder text with trailing "/" (and "\") removed and one "/" appended;
// "" stays "" and a root stays "/".
std::string WithTrailingSlash(std::string_view folder);

// The part of path after its last "/" (the whole path when it has none).
std::string FileNameOf(std::string_view path);

// The part of path up to and including its last "/" ("" when it has none).
std::string FolderOf(std::string_view path);

// The file name without its last extension ("a/b.sim" -> "b", "b" -> "b").
std::string StemOf(std::string_view path);

// True when path starts with prefix (exact, case-sensitive comparison).
bool HasPrefix(std::string_view path, std::string_view prefix);

// Creates the folder and its missing parents (mode 0777 through the umask).
// Returns false and the system's text in *error when that fails.
[[nodiscard]] bool MakeFolders(const std::string& folder, std::string* error);

bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);

// The working folder: the folder that was current when the program started,
// with one trailing "/"; its "data/" and "sims/" sub-folders exist once it is
// set. Until InitWorkingFolder runs it is the process's current folder.
std::string WorkingFolder();

// Sets the working folder to `folder` (empty: the current folder), creating
// "data/" and "sims/" when missing. Called once at start-up; tests call it to
// point the program at a scratch folder. Returns false (the folder is still
// set) and the system's text when a sub-folder could not be created.
bool InitWorkingFolder(std::string_view folder, std::string* error = nullptr);

// The program folder: the folder of the running executable, ending in "/".
std::string ProgramFolder();

// Replaces the program folder (installs with a separate share folder, tests).
// An empty text goes back to the executable's folder.
void SetProgramFolder(std::string_view folder);

// Both folders back to their start-up values (tests call it in SetUp).
void ResetFolders();

} // namespace kyt
