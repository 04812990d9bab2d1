/*
 * Finds a command's table entry by id and takes menu captions from the string table, else Spanish.
 */
#include "commands.h"

#include "stringtable.h"

const FrameCommand* FindFrameCommand(int id)
{
    for (const FrameCommand& command : kFrameCommands)
        if (command.id == id) return &command;
    return nullptr;
}

std::string MenuCaption(const MenuLine& line)
{
    std::string text = kyt::LoadString(line.textId);
    return text.empty() ? std::string(line.spanish) : text;
}
