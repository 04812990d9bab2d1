/*
 * Holds the built-in Spanish texts of the run set-up sheet and the data-source dialog as id and
 * text pairs, and hands them out as a read-only span over one static array.
 */
#include "runsetupstrings.h"

namespace {

// Entry 461 is a format with two %lu holes, so whoever shows it must pass two unsigned long
// values, the lower limit first; 448 and 599 share a text but stay separate ids.
constexpr kyt::StringEntry kRunSetupStrings[] = {
    {407, "Conexión"},
    {408, "Ficheros y Rutas"},
    {420, "Añadir"},
    {421, "Eliminar"},
    {432, "Debe rellenar todos los campos"},
    {444, "Host Remoto"},
    {445, "Nombre de Usuario"},
    {446, "Contraseña"},
    {447, "Versión"},
    {448, "Puerto"},
    {449, "Tipo de Shell"},
    {450, "Compresión"},
    {451, "Script"},
    {452, "Simulación Local"},
    {453, "Opciones de Log SSH"},
    {454, "Guardar Sesión"},
    {455, "Tablas a subir"},
    {456, "Resultados a NO bajar"},
    {457, "Tablas a bajar"},
    {458, "Directorio remoto"},
    {459, "Directorio remoto de tablas"},
    {460, "Directorio remoto de resultados"},
    {461, "Intervalo de bajada de resultados (ms) [%lu-%lu]"},
    {462, "Rutas remotas"},
    {463, "Bloquear"},
    {464, "Ejecutar"},
    {502, "Opciones SSH"},
    {503, "Opciones Proxy"},
    {504, "Tipo de Proxy"},
    {505, "Proxy Host"},
    {506, "Nombre Usuario Proxy"},
    {507, "Contraseña Proxy"},
    {508, "Puerto Proxy"},
    {509, "Hacer DNS Lookup"},
    {510, "Comando Telnet"},
    {599, "Puerto"},
    {600, "Usuario"},
    {601, "Contraseña"},
    {602, "Aceptar"},
    {603, "Cancelar"},
    {604, "Origen de Datos"},
};

} // namespace

// The span covers the whole array, so its size follows each entry added above without a separate
// count.
std::span<const kyt::StringEntry> RunSetupStrings() { return kRunSetupStrings; }
