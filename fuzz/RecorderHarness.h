// Fuzz harnesses of orvex-recorder: what a client sends, through a real
// server on loopback, and the parsers of its accounts and history files.
// Header-only, so the fuzz targets and the seed replay test share the code.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Accounts.h"
#include "FuzzBytes.h"
#include "History.h"
#include "Net.h"
#include "Options.h"
#include "Server.h"
#include "protocol/Messages.h"

namespace orvex_fuzz {

inline const char* RecorderFuzzAccounts() {
    return "# two accounts besides the built-in one\n"
           "account ivan pass1\n"
           "rule allow both * *\n"
           "rule deny in ?666 *\n"
           "rule 7 out 1** 8?\n"
           "account guest \"\"\n"
           "rule allow 9 \"\" \"\"\n";
}

inline const char* RecorderFuzzHistory() {
    return "2019-03-05 10:20:30;RX;4951234567;101;95;7;16;1001;1046\n"
           "2019-03-05 11:02:03;TX;102;89161234567;0;31;17;0;0\n"
           "2019-03-05 12:00:00;RX;4951234567;103-104;61;2;16;1002;3001\n"
           "2019-03-06 09:00:00;TX;102;5550123;10;3;16;1003;45\n"
           "2019-03-06 09:30:00;TX;102;5550123;10;3;16;1004;0\n";
}

inline Bytes LoginMessage(const char* name, const char* password) {
    Bytes m = Cat({Le32(MSG_LOGIN), Field(name, 32), Field(password, 32)});
    for (int i = 0; i < 64; ++i) m[static_cast<size_t>(4 + i)] ^= LoginKeyByte(i);
    return m;
}

inline Bytes RecordRequestMessage(int32_t day, int32_t time, int32_t code, const char* text) {
    return Cat({Le32(MSG_RECORD_REQUEST), Le32(static_cast<uint32_t>(day)), Le32(static_cast<uint32_t>(time)),
                Le32(static_cast<uint32_t>(code)), Text(text), Bytes{0}});
}

// One recorder for the whole process, serving on a free loopback port from
// a thread of its own. It is never stopped or freed: it serves until the
// process ends (its stop flag is never set, so no thread writes it).
class RecorderFuzzServer {
public:
    static RecorderFuzzServer& Instance() {
        static RecorderFuzzServer* server = new RecorderFuzzServer;
        return *server;
    }

    // The whole frames the last exchange received.
    size_t LastFrames() const { return m_lastFrames; }

    // Sends the bytes as a client's stream on a new connection and reads the
    // answers until the recorder has handled all of it, then hangs up.
    // Returns false when the recorder sent a malformed message or stopped
    // answering.
    //
    // The end is found with a login no account accepts, sent last: the
    // recorder answers every login in order with MSG_RULES, so the answer
    // to that one comes once everything before it has been handled. (A
    // recorder drops a client's unsent answers when the client closes, so
    // the harness cannot simply close and read.) A frame that the input
    // leaves cut off is completed with zeros first.
    bool Exchange(const uint8_t* data, size_t size) {
        Bytes stream(data, data + size);
        size_t logins = 0;
        for (size_t at = 0; at < stream.size();) {
            if (stream.size() - at < 2) stream.push_back(0);
            const size_t len = stream[at] | (static_cast<size_t>(stream[at + 1]) << 8);
            if (stream.size() - at - 2 < len) stream.resize(at + 2 + len, 0);
            if (len >= 4 && ReadLE32(stream.data() + at + 2) == MSG_LOGIN) ++logins;
            at += 2 + len;
        }
        const Bytes sync = Frame(LoginMessage("fuzz-sync", "-"));
        stream.insert(stream.end(), sync.begin(), sync.end());
        ++logins;

        // A new connection may meet the recorder before it has seen the
        // last one go; it is then closed at once, and tried again.
        for (int attempt = 0; attempt < 1000; ++attempt) {
            Outcome outcome = ExchangeOnce(stream, logins);
            if (outcome != Outcome::Refused) return outcome == Outcome::Answered;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

private:
    static constexpr int kAnswerTimeoutMs = 20000;

    enum class Outcome { Answered, Refused, Failed };

    Outcome ExchangeOnce(const Bytes& stream, size_t logins) {
        m_lastFrames = 0;
        m_rulesSeen = 0;
        const NetSocket fd = NetConnectLoopback(m_port);
        if (fd == kNoNetSocket) std::abort();

        bool ok = true;
        bool received = false;
        Outcome outcome = Outcome::Failed;
        Bytes answer;
        size_t sent = 0;
        // Send and read together: the answers may outgrow the socket's buffers.
        while (ok) {
            NetReady ready;
            if (!NetWait(kNoNetSocket, fd, true, sent < stream.size(), kAnswerTimeoutMs, ready)) continue;
            if (!ready.read && !ready.write) break;  // the recorder neither answers nor closes
            std::string error;
            if (sent < stream.size() && ready.write) {
                const long n = NetSend(fd, stream.data() + sent, stream.size() - sent, error);
                if (n > 0) sent += static_cast<size_t>(n);
            }
            if (ready.read) {
                uint8_t buf[65536];
                const long n = NetRecv(fd, buf, sizeof buf, error);
                if (n == 0 || n == kNetError) {
                    // Closed: turned away before a word, or dropped (too much unread).
                    outcome = received ? Outcome::Answered : Outcome::Refused;
                    break;
                }
                if (n > 0) {
                    received = true;
                    ok = TakeAnswer(answer, buf, static_cast<size_t>(n));
                    if (ok && m_rulesSeen >= logins) {
                        outcome = Outcome::Answered;
                        break;
                    }
                }
            }
        }
        NetClose(fd);
        return ok ? outcome : Outcome::Failed;
    }

    RecorderFuzzServer() {
        RecorderOptions options;
        options.port = 0;
        options.echoIntervalSeconds = 0;
        options.lines = SwitchMode::Static;
        options.pieceBytes = 1000;
        options.audioPassword = "1234";
        options.liveChunkMs = 20;
        options.logPath = "/dev/null";  // the log's formatting runs too
        std::string error;
        auto* history = new History;
        if (!history->LoadCsv(RecorderFuzzHistory(), error)) std::abort();
        std::vector<Account> accounts;
        if (!ParseAccounts(RecorderFuzzAccounts(), accounts, error)) std::abort();
        for (Account& a : BuiltInAccounts()) accounts.push_back(a);
        auto* server = new RecorderServer(options, std::move(accounts), *history);
        if (!server->Listen(error)) std::abort();
        m_port = server->Port();
        std::thread([server] {
            static volatile std::sig_atomic_t never = 0;
            server->Run(&never);
        }).detach();
    }

    // Appends received bytes and checks every whole frame among them: the
    // recorder sends only well-formed messages of its own kinds. The tail of
    // a frame cut off by a drop is never checked.
    bool TakeAnswer(Bytes& answer, const uint8_t* data, size_t n) {
        answer.insert(answer.end(), data, data + n);
        bool ok = true;
        size_t used = 0;
        ForEachFrame(answer.data(), answer.size(), [&](const uint8_t* m, size_t len) {
            used += 2 + len;
            ++m_lastFrames;
            if (len >= 4 && ReadLE32(m) == MSG_RULES) ++m_rulesSeen;
            ok = ok && WellFormed(m, len);
        });
        answer.erase(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(used));
        return ok;
    }

    static bool WellFormed(const uint8_t* m, size_t len) {
        if (len < 4 || len > 65534) return false;  // a client receives at most 65534 bytes
        switch (ReadLE32(m)) {
        case MSG_LINES: return len >= 8 && len == 8 + 88 * static_cast<size_t>(ReadLE32(m + 4));
        case MSG_LIVE_AUDIO: return len >= 16 && len == 16 + static_cast<size_t>(ReadLE32(m + 12));
        case MSG_RULES: return (len - 4) % 72 == 0;
        case MSG_RECORD_CHUNK: return len >= 8 && (ReadLE32(m + 4) != 0 || len == 8);
        case MSG_HISTORY_LINE: return len >= 8 && (ReadLE32(m + 4) != 0 || len == 8);
        case MSG_ECHO: return len == 4;
        default: return false;
        }
    }

    uint16_t m_port = 0;
    size_t m_lastFrames = 0;
    size_t m_rulesSeen = 0;
};

// The accounts file. False when a parse claims success for accounts the
// recorder cannot serve, or fails without saying why.
inline bool RunAccountsFile(const uint8_t* data, size_t size) {
    std::vector<Account> accounts;
    std::string error;
    if (!ParseAccounts(std::string(reinterpret_cast<const char*>(data), size), accounts, error)) {
        return accounts.empty() && !error.empty();
    }
    for (const Account& a : accounts) {
        if (a.name.size() > 31 || a.password.size() > 31) return false;
        if (a.rules.size() > static_cast<size_t>(kMaxRulesPerAccount)) return false;
        for (const AccessRule& r : a.rules) {
            if (!std::memchr(r.ownPattern, 0, sizeof r.ownPattern) || !std::memchr(r.peerPattern, 0, sizeof r.peerPattern)) {
                return false;
            }
        }
    }
    return !accounts.empty();
}

// The history file. False when a failed load says nothing or keeps calls.
inline bool RunHistoryFile(const uint8_t* data, size_t size) {
    History history;
    std::string error;
    if (history.LoadCsv(std::string(reinterpret_cast<const char*>(data), size), error)) return true;
    return history.CallCount() == 0 && !error.empty();
}

// ---- seeds ----

inline std::vector<Bytes> RecorderStreamSeeds() {
    const Bytes ack = Frame(Le32(MSG_RECORD_ACK));
    const Bytes poll1 = Frame(Cat({Le32(MSG_POLL), Le32(1)}));
    const Bytes poll0 = Frame(Cat({Le32(MSG_POLL), Le32(0)}));
    return {
        Cat({Frame(LoginMessage("vizit", "vizit")), poll1, poll0, Frame(Le32(MSG_ECHO))}),
        Cat({Frame(LoginMessage("ivan", "pass1")), Frame(LoginMessage("ivan", "wrong")), Frame(Le32(MSG_LOGIN))}),
        Cat({Frame(Cat({Le32(MSG_HISTORY_REQUEST), Le32(190305)})), Frame(Cat({Le32(MSG_HISTORY_REQUEST), Le32(190230)})),
             Frame(Cat({Le32(MSG_HISTORY_REQUEST), Le32(190306)}))}),
        Cat({Frame(RecordRequestMessage(190305, 102030, 1001, "inc-101-4951234567-2019_03_05-10_20_30")), ack, ack}),
        Cat({Frame(RecordRequestMessage(190305, 120000, 1002, "inc-103-104-4951234567-2019_03_05-12_00_00")), ack, ack,
             ack, ack}),
        Cat({Frame(RecordRequestMessage(190306, 93000, 1004, "out-102-5550123-2019_03_06-09_30_00")),
             Frame(RecordRequestMessage(0, 0, 77, "")), ack}),
        Cat({poll1, Frame(Cat({Le32(MSG_LISTEN), Le32(1)})), Frame(Cat({Le32(MSG_LISTEN), Le32(241)})),
             Frame(Cat({Le32(MSG_LISTEN), Le32(0xFFFFFFFF)}))}),
        Cat({Frame(Cat({Le32(0xA88A0007), Le32(1)})), Frame(Bytes{0x05, 0x00}), Frame(Le32(MSG_RULES)), Bytes{0x10, 0x00, 0x05}}),
    };
}

inline std::vector<Bytes> AccountsSeeds() {
    return {Text(RecorderFuzzAccounts()),
            Text("account a b\r\nrule deny out 12?4 *\r\nrule 255 -7 * \"\"\n"),
            Text("rule allow both * *\n"),
            Text("account x y\naccount x z\n"),
            Text("account x y\nrule maybe in * *\n")};
}

inline std::vector<Bytes> HistorySeeds() {
    return {Text(RecorderFuzzHistory()),
            Text("# comment\r\n2019-03-06 09:00:00;TX;102;5550123; 10 ;3;16;1003;45\r\n\r\n"),
            Text("2019-03-05 10:20:30;RX\n2019-03-05 10:20:31\n"),
            Text("2019-13-05 10:20:30;RX;1;2;3;4;5;6;7\n"),
            Text("2019-03-05 10:20:30;RX;1;2;x;4;5;6;7\n"),
            Text("2019-03-05 10:20:30;RX;1;2;3;4;5;6;-7\n")};
}

}  // namespace orvex_fuzz
