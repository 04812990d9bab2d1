// Texts run control shows (in the standard-error view and in its error box),
// by string-table id. The language module may replace each; the program's
// own are Spanish.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

enum class RunMessage : int {
    ResultsNotKept = 5340,       // folder
    ResultsNotPutBack = 5341,    // folder, error, keep folder
    CannotBringResults = 5342,   // why
    CannotBringTables = 5343,    // why
    FolderNotEntered = 5344,     // folder
    CannotKeepEarlier = 5345,    // error
    ResultsFolderUnread = 5346,  // folder
    ResultNameSkipped = 5347,    // the name, as PrintableName gives it
    RemoteFolderUnread = 5348,   // folder
    CannotDownload = 5349,       // file, local folder
    UnfinishedRunPutBack = 5370, // folder
    UnfinishedRunNotPutBack = 5371, // folder, error, keep folder
    SimulatorFailed = 5372,      // the simulator's line
    SimulatorLastErrorLine = 5377, // how it ended, its last error-stream line
    IonsNotFollowed = 5379,      // the simulator's lines that say so
    CannotCreateRemoteFolder = 651,
};

// A file name as a message shows it: in double quotes, each control
// character (line ends, NUL) as \xHH, so the name cannot break the line.
std::string PrintableName(std::string_view name);

// The text with each "%s" replaced by the next argument.
std::string RunMessageText(RunMessage id, std::initializer_list<std::string_view> args = {});
