/*
 * Turns the network library's English error texts into the program's own. SessionErrorText first
 * matches a whole text against the library's texts for known network and name look-up codes. It
 * then matches it against fixed frames that may wrap one inner text, which it translates in turn,
 * and returns anything unmatched as given. SessionMessageText looks up the session's own messages
 * by enum id. Both go through the string-table loader, with either a one-entry table or a local
 * table.
 */
#include "sessiontexts.h"

#include <span>

#include "network.h"
#include "stringtable.h"

namespace {

// A text the library writes, with at most one "%s" (what it wraps or names),
// and the program's own text for it.
struct LibraryText
{
    kyt::StringEntry spanish;
    // The library's English text: matched exactly when it has no %s, else as a prefix and a suffix
    // around the hole.
    std::string_view library;
};

// Longer frames before the shorter ones they begin with.
constexpr LibraryText kLibraryTexts[] = {
    {{5820, "SSHELL: no se puede abrir la conexión: %s"}, "SSHELL: Unable to open connection: %s"},
    {{5821, "SSHELL: la conexión no se estableció a tiempo"}, "SSHELL: Connection timeout"},
    {{5822, "SSHELL: no se puede conectar"}, "SSHELL: Unable to connect"},
    {{5823, "SSHELL: no se puede cambiar el indicador del intérprete remoto"},
     "SSHELL: Unable to change prompt"},
    {{5824, "SSHELL: no se puede iniciar el hilo de recepción"}, "SSHELL: Unable to start thread"},
    {{5825, "El hilo de recepción se ha detenido"}, "Receive thread is down"},
    {{5826, "SFTP: error al establecer la conexión SSH: %s"},
     "SFTP: ssh_init: error during SSH connection setup: %s"},
    {{5827, "SFTP: error al establecer la conexión SSH"},
     "SFTP: ssh_init: error during SSH connection setup"},
    {{5828, "SFTP: establecer la conexión llevó más de %s s"},
     "SFTP: ssh_init: connection set-up took longer than %s s"},
    {{5829, "SFTP: %s"}, "SFTP: ssh_init: %s"},
    {{5830, "el servidor cerró la conexión"}, "the server closed the connection"},
    {{5831, "No se ha podido autenticar al usuario en el servidor"}, "Unable to authenticate"},
    {{5832, "La clave del servidor %s no se conoce; conexión rechazada"},
     "Host key of %s is unknown; connection refused"},
    {{5833, "La clave del servidor %s no coincide con la guardada; conexión rechazada"},
     "Host key of %s does not match the stored key; connection refused"},
    {{5834, "El servidor rechazó el protocolo de autenticación"},
     "Server refused user authentication protocol"},
    {{5835, "El servidor se negó a abrir una sesión"}, "Server refused to open a session"},
    {{5836, "El servidor se negó a iniciar un intérprete u orden"},
     "Server refused to start a shell/command"},
};

// The library's network and name look-up errors, by their codes: the text of
// network error code c is string 5700 + (c - 10000).
struct CodeText
{
    kyt::StringEntry spanish;
    int code;
    bool lookup; // a name look-up's error, else a network error
};
// The same code number can appear under both kinds (10004, 10014, 10036, 10050), so the lookup
// flag picks which library function renders it. The look-up entries do not follow the 5700 rule:
// they use ids from 5810 on, and code 0 takes 5803 or 5819.
constexpr CodeText kCodeTexts[] = {
    {{5704, "Error de red: llamada interrumpida"}, 10004, false},
    {{5713, "Error de red: permiso denegado"}, 10013, false},
    {{5714, "Error de red: dirección incorrecta"}, 10014, false},
    {{5722, "Error de red: argumento no válido"}, 10022, false},
    {{5724, "Error de red: demasiados archivos abiertos"}, 10024, false},
    {{5735, "Error de red: recurso no disponible por el momento"}, 10035, false},
    {{5736, "Error de red: operación en curso"}, 10036, false},
    {{5737, "Error de red: la operación ya está en curso"}, 10037, false},
    {{5738, "Error de red: operación de socket sobre algo que no es un socket"}, 10038, false},
    {{5739, "Error de red: falta la dirección de destino"}, 10039, false},
    {{5740, "Error de red: mensaje demasiado largo"}, 10040, false},
    {{5741, "Error de red: tipo de protocolo erróneo para el socket"}, 10041, false},
    {{5742, "Error de red: opción de protocolo incorrecta"}, 10042, false},
    {{5743, "Error de red: protocolo no admitido"}, 10043, false},
    {{5744, "Error de red: tipo de socket no admitido"}, 10044, false},
    {{5745, "Error de red: operación no admitida"}, 10045, false},
    {{5746, "Error de red: familia de protocolos no admitida"}, 10046, false},
    {{5747, "Error de red: familia de direcciones no admitida por la familia de protocolos"}, 10047, false},
    {{5748, "Error de red: la dirección ya está en uso"}, 10048, false},
    {{5749, "Error de red: no se puede asignar la dirección pedida"}, 10049, false},
    {{5750, "Error de red: la red no funciona"}, 10050, false},
    {{5751, "Error de red: no se puede llegar a la red"}, 10051, false},
    {{5752, "Error de red: la red cortó la conexión al reiniciarse"}, 10052, false},
    {{5753, "Error de red: la conexión se interrumpió en este equipo"}, 10053, false},
    {{5754, "Error de red: el otro extremo ha cortado la conexión"}, 10054, false},
    {{5755, "Error de red: no queda espacio de búfer"}, 10055, false},
    {{5756, "Error de red: el socket ya está conectado"}, 10056, false},
    {{5757, "Error de red: el socket no está conectado"}, 10057, false},
    {{5758, "Error de red: no se puede enviar tras cerrar el socket"}, 10058, false},
    {{5760, "Error de red: se agotó el tiempo de la conexión"}, 10060, false},
    {{5761, "Error de red: conexión rechazada"}, 10061, false},
    {{5764, "Error de red: el servidor no funciona"}, 10064, false},
    {{5765, "Error de red: no hay ruta hasta el servidor"}, 10065, false},
    {{5767, "Error de red: demasiados procesos"}, 10067, false},
    {{5801, "Error de red: cierre ordenado en curso"}, 10101, false},
    {{5803, "Error de red desconocido"}, 0, false},
    {{5810, "La red no funciona"}, 10050, true},
    {{5811, "El servidor no existe"}, 11001, true},
    {{5812, "No se encuentra el servidor"}, 11002, true},
    {{5813, "getaddrinfo: error irrecuperable"}, 11003, true},
    {{5814, "getaddrinfo: nombre válido, sin registro del tipo pedido"}, 11004, true},
    {{5815, "getaddrinfo: se canceló una llamada bloqueante"}, 10004, true},
    {{5816, "getaddrinfo: el nombre no está en el espacio de direcciones del usuario"}, 10014, true},
    {{5817, "getaddrinfo: hay una llamada bloqueante en curso"}, 10036, true},
    {{5818, "getaddrinfo: falta iniciar la biblioteca de red"}, 10093, true},
    {{5819, "gethostbyname: error desconocido"}, 0, true},
};

// Passes the loader a table holding just this entry, so an id and its fallback text stay together
// without a shared table.
std::string Said(const kyt::StringEntry& own, std::initializer_list<std::string_view> args = {})
{
    return kyt::LoadString(own.id, std::span(&own, 1), args);
}

} // namespace

std::string SessionErrorText(std::string_view libraryText)
{
    // Code texts are checked before the frames, so a library text equal to a code's text is never
    // treated as a frame. Each comparison calls the library's text function for that code again on
    // every call.
    for (const CodeText& c : kCodeTexts)
        if (libraryText ==
            (c.lookup ? korvit::net_lookup_error_text(c.code) : korvit::net_error_text(c.code)))
            return Said(c.spanish);
    // Frames are tried in table order and the first match wins, which is why longer frames come
    // first: "SFTP: ssh_init: %s" would otherwise swallow the setup-error frame and leave its
    // words untranslated.
    for (const LibraryText& t : kLibraryTexts) {
        const std::size_t hole = t.library.find("%s");
        if (hole == std::string_view::npos) {
            if (libraryText == t.library) return Said(t.spanish);
            continue;
        }
        const std::string_view before = t.library.substr(0, hole);
        const std::string_view after = t.library.substr(hole + 2);
        // The size check stops a text shorter than prefix plus suffix from matching, where the two
        // would overlap. Example: in "SFTP: ssh_init: %s", before is "SFTP: ssh_init: " (16 chars)
        // and after is empty, so "SFTP: ssh_init: timeout" matches with inner "timeout".
        if (libraryText.size() >= before.size() + after.size() && libraryText.starts_with(before) &&
            libraryText.ends_with(after)) {
            const std::string_view inner =
                libraryText.substr(before.size(), libraryText.size() - before.size() - after.size());
            // The inner text is translated recursively, so a code's text or another frame nested
            // inside is also shown in Spanish. Each frame shown has a non-empty prefix, so each
            // level is shorter and the recursion ends.
            return Said(t.spanish, {SessionErrorText(inner)});
        }
    }
    // Unknown texts pass through unchanged, in English as the library wrote them.
    return std::string(libraryText);
}

std::string SessionMessageText(SessionMessage id, std::initializer_list<std::string_view> args)
{
    // The short entries, EnvironmentScript and the LineEndIn names, have no hole and read as
    // phrases that fit the %s of longer messages such as LineEndIn.
    static constexpr kyt::StringEntry kSpanish[] = {
        {int(SessionMessage::ShellDidNotAnswer), "SSHELL: el intérprete remoto no respondió a %s"},
        {int(SessionMessage::ShellDidNotAnswerInTime),
         "SSHELL: el intérprete remoto no respondió a tiempo a %s"},
        {int(SessionMessage::EnvironmentScript), "el script de entorno"},
        {int(SessionMessage::LineEndIn),
         "SSHELL: %s de la ejecución contiene un salto de línea y no se puede enviar"},
        {int(SessionMessage::LineEndInFolder), "la carpeta"},
        {int(SessionMessage::LineEndInScript), "el script"},
        {int(SessionMessage::LineEndInExecutable), "el ejecutable"},
        {int(SessionMessage::LineEndInName), "el nombre"},
        {int(SessionMessage::ShellNotSetUp),
         "SSHELL: no se ha podido preparar la sesión del intérprete remoto"},
        {int(SessionMessage::ConnectionEndedDuringRun),
         "SSHELL: la conexión terminó mientras el simulador trabajaba"},
        {int(SessionMessage::SftpNotSetUp), "SFTP: no se ha podido establecer la conexión"},
        {int(SessionMessage::CannotUpload), "SFTP: no se puede subir %s como %s"},
    };
    // The enum's values serve directly as the string-table ids.
    return kyt::LoadString(static_cast<int>(id), kSpanish, args);
}
