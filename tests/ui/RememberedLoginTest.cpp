// After the built-in account is refused, a remembered account logs in by
// itself: once per connection, quietly; only its own refusal is shown.
#include <string>

#include "UiFixture.h"
#include "calldata/Rules.h"
#include "protocol/Messages.h"
#include "transport/LoopbackServer.h"
#include "ui/ClientLink.h"

namespace {

// The login frame's block, unscrambled into its two texts.
void OpenLogin(const Bytes& frame, std::string* name, std::string* password) {
    char block[64];
    for (int i = 0; i < 64; ++i) block[i] = static_cast<char>(frame[6 + i] ^ static_cast<uint8_t>((i + 2) * (i + 1) + 100));
    *name = std::string(block, strnlen(block, 32));
    *password = std::string(block + 32, strnlen(block + 32, 32));
}

TEST_F(UiTest, RememberedAccountTriedOnceQuietlyAfterTheBuiltInRefusal) {
    LoopbackServer server;
    SetEnvironmentValue("ORVEX_PORT", std::to_string(server.Port()).c_str());
    {
        std::lock_guard<std::mutex> l(g_settingsLock);
        CopyText(Settings.m_szAddress, "127.0.0.1");
        CopyText(Settings.m_szSavedName, "anna");
        CopyText(Settings.m_szSavedPassword, "-");  // remembered as empty
    }
    CreateProtocolClient();
    const Bytes refused = Le32(MSG_RULES);
    std::string name, password;
    for (int connection = 0; connection < 2; ++connection) {
        SCOPED_TRACE(connection);
        win->ClearLog();
        win->ShowControl(IDC_LOGIN, false);
        TimerTick();
        ASSERT_TRUE(server.Accept());
        const Bytes first = server.Read(70);
        ASSERT_EQ(first.size(), 70u);
        OpenLogin(first, &name, &password);
        EXPECT_EQ(name, "vizit");
        ASSERT_TRUE(server.SendFrame(refused));
        const Bytes second = server.Read(70);
        ASSERT_EQ(second.size(), 70u);
        OpenLogin(second, &name, &password);
        EXPECT_EQ(name, "anna");
        EXPECT_EQ(password, "");
        // Nothing shown meanwhile: no message, no login fields.
        EXPECT_TRUE(win->Messages().empty());
        EXPECT_FALSE(win->IsControlVisible(IDC_LOGIN));

        // Refused as well: the usual message, the login fields, and no third try.
        ASSERT_TRUE(server.SendFrame(refused));
        ASSERT_TRUE(WaitUntil([&] { return !win->Messages().empty(); }));
        EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Имя или пароль не верный, попробуйте еще раз."});
        EXPECT_TRUE(win->IsControlVisible(IDC_LOGIN));
        EXPECT_TRUE(server.Read(1, 300).empty());

        // The next connection gets its own try.
        server.Drop();
        ASSERT_TRUE(WaitUntil([] { return !RecorderConnected() && !g_bConnectPending; }));
    }
    StopProtocolClient();
    EXPECT_TRUE(WaitUntil([] { return !ProtocolClientExists(); }));
    {
        std::lock_guard<std::mutex> l(g_settingsLock);
        Settings.m_szSavedName[0] = 0;
        Settings.m_szSavedPassword[0] = 0;
    }
    ResetRules();
    SetEnvironmentValue("ORVEX_PORT", nullptr);
}

}  // namespace
