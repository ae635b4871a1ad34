/*
 * Tests CTCPClientDirect over real loopback connections: framing, size limits, reconnects, error
 * texts, unframed mode, Stop, host lookup retries, socket cleanup, and a Stop that races a
 * connect. CProbe subclasses the transport and writes every notice into an Events struct owned by
 * the test, so results stay readable after the transport deletes itself. The fixture pairs a
 * LoopbackServer with an owner pointer that Make fills in. TearDown resets the host lookup, stops
 * whatever that pointer still holds and waits for the deletion.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/TestNet.h"
#include "transport/LoopbackServer.h"
#include "transport/TCPTransport.h"

namespace {

// What a transport reported, kept outside it so it can be read after the
// object has deleted itself.
struct Events {
    // Guards every field below, because the transport's threads write them while the test thread
    // reads them.
    std::mutex m;
    int connected = 0;
    int disconnected = 0;
    bool deleted = false;
    // Set in the destructor: whether Stop had already cleared the owner pointer when the deletion
    // ran.
    bool ownerClearedBeforeDelete = false;
    std::string order;  // C connected, M message, D disconnected, X deleted
    std::vector<Bytes> messages;
    // Distinct threads that delivered connect and disconnect notices; one entry means a single
    // receive thread served every connection.
    std::set<std::thread::id> noticeThreads;

    template <class Pred>
    bool Wait(Pred pred) {
        // pred runs with m already held, so it reads the fields directly and must not lock m
        // itself.
        return WaitUntil([&] {
            std::lock_guard<std::mutex> l(m);
            return pred();
        });
    }
    int Connected() { std::lock_guard<std::mutex> l(m); return connected; }
    int Disconnected() { std::lock_guard<std::mutex> l(m); return disconnected; }
    bool Deleted() { std::lock_guard<std::mutex> l(m); return deleted; }
    std::vector<Bytes> Messages() { std::lock_guard<std::mutex> l(m); return messages; }
    std::string Order() { std::lock_guard<std::mutex> l(m); return order; }
};

// Records each notice and its own deletion into Events; it reads the base members m_socket and
// m_lock.
class CProbe : public CTCPClientDirect {
public:
    CProbe(Events& events, std::atomic<CProbe*>* owner) : m_events(events), m_owner(owner) {}
    ~CProbe() override {
        std::lock_guard<std::mutex> l(m_events.m);
        m_events.deleted = true;
        // Read under the events lock at deletion time, so the test can tell whether the owner slot
        // was cleared before delete ran.
        m_events.ownerClearedBeforeDelete = m_owner->load() == nullptr;
        m_events.order += 'X';
    }
    void OnConnected() override {
        std::lock_guard<std::mutex> l(m_events.m);
        ++m_events.connected;
        m_events.order += 'C';
        m_events.noticeThreads.insert(std::this_thread::get_id());
    }
    void OnMessage(const uint8_t* data, int32_t length) override {
        std::lock_guard<std::mutex> l(m_events.m);
        m_events.messages.emplace_back(data, data + length);
        m_events.order += 'M';
    }
    void OnDisconnected() override {
        std::lock_guard<std::mutex> l(m_events.m);
        ++m_events.disconnected;
        m_events.order += 'D';
        m_events.noticeThreads.insert(std::this_thread::get_id());
    }

    // Reads the base's socket under the base's lock so the value agrees with the transport's
    // threads; kNoSocket means no connection is held.
    int SocketForTest() {
        std::lock_guard<std::mutex> l(m_lock);
        return m_socket;
    }

private:
    Events& m_events;
    std::atomic<CProbe*>* m_owner;
};

class TransportTest : public ::testing::Test {
protected:
    void TearDown() override {
        SetHostLookup(nullptr);
        // A probe still in the owner slot is stopped without notices; Stop clears the slot, so a
        // probe a test already stopped is skipped here.
        if (CProbe* p = owner.load()) p->Stop(&owner, false);
        if (made) {
            // The deletion happens asynchronously after Stop, so teardown waits for the destructor
            // instead of assuming it has run.
            EXPECT_TRUE(events.Wait([&] { return events.deleted; })) << "the transport never deleted itself";
        }
    }

    CProbe* Make() {
        auto* p = new CProbe(events, &owner);
        owner = p;
        made = true;
        return p;
    }
    // Connects in framed mode and waits for the notice.
    void Connect(CProbe* p) {
        // The expected count is relative to the current total, so Connect also works for a
        // reconnect within the same test.
        const int before = events.Connected();
        ASSERT_EQ(p->ConnectByAddress(LoopbackAddress(), server.Port(), true, 0), nullptr);
        // The connected notice is awaited only after the server has taken the connection.
        ASSERT_TRUE(server.Accept());
        ASSERT_TRUE(events.Wait([&] { return events.connected == before + 1; }));
    }

    Events events;
    LoopbackServer server;
    std::atomic<CProbe*> owner{nullptr};
    bool made = false;
};

Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    // The multiplier 7 is odd, so positions repeat every 256 bytes; adding i >> 8 breaks that
    // period. For example, with seed 3 position 0 holds 3, and position 256 holds 3 + 1792 + 1,
    // which is 4 mod 256.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return b;
}

TEST_F(TransportTest, DeliversWholeFramesInOrderHoweverTheBytesArrive) {
    CProbe* p = Make();
    Connect(p);

    // Two frames and an empty one in one write.
    ASSERT_TRUE(server.Send(Cat({Frame({0xA1, 0xA2, 0xA3}), Frame({0xB1}), Frame({})})));
    // All three frames, the empty one included, must come out as separate messages from a single
    // write.
    ASSERT_TRUE(events.Wait([&] { return events.messages.size() == 3; }));

    // One frame split inside its prefix and again inside its body. The pauses
    // only make separate reads likely; the checks hold either way.
    const Bytes split = Frame({1, 2, 3, 4, 5});
    // First byte of the prefix only, so the length is not yet known.
    ASSERT_TRUE(server.Send({split[0]}));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(server.Send({split[1], split[2], split[3]}));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Four of the seven bytes are in: the full prefix 5,0 and two of the five body bytes, so no
    // fourth message yet.
    EXPECT_EQ(events.Messages().size(), 3u) << "a partial frame was delivered";
    ASSERT_TRUE(server.Send(Bytes(split.begin() + 4, split.end())));
    ASSERT_TRUE(events.Wait([&] { return events.messages.size() == 4; }));

    EXPECT_EQ(events.Messages(), (std::vector<Bytes>{{0xA1, 0xA2, 0xA3}, {0xB1}, {}, {1, 2, 3, 4, 5}}));
    EXPECT_EQ(events.Disconnected(), 0);
}

TEST_F(TransportTest, LargestFrameFitsTheBufferAndOneByteMoreEndsTheConnection) {
    CProbe* p = Make();
    Connect(p);
    // 65534 bytes plus the 2-byte prefix make 65536, the largest frame the test expects the buffer
    // to hold.
    const Bytes largest = Pattern(65534, 3);
    ASSERT_TRUE(server.SendFrame(largest));
    ASSERT_TRUE(events.Wait([&] { return events.messages.size() == 1; }));
    EXPECT_TRUE(events.Messages()[0] == largest);

    // A frame of 65535 needs 65537 bytes of buffer: it can never be completed.
    server.SendFrame(Pattern(65535, 9));
    EXPECT_TRUE(server.WaitClosed());
    ASSERT_TRUE(events.Wait([&] { return events.disconnected == 1; }));
    EXPECT_EQ(events.Messages().size(), 1u);
    EXPECT_FALSE(p->m_bConnected);
}

TEST_F(TransportTest, ReconnectAfterDropInMidFrameStartsFromAnEmptyBuffer) {
    CProbe* p = Make();
    Connect(p);
    ASSERT_TRUE(server.Send({0x10, 0x00, 0xEE, 0xEE, 0xEE}));  // 3 of 16 bytes, then the peer goes
    server.Drop();
    ASSERT_TRUE(events.Wait([&] { return events.disconnected == 1; }));

    Connect(p);
    ASSERT_TRUE(server.SendFrame({0x42}));
    ASSERT_TRUE(events.Wait([&] { return events.messages.size() == 1; }));
    EXPECT_EQ(events.Messages()[0], Bytes{0x42});
    // C and D come from the first connection, then C and M from the second; the three stale bytes
    // produced no message.
    EXPECT_EQ(events.Order(), "CDCM");
    std::lock_guard<std::mutex> l(events.m);
    EXPECT_EQ(events.noticeThreads.size(), 1u) << "one receive thread for the object's whole life";
}

TEST_F(TransportTest, ErrorTextsLeaveTheStateTheCallerExpects) {
    CProbe* p = Make();
    // Before any connect, Send refuses with this text and the object stays disconnected.
    EXPECT_STREQ(p->Send("x", 1), "error no connect");
    EXPECT_FALSE(p->m_bConnected);

    {
        LoopbackServer closed;
        // The port was bound and then released with nothing listening, so a connect to it is
        // refused.
        const uint16_t refusedPort = closed.Port();
        closed.CloseListener();
        EXPECT_FALSE(p->m_bFramed);
        EXPECT_STREQ(p->ConnectByAddress(LoopbackAddress(), refusedPort, true, 0), "error connect");
        EXPECT_TRUE(p->m_bFramed) << "framing is switched on before the connect is tried";
        // A refused connect leaves no socket held.
        EXPECT_EQ(p->SocketForTest(), kNoSocket);
    }

    Connect(p);
    // A second connect while connected is refused, and the first connection is left intact.
    EXPECT_STREQ(p->ConnectByAddress(LoopbackAddress(), server.Port(), true, 0), "error bad logic");
    EXPECT_EQ(p->Send("\x01\x02\x03", 3), nullptr);
    // Framed sending puts the little-endian length 3,0 ahead of the payload.
    EXPECT_EQ(server.Read(5), (Bytes{3, 0, 1, 2, 3})) << "the open connection goes on working";
    ASSERT_TRUE(server.SendFrame({7}));
    ASSERT_TRUE(events.Wait([&] { return events.messages.size() == 1; }));

    // A message longer than a frame can say would put the stream out of step: refused, nothing written.
    const Bytes tooLong(65536, 0x55);
    EXPECT_STREQ(p->Send(tooLong.data(), 65536), "error send");
    // Refusing an oversized message does not mark the connection down; only a failed write does.
    EXPECT_TRUE(p->m_bConnected);
    EXPECT_EQ(p->Send("\x09", 1), nullptr);
    EXPECT_EQ(server.Read(3), (Bytes{1, 0, 9}));

    // A write that fails marks the connection down; the receive thread closes it.
    TestShutdownWrite(p->SocketForTest());
    EXPECT_STREQ(p->Send("\x01", 1), "error send");
    EXPECT_FALSE(p->m_bConnected);
    ASSERT_TRUE(events.Wait([&] { return events.disconnected == 1; }));
    // The socket is released by the receive thread rather than by Send, so the test waits for it.
    EXPECT_TRUE(WaitUntil([&] { return p->SocketForTest() == kNoSocket; }));
    EXPECT_STREQ(p->Send("\x01", 1), "error no connect");
}

TEST_F(TransportTest, UnframedModePassesBytesThroughAsTheyCome) {
    CProbe* p = Make();
    ASSERT_EQ(p->ConnectByAddress(LoopbackAddress(), server.Port(), false, 4096), nullptr);
    ASSERT_TRUE(server.Accept());
    // With framing off, bytes that would read as a length prefix 1,0 are plain data.
    ASSERT_TRUE(server.Send({1, 0, 0xAB, 0xCD}));
    Bytes got;
    // Reads may split the four bytes across several messages, so they are joined before the
    // comparison.
    ASSERT_TRUE(events.Wait([&] {
        got.clear();
        for (const Bytes& m : events.messages) got.insert(got.end(), m.begin(), m.end());
        return got.size() == 4;
    }));
    EXPECT_EQ(got, (Bytes{1, 0, 0xAB, 0xCD}));
    // No prefix is added on sending in this mode.
    EXPECT_EQ(p->Send("\x05\x06", 2), nullptr);
    EXPECT_EQ(server.Read(2), (Bytes{5, 6}));
}

TEST_F(TransportTest, StopClosesNotifiesAsAskedClearsTheOwnerAndDeletes) {
    struct Case {
        const char* name;
        bool connected;
        bool notify;
        const char* order;
    };
    // Expected orders: a probe that never connected is only deleted; a connected one reports D
    // before X only when notify is true.
    for (const Case& c : {Case{"waiting", false, true, "X"}, Case{"connected, notify", true, true, "CDX"},
                          Case{"connected, silent", true, false, "CX"}}) {
        SCOPED_TRACE(c.name);
        Events ev;
        std::atomic<CProbe*> ptr{nullptr};
        // Each case has its own events, owner slot and server, apart from the fixture's, whose
        // TearDown has nothing to stop here.
        LoopbackServer srv;
        auto* p = new CProbe(ev, &ptr);
        ptr = p;
        if (c.connected) {
            ASSERT_EQ(p->ConnectByAddress(LoopbackAddress(), srv.Port(), true, 0), nullptr);
            ASSERT_TRUE(srv.Accept());
            ASSERT_TRUE(ev.Wait([&] { return ev.connected == 1; }));
        }
        p->Stop(&ptr, c.notify);
        ASSERT_TRUE(ev.Wait([&] { return ev.deleted; }));
        EXPECT_EQ(ptr.load(), nullptr);
        // The slot was cleared before the destructor ran, not merely by the time the test looks.
        EXPECT_TRUE(ev.ownerClearedBeforeDelete);
        EXPECT_EQ(ev.Order(), c.order);
        if (c.connected) {
            // Stop also closes the socket, which the server sees as the end of the stream.
            EXPECT_TRUE(srv.WaitClosed());
        }
    }
}

// A scripted host lookup: "try again" a number of times, then an answer.
std::atomic<int> g_lookups{0};
int g_tryAgainTimes = 0;
HostLookupResult g_finalResult = HostLookupResult::Failed;
uint32_t g_finalAddress = 0;

// The first g_tryAgainTimes calls return TryAgain and later calls return the scripted answer;
// g_lookups counts every call. With g_tryAgainTimes = 2, calls 0 and 1 ask to try again and call 2
// answers, 3 lookups in all.
HostLookupResult ScriptedLookup(const char*, uint32_t* address) {
    if (g_lookups++ < g_tryAgainTimes) return HostLookupResult::TryAgain;
    *address = g_finalAddress;
    return g_finalResult;
}

TEST_F(TransportTest, HostLookupRetriesOnlyATemporaryFailureUpToFourLookups) {
    struct Case {
        const char* name;
        int tryAgain;
        HostLookupResult result;
        uint32_t address;
        int lookups;
        bool connects;
    };
    // lookups is the expected call count: constant temporary failure stops after four, any other
    // failure is not retried, and a found all-ones address still counts as a failure.
    const Case cases[] = {
        {"temporary failure every time", 100, HostLookupResult::Failed, 0, 4, false},
        {"other failure", 0, HostLookupResult::Failed, 0, 1, false},
        {"answer after two temporary failures", 2, HostLookupResult::Found, LoopbackAddress(), 3, true},
        {"all-ones address", 0, HostLookupResult::Found, 0xFFFFFFFFu, 1, false},
    };
    CProbe* p = Make();
    SetHostLookup(&ScriptedLookup);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_lookups = 0;
        g_tryAgainTimes = c.tryAgain;
        g_finalResult = c.result;
        g_finalAddress = c.address;
        // One probe serves every case; after the loop the server expects exactly one pending
        // connection, from the case that connects.
        const char* r = p->ConnectByName("recorder.example", server.Port(), true, 0);
        EXPECT_EQ(g_lookups.load(), c.lookups);
        if (c.connects) {
            EXPECT_EQ(r, nullptr);
        } else {
            EXPECT_STREQ(r, "can't resolve host by hostbyname");
        }
    }
    ASSERT_TRUE(server.Accept());
    ASSERT_TRUE(events.Wait([&] { return events.connected == 1; }));
}

TEST_F(TransportTest, SystemLookupTakesDottedAddressesAndRefusesAllOnes) {
    CProbe* p = Make();
    // With no scripted lookup installed, the dotted all-ones address is refused like a name that
    // cannot be resolved.
    EXPECT_STREQ(p->ConnectByName("255.255.255.255", server.Port(), true, 0), "can't resolve host by hostbyname");
    EXPECT_STREQ(p->ConnectByName("", server.Port(), true, 0), "can't resolve host by hostbyname");
    EXPECT_EQ(p->ConnectByName("127.0.0.1", server.Port(), true, 0), nullptr);
    ASSERT_TRUE(server.Accept());
    ASSERT_TRUE(events.Wait([&] { return events.connected == 1; }));
}

// A send may fail right after the connect, before the receive thread has taken
// the connection up; that socket must still be closed, and the next connect
// must not lose it.
TEST_F(TransportTest, SocketsOfFailedSendsAreAlwaysClosed) {
    CProbe* p = Make();
    // Taken before the loop; after 20 connect-and-fail cycles and the final drop, the count must
    // be the same.
    const int before = TestOpenHandles();
    for (int i = 0; i < 20; ++i) {
        const char* r = nullptr;
        // Connect is retried until it returns nullptr; r keeps the last error text for the failure
        // message.
        ASSERT_TRUE(WaitUntil([&] {
            r = p->ConnectByAddress(LoopbackAddress(), server.Port(), true, 0);
            return r == nullptr;
        })) << r;
        // Breaking the write side at once lets the send fail before the receive thread may have
        // taken the socket up.
        TestShutdownWrite(p->SocketForTest());
        EXPECT_STREQ(p->Send("\x01", 1), "error send");
        ASSERT_TRUE(server.Accept());
        // The socket must be released even when the failure came that early.
        ASSERT_TRUE(WaitUntil([&] { return p->SocketForTest() == kNoSocket; }));
    }
    server.Drop();
    EXPECT_EQ(TestOpenHandles(), before);
    EXPECT_TRUE(events.Wait([&] { return events.connected == events.disconnected; }))
        << "every reported connection is reported closed";
}

// The connect worker uses the transport while its owner may stop it.
std::mutex g_gateLock;
std::condition_variable g_gateCv;
bool g_gateOpen = false;
std::atomic<bool> g_inLookup{false};

// Sets the flag that the lookup has started, then blocks until the test opens the gate, which
// holds the connect inside the transport.
HostLookupResult GatedLookup(const char*, uint32_t* address) {
    g_inLookup = true;
    std::unique_lock<std::mutex> l(g_gateLock);
    g_gateCv.wait(l, [] { return g_gateOpen; });
    *address = LoopbackAddress();
    return HostLookupResult::Found;
}

TEST_F(TransportTest, StopDuringAConnectDeletesOnlyAfterTheConnectIsDone) {
    {
        std::lock_guard<std::mutex> l(g_gateLock);
        g_gateOpen = false;
    }
    g_inLookup = false;
    Make();
    SetHostLookup(&GatedLookup);
    const char* result = "not run";
    std::thread worker([&] {
        // Takes hold of the transport through the owner slot; the test expects Stop not to delete
        // it while this is held.
        CTransportUse<CProbe> use(owner);
        if (use) result = use->ConnectByName("recorder.example", server.Port(), true, 0);
    });
    // Stop is issued only once the worker is inside the lookup.
    ASSERT_TRUE(WaitUntil([] { return g_inLookup.load(); }));
    owner.load()->Stop(&owner, true);
    ASSERT_TRUE(WaitUntil([&] { return owner.load() == nullptr; }));
    // A pause that gives a too-early deletion time to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(events.Deleted()) << "deleted while a connect was still using it";
    {
        std::lock_guard<std::mutex> l(g_gateLock);
        g_gateOpen = true;
    }
    g_gateCv.notify_all();
    worker.join();
    // After the gate opens, the stopped transport refuses to connect.
    EXPECT_STREQ(result, "error bad logic") << "a stopped transport does not connect";
    ASSERT_TRUE(events.Wait([&] { return events.deleted; }));
    EXPECT_EQ(events.Connected(), 0);
    CTransportUse<CProbe> late(owner);
    EXPECT_FALSE(late) << "nothing can take hold of it once the owner's pointer is cleared";
}

}  // namespace
