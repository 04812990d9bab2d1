// The text of a text document: a result file, the error file of a remote run,
// or one of a run's output buffers, as a terminal would show it. A result file that is the simulator's
// binary 3-D histogram is shown as the text table of its grid.
#pragma once

#include <string>
#include <string_view>

class CLockedMemFile;

class CPlainTextDoc
{
public:
    // Reads the file as the document's text and makes path the document's
    // path name. A 3-D histogram (IsHisto3DBinary) is read as a grid, and its
    // text table is shown and also left in "archTemp.tmp" in the current
    // folder. On failure shows the error (641 and the path for a histogram,
    // 415 with the path and the reason for any other file), keeps the text
    // it had and returns false.
    bool LoadFromFile(const std::string& path);
    // Takes the whole buffer as the text (each buffer call holds its lock).
    bool LoadFromBuffer(const CLockedMemFile& buffer);

    // The text, UTF-8.
    const std::string& Text() const { return m_text; }
    const std::string& PathName() const { return m_pathName; }

    // File bytes as UTF-8 text: UTF-8 when they are valid UTF-8, else read
    // as Windows-1252 (the program's 8-bit files); a NUL ends nothing.
    static std::string DecodeText(std::string_view bytes);
    // UTF-8 text as a terminal shows it: a backspace moves back one
    // character and a carriage return to the start of the line, and what
    // follows overwrites what was there (a progress line the simulator
    // rewrites in place reads as its last state). Line feeds end lines.
    static std::string AsTerminalShows(std::string_view text);

private:
    std::string m_text;
    std::string m_pathName;
};
