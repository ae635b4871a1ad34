/*
 * Drives the TCP client against a loopback server, with the headless window and audio standing in
 * for the desktop, and records every handler call the client makes. Each test starts from a fresh
 * CTestOrvex in g_pClient and ticks the timer to connect. It then reads the exact bytes the client
 * writes and checks the status text, beeps and handler calls. TearDown stops the client and waits
 * until its destructor has run and no connect worker is pending; only then does it uninstall the
 * host lookup, handlers, window and audio, so no client thread still reaches them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/headless/HeadlessAudio.h"
#include "platform/headless/HeadlessWindow.h"
#include "protocol/Messages.h"
#include "protocol/Recorder.h"
#include "protocol/TCPOrvex.h"
#include "transport/LoopbackServer.h"
#include "shared/ControlIds.h"
#include "shared/Settings.h"

namespace {

// Every call the client made to the other layers, in order.
struct HandlerCall {
    std::string name;
    Bytes bytes;
    // Needed so EXPECT_EQ can compare whole vectors of calls, name and payload together.
    bool operator==(const HandlerCall& o) const { return name == o.name && bytes == o.bytes; }
};
// Handlers run as the client dispatches, while the test thread polls the list through WaitUntil,
// so every access goes through this lock.
std::mutex g_callsLock;
std::vector<HandlerCall> g_calls;

void Record(const char* name, const uint8_t* data = nullptr, int length = 0) {
    std::lock_guard<std::mutex> l(g_callsLock);
    g_calls.push_back({name, data ? Bytes(data, data + length) : Bytes{}});
}
// Returns a copy, so callers such as CountCalls iterate without holding the lock.
std::vector<HandlerCall> Calls() {
    std::lock_guard<std::mutex> l(g_callsLock);
    return g_calls;
}
int CountCalls(const std::string& name) {
    int n = 0;
    for (const HandlerCall& c : Calls()) n += c.name == name;
    return n;
}

// A message the chunk handler sends while it runs, so the wire shows whether
// the acknowledgement came after it.
constexpr uint32_t kAppendMarker = 0xA88A00EE;

// Each entry records its own name and payload. The append entry also sends kAppendMarker back, so
// on the wire the marker appearing before kAckReply shows the client acknowledges a chunk only
// after its handler has returned.
const RecorderHandlers kTestHandlers = {
    [](const uint8_t* m, int n) { Record("lines", m, n); },
    [](const uint8_t* m, int n) { Record("live", m, n); },
    [](const uint8_t* m, int n) { Record("rules", m, n); },
    [](const uint8_t* m, int n) {
        Record("append", m, n);
        const Bytes marker = Le32(kAppendMarker);
        SendToRecorder(marker.data(), 4);
    },
    [] { Record("finish"); },
    [](const uint8_t* m, int n) { Record("history", m, n); },
    [] { Record("resetRecordBuffer"); },
    [] { Record("resetCallStore"); },
    [] { Record("resetRules"); },
};

// Set by the destructor so TearDown and the stop test can see that the client object was really
// deleted.
std::atomic<bool> g_clientDeleted{false};

class CTestOrvex : public CTCPOrvex {
public:
    ~CTestOrvex() override { g_clientDeleted = true; }
};

// Key byte for position i is (i+2)(i+1)+100, kept to 8 bits. For example i=0 gives 102, i=5 gives
// 142, and i=63 gives 4260, which wraps to 164.
uint8_t LoginKey(int i) { return static_cast<uint8_t>((i + 2) * (i + 1) + 100); }

// Unscrambles a login frame's block back into its two texts.
void OpenLogin(const Bytes& frame, std::string* name, std::string* password) {
    // A login frame is 70 bytes: a 2-byte length (0x44), the 4-byte type, then this 64-byte block.
    // The name takes the first 32 bytes and the password the last 32. strnlen caps each text at 32
    // even without a NUL.
    char block[64];
    for (int i = 0; i < 64; ++i) block[i] = static_cast<char>(frame[6 + i] ^ LoginKey(i));
    *name = std::string(block, strnlen(block, 32));
    *password = std::string(block + 32, strnlen(block + 32, 32));
}

// 10 bytes on the wire: length 8, the poll type, then the 4-byte first flag.
Bytes PollFrame(uint32_t first) { return Frame(Cat({Le32(MSG_POLL), Le32(first)})); }
Bytes ListenFrame(uint32_t pos) { return Frame(Cat({Le32(MSG_LISTEN), Le32(pos)})); }
// The echo reply is only the type with length 4, whatever followed the echo; the dispatch test's
// echo carrying 8 extra bytes still gets exactly this.
const Bytes kEchoReply = {0x04, 0x00, 0x1C, 0x00, 0x8A, 0xA8};
const Bytes kAckReply = Frame(Le32(MSG_RECORD_ACK));

// Taken under g_settingsLock because the address can change while a connect worker may be reading
// it.
void SetAddress(const char* address) {
    std::lock_guard<std::mutex> l(g_settingsLock);
    CopyText(Settings.m_szAddress, address);
}

class ProtocolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The client picks its port from ORVEX_PORT, which points it at this fixture's loopback
        // server.
        SetEnvironmentValue("ORVEX_PORT", std::to_string(server.Port()).c_str());
        SetAddress("127.0.0.1");
        InstallWindow(&window);
        InstallAudio(&audio);
        SetRecorderHandlers(&kTestHandlers);
        {
            std::lock_guard<std::mutex> l(g_callsLock);
            g_calls.clear();
        }
        // Client globals carry over between tests, so they are reset here; a listen position of -1
        // means no line is being listened to.
        g_bFirstPoll = false;
        g_bQuietLoginFailure = true;
        g_nListenPos = -1;
        g_clientDeleted = false;
        g_pClient = new CTestOrvex;
    }
    void TearDown() override {
        // Stop is given &g_pClient and clears it, as the stop test checks; TearDown only calls it
        // when a client is still set.
        if (CTCPOrvex* p = g_pClient.load()) p->Stop(&g_pClient, true);
        EXPECT_TRUE(WaitUntil([] { return g_clientDeleted.load() && !g_bConnectPending; }));
        SetHostLookup(nullptr);
        SetRecorderHandlers(nullptr);
        InstallWindow(nullptr);
        InstallAudio(nullptr);
        SetEnvironmentValue("ORVEX_PORT", nullptr);
    }

    // One tick while down starts the worker; returns the login frame the new connection began with.
    Bytes TickUntilConnected() {
        TimerTick();
        EXPECT_TRUE(server.Accept());
        // Read up to the login's 70 bytes: the first thing on a new connection.
        Bytes login = server.Read(70);
        EXPECT_TRUE(WaitUntil([] { return !g_bConnectPending && RecorderConnected(); }));
        return login;
    }
    std::string Status() { return window.Get(IDC_STATUS).text; }

    LoopbackServer server;
    CHeadlessWindow window;
    CHeadlessAudio audio;
};

TEST_F(ProtocolTest, ConnectShowsStatusBeepsAndLogsInWithTheBuiltInAccount) {
    const Bytes login = TickUntilConnected();
    ASSERT_EQ(login.size(), 70u);
    EXPECT_EQ(Bytes(login.begin(), login.begin() + 6), (Bytes{0x44, 0x00, 0x0B, 0x00, 0x8A, 0xA8}));
    // "vizit", its NUL, then zeros, each XORed with the key.
    for (int i = 0; i < 64; ++i) {
        // Both the 32-byte name field and the 32-byte password field hold "vizit", so the built-in
        // account uses it for both.
        const char plain = (i % 32) < 5 ? "vizit"[i % 32] : 0;
        EXPECT_EQ(login[6 + i], static_cast<uint8_t>(plain) ^ LoginKey(i)) << "block byte " << i;
    }
    EXPECT_EQ((Bytes{LoginKey(0), LoginKey(1), LoginKey(2), LoginKey(3), LoginKey(4), LoginKey(5)}),
              (Bytes{102, 106, 112, 120, 130, 142}));

    EXPECT_TRUE(WaitUntil([&] { return CountCalls("resetRecordBuffer") == 1; }));
    EXPECT_EQ(Status(), "Соединение установлено.");
    EXPECT_EQ(audio.Beeps(), (std::vector<std::pair<int, int>>{{1000, 200}}));
    EXPECT_TRUE(window.Messages().empty());
}

TEST_F(ProtocolTest, LoginBlockHoldsAnyTextsWithinItsFields) {
    TickUntilConnected();
    struct Case {
        const char* name;
        const char* password;
        const char* sentName;
        const char* sentPassword;
    };
    const std::string longName(40, 'N');
    // An empty name passes through as empty. A 40-character name is cut to 31 characters so the
    // NUL still fits in its 32-byte field.
    const Case cases[] = {
        {"", "пароль", "", "пароль"},
        {longName.c_str(), "p", "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN", "p"},  // 31 characters and the NUL
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SendLoginToRecorder(c.name, c.password), nullptr);
        const Bytes frame = server.Read(70);
        ASSERT_EQ(frame.size(), 70u);
        EXPECT_EQ(frame[0], 0x44);
        std::string name, password;
        OpenLogin(frame, &name, &password);
        EXPECT_EQ(name, c.sentName);
        EXPECT_EQ(password, c.sentPassword);
    }
}

// After connecting, the first tick polls with flag 1 and later ticks with 0. A listen frame
// follows the poll whenever g_nListenPos is 0 or more, 0 included.
TEST_F(ProtocolTest, PollsCarryTheFirstFlagOnceAndListenFollowsWhileALineIsSet) {
    TickUntilConnected();
    TimerTick();
    EXPECT_EQ(server.Read(10), (Bytes{0x08, 0x00, 0x05, 0x00, 0x8A, 0xA8, 0x01, 0x00, 0x00, 0x00}));
    TimerTick();
    EXPECT_EQ(server.Read(10), PollFrame(0));

    g_nListenPos = 70;
    TimerTick();
    EXPECT_EQ(server.Read(20), Cat({PollFrame(0), ListenFrame(70)}));
    g_nListenPos = 0;
    TimerTick();
    EXPECT_EQ(server.Read(20), Cat({PollFrame(0), ListenFrame(0)}));

    g_nListenPos = -1;
    TimerTick();
    TimerTick();
    const Bytes echo = Le32(MSG_ECHO);
    // Reading through the echo's reply proves the two ticks after clearing the line sent polls
    // only, with no stray listen frame.
    ASSERT_TRUE(server.SendFrame(echo));  // its reply marks the end of what the ticks sent
    EXPECT_EQ(server.Read(26), Cat({PollFrame(0), PollFrame(0), kEchoReply}));
}

TEST_F(ProtocolTest, DropResetsTheSessionAndTheNextConnectionPollsFirstAgain) {
    TickUntilConnected();
    TimerTick();
    EXPECT_EQ(server.Read(10), PollFrame(1));
    // Cleared here so the check after the drop shows that a dropped connection sets it again.
    g_bQuietLoginFailure = false;

    server.Drop();
    ASSERT_TRUE(WaitUntil([&] { return audio.Beeps().size() == 2; }));
    EXPECT_EQ(audio.Beeps(), (std::vector<std::pair<int, int>>{{1000, 200}, {3000, 200}}));
    EXPECT_EQ(Status(), "Соединение разорвано.");
    EXPECT_TRUE(g_bQuietLoginFailure);
    EXPECT_EQ(CountCalls("resetCallStore"), 1);
    EXPECT_EQ(CountCalls("resetRules"), 1);
    EXPECT_FALSE(RecorderConnected());
    // Once down, sending fails at once instead of queueing for the next connection.
    EXPECT_STREQ(SendToRecorder("\x1C\x00\x8A\xA8", 4), "error no connect");

    g_nListenPos = 5;
    const Bytes login = TickUntilConnected();
    ASSERT_EQ(login.size(), 70u);
    EXPECT_EQ(login[0], 0x44) << "the new connection begins with the login, nothing was kept from before";
    TimerTick();
    EXPECT_EQ(server.Read(20), Cat({PollFrame(1), ListenFrame(5)}));
    TimerTick();
    EXPECT_EQ(server.Read(20), Cat({PollFrame(0), ListenFrame(5)}));
    EXPECT_EQ(Status(), "Соединение установлено.");
}

TEST_F(ProtocolTest, DispatchRoutesEveryTypeAndAnswersOnlyEchoesAndDataChunks) {
    TickUntilConnected();
    const Bytes lines = Cat({Le32(MSG_LINES), Le32(0)});
    const Bytes live = Cat({Le32(MSG_LIVE_AUDIO), Bytes{1, 2, 3, 4, 5, 6}});
    const Bytes rules = Cat({Le32(MSG_RULES), Bytes(72, 0x31)});
    const Bytes history = Cat({Le32(MSG_HISTORY_LINE), Le32(1), Bytes{'t', 'e', 'x', 't'}});
    const std::vector<Bytes> messages = {
        lines,
        Cat({Le32(MSG_LINES), Bytes{0, 0, 0}}),  // short of its head
        live,
        rules,
        Cat({Le32(MSG_RECORD_CHUNK), Le32(1), Bytes{9, 8, 7}}),
        Cat({Le32(MSG_RECORD_CHUNK), Le32(0), Bytes{6, 6}}),
        Cat({Le32(MSG_RECORD_CHUNK), Bytes{1, 0, 0}}),  // short of its head
        history,
        Cat({Le32(MSG_HISTORY_LINE), Bytes{1, 0}}),  // short of its head
        Cat({Le32(MSG_ECHO), Le32(0x12345678), Le32(0)}),
        Cat({Le32(0xA88A0007), Le32(1)}),
        Cat({Le32(MSG_POLL), Le32(1)}),
        Cat({Le32(MSG_LISTEN), Le32(1)}),
        Cat({Le32(MSG_LOGIN), Bytes(64, 0)}),
        Le32(MSG_RECORD_ACK),
        Cat({Le32(MSG_HISTORY_REQUEST), Le32(190305)}),
        Cat({Le32(MSG_RECORD_REQUEST), Bytes(13, 0)}),
        Cat({Le32(0x1234001C)}),  // an echo's low byte under another family
        Bytes{0x1C, 0x00, 0x8A},  // shorter than a type
        Bytes{},
        Cat({Le32(MSG_RECORD_CHUNK), Le32(0x100)}),  // data flag set, no data
        Le32(MSG_ECHO),
    };
    // All frames go out in one send, so the client must split them by their length fields.
    Bytes wire;
    for (const Bytes& m : messages) wire = Cat({wire, Frame(m)});
    ASSERT_TRUE(server.Send(wire));

    const Bytes marker = Frame(Le32(kAppendMarker));
    // Only the two chunks flagged with data (1 and 0x100) produce marker then ack, and only the
    // two echoes produce a reply. The chunk flagged 0 produces "finish" and no ack; the short,
    // unknown and client-side types produce nothing.
    const Bytes expected = Cat({marker, kAckReply, kEchoReply, marker, kAckReply, kEchoReply});
    EXPECT_EQ(server.Read(expected.size()), expected);
    // Most handlers get the whole message, type included; append gets only the bytes after the
    // flag, which is empty for the 0x100 chunk.
    const std::vector<HandlerCall> want = {
        {"resetRecordBuffer", {}}, {"lines", lines},   {"live", live},          {"rules", rules}, {"append", {9, 8, 7}},
        {"finish", {}},            {"history", history}, {"append", {}},
    };
    EXPECT_EQ(Calls(), want);
}

TEST_F(ProtocolTest, OneConnectWorkerAtATimeEachWithTheAddressOfTheMoment) {
    static std::mutex gate;
    static std::condition_variable gateCv;
    static bool open = false;
    static std::vector<std::string> hosts;
    static std::atomic<int> lookups{0};
    {
        std::lock_guard<std::mutex> l(gate);
        open = false;
        hosts.clear();
        lookups = 0;
    }
    // Each lookup blocks until release(). The first lookup fails and the rest succeed at the
    // loopback address, so the test controls when each attempt ends.
    SetHostLookup([](const char* host, uint32_t* address) {
        std::unique_lock<std::mutex> l(gate);
        hosts.push_back(host);
        const int call = ++lookups;
        gateCv.wait(l, [] { return open; });
        // Closing the gate again lets each release() free exactly one lookup.
        open = false;
        *address = LoopbackAddress();
        return call == 1 ? HostLookupResult::Failed : HostLookupResult::Found;
    });
    auto release = [] {
        std::lock_guard<std::mutex> l(gate);
        open = true;
        gateCv.notify_all();
    };
    // Should a check fail early, no worker stays held in the lookup.
    struct ReleaseAtEnd {
        ~ReleaseAtEnd() {
            std::lock_guard<std::mutex> l(gate);
            open = true;
            gateCv.notify_all();
        }
    } releaseAtEnd;
    SetAddress("recorder-one");
    g_nListenPos = 3;
    // Three ticks while the first lookup is still blocked must start only one worker, which is why
    // lookups is expected to stay at 1.
    for (int i = 0; i < 3; ++i) TimerTick();
    ASSERT_TRUE(WaitUntil([] { return lookups == 1; }));
    EXPECT_TRUE(g_bConnectPending);
    EXPECT_FALSE(RecorderConnected());
    EXPECT_STREQ(SendToRecorder("\x1C\x00\x8A\xA8", 4), "error no connect");
    release();  // the first attempt fails
    ASSERT_TRUE(WaitUntil([] { return !g_bConnectPending; }));

    SetAddress("127.0.0.1");
    // The second attempt looks up the address set just before it, not the one from the first
    // attempt.
    TimerTick();
    ASSERT_TRUE(WaitUntil([] { return lookups == 2; }));
    release();
    ASSERT_TRUE(server.Accept());
    EXPECT_EQ(server.Read(70).size(), 70u) << "the login comes first: nothing was sent while down";
    ASSERT_TRUE(WaitUntil([] { return !g_bConnectPending && RecorderConnected(); }));
    TimerTick();
    EXPECT_EQ(server.Read(20), Cat({PollFrame(1), ListenFrame(3)}));
    {
        std::lock_guard<std::mutex> l(gate);
        EXPECT_EQ(hosts, (std::vector<std::string>{"recorder-one", "127.0.0.1"}));
    }
    EXPECT_TRUE(window.Messages().empty()) << "a failed attempt shows nothing";
}

TEST_F(ProtocolTest, StopWhileConnectedGivesOneLastNoticeThenClearsTheClient) {
    TickUntilConnected();
    ASSERT_TRUE(WaitUntil([&] { return audio.Beeps().size() == 1; }));
    // Stopping while connected closes the socket, shows the disconnect status and gives the 3000
    // beep once, then deletes the client and clears g_pClient.
    g_pClient.load()->Stop(&g_pClient, true);
    EXPECT_TRUE(server.WaitClosed());
    ASSERT_TRUE(WaitUntil([] { return g_clientDeleted.load(); }));
    EXPECT_EQ(g_pClient.load(), nullptr);
    EXPECT_EQ(Status(), "Соединение разорвано.");
    EXPECT_EQ(audio.Beeps(), (std::vector<std::pair<int, int>>{{1000, 200}, {3000, 200}}));

    TimerTick();  // no client: nothing happens
    EXPECT_FALSE(g_bConnectPending);
    EXPECT_FALSE(RecorderConnected());
    EXPECT_STREQ(SendToRecorder("\x1C\x00\x8A\xA8", 4), "error no connect");
}

}  // namespace
