// Failures of the simulator's libraries.
//
// Library code never ends the process: it throws SimError carrying the exact
// text the program prints and the exit code of its family. tracksim's main
// catches it, writes the text on the error stream and exits with the code, so
// every error path can be exercised in-process by the tests.
#pragma once

#include <exception>
#include <string>
#include <string_view>

// Exit-code families of the simulator.
enum SimExit : int {
    EXIT_FILE_READ = 300,      // a file cannot be opened or read (also a missing argument)
    EXIT_FILE_WRITE = 301,     // a file cannot be written
    EXIT_NO_MEMORY = 302,      // out of memory
    EXIT_PRECONDITION = 400,   // a class invariant or precondition was violated
    EXIT_TOO_MANY_SITES = 401, // more than 30 basis sites in a layer
    EXIT_RARE_EVENT = 402,     // bad RareEvent or more than 20 splitting levels
    EXIT_NO_WEIGHT_3D = 403,   // no weight for the 3-D map
    EXIT_TOO_MANY_ATOMS = 404, // more than 10 species
    EXIT_NO_LAYER = 405,       // no layer contains a particle's depth
    EXIT_DOSE_JOIN = 406,      // dose-step join without a following block
    EXIT_TABLE_RANGE = 407,    // energy or impact parameter beyond the scattering tables
    EXIT_FLAT = 500,           // FLAT cannot be derived
    EXIT_DOSE = 501,           // dose distribution larger than the dose
    EXIT_STOPPING_MODEL = 502, // unknown stopping model
    EXIT_IONIZATION_MODEL = 503, // unknown ionization model
    EXIT_UNCLOSED_TEXT = 600,  // unclosed bracketed text (also a word that is not a number)
    EXIT_TOO_MANY_VALUES = 601, // too many list values
    EXIT_NOT_BOOLEAN = 602,    // a word that is no boolean
};

class SimError : public std::exception {
public:
    // text is printed as it stands (it carries its own line end).
    SimError(int code, std::string text) : Code(code), Text(std::move(text)) {}
    const char* what() const noexcept override { return Text.c_str(); }

    int Code;
    std::string Text;
};

// "# Error: <where>, <text>\n" with the family exit code.
[[noreturn]] void SimFail(int code, std::string_view where, std::string_view text);

// Throws a SimError whose text is exactly `text` (for the few messages that do
// not follow the "# Error: Class::Method, text" form).
[[noreturn]] void SimFailRaw(int code, std::string text);

// A violated precondition; the diagnostic quotes the condition as written and
// points the user at the parameter file (never at a source file or line, which
// mean nothing to the user).
[[noreturn]] void SimPreconditionFailed(const char* condition);

// Stops with a diagnostic quoting `text` (the condition in the simulator's own
// spelling, e.g. "Begin!=0L") when `cond` is false.
#define SIM_REQUIRE(cond, text)                                                                            \
    do {                                                                                                   \
        if (!(cond)) ::SimPreconditionFailed(text);                                                        \
    } while (0)

// "printf"-style formatting in the C locale, for messages and file lines.
std::string SimFormat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A progress text that the next one replaces (a countdown while a table is
// computed). It is shown only when the error stream is a terminal: in a log
// or a front-end's pane it would be noise. The line is cleared first and the
// cursor goes back to its start, so the next line writes over it whole.
void ShowProgress(const std::string& text);
