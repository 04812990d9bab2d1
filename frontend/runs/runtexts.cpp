/*
 * Builds the texts run control shows: PrintableName escapes a file name for display, and
 * RunMessageText looks up a message's Spanish text by its enum id and fills its %s holes through
 * the shared string-table loader.
 */
#include "runtexts.h"

#include <array>
#include <iterator>
#include <utility>

#include "stringtable.h"

std::string PrintableName(std::string_view name)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string shown = "\"";
    for (const char c : name) {
        // The cast comes first so that bytes above 0x7F are not negative and the shift below
        // always indexes kHex within 0 to 15.
        const auto u = static_cast<unsigned char>(c);
        // Only bytes below 0x20 and DEL are escaped; bytes from 0x80 up pass through unchanged, so
        // UTF-8 names keep their letters. Example: a, newline, b comes out as a\x0ab inside the
        // quotes.
        if (u < 0x20 || u == 0x7F) {
            shown += "\\x";
            shown += kHex[u >> 4];
            shown += kHex[u & 15];
        } else {
            shown += c;
        }
    }
    return shown + "\"";
}

std::string RunMessageText(RunMessage id, std::initializer_list<std::string_view> args)
{
    // Pairs are keyed by the enum rather than by raw ids, so a renumbered enumerator carries its
    // text with it.
    static constexpr std::pair<RunMessage, const char*> kSpanish[] = {
        {RunMessage::ResultsNotKept,
         "No se han conservado los resultados de esta ejecución: %s tiene los resultados que tenía antes de ella"},
        {RunMessage::ResultsNotPutBack,
         "No se han podido devolver a %s todos los resultados que tenía antes de la ejecución (%s); los demás están "
         "en %s"},
        {RunMessage::CannotBringResults, "No se pueden traer los resultados: %s"},
        {RunMessage::CannotBringTables, "No se pueden traer las tablas: %s"},
        {RunMessage::FolderNotEntered, "no se puede entrar en %s"},
        {RunMessage::CannotKeepEarlier, "No se pueden apartar los resultados anteriores: %s"},
        {RunMessage::ResultsFolderUnread, "SFTP: no se puede leer la carpeta de resultados %s"},
        {RunMessage::ResultNameSkipped,
         "Se ha dejado en la carpeta de resultados el fichero %s: su nombre no es un nombre de fichero simple"},
        {RunMessage::RemoteFolderUnread, "no se puede leer la carpeta remota %s"},
        {RunMessage::CannotDownload, "no se puede descargar %s en %s"},
        {RunMessage::UnfinishedRunPutBack,
         "La última ejecución de esta simulación no terminó: %s tiene otra vez los resultados que tenía antes de ella"},
        {RunMessage::UnfinishedRunNotPutBack,
         "La última ejecución de esta simulación no terminó, y no se han podido devolver a %s todos los resultados "
         "que tenía antes de ella (%s); los demás están en %s"},
        {RunMessage::SimulatorFailed, "El simulador ha rechazado la simulación o ha fallado:\n\n%s"},
        {RunMessage::SimulatorLastErrorLine, "%s\nLo último que escribió en su salida de error:\n%s"},
        {RunMessage::IonsNotFollowed,
         "La simulación ha terminado, pero el simulador dejó iones sin seguir hasta que se pararon; los resultados "
         "los cuentan donde los dejó:\n\n%s"},
        {RunMessage::CannotCreateRemoteFolder, "No se puede crear el directorio remoto: %s"},
    };
    // Converted at compile time into the StringEntry array LoadString takes; the array length
    // follows kSpanish through std::size, so adding a pair needs no other change.
    static constexpr auto kEntries = [] {
        std::array<kyt::StringEntry, std::size(kSpanish)> entries{};
        for (std::size_t i = 0; i < entries.size(); ++i)
            entries[i] = {static_cast<int>(kSpanish[i].first), kSpanish[i].second};
        return entries;
    }();
    return kyt::LoadString(static_cast<int>(id), kEntries, args);
}
