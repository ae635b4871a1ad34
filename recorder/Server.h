// The recorder's network side: one listening socket, one client at a time,
// all work on one thread around poll().
#pragma once

#include <csignal>
#include <deque>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Accounts.h"
#include "History.h"
#include "Options.h"
#include "RecordingStream.h"
#include "Switch.h"
#include "audio/Keystream.h"

class RecorderServer {
public:
    RecorderServer(const RecorderOptions& options, std::vector<Account> accounts, const History& history);
    ~RecorderServer();
    RecorderServer(const RecorderServer&) = delete;
    RecorderServer& operator=(const RecorderServer&) = delete;

    // Opens the listening socket; false with error set on failure.
    bool Listen(std::string& error);
    uint16_t Port() const { return m_port; }

    // Serves until *stop becomes non-zero.
    void Run(const volatile std::sig_atomic_t* stop);

private:
    struct Connection {
        int fd = -1;
        bool closing = false;  // send what is queued, then close
        bool linesSynced = false;
        bool malformedSent = false;
        int64_t historyLinesSent = 0;
        int64_t piecesSent = 0;
        // History days asked for and the one being sent.
        std::deque<int32_t> historyQueue;
        bool historyActive = false;
        int32_t historyDay = 0;
        size_t historyIndex = 0;
        // Live listening.
        int32_t listenPos = -1;
        int64_t lastListenMs = 0;
        bool streaming = false;
        uint32_t streamCallId = 0;
        uint32_t streamOffset = 0;
        int64_t nextChunkMs = 0;
        bool overrunLogged = false;
        AudioKeystream liveKeystream;
        // Recording download.
        bool recording = false;
        bool awaitingAck = false;
        int64_t nextPieceMs = -1;  // a piece held back by --piece-interval; -1: none
        RecordingStream record;
        // Echo.
        int64_t nextEchoMs = 0;
        bool echoOutstanding = false;
        bool echoLate = false;
        int64_t echoSentMs = 0;
    };

    int64_t NowMs() const;
    void Accept();
    void ReadClient();
    void FlushClient();
    void Drop(const char* why);
    void HandleMessage(const uint8_t* m, size_t n);

    void OnPoll(const uint8_t* m, size_t n);
    void OnListen(const uint8_t* m, size_t n);
    void OnLogin(const uint8_t* m, size_t n);
    void OnHistoryRequest(const uint8_t* m, size_t n);
    void OnRecordRequest(const uint8_t* m, size_t n);
    void OnRecordAck();

    void SendFrame(const uint8_t* message, size_t length);
    void SendLines(const std::vector<int32_t>& positions);
    void SendNextPiece();
    void ServiceHistory();
    void SendMalformed();
    void ServiceLive(int64_t now);
    void StartLiveStream(const LiveCall& call, int64_t now);
    void ServiceEcho(int64_t now);
    size_t Pending() const { return m_out.size() - m_outStart; }

    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));

    RecorderOptions m_options;
    std::vector<Account> m_accounts;
    const History& m_history;
    LineSwitch m_switch;
    int m_listenFd = -1;
    uint16_t m_port = 0;
    Connection m_conn;
    bool m_linesDropDone = false;
    bool m_piecesDropDone = false;
    int64_t m_startNs = 0;
    FILE* m_log = nullptr;

    // Input: at most one whole frame and the start of the next fit, so a
    // frame never needs more than this.
    std::vector<uint8_t> m_in;
    size_t m_inUsed = 0;
    std::vector<uint8_t> m_out;
    size_t m_outStart = 0;
    std::vector<uint8_t> m_scratch;  // one outgoing message
    std::vector<int32_t> m_changed;
};
