/*
 * Serves a single client of a simulated recorder over length-prefixed frames, all on one thread.
 * Each Run turn advances the switch, pushes line changes, live audio, echoes, history lines and
 * recording pieces, flushes the output queue, then waits up to 10 ms for input, room to send or a
 * new connection. Incoming bytes collect in m_in and are cut into frames that HandleMessage
 * dispatches by their 32-bit type. Replies are built in m_scratch and appended by SendFrame to
 * m_out, which FlushClient drains. Per-client state lives in Connection and is reset on Accept and
 * Drop, while the two drop-option flags persist across clients.
 */
#include "Server.h"

#include <chrono>
#include <cstdarg>
#include <cstring>

#include "protocol/Messages.h"

namespace {

// Largest message body the 2-byte length prefix can describe; m_in holds this plus the prefix and
// m_scratch holds this much.
constexpr size_t kMaxMessage = 65535;
// Checked in SendFrame before each append: once more than 16 MiB waits unsent, the client is
// dropped instead of queuing more.
constexpr size_t kMaxPending = 16u << 20;        // a client that reads nothing is dropped
constexpr size_t kHistoryHighWater = 512u << 10; // history lines wait while this much is queued
// Live audio has the lower threshold, so under backpressure it is discarded before history output
// pauses.
constexpr size_t kLiveHighWater = 256u << 10;    // live audio is skipped while this much is queued
constexpr size_t kMaxQueuedDays = 64;
// SendLines splits any position list into messages of at most this many entries.
constexpr int kLinesPerMessage = 640;            // two messages cover the 1280 positions
// A listener that has not repeated MSG_LISTEN within this time is stopped by ServiceLive.
constexpr int64_t kListenTimeoutMs = 2500;

// Names for the log only; nullptr for an unknown type makes HandleMessage print the raw type in
// hex instead.
const char* TypeName(uint32_t type) {
    switch (type) {
        case MSG_POLL: return "MSG_POLL";
        case MSG_LISTEN: return "MSG_LISTEN";
        case MSG_LINES: return "MSG_LINES";
        case MSG_LIVE_AUDIO: return "MSG_LIVE_AUDIO";
        case MSG_LOGIN: return "MSG_LOGIN";
        case MSG_RULES: return "MSG_RULES";
        case MSG_RECORD_REQUEST: return "MSG_RECORD_REQUEST";
        case MSG_RECORD_CHUNK: return "MSG_RECORD_CHUNK";
        case MSG_RECORD_ACK: return "MSG_RECORD_ACK";
        case MSG_HISTORY_REQUEST: return "MSG_HISTORY_REQUEST";
        case MSG_HISTORY_LINE: return "MSG_HISTORY_LINE";
        case MSG_ECHO: return "MSG_ECHO";
        default: return nullptr;
    }
}

// The request text a client builds for a call: direction word, the two
// numbers (own first), date and time with '_' separators.
std::string ExpectedRequestText(const HistoryCall& c) {
    // Takes the date from the first 10 characters and the time from characters 11 to 18 of the
    // history line; a line starting YYYY-MM-DD HH:MM:SS gives YYYY_MM_DD and HH_MM_SS.
    std::string date = c.line.substr(0, 10);
    std::string time = c.line.substr(11, 8);
    date[4] = date[7] = '_';
    time[2] = time[5] = '_';
    // Any nonzero direction counts as outgoing; the number put first is then the caller, and for
    // incoming calls it is the callee.
    const bool out = c.direction != 0;
    return std::string(out ? "out" : "inc") + "-" + (out ? c.caller : c.callee) + "-" + (out ? c.callee : c.caller) +
           "-" + date + "-" + time;
}

}  // namespace

RecorderServer::RecorderServer(const RecorderOptions& options, std::vector<Account> accounts, const History& history)
    : m_options(options), m_accounts(std::move(accounts)), m_history(history) {
    // Every timestamp is steady-clock time relative to this moment, so NowMs starts near zero and
    // never goes backwards.
    m_startNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::steady_clock::now().time_since_epoch()).count();
    // Room for one maximal frame with its prefix, which ReadClient relies on when compacting.
    m_in.resize(2 + kMaxMessage);
    m_out.reserve(1u << 20);
    m_scratch.resize(kMaxMessage);
    // Without a log path m_log stays null and Log does nothing; a failed fopen has the same
    // effect.
    if (!m_options.logPath.empty()) m_log = std::fopen(m_options.logPath.c_str(), "w");
    // The switch is started on the server's own clock, so the Advance calls in Run share its time
    // base.
    m_switch.Start(m_options.lines, m_options.seed, m_options.callsPerMinute, NowMs());
}

RecorderServer::~RecorderServer() {
    NetClose(m_conn.fd);
    NetClose(m_listenFd);
    if (m_log) std::fclose(m_log);
}

int64_t RecorderServer::NowMs() const {
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch()).count();
    return (ns - m_startNs) / 1000000;
}

void RecorderServer::Log(const char* format, ...) {
    if (!m_log) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(m_log, format, args);
    va_end(args);
    // Each entry is one line and is flushed at once, so the log is complete up to the last event.
    std::fputc('\n', m_log);
    std::fflush(m_log);
}

bool RecorderServer::Listen(std::string& error) {
    // NetListen reports the bound port into m_port, which Port() returns.
    m_listenFd = NetListen(m_options.address, static_cast<uint16_t>(m_options.port), &m_port, error);
    return m_listenFd != kNoNetSocket;
}

void RecorderServer::Run(const volatile std::sig_atomic_t* stop) {
    while (!*stop) {
        const int64_t now = NowMs();
        // m_changed is reused every turn: Advance fills it with the positions that changed, so
        // only those are sent.
        m_changed.clear();
        m_switch.Advance(now, m_changed);
        if (m_conn.fd != kNoNetSocket && !m_conn.closing) {
            // Changes are pushed only after the client has had the full table from OnPoll.
            if (m_conn.linesSynced && !m_changed.empty()) SendLines(m_changed);
            ServiceLive(now);
            ServiceEcho(now);
            ServiceHistory();
            // A piece held back by the piece interval is released once its time comes; nextPieceMs
            // is cleared first so it is sent only once.
            if (m_conn.recording && m_conn.nextPieceMs >= 0 && now >= m_conn.nextPieceMs) {
                m_conn.nextPieceMs = -1;
                SendNextPiece();
            }
        }
        if (m_conn.fd != kNoNetSocket) FlushClient();
        // A closing connection is dropped only after its queue has drained, so the last frames
        // still reach the client.
        if (m_conn.fd != kNoNetSocket && m_conn.closing && Pending() == 0) Drop("closed by the recorder");

        // Short enough for 20 ms live chunks and the switch's changes.
        NetReady ready;
        // Reading stops while closing, and write readiness is asked for only while output waits,
        // so an idle client does not keep waking the loop; a NetWait failure ends Run.
        if (!NetWait(m_listenFd, m_conn.fd, !m_conn.closing, Pending() > 0, 10, ready)) return;
        // The client first: a client that left and came back is then seen
        // gone before its new connection is looked at.
        if (m_conn.fd != kNoNetSocket) {
            if (ready.read) ReadClient();
            // ReadClient may have dropped the client, hence the second check of the socket.
            if (m_conn.fd != kNoNetSocket && ready.write) FlushClient();
        }
        if (ready.accept) Accept();
    }
}

void RecorderServer::Accept() {
    std::string peer;
    const NetSocket fd = NetAccept(m_listenFd, peer);
    if (fd == kNoNetSocket) return;
    if (m_conn.fd != kNoNetSocket) {
        // One client at a time: a second one is turned away at once.
        Log("EV refused-second-client");
        NetClose(fd);
        return;
    }
    // The whole Connection and both buffers are reset so nothing from a previous client survives;
    // the drop-option flags outside Connection are kept.
    m_conn = Connection{};
    m_conn.fd = fd;
    m_inUsed = 0;
    m_out.clear();
    m_outStart = 0;
    const int64_t now = NowMs();
    // The first echo is due one interval after connecting.
    m_conn.nextEchoMs = now + static_cast<int64_t>(m_options.echoIntervalSeconds) * 1000;
    Log("EV connect %s", peer.c_str());
    std::fprintf(stderr, "orvex-recorder: client %s connected\n", peer.c_str());
}

void RecorderServer::Drop(const char* why) {
    if (m_conn.fd == kNoNetSocket) return;
    Log("EV disconnect %s", why);
    std::fprintf(stderr, "orvex-recorder: client gone (%s)\n", why);
    NetShutdownAndClose(m_conn.fd);
    // Same reset as in Accept, so the next client starts from clean state.
    m_conn = Connection{};
    m_inUsed = 0;
    m_out.clear();
    m_outStart = 0;
}

void RecorderServer::ReadClient() {
    // A bounded number of reads per turn, so a client that sends without
    // pause cannot hold up live audio, echoes and the switch.
    for (int reads = 0; reads < 16; ++reads) {
        if (m_conn.fd == kNoNetSocket || m_conn.closing) return;
        std::string error;
        // Reads only into the free tail of m_in, so a frame split over several reads is extended
        // rather than overwritten.
        const long got = NetRecv(m_conn.fd, m_in.data() + m_inUsed, m_in.size() - m_inUsed, error);
        if (got == 0) {
            Drop("closed by the client");
            return;
        }
        if (got < 0) {
            // Other negative results keep the client connected and only end this turn's reading.
            if (got == kNetError) Drop(error.c_str());
            return;
        }
        m_inUsed += static_cast<size_t>(got);
        size_t start = 0;
        // Frames are taken while a whole one is present: a 2-byte little-endian length, then that
        // many bytes. With 12 bytes buffered and a first length of 4, bytes 2 to 5 are handled and
        // the remaining 6 start the next frame.
        while (m_conn.fd != kNoNetSocket && !m_conn.closing && m_inUsed - start >= 2) {
            const size_t len = ReadLE16(&m_in[start]);
            if (m_inUsed - start < 2 + len) break;
            HandleMessage(m_in.data() + start + 2, len);
            start += 2 + len;
        }
        // After a Drop m_inUsed is 0, so compacting by start would underflow; returning here
        // avoids it.
        if (m_conn.fd == kNoNetSocket || m_conn.closing) return;
        // The buffer holds one whole frame, so what is left always fits again.
        std::memmove(m_in.data(), m_in.data() + start, m_inUsed - start);
        m_inUsed -= start;
    }
}

void RecorderServer::FlushClient() {
    // Sends until everything queued is gone or the socket takes no more; only a full drain clears
    // the buffer and resets m_outStart.
    while (Pending()) {
        std::string error;
        const long sent = NetSend(m_conn.fd, m_out.data() + m_outStart, Pending(), error);
        if (sent < 0) {
            // Drop clears m_out itself, so nothing more may be done with the buffer here.
            if (sent == kNetError) Drop(error.c_str());
            return;
        }
        m_outStart += static_cast<size_t>(sent);
    }
    m_out.clear();
    m_outStart = 0;
}

void RecorderServer::SendFrame(const uint8_t* message, size_t length) {
    if (m_conn.fd == kNoNetSocket) return;
    // The limit is checked before appending, so the queue can exceed it by at most one frame.
    if (Pending() > kMaxPending) {
        Drop("the client reads nothing");
        return;
    }
    // Sent bytes at the front are discarded only once they make up at least half the buffer,
    // spreading the erase cost; with 100 bytes queued and 60 already sent, those 60 are removed.
    if (m_outStart > 0 && m_outStart >= m_out.size() / 2) {
        m_out.erase(m_out.begin(), m_out.begin() + static_cast<std::ptrdiff_t>(m_outStart));
        m_outStart = 0;
    }
    uint8_t prefix[2];
    WriteLE16(prefix, static_cast<uint32_t>(length));
    m_out.insert(m_out.end(), prefix, prefix + 2);
    m_out.insert(m_out.end(), message, message + length);
}

void RecorderServer::HandleMessage(const uint8_t* m, size_t n) {
    if (m_log) {
        // A body under 4 bytes has no type and is logged as short; known types are logged by name,
        // others by their hex value.
        const char* name = n >= 4 ? TypeName(ReadLE32(m)) : "short";
        char hex[2 * 256 + 4];
        // At most the first 256 bytes are shown in hex, followed by an ellipsis when the body is
        // longer.
        size_t shown = n < 256 ? n : 256;
        for (size_t i = 0; i < shown; ++i) std::snprintf(hex + 2 * i, 3, "%02X", m[i]);
        hex[2 * shown] = 0;
        if (name) Log("RX %s %zu %s%s", name, n, hex, n > shown ? "..." : "");
        else Log("RX 0x%08X %zu %s%s", ReadLE32(m), n, hex, n > shown ? "..." : "");
    }
    // Short bodies are logged but otherwise ignored.
    if (n < 4) return;
    switch (ReadLE32(m)) {
        case MSG_POLL: OnPoll(m, n); break;
        case MSG_LISTEN: OnListen(m, n); break;
        case MSG_LOGIN: OnLogin(m, n); break;
        case MSG_HISTORY_REQUEST: OnHistoryRequest(m, n); break;
        case MSG_RECORD_REQUEST: OnRecordRequest(m, n); break;
        case MSG_RECORD_ACK: OnRecordAck(); break;
        case MSG_ECHO:
            // Any echo from the client answers the outstanding one and clears the late flag.
            m_conn.echoOutstanding = false;
            m_conn.echoLate = false;
            break;
        default: Log("EV ignored-type 0x%08X", ReadLE32(m)); break;
    }
}

void RecorderServer::OnPoll(const uint8_t* m, size_t n) {
    // The second word, when present and nonzero, asks for the full table; the first poll on a
    // connection gets it regardless.
    const bool first = n >= 8 && ReadLE32(m + 4) != 0;
    // A new client's table may hold anything: send every position once.
    if (first || !m_conn.linesSynced) {
        // Lists every position from 0 to kLineTableSize - 1, which SendLines splits into messages.
        std::vector<int32_t> all(kLineTableSize);
        for (int32_t p = 0; p < kLineTableSize; ++p) all[static_cast<size_t>(p)] = p;
        SendLines(all);
        m_conn.linesSynced = true;
    }
}

void RecorderServer::OnListen(const uint8_t* m, size_t n) {
    if (n < 8) {
        Log("EV listen-short");
        return;
    }
    const int32_t pos = static_cast<int32_t>(ReadLE32(m + 4));
    if (pos < 0 || pos >= kLineTableSize) {
        Log("EV listen-bad-position %d", pos);
        return;
    }
    // A new position makes ServiceLive restart the stream for that line's current call; repeating
    // the same position only refreshes the timeout.
    if (pos != m_conn.listenPos) {
        Log("EV listen %d", pos);
        m_conn.streaming = false;
    }
    m_conn.listenPos = pos;
    m_conn.lastListenMs = NowMs();
    // Serviced at once so the first chunk does not wait for the next turn.
    ServiceLive(m_conn.lastListenMs);
}

void RecorderServer::OnLogin(const uint8_t* m, size_t n) {
    char name[32];
    char password[32];
    const Account* account = nullptr;
    // A login that cannot be parsed or matches no account gets an empty MSG_RULES, which is how
    // refusal is reported.
    if (ReadLogin(m, n, name, password)) account = FindAccount(m_accounts, name, password);
    else Log("EV login-short %zu", n);
    const size_t rules = account ? account->rules.size() : 0;
    WriteLE32(m_scratch.data(), MSG_RULES);
    // Rules follow the type word as raw AccessRule structs.
    if (rules) std::memcpy(m_scratch.data() + 4, account->rules.data(), rules * sizeof(AccessRule));
    SendFrame(m_scratch.data(), 4 + rules * sizeof(AccessRule));
    Log("TX MSG_RULES %zu rules (%s)", rules, account ? "accepted" : "refused");
    // Malformed frames follow only an accepted login with at least one rule, and only once per
    // connection.
    if (rules && m_options.malformed && !m_conn.malformedSent) {
        m_conn.malformedSent = true;
        SendMalformed();
    }
}

void RecorderServer::OnHistoryRequest(const uint8_t* m, size_t n) {
    if (n < 8) {
        Log("EV history-request-short");
        return;
    }
    // At most 64 days may wait; further requests are logged and get no answer.
    if (m_conn.historyQueue.size() >= kMaxQueuedDays) {
        Log("EV history-request-dropped %d", static_cast<int32_t>(ReadLE32(m + 4)));
        return;
    }
    m_conn.historyQueue.push_back(static_cast<int32_t>(ReadLE32(m + 4)));
    // Sending starts at once, up to the high-water mark; Run continues it on later turns.
    ServiceHistory();
}

void RecorderServer::ServiceHistory() {
    uint8_t* msg = m_scratch.data();
    WriteLE32(msg, MSG_HISTORY_LINE);
    // Each pass either starts the next queued day, ends the current one or sends one line,
    // stopping once 512 KiB is queued.
    while (m_conn.fd != kNoNetSocket && !m_conn.closing && Pending() < kHistoryHighWater) {
        if (!m_conn.historyActive) {
            if (m_conn.historyQueue.empty()) return;
            m_conn.historyDay = m_conn.historyQueue.front();
            m_conn.historyQueue.pop_front();
            m_conn.historyIndex = 0;
            m_conn.historyActive = true;
        }
        const std::vector<const HistoryCall*>& day = m_history.Day(m_conn.historyDay);
        // A day ends with a frame whose second word is 0, while lines carry 1; a day with no calls
        // yields only the end frame.
        if (m_conn.historyIndex >= day.size()) {
            WriteLE32(msg + 4, 0);
            SendFrame(msg, 8);
            Log("TX day %d: %zu lines and the end", m_conn.historyDay, day.size());
            m_conn.historyActive = false;
            continue;
        }
        // The drop option fires once per server run, not per client, because m_linesDropDone lives
        // outside Connection; closing lets the queued lines drain first.
        if (m_options.dropAfterLines >= 0 && !m_linesDropDone &&
            m_conn.historyLinesSent >= m_options.dropAfterLines) {
            m_linesDropDone = true;
            Log("EV fault drop after %lld history lines", static_cast<long long>(m_conn.historyLinesSent));
            m_conn.closing = true;
            return;
        }
        // The index advances before sending, so a resumed loop never repeats a line.
        const std::string& line = day[m_conn.historyIndex++]->line;
        WriteLE32(msg + 4, 1);
        std::memcpy(msg + 8, line.data(), line.size());
        SendFrame(msg, 8 + line.size());
        ++m_conn.historyLinesSent;
    }
}

void RecorderServer::OnRecordRequest(const uint8_t* m, size_t n) {
    // type, day code, time code, record code, then at least the text's NUL.
    if (n < 17) {
        Log("EV record-request-short %zu", n);
        return;
    }
    const int32_t day = static_cast<int32_t>(ReadLE32(m + 4));
    const int32_t time = static_cast<int32_t>(ReadLE32(m + 8));
    const int32_t code = static_cast<int32_t>(ReadLE32(m + 12));
    const char* text = reinterpret_cast<const char*>(m + 16);
    // strnlen stops at the end of the body, so text without a NUL is taken whole and only logged.
    const size_t textLen = strnlen(text, n - 16);
    if (textLen == n - 16) Log("EV record-request-unterminated");
    const std::string request(text, textLen);

    // A new request cancels any download in progress, including a held-back piece or an awaited
    // ack.
    m_conn.recording = false;
    m_conn.awaitingAck = false;
    m_conn.nextPieceMs = -1;
    const HistoryCall* call = m_history.FindRecording(day, time, code);
    // An unknown recording is answered by an end frame alone.
    if (!call) {
        Log("EV record-unknown day=%d time=%d code=%d", day, time, code);
        WriteLE32(m_scratch.data(), MSG_RECORD_CHUNK);
        WriteLE32(m_scratch.data() + 4, 0);
        SendFrame(m_scratch.data(), 8);
        Log("TX MSG_RECORD_CHUNK end");
        return;
    }
    const std::string expected = ExpectedRequestText(*call);
    // A request that differs from the history is only logged; the recording is still sent.
    if (call->dayCode != day || call->timeCode != time || request != expected)
        Log("EV record-request-mismatch day=%d time=%d text=%s expected day=%d time=%d text=%s", day, time,
            request.c_str(), call->dayCode, call->timeCode, expected.c_str());
    const bool wav = IsWavRecording(m_options.recordFormat, code);
    // A hostile recorder sends more than it listed.
    const uint32_t extra = (m_options.malformed & kMalformedOverlong) ? 64000u : 0u;
    m_conn.record.Begin(code, call->waitSeconds, static_cast<uint32_t>(call->recordLength) + extra, wav,
                        m_options.audioPassword);
    m_conn.recording = true;
    Log("EV record-start code=%d length=%d %s", code, call->recordLength, wav ? "wav" : "raw");
    // The first piece goes out without waiting for an ack.
    SendNextPiece();
}

void RecorderServer::OnRecordAck() {
    // An ack counts only while a piece awaits one; stray acks are logged and ignored.
    if (!m_conn.recording || !m_conn.awaitingAck) {
        Log("EV ack-unexpected");
        return;
    }
    m_conn.awaitingAck = false;
    // With a positive interval the next piece is delayed, and Run sends it once nextPieceMs is
    // reached.
    if (m_options.pieceIntervalMs > 0) {
        m_conn.nextPieceMs = NowMs() + m_options.pieceIntervalMs;
        return;
    }
    SendNextPiece();
}

void RecorderServer::SendNextPiece() {
    uint8_t* msg = m_scratch.data();
    WriteLE32(msg, MSG_RECORD_CHUNK);
    // Written after the 8-byte head; pieceBytes caps the audio, and the WAV header rides in the
    // first piece on top of that cap.
    const size_t n = m_conn.record.NextPiece(msg + 8, static_cast<size_t>(m_options.pieceBytes));
    // An empty piece means the recording is finished; the end frame needs no ack.
    if (n == 0) {
        WriteLE32(msg + 4, 0);
        SendFrame(msg, 8);
        Log("TX MSG_RECORD_CHUNK end");
        m_conn.recording = false;
        return;
    }
    WriteLE32(msg + 4, 1);
    SendFrame(msg, 8 + n);
    Log("TX MSG_RECORD_CHUNK %zu", n);
    m_conn.awaitingAck = true;
    ++m_conn.piecesSent;
    // Like the history option, this fires once per run, and the piece just queued still reaches
    // the client before the close.
    if (m_options.dropAfterPieces >= 0 && !m_piecesDropDone && m_conn.piecesSent >= m_options.dropAfterPieces) {
        m_piecesDropDone = true;
        Log("EV fault drop after %lld recording pieces", static_cast<long long>(m_conn.piecesSent));
        m_conn.closing = true;
    }
}

void RecorderServer::SendLines(const std::vector<int32_t>& positions) {
    uint8_t* msg = m_scratch.data();
    // With 1280 positions two frames of 640 entries go out; with 3 changed positions, one frame of
    // 3.
    for (size_t first = 0; first < positions.size(); first += kLinesPerMessage) {
        size_t count = positions.size() - first;
        if (count > kLinesPerMessage) count = kLinesPerMessage;
        WriteLE32(msg, MSG_LINES);
        WriteLE32(msg + 4, static_cast<uint32_t>(count));
        for (size_t i = 0; i < count; ++i) {
            // Each entry is copied as raw LineEntry bytes after the type and count words.
            const LineEntry e = m_switch.Entry(positions[first + i]);
            std::memcpy(msg + 8 + i * sizeof(LineEntry), &e, sizeof e);
        }
        SendFrame(msg, 8 + count * sizeof(LineEntry));
        Log("TX MSG_LINES %zu", count);
    }
}

void RecorderServer::StartLiveStream(const LiveCall& call, int64_t now) {
    m_conn.streaming = true;
    m_conn.streamCallId = call.id;
    // Starts at the call's current offset, so a listener joins mid-call rather than at its start.
    m_conn.streamOffset = call.StreamOffsetAt(now);
    m_conn.nextChunkMs = now;
    if (!m_options.audioPassword.empty()) {
        // Keyed by the call id modulo 1000000, then moved ahead by offset / 4 words so its
        // position matches the stream offset.
        m_conn.liveKeystream.Derive(m_options.audioPassword.c_str(), call.id % 1000000);
        m_conn.liveKeystream.Skip(m_conn.streamOffset / 4);
    }
}

void RecorderServer::ServiceLive(int64_t now) {
    if (m_conn.listenPos < 0) return;
    // More than 2.5 s without a MSG_LISTEN ends listening.
    if (now - m_conn.lastListenMs > kListenTimeoutMs) {
        Log("EV listen-end %d", m_conn.listenPos);
        m_conn.listenPos = -1;
        m_conn.streaming = false;
        return;
    }
    const LiveCall* call = m_switch.CallAt(m_conn.listenPos);
    // No call on the position: nothing is sent, and a later call there starts a fresh stream.
    if (!call) {
        m_conn.streaming = false;
        return;
    }
    // A different call id on the same position also restarts the stream.
    if (!m_conn.streaming || m_conn.streamCallId != call->id) StartLiveStream(*call, now);
    const int64_t chunkMs = m_options.liveChunkMs;
    // The per-millisecond rate is taken first with integer division; at 16000 bytes per second, a
    // 20 ms chunk is 320 bytes.
    const uint32_t bytes = static_cast<uint32_t>(chunkMs * (kAlawBytesPerSecond / 1000));
    // Catches up chunk by chunk on the schedule; each pass advances both the due time and the
    // offset, whether the chunk is sent or skipped.
    while (now >= m_conn.nextChunkMs) {
        if (now - m_conn.nextChunkMs > 1000) StartLiveStream(*call, now);  // fell behind: resume at the present
        m_conn.nextChunkMs += chunkMs;
        const uint32_t offset = m_conn.streamOffset;
        m_conn.streamOffset += bytes;
        if (Pending() > kLiveHighWater) {
            // The client is not keeping up; the chunk is lost like on a real line.
            if (!m_conn.overrunLogged) Log("EV live-overrun");
            m_conn.overrunLogged = true;
            // A skipped chunk still moves the keystream past its words, so later chunks are
            // scrambled for their true offsets.
            if (!m_options.audioPassword.empty()) m_conn.liveKeystream.Skip(bytes / 4);
            continue;
        }
        const bool scramble = !m_options.audioPassword.empty();
        uint8_t* msg = m_scratch.data();
        WriteLE32(msg, MSG_LIVE_AUDIO);
        // The id field carries the call id only when the audio is scrambled, otherwise 0.
        WriteLE32(msg + 4, scramble ? call->id : 0);
        WriteLE32(msg + 8, offset);
        WriteLE32(msg + 12, bytes);
        RenderAlaw(call->Signal(), offset, msg + 16, bytes);
        if (scramble) ScrambleWords(m_conn.liveKeystream, msg + 16, bytes, offset);
        SendFrame(msg, 16 + bytes);
        Log("TX MSG_LIVE_AUDIO id=%u off=%u n=%u", scramble ? call->id : 0, offset, bytes);
    }
}

void RecorderServer::ServiceEcho(int64_t now) {
    // Echoes are off when the interval is zero or less.
    if (m_options.echoIntervalSeconds <= 0) return;
    // Lateness is reported once per outstanding echo; the connection stays open.
    if (m_conn.echoOutstanding && !m_conn.echoLate &&
        now - m_conn.echoSentMs > static_cast<int64_t>(m_options.echoTimeoutSeconds) * 1000) {
        m_conn.echoLate = true;
        Log("EV echo-unanswered");
        std::fprintf(stderr, "orvex-recorder: the client did not answer the echo\n");
    }
    if (now < m_conn.nextEchoMs) return;
    uint8_t msg[4];
    WriteLE32(msg, MSG_ECHO);
    SendFrame(msg, 4);
    Log("TX MSG_ECHO");
    m_conn.echoOutstanding = true;
    // A new echo replaces any unanswered one.
    m_conn.echoLate = false;
    m_conn.echoSentMs = now;
    m_conn.nextEchoMs = now + static_cast<int64_t>(m_options.echoIntervalSeconds) * 1000;
}

void RecorderServer::SendMalformed() {
    // Each malformed kind is a bit in the option; the groups set are all sent, in this fixed
    // order, in one call.
    const unsigned kinds = m_options.malformed;
    uint8_t* msg = m_scratch.data();
    auto send = [&](size_t n) {
        SendFrame(msg, n);
        Log("TX malformed %zu bytes type 0x%08X", n, n >= 4 ? ReadLE32(msg) : 0u);
    };
    // Zeroed first, so bytes not written below are 0.
    std::memset(msg, 0, m_scratch.size());
    if (kinds & kMalformedShort) {
        // An empty message, part of a type word, and heads cut short.
        send(0);
        msg[0] = 0x0A;
        send(1);
        msg[1] = 0x00;
        msg[2] = 0x8A;
        send(3);
        // For each type, first a bare type word, then a head cut short: 6 bytes, or 14 for live
        // audio, whose head is 16.
        for (uint32_t type : {MSG_LINES, MSG_HISTORY_LINE, MSG_RECORD_CHUNK, MSG_LIVE_AUDIO}) {
            std::memset(msg, 0xFF, 16);
            WriteLE32(msg, type);
            send(4);
            send(type == MSG_LIVE_AUDIO ? 14 : 6);
        }
    }
    if (kinds & kMalformedUnknown) {
        for (uint32_t type : {0xA88A0007u, 0x12345678u, 0xA88A00FFu, MSG_POLL, MSG_LISTEN, MSG_LOGIN,
                              MSG_RECORD_REQUEST, MSG_RECORD_ACK, MSG_HISTORY_REQUEST}) {
            std::memset(msg, 0, 68);
            WriteLE32(msg, type);
            WriteLE32(msg + 4, 1);
            // Sizes by type: 68 for login, 20 for a record request, 4 for an ack, otherwise 8.
            send(type == MSG_LOGIN ? 68 : type == MSG_RECORD_REQUEST ? 20 : type == MSG_RECORD_ACK ? 4 : 8);
        }
    }
    if (kinds & kMalformedLineCount) {
        // The entry carried is position 0 as it is, so taking it changes nothing.
        const LineEntry e = m_switch.Entry(0);
        // Counts that claim more entries than the single one carried.
        for (uint32_t count : {2u, 0xFFFFFFFFu, 0x80000000u}) {
            WriteLE32(msg, MSG_LINES);
            WriteLE32(msg + 4, count);
            std::memcpy(msg + 8, &e, sizeof e);
            send(8 + sizeof e);
        }
        // A count with no entries after it.
        WriteLE32(msg, MSG_LINES);
        WriteLE32(msg + 4, 744);
        send(8);
    }
    if (kinds & kMalformedPosition) {
        // Each row gives group, subgroup and channel for one entry.
        static const int32_t kBad[][3] = {{20, 0, 0}, {0, 2, 0}, {0, 0, 32}, {-1, 0, 0}, {0, -1, 5}};
        WriteLE32(msg, MSG_LINES);
        WriteLE32(msg + 4, 5);
        for (size_t i = 0; i < 5; ++i) {
            LineEntry e{};
            e.group = kBad[i][0];
            e.subgroup = kBad[i][1];
            e.channel = kBad[i][2];
            e.active = 1;
            e.talking = 1;
            std::memcpy(e.callee, "666", 4);
            std::memcpy(e.caller, "777", 4);
            std::memcpy(msg + 8 + i * sizeof e, &e, sizeof e);
        }
        send(8 + 5 * sizeof(LineEntry));
    }
    if (kinds & kMalformedAudioCount) {
        // Stream id 0: a client that wrongly played these would not even re-key.
        struct Case { uint32_t announced; uint32_t carried; };
        // Each case pairs the byte count written in the head with the number of bytes actually
        // carried.
        for (const Case c : {Case{60000, 100}, Case{0xFFFFFFFFu, 8}, Case{40, 20}, Case{50004, 50004}}) {
            std::memset(msg, 0xD5, 16 + c.carried);
            WriteLE32(msg, MSG_LIVE_AUDIO);
            WriteLE32(msg + 4, 0);
            WriteLE32(msg + 8, 0);
            WriteLE32(msg + 12, c.announced);
            send(16 + c.carried);
        }
    }
    if (kinds & kMalformedUnrequested) {
        // A WAV recording's pieces and its end, with no request before them.
        std::memset(msg, 0x55, 8 + 60000);
        WriteLE32(msg, MSG_RECORD_CHUNK);
        WriteLE32(msg + 4, 1);
        // The header describes two 60000-byte pieces; the second repeats the first with its header
        // bytes overwritten, and a bare end frame follows.
        WriteAlawWavHeader(msg + 8, 2 * 60000 - kWavHeaderBytes);
        send(8 + 60000);
        std::memset(msg + 8, 0x55, kWavHeaderBytes);
        send(8 + 60000);
        WriteLE32(msg + 4, 0);
        send(8);
    }
}
