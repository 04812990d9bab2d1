// What the secure-shell library says went wrong, as the user reads it: the
// library's own texts (taken from the library, not copied) said in Spanish
// by the program's table and, with the English module, as the library says
// them.
#include "sessiontexts.h"

#include <gtest/gtest.h>

#include <string>

#include "network.h"
#include "stringtable.h"

namespace {

class SessionTexts : public ::testing::Test
{
protected:
    void SetUp() override { kyt::ResetStringTable(); }
    void TearDown() override { kyt::ResetStringTable(); }
};

const std::string kRefused = korvit::net_error_text(korvit::NET_ERR_CONNECTION_REFUSED);
const std::string kNoHost = korvit::net_lookup_error_text(11001);

TEST_F(SessionTexts, TheLibrarysTextsAreSaidInSpanishByKindAndFrame)
{
    struct Case
    {
        std::string library;
        std::string spanish;
    } cases[] = {
        {kRefused, "Error de red: conexión rechazada"},
        {"Unable to authenticate", "No se ha podido autenticar al usuario en el servidor"},
        {"SSHELL: Unable to open connection: " + kRefused,
         "SSHELL: no se puede abrir la conexión: Error de red: conexión rechazada"},
        {"SSHELL: Unable to open connection: " + kNoHost,
         "SSHELL: no se puede abrir la conexión: El servidor no existe"},
        {"SFTP: ssh_init: " + kRefused, "SFTP: Error de red: conexión rechazada"},
        {"SFTP: ssh_init: error during SSH connection setup: the server closed the connection",
         "SFTP: error al establecer la conexión SSH: el servidor cerró la conexión"},
        {"SFTP: ssh_init: connection set-up took longer than 20 s",
         "SFTP: establecer la conexión llevó más de 20 s"},
        {"Host key of 10.0.0.7 is unknown; connection refused",
         "La clave del servidor 10.0.0.7 no se conoce; conexión rechazada"},
        // A text of no known kind is shown as the library wrote it.
        {"Bizarre response to offer of public key", "Bizarre response to offer of public key"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SessionErrorText(c.library), c.spanish) << c.library;
}

// Every network and look-up error the library can name has a text of its own.
TEST_F(SessionTexts, EveryErrorCodeOfTheLibraryHasASpanishText)
{
    for (int code = 0; code < 12000; ++code) {
        for (const bool lookup : {false, true}) {
            const std::string library =
                lookup ? korvit::net_lookup_error_text(code) : korvit::net_error_text(code);
            const std::string spanish = SessionErrorText(library);
            EXPECT_NE(spanish, library) << code;
            EXPECT_EQ(spanish.find("rror:"), std::string::npos) << code << ": " << spanish;
        }
    }
}

TEST_F(SessionTexts, WithTheEnglishModuleTheyAreTheLibrarysOwn)
{
    std::string error;
    ASSERT_TRUE(kyt::LoadLanguageModule(SESSION_TEXTS_EN, &error)) << error;
    for (const std::string& library :
         {kRefused, kNoHost, std::string("Unable to authenticate"),
          "SSHELL: Unable to open connection: " + kRefused,
          std::string("SFTP: ssh_init: error during SSH connection setup: the server closed the connection")})
        EXPECT_EQ(SessionErrorText(library), library);
    EXPECT_EQ(
        SessionMessageText(SessionMessage::LineEndIn, {SessionMessageText(SessionMessage::LineEndInFolder)}),
        "SSHELL: the folder of the run holds a line end and cannot be sent");
}

} // namespace
