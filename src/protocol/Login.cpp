/*
 * Builds the 68-byte login message: the type, then name and password fields XORed with a key that
 * depends only on the byte's position.
 */
#include "protocol/Messages.h"
#include "transport/TCPTransport.h"
#include "shared/Settings.h"

const char* SendLogin(CTCPTransport* client, const char* name, const char* password) {
    if (!client) return kErrNoConnect;
    // The bytes after each NUL are zero before scrambling; they carry nothing.
    char block[2 * kLoginFieldSize] = {};
    CopyText(block, kLoginFieldSize, name);
    CopyText(block + kLoginFieldSize, kLoginFieldSize, password);
    uint8_t msg[kLoginMessageSize];
    WriteLE32(msg, MSG_LOGIN);
    for (int i = 0; i < 2 * kLoginFieldSize; ++i) {
        // For i = 0 the key is 2 * 1 + 100 = 102, for i = 1 it is 3 * 2 + 100 = 106; the cast
        // keeps it mod 256, so i = 12 gives 282, that is 26.
        const auto key = static_cast<uint8_t>((i + 2) * (i + 1) + 100);
        msg[4 + i] = static_cast<uint8_t>(static_cast<uint8_t>(block[i]) ^ key);
    }
    return client->Send(msg, sizeof msg);
}
