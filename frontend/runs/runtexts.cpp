#include "runtexts.h"

#include <utility>

#include "stringtable.h"

std::string RunTextOf(RunText id, std::initializer_list<std::string_view> args)
{
    static constexpr std::pair<RunText, const char*> kSpanish[] = {
        {RunText::ResultsNotKept,
         "No se han conservado los resultados de esta ejecución: %s tiene los resultados que tenía antes de ella"},
        {RunText::ResultsNotPutBack,
         "No se han podido devolver a %s todos los resultados que tenía antes de la ejecución (%s); los demás están "
         "en %s"},
        {RunText::CannotBringResults, "No se pueden traer los resultados: %s"},
        {RunText::CannotBringTables, "No se pueden traer las tablas: %s"},
        {RunText::FolderNotEntered, "no se puede entrar en %s"},
        {RunText::CannotKeepEarlier, "No se pueden apartar los resultados anteriores: %s"},
        {RunText::ResultsFolderUnread, "SFTP: no se puede leer la carpeta de resultados %s"},
        {RunText::RemoteFolderUnread, "no se puede leer la carpeta remota %s"},
        {RunText::CannotDownload, "no se puede descargar %s en %s"},
        {RunText::CannotCreateRemoteFolder, "No se puede crear el directorio remoto: %s"},
    };
    std::string text = kyt::LoadString(static_cast<int>(id));
    if (text.empty())
        for (const auto& [key, spanish] : kSpanish)
            if (key == id) text = spanish;
    return kyt::FormatString(text, args);
}
