// The one TCP client connection: a socket, a lock, a 65536-byte receive
// buffer and a receive thread that lives as long as the object, across any
// number of connections. In framed mode every message travels behind a 2-byte
// little-endian length. The object is created with new and deleted only by its
// own receive thread, after Stop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "transport/Socket.h"

// The fixed error texts.
extern const char kErrResolve[];       // "can't resolve host by hostbyname"
extern const char kErrBadLogic[];      // "error bad logic"
extern const char kErrCreateSocket[];  // "error create socket"
extern const char kErrSetsockopt[];    // "error setsockopt"
extern const char kErrConnect[];       // "error connect"
extern const char kErrNoConnect[];     // "error no connect"
extern const char kErrSend[];          // "error send"

constexpr int kReceiveBufferSize = 65536;
// Host lookups made for one ConnectByName while the answer is "try again".
constexpr int kMaxHostLookups = 4;

// The host lookup ConnectByName uses. Tests put their own in place; null
// restores the system's. Returns the one that was in place.
using HostLookupFn = HostLookupResult (*)(const char* host, uint32_t* addressNet);
HostLookupFn SetHostLookup(HostLookupFn fn);

// Why the last ConnectByName of the calling thread failed, in the system's
// words ("Connection refused", "Name or service not known"); "" after success.
const char* LastConnectFailure();

// The owner's pointer to a transport, which the receive thread sets to null
// as its last act before the object is deleted.
class CClearOnExit {
public:
    CClearOnExit() = default;
    template <class T>
    explicit CClearOnExit(std::atomic<T*>* where)
        : m_where(where), m_clear([](void* p) { static_cast<std::atomic<T*>*>(p)->store(nullptr); }) {}
    void Clear() const {
        if (m_clear) m_clear(m_where);
    }

private:
    void* m_where = nullptr;
    void (*m_clear)(void*) = nullptr;
};

class CTCPTransport {
public:
    CTCPTransport();
    CTCPTransport(const CTCPTransport&) = delete;
    CTCPTransport& operator=(const CTCPTransport&) = delete;

    // The notices, all on the receive thread, none under the lock (so they may Send).
    virtual ~CTCPTransport();
    virtual void OnConnected() {}
    // One message (framed) or one received chunk (unframed), valid only until return.
    virtual void OnMessage(const uint8_t* data, int32_t length) {
        (void)data;
        (void)length;
    }
    virtual void OnDisconnected() {}

    // Each returns one of the error texts above, or null on success.
    const char* ConnectByName(const char* host, uint16_t port, bool framed, int32_t sendBufferSize);
    const char* ConnectByAddress(uint32_t addressNet, uint16_t port, bool framed, int32_t sendBufferSize);
    // Sends one whole message; callable from any thread, the notices included.
    const char* Send(const void* data, int32_t length);

    // Ends the object: returns at once; the receive thread closes any
    // connection (OnDisconnected when notify is set), sets *ppClearOnExit to
    // null and deletes the object. The caller must not use the object again.
    template <class T>
    void Stop(std::atomic<T*>* ppClearOnExit, bool notify) {
        StopAndClear(ppClearOnExit ? CClearOnExit(ppClearOnExit) : CClearOnExit(), notify);
    }
    void Stop(std::nullptr_t, bool notify) { StopAndClear(CClearOnExit(), notify); }

    // Read without the lock by the owner (whether to send at all).
    std::atomic<bool> m_bRunning{true};
    std::atomic<bool> m_bConnected{false};
    std::atomic<bool> m_bNotifyOnDisconnect{true};
    std::atomic<bool> m_bFramed{false};
    std::mutex m_lock;
    CClearOnExit m_ppClearOnExit;
    std::thread m_hThread;
    SocketHandle m_socket = kNoSocket;  // under m_lock
    uint8_t m_buffer[kReceiveBufferSize] = {};
    int32_t m_nFill = 0;

private:
    template <class T>
    friend class CTransportUse;

    const char* ConnectByNameOnce(const char* host, uint16_t port, bool framed, int32_t sendBufferSize);
    void StopAndClear(CClearOnExit where, bool notify);
    void ReceiveThread();
    bool TakeUpConnection(SocketHandle* taken);
    void ReadPhase(SocketHandle s);
    bool DeliverFrames();
    void CloseStep();
    void Finish();

    static std::mutex& LifeLock();

    // Wakes the receive thread at once on a new connection, a failed send and
    // Stop, so it can otherwise wait long without spinning.
    OsWake m_wake;
    int m_nWaitMs = 0;
    // Holders of a CTransportUse; the object is deleted only when none is left
    // (guarded by LifeLock()).
    int m_nUsers = 0;
    std::condition_variable m_usersDone;
};

class CTCPClientDirect : public CTCPTransport {};

// Use of a transport through its owner's pointer from a thread other than its
// receive thread (the connect worker, the user-interface thread). While it is
// held, the receive thread does not delete the object, even after Stop; once
// the receive thread has cleared the owner's pointer, it yields null.
template <class T>
class CTransportUse {
public:
    explicit CTransportUse(const std::atomic<T*>& owner) {
        std::lock_guard<std::mutex> lock(CTCPTransport::LifeLock());
        m_p = owner.load();
        if (m_p) ++static_cast<CTCPTransport*>(m_p)->m_nUsers;
    }
    ~CTransportUse() {
        if (!m_p) return;
        CTCPTransport* t = m_p;
        std::lock_guard<std::mutex> lock(CTCPTransport::LifeLock());
        // Notified under the lock: the waiter cannot delete the object before it is released.
        if (--t->m_nUsers == 0) t->m_usersDone.notify_all();
    }
    CTransportUse(const CTransportUse&) = delete;
    CTransportUse& operator=(const CTransportUse&) = delete;

    T* operator->() const { return m_p; }
    T* get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};
