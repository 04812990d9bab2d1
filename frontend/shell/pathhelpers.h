// Small helpers shared by the front-end: path comparison and normalisation,
// the file-name part of a path, the screen's colour depth and a test of an
// auto-reset event that does not consume it.
#pragma once

#include <string>
#include <string_view>

// True when both texts name the same file: each is made absolute and
// canonical (symbolic links, "." and ".." resolved as far as the path exists)
// and the results are compared case-sensitively, as the file system does.
bool PathsEqual(std::string_view a, std::string_view b);

// Bits per pixel reduced to one of 32, 24, 16, 8, 4 or 0 (below 4).
int ReduceColorDepth(int bitsPerPixel);

// The primary screen's depth reduced as above; 0 without a screen.
int GetColorDepth();

// Tests an auto-reset event without consuming it: a zero-time wait takes the
// signal, so it is set again. Event is any type with `bool Wait(unsigned ms)`
// (true when signalled) and `void Set()`.
template <class Event> bool IsEventSet(Event& event)
{
    if (!event.Wait(0)) return false;
    event.Set();
    return true;
}

// Turns a folder text into the program's form: "\" becomes "/", leading "/"
// are removed unless keepLeading, one trailing "/" is ensured and doubled
// separators collapse. A local folder that is neither absolute nor begins with
// a drive ("C:") is placed under workingFolder + "sims/" (workingFolder ends
// in "/"); one already under it keeps its leading "/", so normalising twice
// changes nothing. Returns false and leaves the path unchanged when it is empty, or
// becomes empty once its leading separators are gone.
[[nodiscard]] bool NormalizePath(std::string& path, bool keepLeading, bool local,
                                 std::string_view workingFolder);
// The same under the program's working folder.
[[nodiscard]] bool NormalizePath(std::string& path, bool keepLeading, bool local);

// The last component of the path ("a/b/c.txt" gives "c" or "c.txt"); the
// extension is the text from the last "." of that component.
std::string FileNameOfPath(std::string_view path, bool withExtension);
