// The main frame's commands and the resources that carry them: menu 128 (no
// document open), menu 129 (documents open), the toolbar list menu 131, the
// standard toolbar 128 and the accelerator table 128.
//
// Menu captions are string-table texts in a block of their own, so that the
// English language module translates them like every other text; a caption
// the module lacks shows the built-in Spanish one.
#pragma once

#include <array>
#include <string>
#include <string_view>

// Command identifiers.
enum CommandId : int {
    ID_SIM_START_DIRECT = 161, // "Iniciar" (list and tree popup)
    ID_SIM_STOP_DIRECT = 162,  // "Detener" (list and tree popup)
    ID_PREFERENCES = 180,
    ID_SIM_SAVEAS = 182,
    ID_VIEW_FULLSCREEN = 185,
    ID_VIEW_CUSTOMIZE = 32770,
    ID_VIEW_TOOLBARS_PLACEHOLDER = 32771,
    ID_VIEW_SIMTREE = 32792,
    ID_VIEW_USER_TOOLBAR1 = 32793,
    ID_VIEW_USER_TOOLBAR10 = 32802,
    ID_VIEW_SIMLIST = 32803,
    ID_WINDOW_MANAGER = 32823,
    ID_SIM_PROPERTIES2 = 32847, // menu 129
    ID_SIM_START2 = 32848,
    ID_SIM_STOP2 = 32849,
    ID_SIM_START = 32852, // menu 128
    ID_SIM_STOP = 32853,
    ID_SIM_PROPERTIES = 32854,
    ID_SIM_DUPLICATE = 32855,
    ID_SIM_DUPLICATE2 = 32856,
    ID_VERSION_CONTROL = 32860,
    ID_SIM_REFRESH = 32866,
    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_FILE_CLOSE = 57602,
    ID_FILE_PRINT_SETUP = 57606,
    ID_FILE_PRINT = 57607,
    ID_FILE_PRINT_PREVIEW = 57609,
    ID_EDIT_COPY = 57634,
    ID_EDIT_CUT = 57635,
    ID_EDIT_FIND = 57636,
    ID_EDIT_PASTE = 57637,
    ID_EDIT_REPEAT = 57640,
    ID_EDIT_SELECT_ALL = 57642,
    ID_EDIT_UNDO = 57643,
    ID_WINDOW_ARRANGE = 57649,
    ID_WINDOW_CASCADE = 57650,
    ID_WINDOW_TILE_HORZ = 57651,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_HELP_INDEX = 57667,
    ID_CONTEXT_HELP = 57669,
    ID_HELP = 57670,
    ID_HELP_FINDER = 57671,
    ID_NEXT_PANE = 57680,
    ID_PREV_PANE = 57681,
    ID_VIEW_TOOLBAR = 59392,
    ID_VIEW_STATUS_BAR = 59393,
};

// When a command of the frame is enabled.
enum class CommandRule : unsigned char {
    Always,             // enabled whenever the frame is
    SimulationOpen,     // at least one simulation is open
    SelectedNotRunning, // a simulation is selected and does not run
    SelectedRunning,    // a simulation is selected and runs
    SingleTree,         // not in the one-tree-per-simulation mode
    UserToolbarExists,  // only when that user toolbar exists
    ActiveDocument,     // a document window is active
    ActiveView,         // the active document's view takes the command now
    Never,              // offered by the menus for views that do not carry it out
};

// What a command does (the frame's handler). The toggles also show a check
// mark while what they toggle is visible.
enum class CommandAction : unsigned char {
    NewSimulation,
    OpenSimulation,
    SaveAs,
    Properties,       // selected, else first: message 645 when running, else WM_SIM_PROPERTIES
    StartMessage,     // selected, else first: WM_SIM_START when not running
    StopMessage,      // selected, else first: WM_SIM_STOP when running
    DuplicateMessage, // selected, else first: WM_SIM_DUPLICATE
    RefreshMessage,   // selected, else first: WM_SIM_REFRESH
    StartDirect,      // selected: run control start, then the run status refreshed
    StopDirect,       // selected: run control stop without waiting, then the run status refreshed
    PreferencesSheet,
    VersionsSheet,
    FullScreen,
    ToggleListBar,
    ToggleTreeBar,
    ToggleUserToolbar,
    Customize,
    WindowManager,
    HelpTopics,
    ContextHelp,
    About,
    Exit,
    CloseDocument,
    ToggleToolbar,
    ToggleStatusBar,
    WindowCascade,
    WindowTile,
    WindowArrange,
    NextPane,
    PrevPane,
    ViewCommand, // carried out by the active document's view
    PrintSetup,  // the page set-up dialog: the page every later print uses
};

struct FrameCommand
{
    int id;
    CommandRule rule;
    CommandAction action;
};

namespace commands_detail {
using R = CommandRule;
using A = CommandAction;
} // namespace commands_detail

// Every command the frame handles or offers, with its rule and handler.
inline constexpr auto kFrameCommands = [] {
    using namespace commands_detail;
    return std::to_array<FrameCommand>({
        {ID_FILE_NEW, R::Always, A::NewSimulation},
        {ID_FILE_OPEN, R::Always, A::OpenSimulation},
        {ID_SIM_SAVEAS, R::SimulationOpen, A::SaveAs},
        {ID_SIM_PROPERTIES, R::Always, A::Properties},
        {ID_SIM_PROPERTIES2, R::Always, A::Properties},
        {ID_SIM_START, R::Always, A::StartMessage},
        {ID_SIM_START2, R::Always, A::StartMessage},
        {ID_SIM_STOP, R::Always, A::StopMessage},
        {ID_SIM_STOP2, R::Always, A::StopMessage},
        {ID_SIM_DUPLICATE, R::Always, A::DuplicateMessage},
        {ID_SIM_DUPLICATE2, R::Always, A::DuplicateMessage},
        {ID_SIM_REFRESH, R::Always, A::RefreshMessage},
        {ID_SIM_START_DIRECT, R::SelectedNotRunning, A::StartDirect},
        {ID_SIM_STOP_DIRECT, R::SelectedRunning, A::StopDirect},
        {ID_PREFERENCES, R::Always, A::PreferencesSheet},
        {ID_VERSION_CONTROL, R::Always, A::VersionsSheet},
        {ID_VIEW_FULLSCREEN, R::Always, A::FullScreen},
        {ID_VIEW_SIMLIST, R::Always, A::ToggleListBar},
        {ID_VIEW_SIMTREE, R::SingleTree, A::ToggleTreeBar},
        {32793, R::UserToolbarExists, A::ToggleUserToolbar},
        {32794, R::UserToolbarExists, A::ToggleUserToolbar},
        {32795, R::UserToolbarExists, A::ToggleUserToolbar},
        {32796, R::UserToolbarExists, A::ToggleUserToolbar},
        {32797, R::UserToolbarExists, A::ToggleUserToolbar},
        {32798, R::UserToolbarExists, A::ToggleUserToolbar},
        {32799, R::UserToolbarExists, A::ToggleUserToolbar},
        {32800, R::UserToolbarExists, A::ToggleUserToolbar},
        {32801, R::UserToolbarExists, A::ToggleUserToolbar},
        {32802, R::UserToolbarExists, A::ToggleUserToolbar},
        {ID_VIEW_CUSTOMIZE, R::Always, A::Customize},
        {ID_WINDOW_MANAGER, R::Always, A::WindowManager},
        {ID_HELP_INDEX, R::Always, A::HelpTopics},
        {ID_HELP_FINDER, R::Always, A::HelpTopics},
        {ID_HELP, R::Always, A::HelpTopics},
        {ID_CONTEXT_HELP, R::Always, A::ContextHelp},
        {ID_APP_ABOUT, R::Always, A::About},
        {ID_APP_EXIT, R::Always, A::Exit},
        {ID_FILE_CLOSE, R::ActiveDocument, A::CloseDocument},
        {ID_VIEW_TOOLBAR, R::Always, A::ToggleToolbar},
        {ID_VIEW_STATUS_BAR, R::Always, A::ToggleStatusBar},
        {ID_WINDOW_CASCADE, R::ActiveDocument, A::WindowCascade},
        {ID_WINDOW_TILE_HORZ, R::ActiveDocument, A::WindowTile},
        {ID_WINDOW_ARRANGE, R::ActiveDocument, A::WindowArrange},
        {ID_NEXT_PANE, R::ActiveDocument, A::NextPane},
        {ID_PREV_PANE, R::ActiveDocument, A::PrevPane},
        // The views say which of these they take.
        {ID_EDIT_COPY, R::ActiveView, A::ViewCommand},
        {ID_EDIT_SELECT_ALL, R::ActiveView, A::ViewCommand},
        {ID_EDIT_CUT, R::ActiveView, A::ViewCommand},
        {ID_EDIT_PASTE, R::ActiveView, A::ViewCommand},
        {ID_EDIT_UNDO, R::ActiveView, A::ViewCommand},
        {ID_EDIT_FIND, R::ActiveView, A::ViewCommand},
        {ID_EDIT_REPEAT, R::ActiveView, A::ViewCommand},
        {ID_FILE_PRINT, R::ActiveView, A::ViewCommand},
        {ID_FILE_PRINT_PREVIEW, R::ActiveView, A::ViewCommand},
        {ID_FILE_PRINT_SETUP, R::Always, A::PrintSetup},
    });
}();

// The table's entry for a command, or null.
const FrameCommand* FindFrameCommand(int id);

// One line of a menu resource: a pop-up opens (kPopup) or closes (kPopupEnd),
// a separator (command 0) or a command item. textId is the caption's string
// id and spanish its built-in text ("\t" separates the shortcut text).
struct MenuLine
{
    int command;
    int textId;
    std::string_view spanish;
};
inline constexpr int kPopup = -1;
inline constexpr int kPopupEnd = -2;

namespace commands_detail {
inline constexpr MenuLine kEnd{kPopupEnd, 0, {}};
inline constexpr MenuLine kSeparator{0, 0, {}};
} // namespace commands_detail

// Menu 128: the main window's menu while no document is open.
inline constexpr auto kMenu128 = [] {
    using namespace commands_detail;
    return std::to_array<MenuLine>({
        {kPopup, 31001, "&Archivo"},
        {ID_FILE_NEW, 31010, "&Nueva Simulación\tCtrl+N"},
        {ID_FILE_OPEN, 31011, "&Abrir...\tCtrl+O"},
        {ID_SIM_SAVEAS, 31012, "&Guardar Como...\tCtrl+S"},
        kSeparator,
        {ID_FILE_PRINT_SETUP, 31013, "Configurar &impresora..."},
        kSeparator,
        {ID_APP_EXIT, 31014, "&Salir"},
        kEnd,
        {kPopup, 31002, "&Simulación"},
        {ID_SIM_PROPERTIES, 31020, "&Propiedades"},
        kSeparator,
        {ID_SIM_START, 31021, "&Iniciar"},
        {ID_SIM_STOP, 31022, "&Detener"},
        {ID_SIM_REFRESH, 31023, "&Actualizar"},
        kSeparator,
        {ID_SIM_DUPLICATE, 31024, "D&uplicar"},
        kEnd,
        {kPopup, 31003, "&Ver"},
        {kPopup, 31030, "&Barra de Herramientas"},
        {ID_VIEW_TOOLBARS_PLACEHOLDER, 31031, "Barras"},
        kEnd,
        {ID_VIEW_STATUS_BAR, 31032, "Barra de &estado"},
        kSeparator,
        {ID_VIEW_FULLSCREEN, 31033, "&Pantalla Completa\tF11"},
        kEnd,
        {kPopup, 31004, "&Herramientas"},
        {ID_PREFERENCES, 31040, "&Opciones..."},
        {ID_VERSION_CONTROL, 31041, "&Control de Versiones"},
        kSeparator,
        {ID_VIEW_CUSTOMIZE, 31042, "&Personalizar..."},
        kEnd,
        {kPopup, 31005, "A&yuda"},
        {ID_HELP_FINDER, 31050, "&Temas de Ayuda"},
        kSeparator,
        {ID_APP_ABOUT, 31051, "Acerca &de..."},
        kEnd,
    });
}();

// Menu 129: the main window's menu while documents are open.
inline constexpr auto kMenu129 = [] {
    using namespace commands_detail;
    return std::to_array<MenuLine>({
        {kPopup, 31001, "&Archivo"},
        {ID_FILE_NEW, 31010, "&Nueva Simulación\tCtrl+N"},
        {ID_FILE_OPEN, 31011, "&Abrir...\tCtrl+O"},
        {ID_FILE_CLOSE, 31015, "&Cerrar"},
        {ID_SIM_SAVEAS, 31012, "&Guardar Como...\tCtrl+S"},
        kSeparator,
        {ID_FILE_PRINT, 31016, "&Imprimir...\tCtrl+P"},
        {ID_FILE_PRINT_PREVIEW, 31017, "&Vista preliminar"},
        {ID_FILE_PRINT_SETUP, 31013, "Configurar &impresora..."},
        kSeparator,
        {ID_APP_EXIT, 31014, "&Salir"},
        kEnd,
        {kPopup, 31006, "&Edición"},
        {ID_EDIT_UNDO, 31060, "&Deshacer\tCtrl+Z"},
        kSeparator,
        {ID_EDIT_CUT, 31061, "Cor&tar\tCtrl+X"},
        {ID_EDIT_COPY, 31062, "&Copiar\tCtrl+C"},
        {ID_EDIT_PASTE, 31063, "&Pegar\tCtrl+V"},
        kSeparator,
        {ID_EDIT_SELECT_ALL, 31064, "Seleccionar &todo\tCtrl+A"},
        {ID_EDIT_FIND, 31065, "&Buscar...\tCtrl+F"},
        {ID_EDIT_REPEAT, 31066, "Buscar &siguiente\tF3"},
        kEnd,
        {kPopup, 31002, "&Simulación"},
        {ID_SIM_PROPERTIES2, 31020, "&Propiedades"},
        kSeparator,
        {ID_SIM_START2, 31021, "&Iniciar"},
        {ID_SIM_STOP2, 31022, "&Detener"},
        {ID_SIM_REFRESH, 31023, "&Actualizar"},
        kSeparator,
        {ID_SIM_DUPLICATE2, 31024, "D&uplicar"},
        kEnd,
        {kPopup, 31003, "&Ver"},
        {kPopup, 31030, "&Barra de Herramientas"},
        {ID_VIEW_TOOLBARS_PLACEHOLDER, 31031, "Barras"},
        kEnd,
        {ID_VIEW_STATUS_BAR, 31032, "Barra de &estado"},
        kSeparator,
        {ID_VIEW_FULLSCREEN, 31033, "&Pantalla Completa\tF11"},
        kEnd,
        {kPopup, 31004, "&Herramientas"},
        {ID_PREFERENCES, 31043, "&Preferencias..."},
        {ID_VERSION_CONTROL, 31041, "&Control de Versiones"},
        kSeparator,
        {ID_VIEW_CUSTOMIZE, 31042, "&Personalizar..."},
        kEnd,
        {kPopup, 31007, "Ve&ntana"},
        {ID_WINDOW_CASCADE, 31070, "&Cascada"},
        {ID_WINDOW_TILE_HORZ, 31071, "&Mosaico"},
        {ID_WINDOW_ARRANGE, 31072, "&Organizar iconos"},
        kSeparator,
        {ID_WINDOW_MANAGER, 107, "&Ventanas..."},
        kEnd,
        {kPopup, 31005, "A&yuda"},
        {ID_HELP_FINDER, 31050, "&Temas de Ayuda"},
        kSeparator,
        {ID_APP_ABOUT, 31051, "Acerca &de..."},
        kEnd,
    });
}();

// Menu 131's pop-up by position: 0 standard toolbar, 1 simulations list,
// 2 simulations tree, 3-12 the user toolbars, 13 a separator, 14 customise.
inline constexpr std::array<int, 15> kMenu131 = {
    ID_VIEW_TOOLBAR, ID_VIEW_SIMLIST, ID_VIEW_SIMTREE, 32793, 32794,
    32795,           32796,           32797,           32798, 32799,
    32800,           32801,           32802,           0,     ID_VIEW_CUSTOMIZE};
// The string ids of positions 0, 1, 2 and 14 (their English texts sit 2000 above).
inline constexpr std::array<int, 4> kMenu131TextIds = {538, 539, 540, 541};
inline constexpr std::array<int, 4> kMenu131TextPositions = {0, 1, 2, 14};

// Toolbar 128, buttons in order, 0 a separator.
inline constexpr std::array<int, 20> kToolbar128 = {ID_FILE_NEW,
                                                    ID_FILE_OPEN,
                                                    0,
                                                    ID_SIM_SAVEAS,
                                                    0,
                                                    ID_EDIT_CUT,
                                                    ID_EDIT_COPY,
                                                    ID_EDIT_PASTE,
                                                    0,
                                                    ID_SIM_START_DIRECT,
                                                    ID_SIM_STOP_DIRECT,
                                                    0,
                                                    ID_FILE_PRINT,
                                                    0,
                                                    ID_APP_ABOUT,
                                                    0,
                                                    ID_CONTEXT_HELP,
                                                    ID_HELP_INDEX,
                                                    0,
                                                    ID_VERSION_CONTROL};

struct Accelerator
{
    std::string_view keys; // as QKeySequence reads them
    int command;
};

// Accelerator table 128. The plain keys of the simulations list and tree
// (P for properties, Delete for a result) act only where those have the
// focus, so they belong to those controls, not to the frame.
inline constexpr auto kAccelerators128 = std::to_array<Accelerator>({
    {"Ctrl+N", ID_FILE_NEW},        {"Ctrl+O", ID_FILE_OPEN},
    {"Ctrl+S", ID_SIM_SAVEAS},      {"Ctrl+P", ID_FILE_PRINT},
    {"Ctrl+C", ID_EDIT_COPY},       {"Ctrl+Ins", ID_EDIT_COPY},
    {"Ctrl+X", ID_EDIT_CUT},        {"Shift+Del", ID_EDIT_CUT},
    {"Ctrl+V", ID_EDIT_PASTE},      {"Shift+Ins", ID_EDIT_PASTE},
    {"Ctrl+Z", ID_EDIT_UNDO},       {"Alt+Backspace", ID_EDIT_UNDO},
    {"Ctrl+A", ID_EDIT_SELECT_ALL}, {"Ctrl+F", ID_EDIT_FIND},
    {"F3", ID_EDIT_REPEAT},         {"F1", ID_HELP},
    {"Shift+F1", ID_CONTEXT_HELP},  {"F6", ID_NEXT_PANE},
    {"Shift+F6", ID_PREV_PANE},     {"F11", ID_VIEW_FULLSCREEN},
});

// The caption of a menu line in the interface language: the language
// module's text for its id, else the built-in Spanish.
std::string MenuCaption(const MenuLine& line);
