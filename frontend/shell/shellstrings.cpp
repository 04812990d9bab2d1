#include "shellstrings.h"

#include <array>

namespace {

constexpr auto kShellStrings = std::to_array<kyt::StringEntry>({
    {IDS_TB_OTHER_COMMANDS, "Otros botones"},
    {IDS_TB_DEFAULT_NAME, "Personalizada %1"},
    {IDS_CUST_CAPTION, "Personalizar"},
    {IDS_CUST_COMMANDS_PAGE, "Comandos"},
    {IDS_CUST_TOOLBARS_PAGE, "Barras de herramientas"},
    {IDS_CUST_OPTIONS_PAGE, "Opciones"},
    {IDS_CUST_CATEGORIES, "Categorías:"},
    {IDS_CUST_COMMANDS, "Comandos:"},
    {IDS_CUST_TARGET, "Barra:"},
    {IDS_CUST_BUTTONS, "Botones de la barra:"},
    {IDS_CUST_ADD, "Añadir >"},
    {IDS_CUST_REMOVE, "< Quitar"},
    {IDS_CUST_SEPARATOR, "Separador"},
    {IDS_CUST_NAME, "Nombre de la barra:"},
    {IDS_CUST_NEW, "&Nueva"},
    {IDS_CUST_RENAME, "Cambiar &nombre"},
    {IDS_CUST_DELETE, "&Eliminar"},
    {IDS_CUST_RESET, "&Restablecer"},
    {IDS_CUST_LARGE_ICONS, "Iconos grandes"},
    {IDS_CUST_TEXT_LABELS, "Mostrar el texto bajo los iconos"},
    {IDS_CUST_SHORTCUT_TIPS, "Mostrar las teclas de método abreviado en la información de los botones"},
    {IDS_CUST_CLOSE, "Cerrar"},
    {IDS_CUST_HINT, "Arrastre un comando a una barra de herramientas, o elija la barra y pulse Añadir."},
    {IDS_CUST_MOVE_UP, "Subir"},
    {IDS_CUST_MOVE_DOWN, "Bajar"},
    {IDS_HELP_CAPTION, "Ayuda de Vorniq GUI"},
    {IDS_HELP_CONTENTS, "Contenido"},
    {IDS_HELP_BACK, "Atrás"},
    {IDS_HELP_FORWARD, "Adelante"},
    {IDS_HELP_FIND, "Buscar en la página:"},
    {IDS_HELP_FIND_NEXT, "Siguiente"},
    {IDS_HELP_FIND_PREVIOUS, "Anterior"},
    {IDS_HELP_NOT_FOUND, "No se encuentra «%1» en esta página."},
    {IDS_RESULT_VIEW_GONE,
     "Se ha cerrado la ventana de %s: la ejecución que acaba de terminar no ha dejado ese fichero."},
});

} // namespace

std::span<const kyt::StringEntry> ShellStrings()
{
    return kShellStrings;
}

QString ShellText(int id)
{
    std::string text = kyt::LoadString(id);
    if (text.empty())
        for (const kyt::StringEntry& entry : kShellStrings)
            if (entry.id == id) text = entry.text;
    return QString::fromStdString(text);
}
