// Terminal attribute strings of the console output. The normal build defines
// NO_A and they are all empty.
#pragma once

#ifdef NO_A
#define TERM_CLEAR ""
#define TERM_BOLD ""
#define TERM_BLUE ""
#define TERM_RED ""
#define TERM_GREEN ""
#define TERM_NORMAL ""
#define TERM_COL70 ""
#else
#define TERM_CLEAR "\033[H\033[2J"
#define TERM_BOLD "\033[1m"
#define TERM_BLUE "\033[34m"
#define TERM_RED "\033[31m"
#define TERM_GREEN "\033[32m"
#define TERM_NORMAL "\033[0m"
#define TERM_COL70 "\033[70G"
#endif
