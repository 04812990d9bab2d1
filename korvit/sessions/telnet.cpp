// The telnet backend: the network virtual terminal of RFC 854, option
// negotiation after RFC 855 (with the loop-avoidance rules of RFC 1143's
// spirit: an option already in the asked state is not acknowledged again),
// and the options echo (RFC 857), suppress go-ahead (RFC 858), binary
// (RFC 856), window size (RFC 1073), terminal speed (RFC 1079), terminal type
// (RFC 1091) and the environment options (RFC 1408, RFC 1572).
#include "plain_backends.h"

#include "logging.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace korvit {

namespace {

// Telnet command bytes of RFC 854. IAC (255) starts every command in both directions, so a data
// byte of 255 has to be sent and read as IAC IAC.
enum : unsigned char {
    IAC = 255,
    DONT = 254,
    DO = 253,
    WONT = 252,
    WILL = 251,
    SB = 250,
    GA = 249,
    EL = 248,
    EC = 247,
    AYT = 246,
    AO = 245,
    IP = 244,
    BRK = 243,
    DM = 242,
    NOP = 241,
    SE = 240,
    EOR = 239,
    ABORT = 238,
    SUSP = 237,
    xEOF = 236,
};

// Option codes this client negotiates. ProcessOption refuses any other code the server offers or
// asks for.
enum : int {
    TELOPT_BINARY = 0,
    TELOPT_ECHO = 1,
    TELOPT_SGA = 3,
    TELOPT_TTYPE = 24,
    TELOPT_NAWS = 31,
    TELOPT_TSPEED = 32,
    TELOPT_OLD_ENVIRON = 36,
    TELOPT_NEW_ENVIRON = 39,
};

// Subnegotiation verbs (RFC 1091, 1079, 1572).
enum : unsigned char { TELQUAL_IS = 0, TELQUAL_SEND = 1 };

// REQUESTED means the client has sent a request and awaits the answer. INACTIVE is off, but a
// server offer or request is accepted. REALLY_INACTIVE is off for good: a server ack is answered
// with the refusal verb.
enum OptState : int { REQUESTED = 0, ACTIVE = 1, INACTIVE = 2, REALLY_INACTIVE = 3 };

// send and nsend are the verbs the client sends to turn the option on or off; ack and nak are the
// server verbs meaning on or off. For an option the client performs (WILL), the server acks with
// DO. For one the server performs (DO), it acks with WILL.
struct OptionDef
{
    const char* name;
    int option;
    unsigned char send, nsend, ack, nak;
    OptState initial;
};

// The options the client negotiates, in the order it opens with them.
enum : int {
    O_NAWS,
    O_TSPEED,
    O_TTYPE,
    O_OENV,
    O_NENV,
    O_ECHO,
    // SGA and BINARY appear twice, once per direction. ProcessOption picks the entry whose ack or
    // nak equals the received verb. For example, a server DO SGA matches O_WE_SGA and a server
    // WILL SGA matches O_THEY_SGA.
    O_WE_SGA,
    O_THEY_SGA,
    O_WE_BIN,
    O_THEY_BIN,
    O_COUNT
};
// Indexed by the O_ constants, so the rows must stay in that order. OLD_ENVIRON and both BINARY
// rows start INACTIVE, so Connect does not request them. OLD_ENVIRON is offered only after
// NEW_ENVIRON is refused.
constexpr OptionDef kOptions[O_COUNT] = {
    {"NAWS", TELOPT_NAWS, WILL, WONT, DO, DONT, REQUESTED},
    {"TSPEED", TELOPT_TSPEED, WILL, WONT, DO, DONT, REQUESTED},
    {"TTYPE", TELOPT_TTYPE, WILL, WONT, DO, DONT, REQUESTED},
    {"OLD_ENVIRON", TELOPT_OLD_ENVIRON, WILL, WONT, DO, DONT, INACTIVE},
    {"NEW_ENVIRON", TELOPT_NEW_ENVIRON, WILL, WONT, DO, DONT, REQUESTED},
    {"ECHO", TELOPT_ECHO, DO, DONT, WILL, WONT, REQUESTED},
    {"SGA", TELOPT_SGA, WILL, WONT, DO, DONT, REQUESTED},
    {"SGA", TELOPT_SGA, DO, DONT, WILL, WONT, REQUESTED},
    {"BINARY", TELOPT_BINARY, WILL, WONT, DO, DONT, INACTIVE},
    {"BINARY", TELOPT_BINARY, DO, DONT, WILL, WONT, INACTIVE},
};

// A subnegotiation longer than this is cut: no option this client answers
// needs more than a few bytes from the server, and the peer must not be able
// to make the buffer grow without end.
constexpr std::size_t kMaxSubnegotiation = 16384;

// The special-command list handed to the front end; it ends at the entry with a null name. The two
// entries with an empty name carry code 0.
constexpr SpecialEntry kSpecials[] = {
    {"Are You There", TS_AYT},
    {"Break", TS_BRK},
    {"Synch", TS_SYNCH},
    {"Erase Character", TS_EC},
    {"Erase Line", TS_EL},
    {"Go Ahead", TS_GA},
    {"No Operation", TS_NOP},
    {"", 0},
    {"Abort Process", TS_ABORT},
    {"Abort Output", TS_AO},
    {"Interrupt Process", TS_IP},
    {"Suspend Process", TS_SUSP},
    {"", 0},
    {"End Of Record", TS_EOR},
    {"End Of File", TS_EOF},
    {nullptr, 0},
};

const char* CommandName(unsigned char cmd)
{
    switch (cmd) {
    case WILL:
        return "WILL";
    case WONT:
        return "WONT";
    case DO:
        return "DO";
    case DONT:
        return "DONT";
    default:
        return "<?"
               "?>";
    }
}

// One object per connection. Socket input goes through on_receive into the Receive state machine,
// which calls ProcessOption and ProcessSubnegotiation. Output from SendBytes, SendSpecial and
// negotiation all goes through Write, which records the socket's backlog.
class Telnet final : public SocketOwner
{
public:
    Telnet(CSSHSession* session, const Config& cfg) : m_session(session), m_cfg(cfg) {}
    // The socket is closed only if on_closing has not already dropped it; the log context belongs
    // to this object.
    ~Telnet()
    {
        if (m_socket) m_socket->close();
        log_release(log);
    }

    // The session's log context, handed over with the backend: released with it.
    LogContext* log = nullptr;

    // Returns null on success or the error text from backend_open, with m_socket left null. A
    // negative port means the telnet default of 23. The configured size is copied first so that
    // NAWS can report it as soon as the server accepts.
    const char* Connect(const char* host, int port, int nodelay, char** realhost)
    {
        m_width = m_cfg.width;
        m_height = m_cfg.height;
        if (port < 0) port = 23;
        std::string canonical;
        const char* error = nullptr;
        m_socket =
            backend_open(m_session, this, m_cfg, host, port, false, true, nodelay != 0, canonical, &error);
        if (!m_socket) return error;
        *realhost = str_dup(canonical.c_str());

        // Passive mode sends nothing and leaves m_activated false; SideEffects starts negotiation
        // after the server's first option command.
        if (m_cfg.passive_telnet) {
            for (int i = 0; i < O_COUNT; ++i)
                m_state[i] = INACTIVE;
        } else {
            // In table order this sends WILL NAWS, WILL TSPEED, WILL TTYPE, WILL NEW_ENVIRON, DO
            // ECHO, WILL SGA and DO SGA. The three rows that start INACTIVE are skipped.
            for (int i = 0; i < O_COUNT; ++i) {
                m_state[i] = kOptions[i].initial;
                if (m_state[i] == REQUESTED) SendOption(kOptions[i].send, i);
            }
            m_activated = true;
        }
        return nullptr;
    }

    // SocketOwner
    int on_closing(const char* error, int, int) override
    {
        // Dropping the pointer makes later Write and SendBytes calls no-ops and makes ExitStatus
        // report 0. A null error is a clean close and is neither logged nor fatal.
        if (m_socket) {
            m_socket->close();
            m_socket = nullptr;
        }
        if (error) {
            frontend_log_event(m_session, error);
            session_fatalf(m_session, "%s", error);
        }
        return 0;
    }
    int on_receive(int urgent, std::span<const std::byte> data) override
    {
        // Urgent data starts an RFC 854 Synch: Receive discards ordinary data until a DM arrives.
        if (urgent) m_synch = true;
        Receive(reinterpret_cast<const unsigned char*>(data.data()), data.size());
        return 1;
    }
    // The socket's buffered byte count, which SendBytes and Backlog return.
    void on_sent(std::size_t buffered) override { m_backlog = static_cast<int>(buffered); }
    int on_accept(int) override { return 1; }
    NetFrontend* frontend() const override { return net_frontend_of(m_session); }

    // Backend operations
    void Reconfigure(const Config& cfg) { m_cfg = cfg; }

    // Returns the backlog after the write, or 0 without a socket. Example outside binary mode: the
    // bytes 'a', CR, 255 go out as 'a', CR, NUL, 255, 255.
    int SendBytes(const char* data, int length)
    {
        if (!m_socket) return 0;
        const auto* p = reinterpret_cast<const unsigned char*>(data);
        const bool binary = m_state[O_WE_BIN] == ACTIVE;
        std::string out;
        out.reserve(static_cast<std::size_t>(length) + 16);
        for (int i = 0; i < length; ++i) {
            out += static_cast<char>(p[i]);
            // RFC 854: IAC in data is doubled; a bare CR is CR NUL outside binary mode.
            if (p[i] == IAC)
                out += static_cast<char>(IAC);
            else if (p[i] == '\r' && !binary)
                out += '\0';
        }
        Write(out);
        return m_backlog;
    }

    int Backlog() const { return m_backlog; }

    // The stored size is also used when NAWS is accepted later, through Activate.
    void Resize(int width, int height)
    {
        m_width = width;
        m_height = height;
        if (m_socket && m_state[O_NAWS] == ACTIVE) SendNaws();
    }

    // Negative codes and codes above TS_EOL are ignored. kSimple is indexed by the code itself, so
    // its order has to follow the TS_ numbering up to TS_EOF.
    void SendSpecial(int code)
    {
        if (!m_socket || code > TS_EOL || code < 0) return;
        static constexpr unsigned char kSimple[] = {AYT,   BRK, 0,  EC,   EL,  GA,  NOP,
                                                    ABORT, AO,  IP, SUSP, EOR, xEOF};
        if (code == TS_SYNCH) {
            // RFC 854 Synch: IAC in the normal stream, DM as urgent data.
            Write(std::string(1, static_cast<char>(IAC)));
            const char dm = static_cast<char>(DM);
            // The urgent write's return value becomes the backlog, just as Write's does.
            m_backlog = static_cast<int>(m_socket->write_urgent(std::as_bytes(std::span(&dm, 1))));
        } else if (code <= TS_EOF) {
            const char cmd[2] = {static_cast<char>(IAC), static_cast<char>(kSimple[code])};
            Write(std::string(cmd, 2));
        } else if (code == TS_ECHO_LOCAL) {
            // Local echo sends DONT ECHO only while the server echoes. The server's WONT then
            // reaches Refused, and SideEffects sets m_echoing back to 1.
            if (m_state[O_ECHO] == ACTIVE) {
                m_state[O_ECHO] = REQUESTED;
                SendOption(kOptions[O_ECHO].nsend, O_ECHO);
            }
        } else if (code == TS_ECHO_REMOTE) {
            // Remote echo is requested only while the server is not echoing, so a repeated request
            // sends nothing.
            if (m_state[O_ECHO] == INACTIVE || m_state[O_ECHO] == REALLY_INACTIVE) {
                m_state[O_ECHO] = REQUESTED;
                SendOption(kOptions[O_ECHO].send, O_ECHO);
            }
        } else if (code == TS_PING) {
            // The NOP goes out only while the server suppresses go-ahead.
            if (m_state[O_THEY_SGA] == ACTIVE) {
                const char cmd[2] = {static_cast<char>(IAC), static_cast<char>(NOP)};
                Write(std::string(cmd, 2));
            }
        } else if (code == TS_EOL) {
            // Written directly rather than through SendBytes, so the CR gets no NUL. Outside
            // binary mode the line end is CR LF; in binary mode it is a bare CR.
            Write(m_state[O_WE_BIN] == ACTIVE ? std::string("\r") : std::string("\r\n"));
        }
    }

    Socket* socket() const { return m_socket; }
    // -1 while the connection is open, 0 once on_closing has dropped the socket.
    int ExitStatus() const { return m_socket ? -1 : 0; }
    // Option 1 is the echo flag and option 0 the editing flag. Both start at 1 and drop to 0 when
    // the server takes over ECHO or SGA respectively.
    int LineOption(int option) const
    {
        if (option == 1) return m_echoing;
        if (option == 0) return m_editing;
        return 0;
    }
    void AttachLineDiscipline(void* ld) { m_ldisc = ld; }
    // Reading stops while the front end's backlog is above BACKEND_MAX_BACKLOG and resumes once it
    // falls back.
    void BacklogEased(int buffered)
    {
        if (m_socket) m_socket->freeze(buffered > BACKEND_MAX_BACKLOG);
    }

private:
    // Nothing is written without a socket or for empty input. Otherwise m_backlog takes the count
    // the socket reports.
    void Write(const std::string& bytes)
    {
        if (!m_socket || bytes.empty()) return;
        m_backlog = static_cast<int>(m_socket->write(std::as_bytes(std::span(bytes.data(), bytes.size()))));
    }

    void LogOption(const char* sender, unsigned char cmd, int option)
    {
        backend_logf(m_session, "%s:\t%s %s", sender, CommandName(cmd), telnet_option_name(option));
    }

    // Sends and logs one three-byte command. It leaves m_state alone; each caller sets the state
    // itself.
    void SendOption(unsigned char cmd, int index)
    {
        const char b[3] = {static_cast<char>(IAC), static_cast<char>(cmd),
                           static_cast<char>(kOptions[index].option)};
        Write(std::string(b, 3));
        LogOption("client", cmd, kOptions[index].option);
    }

    // Appends a subnegotiation data byte, doubling IAC (RFC 855).
    static void PutSb(std::string& out, unsigned char c)
    {
        out += static_cast<char>(c);
        if (c == IAC) out += static_cast<char>(IAC);
    }

    // Width and height are sent as 16-bit big-endian values, each byte doubled if it is 255. For
    // example, 80x24 gives IAC SB 31, 0 80 0 24, IAC SE.
    void SendNaws()
    {
        std::string b = {static_cast<char>(IAC), static_cast<char>(SB), static_cast<char>(TELOPT_NAWS)};
        PutSb(b, static_cast<unsigned char>((m_width >> 8) & 0xFF));
        PutSb(b, static_cast<unsigned char>(m_width & 0xFF));
        PutSb(b, static_cast<unsigned char>((m_height >> 8) & 0xFF));
        PutSb(b, static_cast<unsigned char>(m_height & 0xFF));
        b += static_cast<char>(IAC);
        b += static_cast<char>(SE);
        Write(b);
        backend_logf(m_session, "client:\tSB NAWS %d,%d", m_width, m_height);
    }

    // ECHO on means the server echoes, so local echo is off; the server's SGA on turns local
    // editing off.
    void SideEffects(int index, bool on)
    {
        if (index == O_ECHO)
            m_echoing = !on;
        else if (index == O_THEY_SGA)
            m_editing = !on;
        // No line discipline exists in this system to be told; the front end
        // asks line_option when it needs the flags.
        if (!m_activated) {
            // A passive connection starts negotiating once the server has.
            for (int i : {O_ECHO, O_WE_SGA, O_THEY_SGA}) {
                // Only options still untouched are requested; this happens once, because
                // m_activated is then set.
                if (m_state[i] == INACTIVE) {
                    m_state[i] = REQUESTED;
                    SendOption(kOptions[i].send, i);
                }
            }
            m_activated = true;
        }
    }

    // NAWS sends the current size at once. The two environment options exclude each other: when
    // one becomes active, the other is withdrawn (WONT, if it was requested or active) and marked
    // REALLY_INACTIVE, so a later server DO for it is refused.
    void Activate(int index)
    {
        if (index == O_NAWS) SendNaws();
        if (index == O_OENV || index == O_NENV) {
            const int other = index == O_OENV ? O_NENV : O_OENV;
            if (m_state[other] == REQUESTED || m_state[other] == ACTIVE)
                SendOption(kOptions[other].nsend, other);
            m_state[other] = REALLY_INACTIVE;
        }
        SideEffects(index, true);
    }

    // If the server refuses NEW_ENVIRON and OLD_ENVIRON has not yet been tried, the client falls
    // back to offering OLD_ENVIRON.
    void Refused(int index)
    {
        if (index == O_NENV && m_state[O_OENV] == INACTIVE) {
            SendOption(WILL, O_OENV);
            m_state[O_OENV] = REQUESTED;
        }
        SideEffects(index, false);
    }

    // An ack in a state already ACTIVE is not answered, which stops confirmation loops. For
    // example, DO NAWS while REQUESTED only activates, but DO NAWS while INACTIVE (passive mode)
    // first sends WILL NAWS, then the size.
    void ProcessOption(unsigned char cmd, int option)
    {
        LogOption("server", cmd, option);
        for (int i = 0; i < O_COUNT; ++i) {
            const OptionDef& d = kOptions[i];
            if (d.option != option) continue;
            if (d.ack == cmd) {
                switch (m_state[i]) {
                case REQUESTED:
                    m_state[i] = ACTIVE;
                    Activate(i);
                    break;
                case ACTIVE:
                    break;
                case INACTIVE:
                    m_state[i] = ACTIVE;
                    SendOption(d.send, i);
                    Activate(i);
                    break;
                case REALLY_INACTIVE:
                    SendOption(d.nsend, i);
                    break;
                }
                return;
            }
            // The server turning off an active option is acknowledged with the refusal verb; a
            // refusal of an option already off is ignored.
            if (d.nak == cmd) {
                switch (m_state[i]) {
                case REQUESTED:
                    m_state[i] = INACTIVE;
                    Refused(i);
                    break;
                case ACTIVE:
                    m_state[i] = INACTIVE;
                    SendOption(d.nsend, i);
                    SideEffects(i, false);
                    break;
                case INACTIVE:
                case REALLY_INACTIVE:
                    break;
                }
                return;
            }
        }
        // An option this client does not know: refuse what the server offers
        // or asks for, and never answer a refusal (RFC 854's loop rule).
        const char b[3] = {static_cast<char>(IAC), 0, static_cast<char>(option)};
        std::string out(b, 3);
        // WILL is answered with DONT and DO with WONT; WONT and DONT get no reply at all.
        if (cmd == WILL)
            out[1] = static_cast<char>(DONT);
        else if (cmd == DO)
            out[1] = static_cast<char>(WONT);
        else
            return;
        Write(out);
        LogOption("client", static_cast<unsigned char>(out[1]), option);
    }

    // m_sb holds the bytes between the option code and IAC SE, with IAC IAC already reduced to a
    // single byte. Any other option's data is ignored.
    void ProcessSubnegotiation()
    {
        const std::string& sb = m_sb;
        const std::string name = telnet_option_name(m_sbOption);
        switch (m_sbOption) {
        case TELOPT_TSPEED:
        case TELOPT_TTYPE: {
            const bool tspeed = m_sbOption == TELOPT_TSPEED;
            // Only an exact one-byte SEND is answered. The terminal type is upper-cased in ASCII
            // ("xterm" becomes "XTERM"), while the speed text is sent unchanged.
            if (sb.size() == 1 && static_cast<unsigned char>(sb[0]) == TELQUAL_SEND) {
                backend_logf(m_session, "server:\tSB %s SEND", name.c_str());
                std::string value = tspeed ? m_cfg.termspeed : m_cfg.termtype;
                if (!tspeed)
                    for (char& c : value)
                        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
                std::string b = {static_cast<char>(IAC), static_cast<char>(SB), static_cast<char>(m_sbOption),
                                 static_cast<char>(TELQUAL_IS)};
                for (unsigned char c : value)
                    PutSb(b, c);
                b += static_cast<char>(IAC);
                b += static_cast<char>(SE);
                Write(b);
                backend_logf(m_session, "client:\tSB %s IS %s", name.c_str(), value.c_str());
            } else if (tspeed) {
                backend_logf(m_session, "server:\tSB TSPEED <something weird>");
            } else {
                backend_logf(m_session, "server:\tSB TTYPE <something weird>\r\n");
            }
            break;
        }
        case TELOPT_OLD_ENVIRON:
        case TELOPT_NEW_ENVIRON: {
            // Every configured variable plus USER is sent; any variable list in the request is not
            // used to choose among them.
            if (sb.empty() || static_cast<unsigned char>(sb[0]) != TELQUAL_SEND) break;
            backend_logf(m_session, "server:\tSB %s SEND", name.c_str());
            // VAR 0 and VALUE 1 are the RFC 1572 codes.
            unsigned char var = 0, value = 1;
            if (m_sbOption == TELOPT_OLD_ENVIRON && !m_cfg.rfc_environ) {
                // Old servers swapped VAR and VALUE (RFC 1571); the codes the
                // server used in its request tell which convention it follows.
                var = 1;
                value = 0;
                // The last 0 or 1 byte in the request decides the convention. A bare SEND keeps
                // the swapped codes, VAR 1 and VALUE 0.
                for (std::size_t i = 1; i < sb.size(); ++i) {
                    if (sb[i] == 0) {
                        var = 0;
                        value = 1;
                    } else if (sb[i] == 1) {
                        var = 1;
                        value = 0;
                    }
                }
            }
            std::string b = {static_cast<char>(IAC), static_cast<char>(SB), static_cast<char>(m_sbOption),
                             static_cast<char>(TELQUAL_IS)};
            bool any = false;
            // Each entry is split at its first tab, which settings_parse_list makes from "=". So
            // "TERM\tvt100" gives TERM and vt100, and an entry without a tab sends an empty value.
            for (const std::string& entry : m_cfg.environment) {
                const std::size_t tab = entry.find('\t');
                const std::string varName = entry.substr(0, tab);
                const std::string varValue = tab == std::string::npos ? std::string() : entry.substr(tab + 1);
                b += static_cast<char>(var);
                for (unsigned char c : varName)
                    PutSb(b, c);
                b += static_cast<char>(value);
                for (unsigned char c : varValue)
                    PutSb(b, c);
                any = true;
            }
            // The literal "USER" needs no IAC doubling; the configured user name does.
            if (!m_cfg.username.empty()) {
                b += static_cast<char>(var);
                b += "USER";
                b += static_cast<char>(value);
                for (unsigned char c : m_cfg.username)
                    PutSb(b, c);
                any = true;
            }
            b += static_cast<char>(IAC);
            b += static_cast<char>(SE);
            Write(b);
            // The log line only says whether any variable was sent, never the names or values.
            backend_logf(m_session, "client:\tSB %s IS %s", name.c_str(), any ? "<stuff>" : "<nothing>");
            break;
        }
        default:
            break;
        }
    }

    // The state lives in the object, because a command can be split across two on_receive calls.
    enum RecvState {
        TOP,
        SEENIAC,
        SEENWILL,
        SEENWONT,
        SEENDO,
        SEENDONT,
        SEENSB,
        SUBNEGOT,
        SUBNEG_IAC,
        SEENCR
    };

    // Data bytes are collected in shown and flushed before each option command or subnegotiation
    // is handled, and once more at the end.
    void Receive(const unsigned char* p, std::size_t n)
    {
        std::string shown;
        auto flush = [&] {
            // Shown bytes go to the front end one by one; its answer is the
            // backlog that decides whether the socket keeps reading.
            for (char c : shown) {
                // Each byte is handed over separately, and the socket is frozen or thawed after
                // each one.
                const int backlog = frontend_receive(m_session, 0, &c, 1);
                if (m_socket) m_socket->freeze(backlog > BACKEND_MAX_BACKLOG);
            }
            shown.clear();
        };
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char c = p[i];
            switch (m_recv) {
            // A CR followed by NUL drops the NUL; any other byte falls through to TOP, so CR LF
            // shows both bytes.
            case SEENCR:
                m_recv = TOP;
                if (c == 0) break; // RFC 854: CR NUL is a bare carriage return
                [[fallthrough]];
            case TOP:
                if (c == IAC) {
                    m_recv = SEENIAC;
                } else {
                    // During a Synch, ordinary bytes are discarded, and a data byte equal to DM
                    // (242) ends the Synch.
                    if (!m_synch)
                        shown += static_cast<char>(c);
                    else if (c == DM)
                        m_synch = false;
                    if (c == '\r' && m_state[O_THEY_BIN] != ACTIVE) m_recv = SEENCR;
                }
                break;
            case SEENIAC:
                m_recv = TOP;
                // IAC DM ends a Synch and IAC IAC gives a literal 255. The other one-byte commands
                // such as NOP, GA and AYT are dropped.
                if (c == DM)
                    m_synch = false;
                else if (c == SB)
                    m_recv = SEENSB;
                else if (c == WILL)
                    m_recv = SEENWILL;
                else if (c == WONT)
                    m_recv = SEENWONT;
                else if (c == DO)
                    m_recv = SEENDO;
                else if (c == DONT)
                    m_recv = SEENDONT;
                else if (c == IAC && !m_synch)
                    shown += static_cast<char>(IAC);
                break;
            case SEENWILL:
            case SEENWONT:
            case SEENDO:
            case SEENDONT: {
                const unsigned char cmd = m_recv == SEENWILL   ? WILL
                                          : m_recv == SEENWONT ? WONT
                                          : m_recv == SEENDO   ? DO
                                                               : DONT;
                m_recv = TOP;
                flush(); // what came before the command reaches the front end first
                ProcessOption(cmd, c);
                break;
            }
            // The byte after IAC SB is the option code; the buffer restarts empty for it.
            case SEENSB:
                m_sbOption = c;
                m_sb.clear();
                m_recv = SUBNEGOT;
                break;
            case SUBNEGOT:
                // Bytes beyond kMaxSubnegotiation are dropped, but parsing still continues until
                // IAC SE.
                if (c == IAC)
                    m_recv = SUBNEG_IAC;
                else if (m_sb.size() < kMaxSubnegotiation)
                    m_sb += static_cast<char>(c);
                break;
            case SUBNEG_IAC:
                if (c == SE) {
                    m_recv = TOP;
                    flush();
                    ProcessSubnegotiation();
                } else {
                    // IAC followed by anything other than SE stores that byte, so IAC IAC stores
                    // one 255.
                    if (m_sb.size() < kMaxSubnegotiation) m_sb += static_cast<char>(c);
                    m_recv = SUBNEGOT;
                }
                break;
            }
        }
        flush();
    }

    CSSHSession* m_session;
    Config m_cfg;
    Socket* m_socket = nullptr;
    void* m_ldisc = nullptr;
    int m_width = 80, m_height = 24;
    // Before Connect every entry is zero, which is REQUESTED.
    OptState m_state[O_COUNT]{};
    // 1 means the client echoes or edits locally; SideEffects clears them when the server takes
    // these over.
    int m_echoing = 1, m_editing = 1;
    bool m_activated = false;
    int m_sbOption = 0;
    std::string m_sb;
    RecvState m_recv = TOP;
    bool m_synch = false;
    int m_backlog = 0;
};

// Recovers the object behind a backend handle.
Telnet* T(void* h)
{
    return static_cast<Telnet*>(h);
}

// On failure the object is deleted, the handle stays null and the error text is returned.
const char* TelnetConnect(CSSHSession* session, void** handle, Config* cfg, const char* host, int port,
                          char** realhost, int nodelay)
{
    auto* t = new Telnet(session, *cfg);
    *handle = nullptr;
    if (const char* error = t->Connect(host, port, nodelay, realhost)) {
        delete t;
        return error;
    }
    *handle = t;
    return nullptr;
}

} // namespace

// Codes 0 to 49 come from the table; the empty slot at 29 falls through to the switch and gives
// "<unknown>".
const char* telnet_option_name(int option)
{
    static constexpr const char* kNames[50] = {
        "BINARY",
        "ECHO",
        "RCP",
        "SGA",
        "NAME",
        "STATUS",
        "TM",
        "RCTE",
        "NAOL",
        "NAOP",
        "NAOCRD",
        "NAOHTS",
        "NAOHTD",
        "NAOFFD",
        "NAOVTS",
        "NAOVTD",
        "NAOLFD",
        "XASCII",
        "LOGOUT",
        "BM",
        "DET",
        "SUPDUP",
        "SUPDUP_OUTPUT",
        "SNDLOC",
        "TTYPE",
        "EOR",
        "TUID",
        "OUTMRK",
        "TTYLOC",
        nullptr,
        "X3PAD",
        "NAWS",
        "TSPEED",
        "LFLOW",
        "LINEMODE",
        "XDISPLOC",
        "OLD_ENVIRON",
        "AUTHENTICATION",
        "ENCRYPT",
        "NEW_ENVIRON",
        "TN3270E",
        "XAUTH",
        "CHARSET",
        "RSP",
        "COM_PORT_OPTION",
        "SUPPRESS_LOCAL_ECHO",
        "START_TLS",
        "KERMIT",
        "SEND_URL",
        "FORWARD_X",
    };
    if (option >= 0 && option < 50 && kNames[option]) return kNames[option];
    switch (option) {
    case 138:
        return "PRAGMA_LOGON";
    case 139:
        return "SSPI_LOGON";
    case 140:
        return "PRAGMA_HEARTBEAT";
    case 255:
        return "EXOPL";
    default:
        return "<unknown>";
    }
}

// The entries are positional, in the order BackendOps declares its members; 23 is the default
// port.
const BackendOps backend_telnet = {
    TelnetConnect,
    [](void* h) { delete T(h); },
    [](void* h, Config* cfg) { T(h)->Reconfigure(*cfg); },
    [](void* h, const char* data, int length) { return T(h)->SendBytes(data, length); },
    [](void* h) { return T(h)->Backlog(); },
    [](void* h, int w, int ht) { T(h)->Resize(w, ht); },
    [](void* h, int code) { T(h)->SendSpecial(code); },
    [](void*) -> const SpecialEntry* { return kSpecials; },
    [](void* h) -> Socket* { return T(h)->socket(); },
    [](void* h) { return T(h)->ExitStatus(); },
    [](void*) { return 1; },
    [](void* h, int option) { return T(h)->LineOption(option); },
    [](void* h, void* ld) { T(h)->AttachLineDiscipline(ld); },
    [](void* h, LogContext* ctx) {
        // With no handle the context is released at once. Otherwise it replaces the held one,
        // which is released unless it is the same context.
        if (!h) return log_release(ctx);
        if (T(h)->log != ctx) log_release(std::exchange(T(h)->log, ctx));
    },
    [](void* h, int buffered) { T(h)->BacklogEased(buffered); },
    23,
};

} // namespace korvit
