// Texts of the toolbar customisation, of the help window and of the main
// frame's notices: their string ids and built-in Spanish table (the English
// ones are in lang/en_EN.toolbars_help.txt and lang/en_EN.frame_notices.txt).
#pragma once

#include <span>

#include <QString>

#include "stringtable.h"

enum ShellStringId : int {
    IDS_TB_OTHER_COMMANDS = 35400,
    IDS_TB_DEFAULT_NAME = 35401, // "%1" is the toolbar's number
    IDS_CUST_CAPTION = 35402,
    IDS_CUST_COMMANDS_PAGE = 35403,
    IDS_CUST_TOOLBARS_PAGE = 35404,
    IDS_CUST_OPTIONS_PAGE = 35405,
    IDS_CUST_CATEGORIES = 35406,
    IDS_CUST_COMMANDS = 35407,
    IDS_CUST_TARGET = 35408,
    IDS_CUST_BUTTONS = 35409,
    IDS_CUST_ADD = 35410,
    IDS_CUST_REMOVE = 35411,
    IDS_CUST_SEPARATOR = 35412,
    IDS_CUST_NAME = 35413,
    IDS_CUST_NEW = 35414,
    IDS_CUST_RENAME = 35415,
    IDS_CUST_DELETE = 35416,
    IDS_CUST_RESET = 35417,
    IDS_CUST_LARGE_ICONS = 35418,
    IDS_CUST_TEXT_LABELS = 35419,
    IDS_CUST_SHORTCUT_TIPS = 35420,
    IDS_CUST_CLOSE = 35421,
    IDS_CUST_HINT = 35422,
    IDS_CUST_MOVE_UP = 35423,
    IDS_CUST_MOVE_DOWN = 35424,
    IDS_HELP_CAPTION = 35450,
    IDS_HELP_CONTENTS = 35451,
    IDS_HELP_BACK = 35452,
    IDS_HELP_FORWARD = 35453,
    IDS_HELP_FIND = 35454,
    IDS_HELP_FIND_NEXT = 35455,
    IDS_HELP_FIND_PREVIOUS = 35456,
    IDS_HELP_NOT_FOUND = 35457, // "%1" is the text looked for
    IDS_RESULT_VIEW_GONE = 35470, // "%s" is the file
};

// The built-in table, for the registration unit.
std::span<const kyt::StringEntry> ShellStrings();

// The text of one of these ids in the interface language (the built-in one
// even where the table was never registered, as in a library test).
QString ShellText(int id);
