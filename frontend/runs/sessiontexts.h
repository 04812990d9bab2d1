// What goes wrong on a run's connection, in the interface's language. The
// secure-shell library says it in its own (English) words; those it is known
// to say are recognised here by kind (a network or name look-up error code, a
// failed log-in, a frame such as "SSHELL: Unable to open connection: ...")
// and said again from the string tables. The front-end's own texts about the
// connection are string-table texts too.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// The library's text in the interface's language; a text of no known kind
// is given back as the library wrote it.
std::string SessionErrorText(std::string_view libraryText);

// The front-end's own texts about a run's connection, by string-table id.
enum class SessionMessage : int {
    ShellDidNotAnswer = 5840,       // command
    ShellDidNotAnswerInTime = 5841, // command
    EnvironmentScript = 5842,       // the command that runs the environment script
    LineEndIn = 5843,               // one of the four words below
    LineEndInFolder = 5844,
    LineEndInScript = 5845,
    LineEndInExecutable = 5846,
    LineEndInName = 5847,
    ShellNotSetUp = 5848,
    ConnectionEndedDuringRun = 5849,
    SftpNotSetUp = 5850,
    CannotUpload = 5851, // local file, remote name
};

// The text with each "%s" replaced by the next argument.
std::string SessionMessageText(SessionMessage id, std::initializer_list<std::string_view> args = {});
